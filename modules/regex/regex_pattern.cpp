// Compiled patterns and the matcher: a program of byte steps, choices and
// conditions, run over the text by threads in step (one per instruction at
// most), so a search takes time linear in the text and memory linear in the
// program. The leftmost match wins, then the longest; among threads that
// give the same match the one that preferred the earlier choices (greedy
// repetitions, left alternatives) gives the groups. Everything lives on the
// host heap and regex_free gives it back.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "modules/regex/regex_internal.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

// Nodes the compiler may visit: repetitions of parts that compile to no
// instruction would otherwise take time without growing the program.
constexpr int COMPILE_VISITS_MAX = 8 * REGEX_PROGRAM_MAX;

struct COMPILER {
    const REGEX_TREE *tree;
    REGEX_INST *prog;
    int size, visits;
    bool failed; // the program grew past REGEX_PROGRAM_MAX, or the visits
};

int emit(COMPILER *c, REGEX_OP op, int arg = 0, int32_t x = 0, int32_t y = 0)
{
    if (c->failed || c->size == REGEX_PROGRAM_MAX) {
        c->failed = true;
        return -1;
    }
    c->prog[c->size] = REGEX_INST{op, (uint8_t)arg, x, y};
    return c->size++;
}

void compile(COMPILER *c, int32_t node)
{
    if (++c->visits > COMPILE_VISITS_MAX) c->failed = true;
    if (c->failed) return;
    const REGEX_NODE &n = c->tree->nodes[node];
    switch (n.kind) {
    case RN_SET: emit(c, RI_SET, 0, n.set); break;
    case RN_ASSERT: emit(c, RI_ASSERT, n.assert_kind); break;
    case RN_GROUP: {
        bool kept = n.group < REGEX_GROUPS;
        if (kept) emit(c, RI_SAVE, 2 * n.group);
        if (n.first >= 0) compile(c, n.first);
        if (kept) emit(c, RI_SAVE, 2 * n.group + 1);
        break;
    }
    case RN_SEQUENCE:
        for (int32_t k = n.first; k >= 0 && !c->failed; k = c->tree->nodes[k].next)
            compile(c, k);
        break;
    case RN_ALTERNATION: {
        // Every branch but the last: a choice of it or the next branch, and
        // a jump to the end (the jumps chained through x until patched).
        int32_t jumps = -1;
        for (int32_t k = n.first; k >= 0 && !c->failed; k = c->tree->nodes[k].next) {
            if (c->tree->nodes[k].next < 0) {
                compile(c, k);
                break;
            }
            int split = emit(c, RI_SPLIT, 0, c->size + 1);
            compile(c, k);
            int jump = emit(c, RI_JUMP, 0, jumps);
            if (c->failed) return;
            jumps = jump;
            c->prog[split].y = c->size;
        }
        if (c->failed) return;
        while (jumps >= 0) {
            int32_t next = c->prog[jumps].x;
            c->prog[jumps].x = c->size;
            jumps = next;
        }
        break;
    }
    case RN_REPEAT: {
        int copies = n.max < 0 && n.min > 0 ? n.min - 1 : n.min;
        for (int i = 0; i < copies && !c->failed; i++)
            compile(c, n.first);
        if (n.max < 0) {
            // Once more and then a choice of again or the end, entered by a
            // choice when it may be left out: an iteration that matches the
            // empty text still ends the loop with its groups.
            int enter = n.min == 0 ? emit(c, RI_SPLIT, 0, c->size + 1) : -1;
            int body = c->size;
            compile(c, n.first);
            emit(c, RI_SPLIT, 0, body, c->size + 1);
            if (!c->failed && enter >= 0) c->prog[enter].y = c->size;
            break;
        }
        // The optional copies: each a choice of it or the end (the choices
        // chained through y until patched).
        int32_t splits = -1;
        for (int i = n.min; i < n.max && !c->failed; i++) {
            int split = emit(c, RI_SPLIT, 0, c->size + 1, splits);
            compile(c, n.first);
            splits = split;
        }
        if (c->failed) return;
        while (splits >= 0) {
            int32_t next = c->prog[splits].y;
            c->prog[splits].y = c->size;
            splits = next;
        }
        break;
    }
    }
}

bool is_word(const char *text, int len, int pos)
{
    return pos >= 0 && pos < len && regex_is_word((unsigned char)text[pos]);
}

