// Saving and loading typed data through the runtime file layer.
#include <cstdio>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/files.h"
#include "runtime/string_table.h"
#include "runtime/typed_data.h"
#include "runtime/typed_data_walk.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

// Also what a walk gives when the call is stopped (work.h).
constexpr int LOAD_FAILED = -1;

// Written in pieces of WORK_PIECE bytes.
int32_t save_numbers(FILE_HANDLE *fp, uint8_t *data, const TYPED_STEP &s)
{
    // Counted in whole values, so a piece never splits one. The division is sound because
    // typed_step refuses numbers of size 0.
    int per = (int)(WORK_PIECE / s.size);
    int64_t done = 0;
    while (done < s.count) {
        int n = s.count - done < per ? (int)(s.count - done) : per, got = 0;
        uint8_t *at = data + done * s.size;
        // The size of one value picks the writer. These calls count in values, not bytes, so got
        // is compared with n and done is scaled by the size when used as an offset.
        switch (s.size) {
        case 1: got = file_writeUint8A(fp, at, n); break;
        case 2: got = file_writeUint16A(fp, (const uint16_t *)at, n); break;
        default: got = file_writeUint32A(fp, (const uint32_t *)at, n); break;
        }
        if (got < 0) got = 0;
        done += got;
        if (work_done(work_io_units((size_t)n * s.size))) return LOAD_FAILED;
        // A short write ends the save without an error; the caller sees it as a result smaller
        // than the type's size.
        if (got < n) break;
    }
    return (int32_t)(done * s.size);
}

// Read through a buffer of whole values, so that a value the file ends in
// the middle of is left as it was.
int32_t load_numbers(FILE_HANDLE *fp, uint8_t *data, const TYPED_STEP &s)
{
    constexpr int PIECE = 4096;
    // Aligned because the buffer is also filled through uint16_t and uint32_t pointers, which the
    // data itself may not be aligned for.
    alignas(4) uint8_t piece[PIECE];
    int per = PIECE / (int)s.size;
    int64_t done = 0;
    while (done < s.count) {
        int n = s.count - done < per ? (int)(s.count - done) : per, got = 0;
        switch (s.size) {
        case 1: got = file_readUint8A(fp, piece, n); break;
        case 2: got = file_readUint16A(fp, (uint16_t *)piece, n); break;
        default: got = file_readUint32A(fp, (uint32_t *)piece, n); break;
        }
        if (got < 0) got = 0;
        // Only the values that were read reach the data. If 2048 SHORTs are asked for and 100
        // arrive, 200 bytes are copied and the rest keeps its old content.
        memcpy(data + done * s.size, piece, (size_t)got * s.size);
        done += got;
        if (work_done(work_io_units(PIECE))) return LOAD_FAILED;
        if (got < n) break;
    }
    return (int32_t)(done * s.size);
}

// Bytes of data of the strings written whole.
int32_t save_strings(FILE_HANDLE *fp, uint8_t *data, const TYPED_STEP &s)
{
    for (uint32_t i = 0; i < s.count; i++) {
        int32_t id;
        // Copied out because a string slot inside a packed structure may not be aligned.
        memcpy(&id, data + (size_t)i * 4, 4);
        const char *text = string_get(id);
        size_t len;
        if (!work_strlen(text, &len)) return LOAD_FAILED;
        uint32_t len32 = (uint32_t)len;
        // The result counts the slots before this one: a failure at the third string gives 8, even
        // if its length or part of its text is already in the file.
        if (len > INT32_MAX || file_writeUint32(fp, &len32) != 4) return (int32_t)(i * 4);
        for (size_t done = 0; done < len;) {
            int n = (int)(len - done < WORK_PIECE ? len - done : WORK_PIECE);
            if (file_write(fp, text + done, n) != n) return (int32_t)(i * 4);
            done += (size_t)n;
            // A piece is charged here only while more text follows; the end of each string is
            // charged once after the loop.
            if (done < len && !work_bytes((size_t)n)) return LOAD_FAILED;
        }
        if (work_done()) return LOAD_FAILED;
    }
    return (int32_t)(s.bytes);
}

