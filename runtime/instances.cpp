// Creation, cloning and destruction of process instances, and process ids.
#include "runtime/instances.h"

#include <initializer_list>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"

namespace
{

int32_t instance_count = 0;

bool id_used(int32_t id)
{
    return instance_get(id) != nullptr;
}

int32_t read_word(const uint8_t *area, int32_t offset)
{
    int32_t v;
    memcpy(&v, area + offset, sizeof v);
    return v;
}

// Adds (or drops) one use of every string variable of an instance's areas.
void area_strings(INSTANCE *i, void (*op)(int))
{
    const PROCDEF *p = i->proc;
    for (int32_t k = 0; k < p->string_count; k++)
        op(read_word(i->pridata, p->strings[k]));
    for (int32_t k = 0; k < p->pubstring_count; k++)
        op(read_word(i->pubdata, p->pubstrings[k]));
    for (int32_t k = 0; k < local_strings; k++)
        op(read_word(i->locdata, localstr[k]));
}

size_t local_area_size(void)
{
    return instance_local_area_size();
}

// The record and its stack: host memory, out of the scripts' reach.
struct INSTANCE_BLOCK {
    INSTANCE record;
    int32_t stack[STACK_WORDS];
};

static_assert(offsetof(INSTANCE_BLOCK, record) == 0);

size_t round8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Blocks of destroyed instances, kept for the next ones (linked through
// record.next), at most spare_cap of them. Sanitizer builds free every block,
// so that a use of a destroyed record is caught.
INSTANCE_BLOCK *spare_blocks = nullptr;
int32_t spare_count = 0;
#if QNL_SANITIZE
constexpr int32_t spare_cap = 0;
#else
constexpr int32_t spare_cap = 256;
#endif

INSTANCE_BLOCK *take_block(void)
{
    INSTANCE_BLOCK *b = spare_blocks;
    if (!b) return (INSTANCE_BLOCK *)malloc(sizeof(INSTANCE_BLOCK));
    spare_blocks = (INSTANCE_BLOCK *)b->record.next;
    spare_count--;
    return b;
}

void give_block(INSTANCE *i)
{
    INSTANCE_BLOCK *b = (INSTANCE_BLOCK *)i; // the record is the block's first member
    if (spare_count >= spare_cap) {
        free(b);
        return;
    }
    b->record.next = (INSTANCE *)spare_blocks;
    spare_blocks = b;
    spare_count++;
}

void free_spare_blocks(void)
{
    while (spare_blocks) {
        INSTANCE_BLOCK *next = (INSTANCE_BLOCK *)spare_blocks->record.next;
        free(spare_blocks);
        spare_blocks = next;
    }
    spare_count = 0;
}

// Zeroes a record with plain vector stores (an inline memset of this size
// becomes a slow string instruction).
void clear_record(INSTANCE *i)
{
    typedef uint64_t chunk __attribute__((vector_size(16), aligned(8), may_alias));
    typedef uint64_t word __attribute__((may_alias));
    static_assert(sizeof(INSTANCE) % sizeof(word) == 0 && alignof(INSTANCE) == sizeof(word));
    constexpr size_t chunks = sizeof(INSTANCE) / sizeof(chunk);
    chunk *c = reinterpret_cast<chunk *>(i);
#pragma GCC unroll 32
    for (size_t k = 0; k < chunks; k++)
        c[k] = chunk{};
    if (sizeof(INSTANCE) % sizeof(chunk)) reinterpret_cast<word *>(c + chunks)[0] = 0;
}

void free_instance(INSTANCE *i)
{
    qnl_free(i->locdata); // the three areas are one block
    give_block(i);
}

// A zeroed record with its stack (unfilled) and its three data areas in one
// block of the script range, unfilled but for the 4 bytes behind each
// area's size; null without memory.
INSTANCE *alloc_instance(int32_t private_size, int32_t public_size)
{
    INSTANCE_BLOCK *b = take_block();
    if (!b) return nullptr;
    INSTANCE *i = &b->record;
    clear_record(i);
    size_t loc = round8(local_area_size()), pri = round8((size_t)private_size + 4);
    uint8_t *areas = (uint8_t *)qnl_malloc(loc + pri + round8((size_t)public_size + 4));
    if (!areas) {
        give_block(i);
        return nullptr;
    }
    i->stack = b->stack;
    i->locdata = areas;
    i->pridata = areas + loc;
    i->pubdata = areas + loc + pri;
    i->private_size = private_size;
    i->public_size = public_size;
    memset(i->pridata + private_size, 0, 4);
    memset(i->pubdata + public_size, 0, 4);
    return i;
}

// The new instance becomes father's youngest child.
void link_family(INSTANCE *i, INSTANCE *father)
{
    instance_local(i, LOC_SON) = 0;
    instance_local(i, LOC_SMALLBRO) = 0;
    instance_local(i, LOC_BIGBRO) = 0;
    instance_local(i, LOC_FATHER) = 0;
    if (!father) return;
    instance_local(i, LOC_FATHER) = father->list_id;
    INSTANCE *bigbro = instance_get(instance_local(father, LOC_SON));
    if (bigbro) {
        instance_local(i, LOC_BIGBRO) = bigbro->list_id;
        instance_local(bigbro, LOC_SMALLBRO) = i->list_id;
    }
    instance_local(father, LOC_SON) = i->list_id;
}

// Files an instance in every list (the priority bucket given) and finishes it.
void file_instance(INSTANCE *i, int32_t id, int32_t type, int32_t priority)
{
    instance_file(i, id, type, priority);
    instance_count++;

    i->stack[0] = STACK_SIZE;
    i->stack_ptr = &i->stack[1];
    i->called_by = nullptr;
    instance_local(i, LOC_STATUS) = STATUS_RUNNING;
    if (instance_create_hook_list.count) hook_list_call(instance_create_hook_list, i);
}

// Clears the references to a destroyed instance as the waiter of a call.
// Only a waiting instance (or a parent, for a status the scripts rewrote) can
// be referenced, so the full scan runs only for those.
void forget_waiter(INSTANCE *gone)
{
    if (instance_local(gone, LOC_STATUS) & STATUS_WAITING_MASK) {
        for (INSTANCE *w = first_instance; w; w = w->next)
            if (w->called_by == gone) w->called_by = nullptr;
        return;
    }
    int32_t steps = instance_count;
    for (INSTANCE *c = instance_getson(gone); c && steps-- > 0; c = instance_getbigbro(c))
        if (c->called_by == gone) c->called_by = nullptr;
}

// i is a live instance.
void destroy_live(INSTANCE *i, bool clear_waiters)
{
    if (instance_destroy_hook_list.count) hook_list_call(instance_destroy_hook_list, i);
    area_strings(i, string_discard);

    INSTANCE *bigbro = instance_getbigbro(i);
    INSTANCE *smallbro = instance_getsmallbro(i);
    INSTANCE *father = instance_getfather(i);
    if (bigbro) instance_local(bigbro, LOC_SMALLBRO) = instance_local(i, LOC_SMALLBRO);
    if (smallbro) instance_local(smallbro, LOC_BIGBRO) = instance_local(i, LOC_BIGBRO);
    if (father && instance_local(father, LOC_SON) == i->list_id)
        instance_local(father, LOC_SON) = instance_local(i, LOC_BIGBRO);

    instance_unfile(i);
    instance_count--;
    if (clear_waiters) forget_waiter(i);
    free_instance(i);
}

} // namespace

size_t instance_local_area_size(void)
{
    return (size_t)std::max<int32_t>(local_size, DCB_FIXED_LOCALS_SIZE) + 4;
}

int32_t instance_getid(void)
{
    int32_t first = instance_maxid++;
    if (first >= FIRST_INSTANCE_ID && first <= LAST_INSTANCE_ID && !id_used(first)) return first;
    int32_t id = -1;
    if (first >= FIRST_INSTANCE_ID && instance_maxid <= LAST_INSTANCE_ID) {
        id = instance_free_id(instance_maxid, LAST_INSTANCE_ID + 1);
        if (id < 0) id = instance_free_id(FIRST_INSTANCE_ID, first);
    } else {
        id = instance_free_id(FIRST_INSTANCE_ID, LAST_INSTANCE_ID + 1);
    }
    if (id >= 0) instance_maxid = id + 1;
    return id;
}

INSTANCE *instance_new(PROCDEF *proc, INSTANCE *father)
{
    if (!proc || (!hashed_by_priority && !instance_tables_ready())) return nullptr;
    int32_t id = instance_getid();
    if (id < 0) return nullptr;
    INSTANCE *i = alloc_instance(proc->private_size, proc->public_size);
    if (!i) return nullptr;

    if (proc->private_size) memcpy(i->pridata, proc->pridata, (size_t)proc->private_size);
    if (proc->public_size) memcpy(i->pubdata, proc->pubdata, (size_t)proc->public_size);
    // The local template, zeros up to the area's end.
    size_t copied = localdata && local_size > 0 ? (size_t)local_size : 0;
    if (copied) memcpy(i->locdata, localdata, copied);
    memset(i->locdata + copied, 0, local_area_size() - copied);
    i->proc = proc;
    i->code = proc->code;
    i->codeptr = proc->code;
    i->exitcode = proc->exitcode;
    i->errorcode = proc->errorcode;
    i->first_run = 1;

    i->list_id = id;
    instance_local(i, LOC_ID) = id;
    instance_local(i, LOC_PROCESS_TYPE) = proc->type;
    link_family(i, father);
    area_strings(i, string_use);
    // New instances wait in bucket 0 until the scheduler places them.
    file_instance(i, id, proc->type, 0);
    return i;
}

INSTANCE *instance_duplicate(INSTANCE *source)
{
    if (!instance_exists(source)) return nullptr;
    int32_t id = instance_getid();
    if (id < 0) return nullptr;
    INSTANCE *i = alloc_instance(source->private_size, source->public_size);
    if (!i) return nullptr;

    memcpy(i->pridata, source->pridata, (size_t)source->private_size + 4);
    memcpy(i->pubdata, source->pubdata, (size_t)source->public_size + 4);
    memcpy(i->locdata, source->locdata, local_area_size());
    i->proc = source->proc;
    i->code = source->code;
    i->codeptr = source->codeptr;
    i->exitcode = source->exitcode;
    i->errorcode = source->errorcode;
    i->subcall_level = source->subcall_level;
    i->first_run = 1;

    i->list_id = id;
    instance_local(i, LOC_ID) = id;
    link_family(i, source);
    area_strings(i, string_use);

    int32_t &priority = instance_local(i, LOC_PRIORITY);
    priority = std::clamp(priority, PRIORITY_MIN, PRIORITY_MAX);
    file_instance(i, id, instance_local(source, LOC_PROCESS_TYPE), priority);
    return i;
}

void instance_destroy(INSTANCE *instance)
{
    if (instance_exists(instance)) destroy_live(instance, true);
}

void instance_end(INSTANCE *running)
{
    destroy_live(running, true);
}

void instance_destroy_all(INSTANCE *except)
{
    for (;;) {
        INSTANCE *i = first_instance;
        if (i && i == except) i = i->next;
        if (!i) break;
        destroy_live(i, false);
    }
    for (INSTANCE *w = first_instance; w; w = w->next)
        if (w->called_by && !instance_exists(w->called_by)) w->called_by = nullptr;
}

void instances_release(void)
{
    // Records and the tables live on the host heap; their data areas go
    // with the allocator's range.
    for (INSTANCE *i = first_instance, *next; i; i = next) {
        next = i->next;
        free(i);
    }
    free_spare_blocks();
    for (INSTANCE **t : {hashed_by_id, hashed_by_instance, hashed_by_type, hashed_by_priority})
        free(t);
    first_instance = nullptr;
    instance_maxid = FIRST_INSTANCE_ID;
    hashed_by_id = hashed_by_instance = hashed_by_type = hashed_by_priority = nullptr;
    instance_min_actual_prio = PRIORITY_MAX;
    instance_max_actual_prio = PRIORITY_MIN;
    iterator_by_priority = nullptr;
    iterator_pos = 0;
    instance_count = 0;
}
