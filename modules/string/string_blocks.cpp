// STRING_BUFFER, STRING_ALLOC and STRING_RELEASE.
//
// Each buffer the module hands out is entered in a registry: a text buffer
// (STRING_BUFFER) holds one use of its string, so its bytes stay while the
// script has the pointer; a string block (STRING_ALLOC) is a 4-byte block
// holding a string id. STRING_RELEASE acts only on the registry's entries:
// any other value in the variable is left alone. The registry lives outside
// the script range.
#include <cstdlib>

#include "modules/string/string_internal.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"

namespace
{

enum buffer_kind : uint8_t { TEXT_BUFFER, STRING_BLOCK };

struct made_buffer {
    uint32_t sp;
    int32_t id; // the string a text buffer holds
    buffer_kind kind;
};

made_buffer *made = nullptr;
size_t made_count = 0, made_room = 0;

bool add(uint32_t sp, int32_t id, buffer_kind kind)
{
    if (made_count == made_room) {
        size_t room = made_room ? made_room * 2 : 16;
        made_buffer *grown = (made_buffer *)realloc(made, room * sizeof *made);
        if (!grown) return false;
        made = grown;
        made_room = room;
    }
    made[made_count++] = made_buffer{sp, id, kind};
    return true;
}

made_buffer *find(uint32_t sp)
{
    for (size_t i = 0; i < made_count; i++)
        if (made[i].sp == sp) return &made[i];
    return nullptr;
}

made_buffer *find_text(int32_t id)
{
    for (size_t i = 0; i < made_count; i++)
        if (made[i].kind == TEXT_BUFFER && made[i].id == id) return &made[i];
    return nullptr;
}

// Gives back what an entry holds: the text's use, or the block and the use
// of the string in it.
void give_back(const made_buffer &b)
{
    if (b.kind == TEXT_BUFFER) {
        string_discard(b.id);
        return;
    }
    int32_t *block = (int32_t *)qnl_sp_to_ptr_checked(b.sp, sizeof(int32_t));
    if (!block) return;
    string_discard(*block);
    qnl_free(block);
}

void forget_all(void)
{
    free(made);
    made = nullptr;
    made_count = made_room = 0;
}

qnl::Ptr<int32_t> new_block(int32_t id)
{
    int32_t *block = (int32_t *)qnl_calloc(1, sizeof(int32_t));
    if (!block) return {};
    uint32_t sp = qnl_ptr_to_sp(block);
    if (!add(sp, 0, STRING_BLOCK)) {
        qnl_free(block);
        return {};
    }
    *block = id;
    return {sp};
}

} // namespace

// The text's bytes; one entry per string, which keeps one use of it.
qnl::Ptr<char> modstring_get_buffer(qnl::Str text)
{
    if (!string_valid(text.id())) return {};
    const char *bytes = text.c_str();
    if (!qnl_ptr_in_range(bytes)) return {};
    uint32_t sp = qnl_ptr_to_sp(bytes);
    if (find_text(text.id())) return {sp};
    if (!add(sp, text.id(), TEXT_BUFFER)) return {};
    string_use(text.id());
    return {sp};
}

qnl::Ptr<int32_t> modstring_string_alloc(void)
{
    return new_block(0);
}

// The block takes over the argument's use; an unknown id is not kept.
qnl::Ptr<int32_t> modstring_string_alloc2(qnl::Str text)
{
    int32_t id = string_valid(text.id()) ? text.id() : 0;
    qnl::Ptr<int32_t> block = new_block(id);
    if (!block.null() && id == text.id()) string_use(id);
    return block;
}

// 1 when the variable held a buffer of this module (now given back) or 0;
// 0 when the argument is 0, not a variable, or the variable holds anything
// else (left as it is).
int32_t modstring_string_release(qnl::Ptr<uint32_t> var)
{
    uint32_t sp;
    if (!var.load(sp)) return 0;
    if (!sp) return 1;
    made_buffer *b = find(sp);
    if (!b) return 0;
    made_buffer entry = *b;
    *b = made[--made_count];
    give_back(entry);
    var.store(0u);
    return 1;
}

void modstring_blocks_initialize(void)
{
    // Entries of a game that ended without the finaliser name memory of the
    // old string table and allocator.
    forget_all();
}

void modstring_blocks_finalize(void)
{
    for (size_t i = 0; i < made_count; i++)
        give_back(made[i]);
    forget_all();
}
