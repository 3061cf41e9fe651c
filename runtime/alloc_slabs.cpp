// Small blocks: size classes up to 8 KiB, each served from 64 KiB slabs of
// equal slots. A slab page's map entry names its class, its slab and its
// place in the slab, so a free finds its slot from the entry alone; which
// slots are live is a byte each in a host table, and the slab's record (its
// free slots as a bitmap, its place on its class's list) is a host object.
// The slots hold only block data. The thread that started the allocator
// (the engine's) keeps a few slots of each class at hand, so most of its
// requests take no lock.
#include "runtime/alloc.h"
#include "runtime/alloc_internal.h"

#include <array>
#include <pthread.h>
#include <sys/mman.h>

namespace qnl_alloc
{

static constexpr uint32_t slab_pages = 16;
static constexpr uint32_t slab_bytes = slab_pages << page_shift;
static constexpr uint32_t max_slabs = usable_pages / slab_pages;
static constexpr uint32_t max_slots = slab_bytes / 16;
static constexpr uint32_t bitmap_words = max_slots / 64;

// A slab page's entry: tag_slab | class << 20 | page in slab << 16 | id.
static_assert(max_slabs <= 1u << 16);
static constexpr uint32_t slab_entry(uint32_t cls, uint32_t page, uint32_t id)
{
    return tag_slab | cls << 20 | page << 16 | id;
}

// 16..128 in steps of 16, then four classes to each doubling up to 8 KiB.
static constexpr unsigned class_count = 32;
struct class_shape {
    uint32_t bytes;
    uint32_t reciprocal; // 2^32 / bytes, rounded up: delta * it >> 32 is delta / bytes
    uint32_t slots;
};
static constexpr std::array<class_shape, class_count> shapes = [] {
    std::array<class_shape, class_count> s{};
    unsigned n = 0;
    auto add = [&](uint32_t b) { s[n++] = {b, (uint32_t)(((uint64_t(1) << 32) + b - 1) / b), slab_bytes / b}; };
    for (uint32_t b = 16; b <= 128; b += 16)
        add(b);
    for (uint32_t base = 128; base < largest_small; base *= 2)
        for (uint32_t q = 1; q <= 4; q++)
            add(base + base / 4 * q);
    return s;
}();
static_assert(shapes[class_count - 1].bytes == largest_small);

// (bytes + 15) / 16 -> class.
static constexpr std::array<uint8_t, largest_small / 16 + 1> class_index = [] {
    std::array<uint8_t, largest_small / 16 + 1> t{};
    unsigned c = 0;
    for (uint32_t i = 0; i < t.size(); i++) {
        while (shapes[c].bytes < i * 16)
            c++;
        t[i] = (uint8_t)c;
    }
    return t;
}();

struct slab {
    uint32_t first; // byte offset of the slab in the range
    uint16_t id;
    uint16_t free_slots;
    uint16_t scan; // no free slot in words below it
    uint8_t cls;
    bool listed; // on its class's list of slabs with room
    slab *prev, *next;
    uint64_t free_bits[bitmap_words]; // bit set: the slot is free to hand out
};

// Everything of a class but the live bytes is under its lock.
struct alignas(64) size_class {
    spin_lock lock;
    slab *room; // slabs with a free slot
};

static size_class classes[class_count];
static slab *slab_table[max_slabs]; // by id; a record lives until reset
static spin_lock ids_lock;
static uint32_t free_ids[max_slabs];
static uint32_t free_id_count, next_id;

// Slot k of slab id is a live block when live_table[id * max_slots + k] is
// 1. A slot that is neither free nor live waits at hand. A byte each, so
// that marking one slot never races with marking another. Host memory,
// mapped at the first start and unmapped when the library leaves; a page
// of it is touched only once a slab of its ids exists.
static std::atomic<uint8_t> *live_table;

static std::atomic<uint8_t> &live_of(uint32_t id, uint32_t slot)
{
    return live_table[(size_t)id * max_slots + slot];
}

// The slots at hand of the thread that started the allocator: taken out
// of their slabs' free bits, not live.
struct at_hand {
    uint32_t offset;
    uint16_t id, slot;
};
static constexpr unsigned hand_cap = 64;
struct alignas(64) class_hand {
    at_hand slots[hand_cap];
    uint32_t count;
};
static class_hand hand[class_count];
static std::atomic<uintptr_t> hand_owner{0}; // the owner's thread pointer

// Unique to each running thread.
static inline uintptr_t this_thread(void)
{
#if defined(__x86_64__)
    uintptr_t tp;
    asm("mov %%fs:0, %0" : "=r"(tp));
    return tp;
#else
    return (uintptr_t)pthread_self();
#endif
}

// Slots taken at once for the hand: fewer of the larger classes.
static constexpr uint32_t hand_batch(unsigned cls)
{
    uint32_t n = 16384 / shapes[cls].bytes;
    return n < 2 ? 2 : n > hand_cap / 2 ? hand_cap / 2 : n;
}

static bool own_hand(void)
{
    return hand_owner.load(std::memory_order_relaxed) == this_thread();
}

bool slabs_start(void)
{
    if (!live_table) {
        void *t = mmap(nullptr, (size_t)max_slabs * max_slots, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (t == MAP_FAILED) return false;
        live_table = (std::atomic<uint8_t> *)t;
    }
    hand_owner.store(this_thread(), std::memory_order_relaxed);
    return true;
}

static void unlink(size_class &c, slab *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        c.room = s->next;
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
    s->listed = false;
}

static void link_front(size_class &c, slab *s)
{
    s->prev = nullptr;
    s->next = c.room;
    if (c.room) c.room->prev = s;
    c.room = s;
    s->listed = true;
}

static bool take_id(uint32_t *id)
{
    lock_guard guard(ids_lock);
    if (free_id_count) {
        *id = free_ids[--free_id_count];
        return true;
    }
    if (next_id == max_slabs) return false;
    uint32_t fresh = next_id;
    if (!slab_table[fresh]) slab_table[fresh] = new slab;
    next_id++;
    *id = fresh;
    return true;
}

static void give_id(uint32_t id)
{
    lock_guard guard(ids_lock);
    free_ids[free_id_count++] = id;
}

// A new slab for class `cls` (its lock held), on the class's list.
static slab *slab_new(unsigned cls)
{
    uint32_t id, first;
    if (!take_id(&id)) return nullptr;
    if (!pages_take(slab_pages, &first)) {
        give_id(id);
        return nullptr;
    }
    slab *s = slab_table[id];
    uint32_t slots = shapes[cls].slots;
    s->first = first << page_shift;
    s->id = (uint16_t)id;
    s->free_slots = (uint16_t)slots;
    s->scan = 0;
    s->cls = (uint8_t)cls;
    for (uint32_t w = 0; w < bitmap_words; w++) {
        uint32_t lo = w * 64;
        s->free_bits[w] = lo >= slots ? 0 : slots - lo >= 64 ? ~0ull : (1ull << (slots - lo)) - 1;
    }
    for (uint32_t k = 0; k < slots; k++)
        live_of(id, k).store(0, std::memory_order_relaxed);
    for (uint32_t p = 0; p < slab_pages; p++)
        page_map[first + p].store(slab_entry(cls, p, id), std::memory_order_release);
    link_front(classes[cls], s);
    return s;
}

// Gives an empty slab's pages back (its class's lock held).
static void slab_release(size_class &c, slab *s)
{
    unlink(c, s);
    uint32_t first = s->first >> page_shift;
    for (uint32_t p = 0; p < slab_pages; p++)
        page_map[first + p].store(0, std::memory_order_relaxed);
    pages_give(first, slab_pages);
    give_id(s->id);
}

// Takes a free slot of the class (its lock held); false when the range is
// full.
static bool pop_slot(unsigned cls, at_hand *out)
{
    size_class &c = classes[cls];
    slab *s = c.room;
    if (!s && !(s = slab_new(cls))) return false;
    uint32_t w = s->scan;
    while (!s->free_bits[w])
        w++;
    uint64_t bits = s->free_bits[w];
    uint32_t slot = w * 64 + (uint32_t)__builtin_ctzll(bits);
    s->free_bits[w] = bits & (bits - 1);
    s->scan = (uint16_t)w;
    if (--s->free_slots == 0) unlink(c, s);
    *out = {s->first + slot * shapes[cls].bytes, s->id, (uint16_t)slot};
    return true;
}

// Puts a slot that is not live back among its slab's free ones (the
// class's lock held).
static void push_slot(size_class &c, uint32_t id, uint32_t slot)
{
    slab *s = slab_table[id];
    s->free_bits[slot / 64] |= 1ull << (slot % 64);
    if (slot / 64 < s->scan) s->scan = (uint16_t)(slot / 64);
    s->free_slots++;
    if (!s->listed)
        link_front(c, s);
    else if (s->free_slots == shapes[s->cls].slots && (s->prev || s->next))
        // Empty, and the class has room elsewhere.
        slab_release(c, s);
}

static uint32_t hand_out(const at_hand &h)
{
    live_of(h.id, h.slot).store(1, std::memory_order_relaxed);
    return h.offset;
}

// Refills the hand of an empty class, or takes a slot for a thread that
// keeps no hand.
__attribute__((noinline)) static bool small_alloc_slow(unsigned cls, bool owner, uint32_t *offset)
{
    at_hand got;
    {
        lock_guard guard(classes[cls].lock);
        if (owner) {
            class_hand &h = hand[cls];
            for (uint32_t n = hand_batch(cls); h.count < n && pop_slot(cls, &h.slots[h.count]);)
                h.count++;
            if (!h.count) return false;
            got = h.slots[--h.count];
        } else if (!pop_slot(cls, &got)) {
            return false;
        }
    }
    *offset = hand_out(got);
    return true;
}

bool small_alloc(size_t bytes, uint32_t *offset)
{
    unsigned cls = class_index[(bytes + 15) >> 4];
    bool owner = own_hand();
    class_hand &h = hand[cls];
    if (!owner || !h.count) return small_alloc_slow(cls, owner, offset);
    *offset = hand_out(h.slots[--h.count]);
    return true;
}

// The slot that starts at offset, from its page's entry (written only
// here, so its class and id are valid): false when offset is not the start
// of a slot.
static bool slot_at(uint32_t offset, uint32_t entry, unsigned *cls, uint32_t *slot)
{
    if ((entry & tag_mask) != tag_slab) return false;
    *cls = (entry >> 20) & 31;
    const class_shape &shape = shapes[*cls];
    uint32_t delta = (offset & (page_bytes - 1)) | ((entry >> 16) & 15) << page_shift;
    uint32_t k = (uint32_t)(((uint64_t)delta * shape.reciprocal) >> 32);
    if (k * shape.bytes != delta || k >= shape.slots) return false;
    *slot = k;
    return true;
}

// Frees a live slot of another thread than the hand's owner, or of the
// owner when its hand is full.
__attribute__((noinline)) static bool small_free_slow(uint32_t offset, unsigned cls, uint32_t id, uint32_t slot,
                                                      bool owner)
{
    std::atomic<uint8_t> &live = live_of(id, slot);
    size_class &c = classes[cls];
    if (!owner) {
        // Only one free of a live block gets past this.
        if (live.exchange(0, std::memory_order_acq_rel) != 1) return false;
        lock_guard guard(c.lock);
        push_slot(c, id, slot);
        return true;
    }
    if (live.load(std::memory_order_relaxed) != 1) return false;
    live.store(0, std::memory_order_relaxed);
    class_hand &h = hand[cls];
    {
        // The older half goes back to the slabs.
        lock_guard guard(c.lock);
        for (uint32_t k = 0; k < hand_cap / 2; k++)
            push_slot(c, h.slots[k].id, h.slots[k].slot);
    }
    for (uint32_t k = hand_cap / 2; k < hand_cap; k++)
        h.slots[k - hand_cap / 2] = h.slots[k];
    h.count = hand_cap - hand_cap / 2;
    h.slots[h.count++] = {offset, (uint16_t)id, (uint16_t)slot};
    return true;
}

bool small_free(uint32_t offset, uint32_t entry)
{
    unsigned cls;
    uint32_t slot, id = entry & 0xFFFF;
    if (!slot_at(offset, entry, &cls, &slot)) return false;
    bool owner = own_hand();
    class_hand &h = hand[cls];
    if (!owner || h.count == hand_cap) return small_free_slow(offset, cls, id, slot, owner);
    // The hand's owner: another thread freeing the same block at the same
    // moment is the one case this does not catch.
    std::atomic<uint8_t> &live = live_of(id, slot);
    if (live.load(std::memory_order_relaxed) != 1) return false;
    live.store(0, std::memory_order_relaxed);
    h.slots[h.count++] = {offset, (uint16_t)id, (uint16_t)slot};
    return true;
}

uint32_t small_usable(uint32_t offset, uint32_t entry)
{
    unsigned cls;
    uint32_t slot, id = entry & 0xFFFF;
    if (!slot_at(offset, entry, &cls, &slot)) return 0;
    return live_of(id, slot).load(std::memory_order_acquire) == 1 ? shapes[cls].bytes : 0;
}

void slabs_reset(void)
{
    hand_owner.store(0, std::memory_order_relaxed);
    for (class_hand &h : hand)
        h.count = 0;
    for (size_class &c : classes)
        c.room = nullptr;
    lock_guard guard(ids_lock);
    for (uint32_t i = 0; i < next_id; i++) {
        delete slab_table[i];
        slab_table[i] = nullptr;
    }
    if (live_table && next_id) madvise(live_table, (size_t)next_id * max_slots, MADV_DONTNEED);
    free_id_count = next_id = 0;
}

void slabs_unmap(void)
{
    if (live_table) munmap(live_table, (size_t)max_slabs * max_slots);
    live_table = nullptr;
}

} // namespace qnl_alloc
