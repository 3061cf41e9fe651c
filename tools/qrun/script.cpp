// Input scripts: per frame, the keys, pad buttons, sticks and mouse in force.
#include "tools/qrun/qrun.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Parses input scripts into steps that rise by frame number. qrun_parse_script takes the text line
// by line, drops comments, has split_words cut the rest into words, reads the first as the frame
// and hands each other word to parse_item, which adds it to that line's step. Names are looked up
// in the tables here, whose ids serve as bit numbers for pads and mouse buttons and as indexes for
// keys. The first error ends the parse, with its line number in the message.
struct qrun_name {
    const char *name;
    int id;
};

static const qrun_name pad_names[] = {
    {"b", 0}, {"y", 1}, {"select", 2}, {"start", 3}, {"up", 4},  {"down", 5}, {"left", 6}, {"right", 7},
    {"a", 8}, {"x", 9}, {"l", 10},     {"r", 11},    {"l2", 12}, {"r2", 13},  {"l3", 14},  {"r3", 15},
};

static const qrun_name mouse_names[] = {
    {"left", 2},     {"right", 3},      {"wheelup", 4}, {"wheeldown", 5}, {"middle", 6},
    {"hwheelup", 7}, {"hwheeldown", 8}, {"button4", 9}, {"button5", 10},
};

static const qrun_name key_names[] = {
    {"backspace", RETROK_BACKSPACE}, {"tab", RETROK_TAB},       {"return", RETROK_RETURN},
    {"enter", RETROK_RETURN},        {"escape", RETROK_ESCAPE}, {"space", RETROK_SPACE},
    {"delete", RETROK_DELETE},       {"up", RETROK_UP},         {"down", RETROK_DOWN},
    {"right", RETROK_RIGHT},         {"left", RETROK_LEFT},     {"insert", RETROK_INSERT},
    {"home", RETROK_HOME},           {"end", RETROK_END},       {"pageup", RETROK_PAGEUP},
    {"pagedown", RETROK_PAGEDOWN},   {"rshift", RETROK_RSHIFT}, {"lshift", RETROK_LSHIFT},
    {"rctrl", RETROK_RCTRL},         {"lctrl", RETROK_LCTRL},   {"ralt", RETROK_RALT},
    {"lalt", RETROK_LALT},
};

// Ignores case and returns -1 for an unknown name, so callers must test the result before using it
// as a shift or an index.
template <size_t N> static int find_name(const qrun_name (&table)[N], const std::string &name)
{
    for (const qrun_name &n : table)
        if (strcasecmp(n.name, name.c_str()) == 0) return n.id;
    return -1;
}

