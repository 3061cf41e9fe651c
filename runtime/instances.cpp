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

INSTANCE_BLOCK *instance_spare_blocks = nullptr;
int32_t instance_spare_count = 0;
int32_t instance_count = 0;
INSTANCE *instance_unfiled[INSTANCE_UNFILED_MAX];
int32_t instance_unfiled_count = 0;

namespace
{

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

size_t local_area_size(void)
{
    return instance_local_area_size();
}

size_t round8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Data blocks of ended instances, kept for the next instance of the
// same size: host-side stacks of script-range blocks, one size per class.
// All are freed when the last instance goes, so none outlives a game.
// Sanitizer builds poison a kept block until it is taken again.
constexpr int32_t area_classes = 16;
constexpr int32_t area_class_cap = 32;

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
        if (c.count || size > INSTANCE_AREA_KEEP_MAX) {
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

// A block that is freed gives back its slot.
void free_block(INSTANCE_BLOCK *b)
{
    list_free_slot(b->record.slot);
    instance_slot_block_gone(b);
}

// The block at a new slot, named by its hot record; null without memory.
INSTANCE_BLOCK *new_block(void)
{
    const uint32_t s = list_new_slot();
    INSTANCE_BLOCK *b = instance_slot_block(s);
    if (!b) {
        list_free_slot(s);
        return nullptr;
    }
    b->record.slot = s;
    instance_hot[s].instance = &b->record;
    return b;
}

// The kept blocks' data blocks go back to the allocator (or with the range).
void drop_spare_areas(bool to_allocator)
{
    for (INSTANCE_BLOCK *b = instance_spare_blocks; b; b = b->next_kept) {
        if (b->areas_size && to_allocator) qnl_free(instance_locdata(&b->record));
        b->areas_size = 0;
    }
}

// At the end of a run: the tables are cleared and the chunks freed after
// (the kept blocks are not followed).
void free_spare_blocks(void)
{
    instance_spare_blocks = nullptr;
    instance_spare_count = 0;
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

// A record with its stack (unfilled) and its data block of the script range
// (unfilled) laid out as l, its other fields not yet set (clear_run_state);
// null without memory. A kept block whose data block has the size comes back
// whole.
QNL_INLINE INSTANCE *alloc_instance(const area_layout &l, int32_t private_size, int32_t public_size)
{
    INSTANCE_BLOCK *b = instance_spare_blocks;
    uint8_t *areas = nullptr;
    if (b) {
        instance_spare_blocks = b->next_kept;
        instance_spare_count--;
        if (b->areas_size == l.size)
            areas = instance_locdata(&b->record);
        else if (b->areas_size)
            give_areas(instance_locdata(&b->record), b->areas_size);
    } else if (!(b = new_block())) {
        return nullptr;
    }
    b->areas_size = 0;
    if (!areas && !(areas = take_areas(l.size))) {
        free_block(b);
        return nullptr;
    }
    b->areas_size = l.size;
    b->areas = areas;
    set_layout(&b->record, areas, l.pri, l.pub, private_size, public_size);
    return &b->record;
}

} // namespace

void instance_area_strings(INSTANCE *i, void (*op)(int))
{
    const PROCDEF *p = i->proc;
    for (int32_t k = 0; k < p->string_count; k++)
        op(read_word(i->pridata, p->strings[k]));
    for (int32_t k = 0; k < p->pubstring_count; k++)
        op(read_word(i->pubdata, p->pubstrings[k]));
    for (int32_t k = 0; k < local_strings; k++)
        op(read_word(instance_locdata(i), localstr[k]));
}

void instance_forget_waiting(INSTANCE *gone)
{
    instance_file_pending();
    for (INSTANCE *w = first_instance; w; w = instance_next(w))
        if (w->called_by == gone) w->called_by = nullptr;
}

void instance_free_block(INSTANCE *i)
{
    INSTANCE_BLOCK *b = (INSTANCE_BLOCK *)i; // the record is the block's first member
    const bool keep = instance_spare_count < INSTANCE_SPARE_CAP;
    // A large data block is not kept with it (nor by give_areas).
    if (!keep || b->areas_size > INSTANCE_AREA_KEEP_MAX) {
        give_areas(instance_locdata(i), b->areas_size);
        b->areas_size = 0;
    }
    if (!keep) {
        free_block(b);
        return;
    }
    b->next_kept = instance_spare_blocks;
    instance_spare_blocks = b;
    instance_spare_count++;
}

void instance_none_left(void)
{
    drop_spare_areas(true);
    free_spare_areas();
}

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
    // No waiting one has the next id (theirs were given before it, since
    // the last search).
    int32_t first = instance_maxid++;
    if (first >= FIRST_INSTANCE_ID && first <= LAST_INSTANCE_ID && !id_used(first)) return first;
    // The search reads the id table: every id given must be in it.
    instance_file_pending();
    return instance_getid_searched(first);
}

int32_t instance_getid(void)
{
    return next_id();
}

void instance_file_waiting(void)
{
    for (int32_t k = 0; k < instance_unfiled_count; k++) {
        INSTANCE *i = instance_unfiled[k];
        i->unfiled = 0;
        instance_file_inline(i, i->list_id, i->list_type, 0);
    }
    instance_unfiled_count = 0;
}

INSTANCE *instance_get_unfiled(int32_t id)
{
    // Most often the innermost one or its caller.
    for (int32_t k = instance_unfiled_count; k-- > 0;)
        if (instance_unfiled[k]->list_id == id) return instance_unfiled[k];
    return nullptr;
}

template <bool LATER> static QNL_INLINE INSTANCE *new_instance(PROCDEF *proc, INSTANCE *father)
{
    if (!proc) return nullptr;
    int32_t id = next_id();
    if (id < 0) return nullptr;
    if (!proc->image && !make_image(proc)) return nullptr;
    INSTANCE *i = alloc_instance({proc->image_pri, proc->image_pub, proc->image_size}, proc->private_size,
                                 proc->public_size);
    if (!i) return nullptr;
    start_instance<LATER>(i, instance_locdata(i), proc, id, father,
                          father ? instance_locdata(father) : nullptr);
    return i;
}

INSTANCE *instance_new(PROCDEF *proc, INSTANCE *father)
{
    return new_instance<false>(proc, father);
}

INSTANCE *instance_new_called(PROCDEF *proc, INSTANCE *father)
{
    return new_instance<true>(proc, father);
}

INSTANCE *instance_duplicate(INSTANCE *source)
{
    if (!instance_exists(source)) return nullptr;
    int32_t id = next_id();
    if (id < 0) return nullptr;
    INSTANCE *i = alloc_instance(layout_of(source->private_size, source->public_size), source->private_size,
                                 source->public_size);
    if (!i) return nullptr;

    clear_run_state(i);
    memcpy(i->pridata, source->pridata, (size_t)source->private_size + 4);
    memcpy(i->pubdata, source->pubdata, (size_t)source->public_size + 4);
    uint8_t *const l = instance_locdata(i);
    memcpy(l, instance_locdata(source), local_area_size());
    i->proc = source->proc;
    i->code = source->code;
    i->codeptr = source->codeptr;
    i->exitcode = source->exitcode;
    i->errorcode = source->errorcode;
    i->subcall_level = source->subcall_level;
    i->first_run = 1;

    i->list_id = id;
    area_local(l, LOC_ID) = id;
    link_family(i, l, source, instance_locdata(source));
    if (i->proc->has_strings) instance_area_strings(i, string_use);

    int32_t &priority = area_local(l, LOC_PRIORITY);
    priority = std::clamp(priority, PRIORITY_MIN, PRIORITY_MAX);
    file_instance(i, l, id, instance_local(source, LOC_PROCESS_TYPE), priority);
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
    instance_file_pending();
    for (;;) {
        INSTANCE *i = first_instance;
        if (i && i == except) i = instance_next(i);
        if (!i) break;
        destroy_live(i, false);
    }
    for (INSTANCE *w = first_instance; w; w = instance_next(w))
        if (w->called_by && !instance_exists(w->called_by)) w->called_by = nullptr;
}

void instances_release(void)
{
    // Records and stacks live in the chunks, the tables in host memory;
    // their data areas go with the allocator's range.
    instance_unfiled_count = 0;
    drop_spare_areas(false);
    free_spare_blocks();
    instance_chunks_release();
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
