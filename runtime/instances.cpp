// Creation, cloning and destruction of process instances, and process ids.
#include "runtime/instances.h"

#include <initializer_list>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/instances_internal.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"

#if QNL_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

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
void strings_of_areas(INSTANCE *i, void (*op)(int))
{
    const PROCDEF *p = i->proc;
    for (int32_t k = 0; k < p->string_count; k++)
        op(read_word(i->pridata, p->strings[k]));
    for (int32_t k = 0; k < p->pubstring_count; k++)
        op(read_word(i->pubdata, p->pubstrings[k]));
    for (int32_t k = 0; k < local_strings; k++)
        op(read_word(i->locdata, localstr[k]));
}

// The same; most processes have no string variables.
QNL_INLINE void area_strings(INSTANCE *i, void (*op)(int))
{
    if (i->proc->has_strings) strings_of_areas(i, op);
}

size_t local_area_size(void)
{
    return instance_local_area_size();
}

// memcpy between separate blocks for the few bytes of most areas, without
// a library call: at most four overlapping moves up to 64 bytes.
template <size_t N> inline void move_n(uint8_t *d, const uint8_t *s)
{
    __builtin_memcpy(d, s, N);
}
inline void copy_area(uint8_t *d, const uint8_t *s, size_t n)
{
    if (n > 64) {
        memcpy(d, s, n);
    } else if (n >= 32) {
        move_n<16>(d, s);
        move_n<16>(d + 16, s + 16);
        move_n<16>(d + n - 32, s + n - 32);
        move_n<16>(d + n - 16, s + n - 16);
    } else if (n >= 16) {
        move_n<16>(d + n - 16, s + n - 16);
        move_n<16>(d, s);
    } else if (n >= 8) {
        move_n<8>(d + n - 8, s + n - 8);
        move_n<8>(d, s);
    } else if (n >= 4) {
        move_n<4>(d + n - 4, s + n - 4);
        move_n<4>(d, s);
    } else {
        for (size_t k = 0; k < n; k++)
            d[k] = s[k];
    }
}

// The record and its stack: host memory, out of the scripts' reach.
struct INSTANCE_BLOCK {
    INSTANCE record;
    int32_t stack[STACK_WORDS];
    size_t areas_size; // a kept block's data block (its record's locdata), 0 none
    uint32_t slot;     // its hot record's, for as long as the block lives
};

static_assert(offsetof(INSTANCE_BLOCK, record) == 0);

