// The parts of mod_regex: the pattern reader, the compiled program, the
// matcher and the text they build.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int REGEX_GROUPS = 16;

// What one pattern may cost. A longer pattern does not compile, nor does one
// whose program (counted repetitions unrolled) passes REGEX_PROGRAM_MAX
// instructions or whose groups nest deeper than REGEX_DEPTH_MAX. The matcher
// holds two thread lists of the program's size: a few MiB at most.
constexpr size_t REGEX_PATTERN_MAX = 8192;
constexpr int REGEX_PROGRAM_MAX = 16384;
constexpr int REGEX_DEPTH_MAX = 200;
// Largest repetition count (the scripts' syntax allows 32767, which no
// program within REGEX_PROGRAM_MAX could unroll anyway).
constexpr int REGEX_COUNT_MAX = 1000;

// 256 bits: the bytes a step may take.
struct REGEX_SET {
    uint64_t bits[4];
};
// Letters, digits and the underscore: what \w, \b and \< see as a word.
inline bool regex_is_word(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

inline bool regex_set_has(const REGEX_SET *s, int c)
{
    return s->bits[c >> 6] >> (c & 63) & 1;
}

// Zero-width conditions.
enum REGEX_ASSERT : uint8_t {
    RA_LINE_START, // ^: at the start or after a newline
    RA_LINE_END,   // $: at the end or before a newline
    RA_TEXT_START, // \`
    RA_TEXT_END,   // \'
    RA_WORD_EDGE,  // \b
    RA_NOT_EDGE,   // \B
    RA_WORD_START, // \<
    RA_WORD_END,   // \>
};

// The pattern as read: a tree of nodes in one array, the children of a
// sequence or an alternation linked through next.
enum REGEX_NODE_KIND : uint8_t { RN_SET, RN_ASSERT, RN_GROUP, RN_SEQUENCE, RN_ALTERNATION, RN_REPEAT };
struct REGEX_NODE {
    REGEX_NODE_KIND kind;
    uint8_t assert_kind;
    int32_t set;         // RN_SET: index in the set array
    int32_t group;       // RN_GROUP: its number (1...)
    int32_t first, next; // first child; next sibling (-1 none)
    int32_t last;        // last child while the node is read
    int32_t min, max;    // RN_REPEAT: bounds (max -1: none)
};

// Program instructions: a step over one byte of a set, a choice of two
// continuations (x first), a jump, a saved position, a condition, the match.
enum REGEX_OP : uint8_t { RI_SET, RI_SPLIT, RI_JUMP, RI_SAVE, RI_ASSERT, RI_MATCH };
struct REGEX_INST {
    REGEX_OP op;
    uint8_t arg; // RI_ASSERT: the condition; RI_SAVE: the slot
    int32_t x, y;
};

// One call's compiled pattern with its 16 match registers (groups 0 to 15; a
// group that did not take part starts at -1), all on the host heap.
struct REGEX_PATTERN {
    REGEX_INST *prog;
    int size; // instructions
    REGEX_SET *sets;
    int groups;      // the pattern's group count
    int slots;       // saved positions: 2 per group kept (at most 16 groups)
    REGEX_SET first; // bytes a match can start with
    bool any_start;  // a match may start before any byte (empty or a condition)
    int starts[REGEX_GROUPS], ends[REGEX_GROUPS];
    // The matcher's memory, sized for the program: two thread lists (each
    // a sparse set of instructions with the saved positions of each thread),
    // the stack that follows a thread's choices, and the positions of the
    // thread at hand and of the best match.
    int32_t *dense[2], *sparse[2], *saved[2], *stack, *work, *best;
};

// Reads the scripts' pattern; false when it does not compile. plus_literal:
// the plus sign and the question mark are plain characters unless a
// backslash comes before them (REGEX's syntax; REGEX_REPLACE and SPLIT take
// them as operators). The nodes and sets are malloc'ed; the root is node 0.
struct REGEX_TREE {
    REGEX_NODE *nodes;
    int count, cap;
    REGEX_SET *sets;
    int set_count, set_cap;
    int groups;
};
bool regex_read(const char *pattern, size_t len, bool plus_literal, REGEX_TREE *tree);
void regex_tree_free(REGEX_TREE *tree);

// Compiles a pattern; false when it does not compile. The pattern must be
// given back with regex_free either way.
bool regex_compile(REGEX_PATTERN *p, const char *text, bool plus_literal);
void regex_free(REGEX_PATTERN *p);

// Position of the first (leftmost, then longest) match in text[from, len),
// filling the registers (the match ends at ends[0]); -1 when none, -2 when
// the search was told to stop (the game is being closed). Counts its work
// with work_done, so it may hand the frontend its turn in the middle.
int regex_search(REGEX_PATTERN *p, const char *text, int len, int from);
// Length of a text the matcher can take, measured in counted pieces; -1
// when it is too long or the call must stop.
int regex_text_length(const char *text);
