// The interpreter's per-type operations: loads and stores at a modifier's
// width, arithmetic on variables and on stack words, conversions. Private to
// the interpreter (vm_*.cpp).
#pragma once

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/instances.h"
#include "runtime/string_table.h"

// Tag type of a string variable: a 32-bit id whose use count follows copies.
struct vm_string {
};

template <typename T> inline constexpr size_t vm_width = sizeof(T);
template <> inline constexpr size_t vm_width<vm_string> = 4;

inline float vm_f(int32_t w)
{
    return std::bit_cast<float>(w);
}
inline int32_t vm_w(float f)
{
    return std::bit_cast<int32_t>(f);
}

// Value of a variable as a stack word: sign- or zero-extended by its type;
// a string gains one use.
template <typename T> inline int32_t vm_load(const uint8_t *p)
{
    if constexpr (std::is_same_v<T, vm_string>) {
        int32_t v;
        memcpy(&v, p, 4);
        string_use(v);
        return v;
    } else {
        T v;
        memcpy(&v, p, sizeof v);
        if constexpr (std::is_same_v<T, float>)
            return vm_w(v);
        else
            return (int32_t)v;
    }
}

// Raw store of a stack word at the variable's width (strings: see vm_store_string).
template <typename T> inline void vm_store(uint8_t *p, int32_t w)
{
    if constexpr (std::is_same_v<T, float>) {
        memcpy(p, &w, 4);
    } else {
        T v = (T)w;
        memcpy(p, &v, sizeof v);
    }
}

// A string variable takes the stack's use; its previous string is discarded.
inline void vm_store_string(uint8_t *p, int32_t id)
{
    int32_t old;
    memcpy(&old, p, 4);
    string_discard(old);
    memcpy(p, &id, 4);
}

// Two's-complement arithmetic on 32-bit words, without signed overflow.
inline int32_t vm_add(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}
inline int32_t vm_sub(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a - (uint32_t)b);
}
inline int32_t vm_mul(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a * (uint32_t)b);
}
inline int32_t vm_neg(int32_t a)
{
    return (int32_t)(0u - (uint32_t)a);
}

// Division and remainder with a non-zero divisor; INT_MIN / -1 wraps to
// INT_MIN and INT_MIN % -1 is 0.
inline int32_t vm_sdiv(int32_t a, int32_t b)
{
    return b == -1 ? vm_neg(a) : a / b;
}
inline int32_t vm_smod(int32_t a, int32_t b)
{
    return b == -1 ? 0 : a % b;
}
inline int32_t vm_udiv(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a / (uint32_t)b);
}
inline int32_t vm_umod(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a % (uint32_t)b);
}

// Shifts by b mod 32 of a value already extended to 32 bits: arithmetic for
// signed T, logical for unsigned T.
template <typename T> inline int32_t vm_shr(int32_t a, int32_t b)
{
    if constexpr (std::is_signed_v<T>)
        return (int32_t)(T)a >> (b & 31);
    else
        return (int32_t)((uint32_t)(T)a >> (b & 31));
}
template <typename T> inline int32_t vm_shl(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)(int32_t)(T)a << (b & 31));
}

// Float to integer, truncating; out-of-range values and NaN give INT_MIN.
inline int32_t vm_ftoi(float f)
{
    if (f >= -2147483648.0f && f < 2147483648.0f) return (int32_t)f;
    return INT32_MIN;
}

// Read-modify-write of a numeric variable: *p = op(*p, v) at its width.
// The operation sees the value extended to 32 bits (float variables: the
// float itself).
template <typename T, typename Op> inline void vm_var_update(uint8_t *p, Op op)
{
    if constexpr (std::is_same_v<T, float>) {
        float f;
        memcpy(&f, p, 4);
        f = op(f);
        memcpy(p, &f, 4);
    } else {
        T v;
        memcpy(&v, p, sizeof v);
        v = (T)op((int32_t)v);
        memcpy(p, &v, sizeof v);
    }
}

// INC/DEC and POSTINC/POSTDEC: adds or subtracts n (float variables: n as
// a float); returns the previous value as a stack word.
template <typename T, bool SUB> inline int32_t vm_var_step(uint8_t *p, int32_t n)
{
    int32_t prev = vm_load<T>(p);
    if constexpr (std::is_same_v<T, float>)
        vm_var_update<float>(p, [n](float f) { return SUB ? f - (float)n : f + (float)n; });
    else
        vm_var_update<T>(p, [n](int32_t v) { return SUB ? vm_sub(v, n) : vm_add(v, n); });
    return prev;
}

// Integer binary operation on a variable (VARADD ... VARROL); v the operand.
enum vm_varop { VM_VADD, VM_VSUB, VM_VMUL, VM_VXOR, VM_VAND, VM_VOR, VM_VROR, VM_VROL };
template <typename T, vm_varop OP> inline void vm_var_op(uint8_t *p, int32_t b)
{
    if constexpr (std::is_same_v<T, float>) {
        vm_var_update<float>(p, [b](float a) {
            float fb = vm_f(b);
            if constexpr (OP == VM_VADD)
                return a + fb;
            else if constexpr (OP == VM_VSUB)
                return a - fb;
            else
                return a * fb;
        });
    } else {
        vm_var_update<T>(p, [b](int32_t a) {
            if constexpr (OP == VM_VADD)
                return vm_add(a, b);
            else if constexpr (OP == VM_VSUB)
                return vm_sub(a, b);
            else if constexpr (OP == VM_VMUL)
                return vm_mul(a, b);
            else if constexpr (OP == VM_VXOR)
                return a ^ b;
            else if constexpr (OP == VM_VAND)
                return a & b;
            else if constexpr (OP == VM_VOR)
                return a | b;
            else if constexpr (OP == VM_VROR)
                return vm_shr<T>(a, b);
            else
                return vm_shl<T>(a, b);
        });
    }
}