size_t round8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Blocks of destroyed instances, kept for the next ones (linked through
// record.next) with their data blocks, at most spare_cap of them. Sanitizer
// builds free every block, so that a use of a destroyed record is caught.
INSTANCE_BLOCK *spare_blocks = nullptr;
int32_t spare_count = 0;
#if QNL_SANITIZE
constexpr int32_t spare_cap = 0;
#else
constexpr int32_t spare_cap = INSTANCE_KEPT_MAX;
#endif

// Data blocks of destroyed instances, kept for the next instance of the
// same size: host-side stacks of script-range blocks, one size per class.
// All are freed when the last instance goes, so none outlives a game.
// Sanitizer builds poison a kept block until it is taken again.
constexpr int32_t area_classes = 16;
constexpr int32_t area_class_cap = 32;
constexpr size_t area_keep_max = size_t(16) << 10;

struct spare_area_class {
    size_t size;
    int32_t count;
    uint8_t *blocks[area_class_cap];
};
spare_area_class spare_areas[area_classes];

spare_area_class &area_class(size_t size)
{
    return spare_areas[(size >> 3) & (area_classes - 1)];
}

uint8_t *take_areas(size_t size)
{
    spare_area_class &c = area_class(size);
    if (!c.count || c.size != size) return (uint8_t *)qnl_malloc(size);
    uint8_t *b = c.blocks[--c.count];
#if QNL_SANITIZE
    ASAN_UNPOISON_MEMORY_REGION(b, size);
#endif
    return b;
}

void give_areas(uint8_t *b, size_t size)
{
    spare_area_class &c = area_class(size);
    if (c.size != size) {
        // The class takes another size once it is empty.
        if (c.count || size > area_keep_max) {
            qnl_free(b);
            return;
        }
        c.size = size;
    }
    if (c.count == area_class_cap) {
        qnl_free(b);
        return;
    }
#if QNL_SANITIZE
    ASAN_POISON_MEMORY_REGION(b, size);
#endif
    c.blocks[c.count++] = b;
}

void free_spare_areas(void)
{
    for (spare_area_class &c : spare_areas) {
        while (c.count) {
            uint8_t *b = c.blocks[--c.count];
#if QNL_SANITIZE
            ASAN_UNPOISON_MEMORY_REGION(b, c.size);
#endif
            qnl_free(b);
        }
        c.size = 0;
    }
}

// Zeroes a record with plain vector stores (an inline memset of this size
// becomes a slow string instruction).
QNL_INLINE void clear_record(INSTANCE *i)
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

QNL_INLINE void free_instance(INSTANCE *i)
{
    INSTANCE_BLOCK *b = (INSTANCE_BLOCK *)i; // the record is the block's first member
    const bool keep = spare_count < spare_cap;
    // A large data block is not kept with it (nor by give_areas).
    if (!keep || b->areas_size > area_keep_max) {
        give_areas(i->locdata, b->areas_size);
        b->areas_size = 0;
    }
    if (!keep) {
        list_free_slot(b->slot);
        free(b);
        return;
    }
    b->record.next = (INSTANCE *)spare_blocks;
    spare_blocks = b;
    spare_count++;
}

// The kept blocks' data blocks go back to the allocator (or with the range).
void drop_spare_areas(bool to_allocator)
{
    for (INSTANCE_BLOCK *b = spare_blocks; b; b = (INSTANCE_BLOCK *)b->record.next) {
        if (b->areas_size && to_allocator) qnl_free(b->record.locdata);
        b->areas_size = 0;
    }
}

void free_spare_blocks(void)
{
    while (spare_blocks) {
        INSTANCE_BLOCK *next = (INSTANCE_BLOCK *)spare_blocks->record.next;
        list_free_slot(spare_blocks->slot);
        free(spare_blocks);
        spare_blocks = next;
    }
    spare_count = 0;
}

// Offsets and size of the data block of an instance: the local, private and
// public areas, each with 4 bytes behind it, padded to 8.
struct area_layout {
    size_t pri, pub, size;
};

area_layout layout_of(int32_t private_size, int32_t public_size)
{
    size_t loc = round8(local_area_size()), pri = round8((size_t)private_size + 4);
    return {loc, loc + pri, loc + pri + round8((size_t)public_size + 4)};
}

// The procedure's templates laid out as a new instance's data block: the
// local template with zeros up to the local area's end, the private and the
// public template, zeros behind each; false without memory.
bool make_image(PROCDEF *proc)
{
    area_layout l = layout_of(proc->private_size, proc->public_size);
    uint8_t *image = (uint8_t *)calloc(1, l.size);
    if (!image) return false;
    if (localdata && local_size > 0) memcpy(image, localdata, (size_t)local_size);
    if (proc->private_size) memcpy(image + l.pri, proc->pridata, (size_t)proc->private_size);
    if (proc->public_size) memcpy(image + l.pub, proc->pubdata, (size_t)proc->public_size);
    proc->image = image;
    proc->image_size = (uint32_t)l.size;
    proc->image_pri = (uint32_t)l.pri;
    proc->image_pub = (uint32_t)l.pub;
    return true;
}

// A zeroed record with its stack (unfilled) and its data block of the
// script range (unfilled) laid out as l; null without memory. A kept block
// whose data block has the size comes back whole.
QNL_INLINE INSTANCE *alloc_instance(const area_layout &l, int32_t private_size, int32_t public_size)
{
    INSTANCE_BLOCK *b = spare_blocks;
    uint8_t *areas = nullptr;
    if (b) {
        spare_blocks = (INSTANCE_BLOCK *)b->record.next;
        spare_count--;
        if (b->areas_size == l.size)
            areas = b->record.locdata;
        else if (b->areas_size)
            give_areas(b->record.locdata, b->areas_size);
    } else if (!(b = (INSTANCE_BLOCK *)malloc(sizeof(INSTANCE_BLOCK)))) {
        return nullptr;
    } else {
        b->slot = list_new_slot();
        instance_hot[b->slot].instance = &b->record;
    }
    b->areas_size = 0;
    if (!areas && !(areas = take_areas(l.size))) {
        list_free_slot(b->slot);
        free(b);
        return nullptr;
    }
    INSTANCE *i = &b->record;
    clear_record(i);
    i->slot = b->slot;
    instance_hot[b->slot].locals = reinterpret_cast<int32_t *>(areas);
    b->areas_size = l.size;
    i->stack = b->stack;
    i->locdata = areas;
    i->pridata = areas + l.pri;
    i->pubdata = areas + l.pub;
    i->private_size = private_size;
    i->public_size = public_size;
    return i;
}

// The new instance becomes father's youngest child.
QNL_INLINE void link_family(INSTANCE *i, INSTANCE *father)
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
QNL_INLINE void file_instance(INSTANCE *i, int32_t id, int32_t type, int32_t priority)
{
    instance_file_inline(i, id, type, priority);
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
QNL_INLINE void destroy_live(INSTANCE *i, bool clear_waiters)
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

    instance_unfile_inline(i);
    instance_count--;
    if (clear_waiters) forget_waiter(i);
    free_instance(i);
    if (!instance_count) {
        drop_spare_areas(true);
        free_spare_areas();
    }
}

} // namespace

size_t instance_local_area_size(void)
{
    return (size_t)std::max<int32_t>(local_size, DCB_FIXED_LOCALS_SIZE) + 4;
}

// The id after the last one given, or the next free one.
static int32_t instance_getid_searched(int32_t first)
{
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

static QNL_INLINE int32_t next_id(void)
{
    int32_t first = instance_maxid++;
    if (first >= FIRST_INSTANCE_ID && first <= LAST_INSTANCE_ID && !id_used(first)) return first;
    return instance_getid_searched(first);
}

int32_t instance_getid(void)
{
    return next_id();
}

INSTANCE *instance_new(PROCDEF *proc, INSTANCE *father)
{
    if (!proc) return nullptr;
    int32_t id = next_id();
    if (id < 0) return nullptr;
    if (!proc->image && !make_image(proc)) return nullptr;
    INSTANCE *i = alloc_instance({proc->image_pri, proc->image_pub, proc->image_size}, proc->private_size,
                                 proc->public_size);
    if (!i) return nullptr;
    copy_area(i->locdata, proc->image, proc->image_size);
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
    int32_t id = next_id();
    if (id < 0) return nullptr;
    INSTANCE *i = alloc_instance(layout_of(source->private_size, source->public_size), source->private_size,
                                 source->public_size);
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
    drop_spare_areas(false);
    free_spare_blocks();
    // Kept data blocks go with the range, like the live instances' areas.
    for (spare_area_class &c : spare_areas)
        c.count = 0;
    instance_tables_clear();
    first_instance = nullptr;
    instance_maxid = FIRST_INSTANCE_ID;
    instance_min_actual_prio = PRIORITY_MAX;
    instance_max_actual_prio = PRIORITY_MIN;
    iterator_by_priority = 0;
    iterator_pos = 0;
    instance_count = 0;
}
