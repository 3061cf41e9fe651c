/*
 * Holds use-counted strings under integer ids, in three parallel tables: text pointer, use count
 * and a bitmap of taken ids. Ids below string_reserved are static and point into one shared block;
 * a later id owns its own block. New text is copied into a string_block and handed to
 * string_adopt, which takes an id from string_getid. string_use and string_discard then move the
 * count, and the discard that brings it to 0 frees a dynamic string. string_load_static belongs
 * before other strings are made, as it fills consecutive ids without looking at the bitmap.
 */
#include "runtime/string_table.h"

#include "runtime/work_bytes.h"
#include "runtime/runtime_globals.h"

#include "runtime/alloc.h"
#include "runtime/string_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char **string_ptr = nullptr;
uint32_t *string_uct = nullptr;
// One bit an id: id 70 is bit 6 of word 2.
uint32_t *string_bmp = nullptr;
int string_allocated = 0;
int string_reserved = 0;
// Where string_getid looks first: usually one past the id given last.
int string_last_id = 0;
char *string_mem = nullptr;

// Fatal conditions of the string table end the process here.
[[noreturn]] static void string_fatal(const char *message)
{
    qnl_fatal(0, stderr, "%s", message);
}

void string_out_of_memory(void)
{
    string_fatal("ERROR: Runtime error - string_alloc: out of memory\n");
}

char *string_block(size_t len)
{
    char *p = len < SIZE_MAX ? (char *)qnl_malloc(len + 1) : nullptr;
    if (!p) string_out_of_memory();
    return p;
}

static inline bool taken(int id)
{
    return string_bmp[id >> 5] & (1u << (id & 31));
}

void string_table_release(void)
{
    free(string_ptr);
    free(string_uct);
    free(string_bmp);
    string_ptr = nullptr;
    string_uct = nullptr;
    string_bmp = nullptr;
    string_allocated = string_reserved = string_last_id = 0;
    string_mem = nullptr;
}

void quenlo_internal_string_init(void)
{
    string_table_release();
    string_allocated = 0;
    string_reserved = 0;
    string_last_id = 0;
    string_mem = nullptr;
    string_alloc(1024);
}

void string_alloc(int n)
{
    // Rounds up to a multiple of 32 strictly above n, so that the bitmap grows by whole words:
    // 1024 gives 1056.
    int64_t grow = ((int64_t)n + 32) & ~(int64_t)31;
    if (grow <= 0) return;
    int64_t cap = string_allocated + grow;
    if (cap > INT_MAX - 31) string_out_of_memory();
    char **ptr = (char **)realloc(string_ptr, cap * sizeof *ptr);
    if (!ptr) string_out_of_memory();
    string_ptr = ptr;
    uint32_t *uct = (uint32_t *)realloc(string_uct, cap * sizeof *uct);
    if (!uct) string_out_of_memory();
    string_uct = uct;
    uint32_t *bmp = (uint32_t *)realloc(string_bmp, cap / 32 * sizeof *bmp);
    if (!bmp) string_out_of_memory();
    string_bmp = bmp;
    // The new part starts free, and string_allocated changes last because these offsets need its
    // old value.
    memset(string_ptr + string_allocated, 0, grow * sizeof *ptr);
    memset(string_uct + string_allocated, 0, grow * sizeof *uct);
    memset(string_bmp + string_allocated / 32, 0, grow / 32 * sizeof *bmp);
    string_allocated = (int)cap;
}

int string_load_static(const uint8_t *offsets, uint32_t n, const char *text, uint32_t size)
{
    int base = string_last_id;
    if ((int64_t)base + n + 32 > INT_MAX - 2048) return 0;
    char *mem = (char *)qnl_malloc((size_t)size + 1);
    if (!mem) return 0;
    if (size) memcpy(mem, text, size);
    mem[size] = 0;
    string_mem = mem;
    if ((int64_t)base + n > string_allocated)
        string_alloc((int)((base + n - string_allocated) / 1024 * 1024 + 1024));
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *o = offsets + 4 * i;
        uint32_t off = o[0] | o[1] << 8 | o[2] << 16 | (uint32_t)o[3] << 24;
        int id = base + (int)i;
        // An offset past the text falls on the closing NUL and reads as empty.
        string_ptr[id] = mem + (off < size ? off : size);
        string_uct[id] = 0;
        string_bmp[id >> 5] |= 1u << (id & 31);
    }
    // The static range ends on a whole bitmap word, 100 strings from base 0 reserving 128 ids,
    // because string_getid scans by words.
    string_reserved = string_last_id = (int)(((int64_t)n + base + 32) & ~(int64_t)31);
    return 1;
}