bool condition(int kind, const char *text, int len, int pos)
{
    bool before = is_word(text, len, pos - 1), after = is_word(text, len, pos);
    switch (kind) {
    case RA_LINE_START: return pos == 0 || text[pos - 1] == '\n';
    case RA_LINE_END: return pos == len || text[pos] == '\n';
    case RA_TEXT_START: return pos == 0;
    case RA_TEXT_END: return pos == len;
    case RA_WORD_EDGE: return before != after;
    case RA_NOT_EDGE: return before == after;
    case RA_WORD_START: return !before && after;
    case RA_WORD_END: return before && !after;
    }
    return false;
}

// The bytes a match can start with; any_start when it can start with no
// byte at all (it may be empty, or begin with a condition taken as met).
void first_bytes(REGEX_PATTERN *p)
{
    int32_t *seen = p->sparse[0], *todo = p->stack;
    memset(seen, 0, sizeof *seen * (size_t)p->size);
    int n = 0;
    todo[n++] = 0;
    seen[0] = 1;
    auto visit = [&](int32_t pc) {
        if (!seen[pc]) seen[pc] = 1, todo[n++] = pc;
    };
    while (n) {
        const REGEX_INST &i = p->prog[todo[--n]];
        int32_t pc = (int32_t)(&i - p->prog);
        switch (i.op) {
        case RI_SET:
            for (int w = 0; w < 4; w++)
                p->first.bits[w] |= p->sets[i.x].bits[w];
            break;
        case RI_MATCH: p->any_start = true; break;
        case RI_SPLIT: visit(i.x), visit(i.y); break;
        case RI_JUMP: visit(i.x); break;
        case RI_SAVE:
        case RI_ASSERT: visit(pc + 1); break;
        }
    }
}

// Puts instruction pc last on a thread list (a sparse set: count
// instructions in dense, the place of each in sparse); false when it is on
// the list already.
inline bool list_insert(int32_t *dense, int32_t *sparse, int32_t &count, int32_t pc)
{
    int32_t k = sparse[pc];
    if (k < count && dense[k] == pc) return false;
    sparse[pc] = count;
    dense[count++] = pc;
    return true;
}

// Adds the thread at pc with the saved positions in p->work to list l, and
// every thread its choices lead to at pos, in the order of preference. The
// positions are back as they were afterwards.
void add_thread(REGEX_PATTERN *p, int l, int32_t pc, const char *text, int len, int pos)
{
    int32_t *dense = p->dense[l], *sparse = p->sparse[l], *stack = p->stack, *work = p->work;
    int32_t count = dense[p->size]; // the list's length, kept after its entries
    int sp = 0;
    // A frame: an instruction (>= 0), or a slot to restore (-1 - slot) and
    // its old value.
    stack[sp++] = pc;
    while (sp) {
        int32_t f = stack[--sp];
        if (f < 0) {
            work[-1 - f] = stack[--sp];
            continue;
        }
        if (!list_insert(dense, sparse, count, f)) continue;
        const REGEX_INST &in = p->prog[f];
        switch (in.op) {
        case RI_JUMP: stack[sp++] = in.x; break;
        case RI_SPLIT:
            stack[sp++] = in.y;
            stack[sp++] = in.x;
            break;
        case RI_SAVE:
            stack[sp++] = work[in.arg];
            stack[sp++] = -1 - in.arg;
            work[in.arg] = pos;
            stack[sp++] = f + 1;
            break;
        case RI_ASSERT:
            if (condition(in.arg, text, len, pos)) stack[sp++] = f + 1;
            break;
        case RI_SET:
        case RI_MATCH:
            memcpy(p->saved[l] + (size_t)(count - 1) * p->slots, work, sizeof *work * (size_t)p->slots);
            break;
        }
    }
    dense[p->size] = count;
}

} // namespace