// VARDIV / VARMOD with a non-zero integer divisor: 32- and 16-bit
// variables divide signed, 8-bit ones unsigned.
template <typename T, bool MOD> inline void vm_var_div(uint8_t *p, int32_t b)
{
    if constexpr (std::is_same_v<T, float>) {
        vm_var_update<float>(p, [b](float a) { return a / vm_f(b); });
    } else if constexpr (std::is_unsigned_v<T>) {
        vm_var_update<T>(p, [b](int32_t a) { return MOD ? vm_umod(a, b) : vm_udiv(a, b); });
    } else {
        vm_var_update<T>(p, [b](int32_t a) { return MOD ? vm_smod(a, b) : vm_sdiv(a, b); });
    }
}

// BNOT at a width: signed types complement the sign-extended value, unsigned
// ones complement within their width.
template <typename T> inline int32_t vm_bnot(int32_t a)
{
    if constexpr (std::is_signed_v<T>)
        return ~(int32_t)(T)a;
    else
        return (int32_t)(T) ~(uint32_t)a;
}

// ROL at a width: signed types shift the sign-extended value and keep 32
// bits, unsigned ones keep only their width.
template <typename T> inline int32_t vm_rol(int32_t a, int32_t b)
{
    int32_t r = vm_shl<T>(a, b);
    if constexpr (std::is_unsigned_v<T>) return (int32_t)(T)r;
    return r;
}

// Comparisons of two stack words as T (int32_t, uint32_t or float).
enum vm_cmpop { VM_EQ, VM_NE, VM_GT, VM_LT, VM_GTE, VM_LTE };
template <vm_cmpop OP, typename V> inline int32_t vm_compare(V a, V b)
{
    if constexpr (OP == VM_EQ)
        return a == b;
    else if constexpr (OP == VM_NE)
        return a != b;
    else if constexpr (OP == VM_GT)
        return a > b;
    else if constexpr (OP == VM_LT)
        return a < b;
    else if constexpr (OP == VM_GTE)
        return a >= b;
    else
        return a <= b;
}
template <vm_cmpop OP, typename T> inline int32_t vm_cmp(int32_t a, int32_t b)
{
    if constexpr (std::is_same_v<T, float>)
        return vm_compare<OP>(vm_f(a), vm_f(b));
    else if constexpr (std::is_same_v<T, vm_string>) {
        int32_t r = vm_compare<OP>(string_comp(a, b), 0);
        string_discard(a);
        string_discard(b);
        return r;
    } else
        return vm_compare<OP>((T)a, (T)b);
}

// ---- helpers of the interpreter loop (vm_calls.cpp, vm_trace.cpp) ----

// VM_RUNNING: go on, and the status is STATUS_RUNNING.
enum { VM_CONTINUE = 0, VM_SUSPEND = 1, VM_RUNNING = 2 };

// The native stack window of CALL and PROCESS (vm_calls.cpp): frame
// addresses of the running stack known to leave the reserve below them,
// [vm_stack_floor, vm_stack_ceiling], learnt by the last full check (empty
// when floor > ceiling). A call from any other address looks again.
extern __attribute__((visibility("hidden"))) uintptr_t vm_stack_floor, vm_stack_ceiling;
// The full check from address here: fatal when the reserve is not left.
void vm_check_stack(INSTANCE *instance, uintptr_t here);
// Releases the caller waiting for instance: writes result into its top word
// when it waits for a value and clears its waiting bit. father: the
// instance's father, found by its id.
inline void vm_release_caller(INSTANCE *inst, int32_t result, INSTANCE *father)
{
    INSTANCE *caller = inst->called_by;
    // Most often the father, found live without the address lookup.
    if (!caller || (caller != father && !instance_exists(caller))) return;
    int32_t &status = instance_local(caller, LOC_STATUS);
    const int32_t st = status;
    if (!(st & STATUS_WAITING_MASK)) return;
    status = st & ~STATUS_WAITING_MASK;
    if ((caller->stack[0] & STACK_RETURN_VALUE) && caller->stack_ptr > caller->stack + 1)
        caller->stack_ptr[-1] = result;
    inst->called_by = nullptr;
}
inline void vm_release_caller(INSTANCE *inst, int32_t result)
{
    vm_release_caller(inst, result, instance_getfather(inst));
}
// Fatal evaluation-stack fault; sp is where the stack pointer would go.
[[noreturn]] void vm_stack_fault(INSTANCE *instance, const int32_t *sp);
// Whether pos is the start of an instruction of the instance's code.
bool vm_instruction_start(const INSTANCE *instance, uint32_t pos);
// Holds the process at a statement while the console is shown.
void vm_hold(void);
// Trace of the instruction at ip (debug levels above 0).
void vm_trace(INSTANCE *instance, const uint32_t *ip, const int32_t *sp);
// Enter-run trace line.
void vm_trace_enter(INSTANCE *instance);