// The text of len bytes, read in pieces so that a length the file cannot
// hold never allocates more than the bytes that are really there. Null with
// *short_file set when the file ends first, with *stopped when the call is
// stopped, null alone without memory.
char *read_text(FILE_HANDLE *fp, uint32_t len, bool *short_file, bool *stopped)
{
    constexpr uint32_t PIECE = 1u << 16;
    uint64_t have = 0, room = 0;
    char *buf = nullptr;
    *short_file = *stopped = false;
    for (;;) {
        uint64_t want = len - have < PIECE ? len - have : PIECE;
        // Makes room for the next piece and the terminator before reading. Room doubles, but is
        // held to len + 1 and to no less than this read needs: for a len of 200000 it goes 65537,
        // 131074, 200001.
        if (have + want + 1 > room) {
            uint64_t next = room ? room * 2 : PIECE;
            if (next > (uint64_t)len + 1) next = (uint64_t)len + 1;
            if (next < have + want + 1) next = have + want + 1;
            char *grown = (char *)qnl_realloc(buf, (size_t)next);
            if (!grown) {
                qnl_free(buf);
                return nullptr;
            }
            buf = grown;
            room = next;
        }
        // Tested after the allocation, so a len of 0 still gives a buffer of one byte holding an
        // empty string, and not the null that means failure.
        if (!want) break;
        int got = file_read(fp, buf + have, (int)want);
        have += got > 0 ? (uint64_t)got : 0;
        if ((uint64_t)got < want) {
            qnl_free(buf);
            *short_file = true;
            return nullptr;
        }
        if (!work_bytes((size_t)want)) {
            qnl_free(buf);
            *stopped = true;
            return nullptr;
        }
    }
    // The room test above always counts one byte more than the text, so the terminator fits.
    buf[have] = 0;
    return buf;
}

// Replaces the slots one at a time, each only after its text has been read whole. The result
// counts the slots already replaced, so a file that ends within the third string gives 8 and
// leaves that slot with its old id.
int32_t load_strings(FILE_HANDLE *fp, uint8_t *data, const TYPED_STEP &s)
{
    for (uint32_t i = 0; i < s.count; i++) {
        uint32_t len;
        if (file_readUint32(fp, &len) != 4) return (int32_t)(i * 4);
        bool short_file, stopped;
        char *text = read_text(fp, len, &short_file, &stopped);
        if (!text) {
            // A null text has three causes: a stop and a lack of memory fail the whole load, while
            // a short file just ends it with the count so far.
            if (stopped) return LOAD_FAILED;
            if (short_file) return (int32_t)(i * 4);
            fprintf(stderr, "loadtype: out of memory\n");
            return LOAD_FAILED;
        }
        int32_t id = string_new(text);
        qnl_free(text);
        // The new id gets its use before the old one loses its own, so the slot's string survives
        // if both ids are the same.
        string_use(id);
        int32_t old;
        memcpy(&old, data + (size_t)i * 4, 4);
        string_discard(old);
        memcpy(data + (size_t)i * 4, &id, 4);
    }
    return (int32_t)s.bytes;
}

// What differs between saving and loading. Both go through the same walk, which keeps the order of
// values in the file the same in both directions.
struct file_walk {
    int32_t (*numbers)(FILE_HANDLE *, uint8_t *, const TYPED_STEP &);
    int32_t (*strings)(FILE_HANDLE *, uint8_t *, const TYPED_STEP &);
};