bool regex_compile(REGEX_PATTERN *p, const char *text, bool plus_literal)
{
    memset(p, 0, sizeof *p);
    REGEX_TREE tree;
    // A pattern past the longest that compiles is not measured further.
    if (!regex_read(text, strnlen(text, REGEX_PATTERN_MAX + 1), plus_literal, &tree)) {
        regex_tree_free(&tree);
        return false;
    }
    COMPILER c{&tree, (REGEX_INST *)malloc(sizeof(REGEX_INST) * REGEX_PROGRAM_MAX), 0, 0, false};
    if (c.prog) {
        compile(&c, 0);
        emit(&c, RI_MATCH);
    }
    p->prog = c.prog;
    p->size = c.size;
    p->sets = tree.sets; // the pattern keeps the sets
    p->groups = tree.groups;
    tree.sets = nullptr;
    regex_tree_free(&tree);
    if (!c.prog || c.failed) return false;
    int kept = p->groups < REGEX_GROUPS - 1 ? p->groups + 1 : REGEX_GROUPS;
    p->slots = 2 * kept;
    size_t m = (size_t)p->size;
    for (int l = 0; l < 2; l++) {
        p->dense[l] = (int32_t *)malloc(sizeof(int32_t) * (m + 1));
        p->sparse[l] = (int32_t *)calloc(m, sizeof(int32_t));
        p->saved[l] = (int32_t *)malloc(sizeof(int32_t) * m * (size_t)p->slots);
    }
    // Each instruction is pushed at most twice and one restore (two words)
    // per saving instruction: 4 words per instruction.
    p->stack = (int32_t *)malloc(sizeof(int32_t) * (4 * m + 4));
    p->work = (int32_t *)malloc(sizeof(int32_t) * (size_t)p->slots);
    p->best = (int32_t *)malloc(sizeof(int32_t) * (size_t)p->slots);
    for (int l = 0; l < 2; l++)
        if (!p->dense[l] || !p->sparse[l] || !p->saved[l]) return false;
    if (!p->stack || !p->work || !p->best) return false;
    first_bytes(p);
    memset(p->sparse[0], 0, sizeof(int32_t) * m);
    return true;
}

void regex_free(REGEX_PATTERN *p)
{
    free(p->prog);
    free(p->sets);
    for (int l = 0; l < 2; l++) {
        free(p->dense[l]);
        free(p->sparse[l]);
        free(p->saved[l]);
    }
    free(p->stack);
    free(p->work);
    free(p->best);
    memset(p, 0, sizeof *p);
}

int regex_search(REGEX_PATTERN *p, const char *text, int len, int from)
{
    if (!p->prog || !p->stack || from < 0 || from > len) return -1;
    int slots = p->slots, cur = 0;
    bool matched = false;
    p->dense[0][p->size] = p->dense[1][p->size] = 0;
    for (int pos = from;; pos++) {
        int32_t &count = p->dense[cur][p->size];
        if (!matched) {
            // With no thread left, on to the next byte a match can start with.
            if (!count && !p->any_start) {
                int skipped = pos;
                while (pos < len && !regex_set_has(&p->first, (unsigned char)text[pos]))
                    pos++;
                if (work_done(1 + (pos - skipped) / 64)) return -2;
                if (pos >= len) break;
            }
            for (int s = 0; s < slots; s++)
                p->work[s] = -1;
            add_thread(p, cur, 0, text, len, pos);
        }
        if (!count) break;
        if (work_done(1 + count)) return -2;
        int next = 1 - cur;
        p->dense[next][p->size] = 0;
        int c = pos < len ? (unsigned char)text[pos] : -1;
        for (int32_t i = 0; i < count; i++) {
            const REGEX_INST &in = p->prog[p->dense[cur][i]];
            const int32_t *t = p->saved[cur] + (size_t)i * slots;
            if (in.op == RI_MATCH) {
                if (!matched || t[0] < p->best[0] || (t[0] == p->best[0] && pos > p->best[1])) {
                    memcpy(p->best, t, sizeof *t * (size_t)slots);
                    matched = true;
                }
            } else if (in.op == RI_SET && c >= 0 && regex_set_has(&p->sets[in.x], c)) {
                if (matched && t[0] > p->best[0]) continue; // starts right of the match
                int32_t to = p->dense[cur][i] + 1;
                if (p->prog[to].op == RI_SET) {
                    // A step straight to a step: no choices to follow.
                    int32_t &n = p->dense[next][p->size];
                    if (list_insert(p->dense[next], p->sparse[next], n, to))
                        memcpy(p->saved[next] + (size_t)(n - 1) * slots, t, sizeof *t * (size_t)slots);
                    continue;
                }
                memcpy(p->work, t, sizeof *t * (size_t)slots);
                add_thread(p, next, to, text, len, pos + 1);
            }
        }
        cur = next;
        if (pos >= len) break;
    }
    if (!matched) return -1;
    for (int g = 0; g < REGEX_GROUPS; g++) {
        int s = 2 * g < slots ? p->best[2 * g] : -1, e = 2 * g < slots ? p->best[2 * g + 1] : -1;
        bool took_part = s >= 0 && e >= s;
        p->starts[g] = took_part ? s : -1;
        p->ends[g] = took_part ? e : -1;
    }
    return p->best[0];
}

int regex_text_length(const char *text)
{
    size_t n;
    if (!work_strnlen(text, (size_t)INT_MAX + 1, &n)) return -1;
    return n > INT_MAX ? -1 : (int)n;
}