static bool parse_long(const std::string &text, long lo, long hi, long *value)
{
    // strtol would turn an empty string into 0 with nothing left over, which would pass the checks
    // below.
    if (text.empty()) return false;
    char *end;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    // A character left over, as in "12x", refuses the whole text; *value is then left alone.
    if (*end || errno || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// Both halves are parsed before either is stored, so a bad pair leaves *a and *b unchanged.
static bool parse_pair(const std::string &text, int16_t *a, int16_t *b)
{
    size_t comma = text.find(',');
    long x, y;
    if (comma == std::string::npos || !parse_long(text.substr(0, comma), INT16_MIN, INT16_MAX, &x) ||
        !parse_long(text.substr(comma + 1), INT16_MIN, INT16_MAX, &y))
        return false;
    *a = (int16_t)x;
    *b = (int16_t)y;
    return true;
}

// The order of the tests matters. Numbers come first, so "5" is key id 5 and not the character's
// code 53. Single characters come next, so "f" is the letter while "f12" reaches the function key
// test and gives RETROK_F1 + 11.
static int parse_key(const std::string &text)
{
    long v;
    if (text.empty()) return -1;
    if (parse_long(text, 0, RETROK_LAST - 1, &v)) return (int)v;
    if (text.size() == 1 && text[0] > ' ' && text[0] < 127) {
        char c = text[0];
        // Printable characters stand for their own codes, with capitals folded to lower case: "A"
        // and "a" both give 97.
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    }
    if ((text[0] == 'f' || text[0] == 'F') && parse_long(text.substr(1), 1, 15, &v))
        return RETROK_F1 + (int)v - 1;
    return find_name(key_names, text);
}

// "pad<port>" or "analog<port>": the port number after the prefix.
static bool port_of(const std::string &word, const char *prefix, int *port)
{
    size_t n = strlen(prefix);
    long v;
    if (word.compare(0, n, prefix) != 0 || !parse_long(word.substr(n), 0, QRUN_PORTS - 1, &v)) return false;
    *port = (int)v;
    return true;
}

// Adds one item to the step, so several items on a line combine. A failure may leave the step
// partly filled; qrun_parse_script then drops it.
static bool parse_item(const std::string &item, qrun_script_step *step, std::string *error)
{
    if (item == "reset") {
        step->reset = true;
        return true;
    }
    // The split is at the first colon, so the argument may hold more: "analog0:left:100,-200"
    // gives "analog0" and "left:100,-200".
    size_t colon = item.find(':');
    if (colon == std::string::npos) {
        *error = "item without ':'";
        return false;
    }
    std::string kind = item.substr(0, colon), arg = item.substr(colon + 1);
    qrun_input &in = step->input;
    int port;

    if (kind == "key") {
        int k = parse_key(arg);
        if (k < 0) {
            *error = "unknown key";
            return false;
        }
        in.keys[k] = 1;
    } else if (kind == "mouse") {
        if (!parse_pair(arg, &in.mouse_x, &in.mouse_y)) {
            *error = "mouse wants dx,dy";
            return false;
        }
    } else if (kind == "mbutton") {
        int b = find_name(mouse_names, arg);
        if (b < 0) {
            *error = "unknown mouse button";
            return false;
        }
        in.mouse_buttons |= (uint16_t)(1u << b);
    } else if (kind == "option") {
        // Splits at the first '=', so a value may contain '=' or be empty, but a key may not be
        // empty.
        size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "option wants key=value";
            return false;
        }
        step->options.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    } else if (port_of(kind, "pad", &port)) {
        size_t start = 0;
        // The <= gives an empty name its own pass, so "pad0:" and "pad0:a+" are refused.
        // "pad0:a+b" sets bits 8 and 0, which is 0x0101.
        while (start <= arg.size()) {
            size_t plus = arg.find('+', start);
            if (plus == std::string::npos) plus = arg.size();
            int b = find_name(pad_names, arg.substr(start, plus - start));
            if (b < 0) {
                *error = "unknown pad button";
                return false;
            }
            in.pad[port] |= (uint16_t)(1u << b);
            start = plus + 1;
        }
    } else if (port_of(kind, "analog", &port)) {
        size_t c = arg.find(':');
        std::string which = c == std::string::npos ? "" : arg.substr(0, c);
        int stick = which == "left" || which == "0" ? 0 : which == "right" || which == "1" ? 1 : -1;
        // Without a second colon stick is -1, and the test stops before c + 1 is used.
        if (stick < 0 ||
            !parse_pair(arg.substr(c + 1), &in.analog[port][stick][0], &in.analog[port][stick][1])) {
            *error = "analog wants left|right:x,y";
            return false;
        }
    } else {
        *error = "unknown item kind";
        return false;
    }
    return true;
}

// Words split at blanks; double quotes group blanks into a word and are dropped.
static bool split_words(const std::string &line, std::vector<std::string> *words)
{
    std::string word;
    // in_word is kept apart from word being empty so that "" still yields a word. Quotes may open
    // in mid-word: option:k="a b" becomes the single word option:k=a b.
    bool quoted = false, in_word = false;
    for (char c : line) {
        if (c == '"') {
            // '\r' counts as a blank outside quotes, so lines ending in CR LF parse the same.
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words->push_back(word);
    return !quoted;
}

bool qrun_parse_script(const std::string &text, std::vector<qrun_script_step> *steps, std::string *error)
{
    steps->clear();
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline ends at the end of the text; pos then passes the size and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        line_no++;

        // Quotes are tracked as split_words does it, so a '#' inside them stays part of the word.
        bool quoted = false;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] == '"')
                quoted = !quoted;
            else if (line[i] == '#' && !quoted) {
                line.resize(i);
                break;
            }
        }
        std::vector<std::string> words;
        std::string why;
        if (!split_words(line, &words)) why = "unbalanced quotes";
        // Blank and comment-only lines make no step but have already been counted, which keeps
        // line numbers in messages right.
        if (why.empty() && words.empty()) continue;

        // Each step starts with nothing held and inherits nothing from the one before. After "10
        // key:a", a line with just "20" releases the key.
        qrun_script_step step = {};
        long frame = 0;
        // why is tested first because unbalanced quotes can come with an empty words list.
        if (why.empty() && !parse_long(words[0], 0, INT_MAX, &frame))
            why = "line does not start with a frame number";
        else if (why.empty() && !steps->empty() && frame <= steps->back().frame)
            why = "frame numbers must rise";
        step.frame = (int)frame;
        for (size_t i = 1; why.empty() && i < words.size(); i++)
            if (!parse_item(words[i], &step, &why)) why += " in \"" + words[i] + "\"";
        // Steps from earlier lines remain in *steps on failure, so callers should go by the return
        // value.
        if (!why.empty()) {
            *error = "line " + std::to_string(line_no) + ": " + why;
            return false;
        }
        steps->push_back(step);
    }
    return true;
}
