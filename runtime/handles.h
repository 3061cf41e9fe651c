// Handles given to scripts for records the runtime keeps on the host heap.
//
// A handle is a positive int32: a slot number and the slot's generation. A
// made-up, freed or reused handle finds nothing, so a script can never reach
// a record through a value it invented.
#pragma once

#include <cstdint>
#include <vector>

// SLOT_BITS: 16 holds 65535 records at once, the generation has 31 - SLOT_BITS bits.
// LIMIT: the most records held at once (at most the slots there are).
template <class T, uint32_t SLOT_BITS_ = 16, uint32_t LIMIT_ = (1u << SLOT_BITS_) - 1> struct HANDLE_TABLE {
    static constexpr uint32_t SLOT_BITS = SLOT_BITS_;
    static constexpr uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1;
    static constexpr uint32_t GEN_MASK = 0x7FFFFFFFu >> SLOT_BITS;
    static constexpr uint32_t limit = LIMIT_ < SLOT_MASK ? LIMIT_ : SLOT_MASK;

    struct slot {
        T *item;
        uint32_t generation;
    };
    std::vector<slot> slots;
    uint32_t free_hint = 0; // no free slot below it
    uint32_t live = 0;      // records held

    // The handle of a new record; 0 when the table is full.
    int32_t add(T *item)
    {
        if (live >= limit) return 0;
        uint32_t i = free_hint;
        while (i < slots.size() && slots[i].item)
            i++;
        if (i >= SLOT_MASK) return 0;
        if (i == slots.size()) slots.push_back({nullptr, 0});
        slot &s = slots[i];
        s.item = item;
        s.generation = (s.generation + 1) & GEN_MASK;
        if (!s.generation) s.generation = 1;
        free_hint = i + 1;
        live++;
        return (int32_t)((s.generation << SLOT_BITS) | (i + 1));
    }

    // The live record of a handle, or none.
    T *get(int32_t handle) const
    {
        uint32_t v = (uint32_t)handle, i = v & SLOT_MASK;
        if (!i || i > slots.size()) return nullptr;
        const slot &s = slots[i - 1];
        return s.item && s.generation == v >> SLOT_BITS ? s.item : nullptr;
    }

    // Takes the record out; none when the handle finds nothing.
    T *remove(int32_t handle)
    {
        T *item = get(handle);
        if (!item) return nullptr;
        uint32_t i = ((uint32_t)handle & SLOT_MASK) - 1;
        slots[i].item = nullptr;
        if (i < free_hint) free_hint = i;
        live--;
        return item;
    }

    // Calls f on every live record, newest slot first (the host's stream
    // list unlinks the most recently opened file at once), then empties
    // the table.
    template <class F> void clear(F f)
    {
        for (size_t i = slots.size(); i-- > 0;)
            if (T *item = slots[i].item) {
                slots[i].item = nullptr;
                f(item);
            }
        slots.clear();
        slots.shrink_to_fit();
        free_hint = 0;
        live = 0;
    }
};
