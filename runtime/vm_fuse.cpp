// Fusing frequent sequences of the checked code (see vm_fuse.h): the fused
// forms of vm_dispatch.h, the longest one that matches at a word.
//
// A fused handler does what its sequence does, with the same results and the
// same faults: where a sequence could fault (too little stack room) it runs
// its first instruction alone instead. A jump or return into the middle of a
// sequence runs the sequence's own words from there.
#include "runtime/vm_fuse.h"

#include "runtime/dcb.h"
#include "runtime/opcodes.h"

namespace
{

struct matcher {
    const uint32_t *code;
    uint32_t words;
    uint32_t private_size;

    // The plain (unmodified) instruction op at word i, whole inside the code.
    bool is(uint32_t i, uint8_t op) const
    {
        return i < words && code[i] == op && qnl_code_words(op) <= words - i;
    }
    // A store of 4 bytes at private offset d stays inside the private area
    // and the 4 bytes behind it, as a direct load does.
    bool private_word(uint32_t d) const { return (uint64_t)d + 4 <= (uint64_t)private_size + 4; }
};

// Whether the fused form's sequence starts at word i.
bool matches(const matcher &m, const vm_fused_form &f, uint32_t i)
{
    for (uint32_t k = 0, at = i; k < f.count; k++) {
        if (!m.is(at, f.ops[k])) return false;
        at += qnl_code_words(f.ops[k]);
    }
    return f.rule != VM_FUSE_PRIVATE_WORD || m.private_word(m.code[i + 1]);
}

// The longest fused form starting at word i, or H_invalid.
vm_handler fused_at(const matcher &m, uint32_t i)
{
    const vm_fused_form *best = nullptr;
    for (const vm_fused_form &f : vm_fused_forms)
        if ((!best || f.words > best->words) && matches(m, f, i)) best = &f;
    return best ? best->handler : H_invalid;
}

} // namespace

void vm_fuse_code(const uint32_t *code, uint32_t words, const uint8_t *starts, uint32_t private_size,
                  uint16_t *handlers)
{
    for (uint32_t i = 0; i <= words; i++) {
        uint32_t w = i < words ? code[i] : (uint32_t)QNL_OP_END;
        bool start = dcb_is_start(starts, words + 1, i);
        handlers[i] = start && w <= QNL_CODE_MAX ? vm_handler_table[w] : (uint16_t)H_invalid;
    }
    const matcher m{code, words, private_size};
    for (uint32_t i = 0; i < words; i++) {
        if (!dcb_is_start(starts, words + 1, i)) continue;
        vm_handler f = fused_at(m, i);
        if (f != H_invalid) handlers[i] = f;
    }
}