// Structures advance by each member's full size, whatever it reported, so
// a short file can never move a member out of its place.
int32_t walk(const file_walk &w, FILE_HANDLE *fp, uint8_t *data, const DCB_TYPEDEF *type, int depth)
{
    TYPED_STEP s = typed_step(type);
    // Unlike the copy, a type outside the list is reported to the caller here and does not end the
    // run.
    if (s.kind == TYPED_BAD || depth > DCB_STRUCT_DEPTH_MAX) return -1;
    if (s.kind == TYPED_NUMBER) return w.numbers(fp, data, s);
    if (s.kind == TYPED_STRING) return w.strings(fp, data, s);
    int64_t total = 0;
    for (uint32_t e = 0; e < s.count; e++) {
        uint32_t at = 0;
        for (uint32_t m = 0; m < s.nvars; m++) {
            const DCB_TYPEDEF *mt = &s.vars[m].Type;
            int32_t got = walk(w, fp, data + (size_t)e * s.size + at, mt, depth + 1);
            if (got < 0) return -1;
            // The total counts the data really handled, while at counts the full layout. If an INT
            // member gets nothing from a short file, total grows by 0 and at by 4, and the walk
            // still goes on to the next member.
            total += got;
            at += typed_step(mt).bytes;
        }
        if (work_done()) return LOAD_FAILED;
    }
    return (int32_t)total;
}

// Walks n descriptors that lie stride bytes apart, which serves plain arrays of types as well as
// the Type fields inside an array of variables. A null first is acceptable only when n is 0 or
// less, as it is not tested here.
int32_t walk_all(const file_walk &w, FILE_HANDLE *fp, uint8_t *data, const DCB_TYPEDEF *first, size_t stride,
                 int n)
{
    int64_t total = 0;
    uint64_t at = 0;
    for (int i = 0; i < n; i++) {
        const DCB_TYPEDEF *t = (const DCB_TYPEDEF *)((const uint8_t *)first + (size_t)i * stride);
        int32_t got = walk(w, fp, data + at, t, 0);
        if (got < 0) return -1;
        total += got;
        // Moves on by the full size of the type, not by got, so each item starts at its own place
        // even after a short one.
        at += typed_step(t).bytes;
    }
    return (int32_t)total;
}

// Saving only reads through the walk's data pointer.
const file_walk saving = {save_numbers, save_strings};
const file_walk loading = {load_numbers, load_strings};

} // namespace

int32_t savetype(FILE_HANDLE *fp, const void *data, const DCB_TYPEDEF *type)
{
    return walk(saving, fp, (uint8_t *)data, type, 0);
}

// The file holds no type information, so type must describe the same layout that was saved; a
// different one reads the bytes as other values without noticing.
int32_t loadtype(FILE_HANDLE *fp, void *data, const DCB_TYPEDEF *type)
{
    return walk(loading, fp, (uint8_t *)data, type, 0);
}

int32_t savetypes(FILE_HANDLE *fp, const void *data, const DCB_TYPEDEF *types, int n)
{
    return walk_all(saving, fp, (uint8_t *)data, types, sizeof(DCB_TYPEDEF), n);
}

int32_t loadtypes(FILE_HANDLE *fp, void *data, const DCB_TYPEDEF *types, int n)
{
    return walk_all(loading, fp, (uint8_t *)data, types, sizeof(DCB_TYPEDEF), n);
}

int32_t savevars(FILE_HANDLE *fp, const void *data, const DCB_VAR *vars, int n)
{
    // The stride of a whole DCB_VAR leads from one Type field to the next. The data is taken as
    // packed in the order of the variables; their Offset fields are not read.
    return walk_all(saving, fp, (uint8_t *)data, vars ? &vars->Type : nullptr, sizeof(DCB_VAR), n);
}

int32_t loadvars(FILE_HANDLE *fp, void *data, const DCB_VAR *vars, int n)
{
    // The variables must come in the order savevars was given them, because the file keeps neither
    // names nor ids to match them by.
    return walk_all(loading, fp, (uint8_t *)data, vars ? &vars->Type : nullptr, sizeof(DCB_VAR), n);
}