// Lowest clear bit in the words [from, to), or -1.
static int scan_words(int from, int to)
{
    for (int w = from; w < to; w++)
        if (string_bmp[w] != 0xFFFFFFFFu) return w * 32 + __builtin_ctz(~string_bmp[w]);
    return -1;
}

int string_getid(void)
{
    int id = -1;
    if (string_last_id < string_allocated && !taken(string_last_id)) {
        id = string_last_id;
    } else {
        int words = string_allocated / 32;
        int first = (string_last_id < string_allocated ? string_last_id : string_reserved) / 32;
        int reserved = string_reserved / 32;
        id = scan_words(first, words);
        // Nothing is free from the hint on: go back to the first dynamic word, not into the static
        // ones.
        if (id < 0 && first != reserved) id = scan_words(reserved, first);
        if (id < 0) {
            // The first new id is the old table size, so it is read before string_alloc raises it.
            id = string_last_id = string_allocated;
            string_alloc(1024);
        }
    }
    string_bmp[id >> 5] |= 1u << (id & 31);
    string_last_id = id + 1;
    return id;
}

bool string_valid(int id)
{
    return id >= 0 && id < string_allocated && taken(id);
}

int string_adopt(char *text)
{
    int id = string_getid();
    string_ptr[id] = text;
    string_uct[id] = 0;
    return id;
}

// A copy of at most n bytes of text; long texts count their work, and a
// stopped copy gives the empty text.
static int string_copy(const char *text, size_t n)
{
    size_t len = 0;
    bool done = work_strnlen(text, n, &len);
    char *p = string_block(done ? len : 0);
    if (!done || !work_memmove(p, text, len)) len = 0;
    p[len] = 0;
    return string_adopt(p);
}

int string_new(const char *text)
{
    return string_copy(text ? text : "", SIZE_MAX);
}

int string_newa(const char *buf, unsigned n)
{
    return string_copy(buf ? buf : "", buf ? n : 0);
}

// Only the closing NUL is set: the caller must write the len bytes before the text is read.
int string_new_room(size_t len)
{
    char *p = string_block(len);
    p[len] = 0;
    return string_adopt(p);
}

const char *string_get(int id)
{
    if (!string_valid(id) || !string_ptr[id]) return "";
    return string_ptr[id];
}

void string_use(int id)
{
    if (string_valid(id)) string_uct[id]++;
}

static void string_free(int id)
{
    qnl_free(string_ptr[id]);
    string_ptr[id] = nullptr;
    string_bmp[id >> 5] &= ~(1u << (id & 31));
}

void string_discard(int id)
{
    // A count already at 0 is left alone, so it cannot wrap, and a string never used is not freed
    // by a discard.
    if (id < 0 || id >= string_allocated || !string_ptr[id] || !string_uct[id]) return;
    if (--string_uct[id] == 0 && id >= string_reserved) string_free(id);
}

// Also sweeps: a dynamic string with use count 0 is freed here, so an id held without string_use
// does not outlive the dump.
void string_dump(string_print_fn print)
{
    if (!print) print = printf;
    print("[STRING] ---- Dumping MaxID=%d strings ----\n", string_allocated);
    int used = 0;
    for (int id = 0; id < string_allocated; id++) {
        if (!string_ptr[id]) continue;
        if (string_uct[id]) {
            print("[STRING] %4d [%4d]%s: {%s}\n", id, (int)string_uct[id],
                  id < string_reserved ? " STATIC" : "", string_ptr[id]);
            used++;
        } else if (id >= string_reserved) {
            string_free(id);
        }
    }
    print("[STRING] ---- Dumping Used=%d End ----\n", used);
}
