// Small blocks: size classes up to 8 KiB, each served from 64 KiB slabs of
// equal slots. A slab's record (its class, its free slots as a bitmap) is a
// host object found through the page map; the slots hold only block data.
#include "runtime/alloc.h"
#include "runtime/alloc_internal.h"

#include <array>

namespace qnl_alloc
{

static constexpr uint32_t slab_pages = 16;
static constexpr uint32_t slab_bytes = slab_pages << page_shift;
static constexpr uint32_t max_slabs = usable_pages / slab_pages;
static constexpr uint32_t bitmap_words = slab_bytes / 16 / 64;

// 16..128 in steps of 16, then four classes to each doubling up to 8 KiB.
static constexpr unsigned class_count = 32;
static constexpr std::array<uint32_t, class_count> class_sizes = [] {
    std::array<uint32_t, class_count> s{};
    unsigned n = 0;
    for (uint32_t b = 16; b <= 128; b += 16)
        s[n++] = b;
    for (uint32_t base = 128; base < largest_small; base *= 2)
        for (uint32_t q = 1; q <= 4; q++)
            s[n++] = base + base / 4 * q;
    return s;
}();
static_assert(class_sizes[class_count - 1] == largest_small);

// (bytes + 15) / 16 -> class.
static constexpr std::array<uint8_t, largest_small / 16 + 1> class_index = [] {
    std::array<uint8_t, largest_small / 16 + 1> t{};
    unsigned c = 0;
    for (uint32_t i = 0; i < t.size(); i++) {
        while (class_sizes[c] < i * 16)
            c++;
        t[i] = (uint8_t)c;
    }
    return t;
}();

unsigned class_of(size_t bytes)
{
    return class_index[(bytes + 15) >> 4];
}

uint32_t class_bytes(unsigned cls)
{
    return class_sizes[cls];
}

struct slab {
    uint32_t first;                    // byte offset of the slab in the range
    uint32_t slot_bytes;
    uint32_t reciprocal;               // 2^32 / slot_bytes, rounded up
    uint16_t slots;
    uint16_t free_slots;
    uint16_t scan;                     // no free slot in words below it
    std::atomic<uint8_t> cls{no_class};
    bool listed;                       // on its class's list of slabs with room
    slab *prev, *next;
    uint64_t free_bits[bitmap_words]; // bit set: slot free
};

struct alignas(64) size_class {
    spin_lock lock;
    slab *room; // slabs with a free slot
};

static size_class classes[class_count];
static slab *slab_table[max_slabs]; // by id; a record lives until reset
static spin_lock ids_lock;
static uint32_t free_ids[max_slabs];
static uint32_t free_id_count, next_id;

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
    s->first = first << page_shift;
    s->slot_bytes = class_sizes[cls];
    s->reciprocal = (uint32_t)(((uint64_t(1) << 32) + s->slot_bytes - 1) / s->slot_bytes);
    s->slots = (uint16_t)(slab_bytes / s->slot_bytes);
    s->free_slots = s->slots;
    s->scan = 0;
    for (uint32_t w = 0; w < bitmap_words; w++) {
        uint32_t lo = w * 64;
        s->free_bits[w] = lo >= s->slots ? 0 : s->slots - lo >= 64 ? ~0ull : (1ull << (s->slots - lo)) - 1;
    }
    s->cls.store((uint8_t)cls, std::memory_order_relaxed);
    for (uint32_t p = 0; p < slab_pages; p++)
        page_map[first + p].store(tag_slab | id, std::memory_order_release);
    link_front(classes[cls], s);
    return s;
}

// Gives an empty slab's pages back (its class's lock held).
static void slab_release(size_class &c, slab *s, uint32_t id)
{
    unlink(c, s);
    s->cls.store(no_class, std::memory_order_relaxed);
    uint32_t first = s->first >> page_shift;
    for (uint32_t p = 0; p < slab_pages; p++)
        page_map[first + p].store(0, std::memory_order_relaxed);
    pages_give(first, slab_pages);
    give_id(id);
}

bool small_alloc(unsigned cls, uint32_t *offset)
{
    size_class &c = classes[cls];
    lock_guard guard(c.lock);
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
    *offset = s->first + slot * s->slot_bytes;
    return true;
}

// The live slot at offset in slab `id`, checked with its class's lock held:
// the slot's index, or -1.
static int live_slot(const slab *s, uint32_t offset)
{
    uint32_t delta = offset - s->first;
    if (delta >= slab_bytes) return -1;
    uint32_t slot = (uint32_t)(((uint64_t)delta * s->reciprocal) >> 32);
    if (slot * s->slot_bytes != delta || slot >= s->slots) return -1;
    if (s->free_bits[slot / 64] & (1ull << (slot % 64))) return -1;
    return (int)slot;
}

// The slab of a page entry with its class locked, or null; `entry` is
// checked again under the lock, as the slab may have changed meanwhile.
static slab *lock_slab(uint32_t offset, uint32_t entry, size_class **locked)
{
    uint32_t id = entry & payload_mask;
    if ((entry & tag_mask) != tag_slab || id >= max_slabs) return nullptr;
    slab *s = slab_table[id];
    if (!s) return nullptr;
    unsigned cls = s->cls.load(std::memory_order_relaxed);
    if (cls >= class_count) return nullptr;
    size_class &c = classes[cls];
    c.lock.lock();
    if (s->cls.load(std::memory_order_relaxed) != cls ||
        page_map[offset >> page_shift].load(std::memory_order_relaxed) != entry) {
        c.lock.unlock();
        return nullptr;
    }
    *locked = &c;
    return s;
}

bool small_free(uint32_t offset, uint32_t entry)
{
    size_class *c;
    slab *s = lock_slab(offset, entry, &c);
    if (!s) return false;
    int slot = live_slot(s, offset);
    if (slot < 0) {
        c->lock.unlock();
        return false;
    }
    s->free_bits[slot / 64] |= 1ull << (slot % 64);
    if ((uint32_t)slot / 64 < s->scan) s->scan = (uint16_t)(slot / 64);
    s->free_slots++;
    if (!s->listed)
        link_front(*c, s);
    else if (s->free_slots == s->slots && (s->prev || s->next))
        // Empty, and the class has room elsewhere.
        slab_release(*c, s, entry & payload_mask);
    c->lock.unlock();
    return true;
}

uint32_t small_usable(uint32_t offset, uint32_t entry)
{
    size_class *c;
    slab *s = lock_slab(offset, entry, &c);
    if (!s) return 0;
    uint32_t bytes = live_slot(s, offset) < 0 ? 0 : s->slot_bytes;
    c->lock.unlock();
    return bytes;
}

void slabs_reset(void)
{
    for (size_class &c : classes)
        c.room = nullptr;
    lock_guard guard(ids_lock);
    for (uint32_t i = 0; i < next_id; i++) {
        delete slab_table[i];
        slab_table[i] = nullptr;
    }
    free_id_count = next_id = 0;
}

} // namespace qnl_alloc
