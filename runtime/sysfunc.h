// Typed script functions.
//
// A module writes a script function as an ordinary C++ function and lists it
// with qnl::fn<&function>("NAME"): the template makes the SYSFUNC adapter,
// the signature string and the return type from the function's own type, so
// the row can never disagree with the code.
//
//   int32_t  -> 'I'         float     -> 'F'
//   uint8_t  -> 'B'         uint16_t  -> 'W'
//   Str      -> 'S'         (holds the caller's use, released when the call ends)
//   Ptr<T>   -> 'P'         (a script pointer, checked before every access)
//   Var      -> 'V++'       (data, descriptors, count: types(), size(), get() check them)
//   INSTANCE * as the first parameter receives the calling process.
//
// Return types: int32_t (TYPE_INT), uint32_t (TYPE_DWORD), float
// (TYPE_FLOAT), NewStr (TYPE_STRING: a string made by the function; the
// adapter gives it its one use), Ptr<T> (TYPE_POINTER), void (no value).
//
// Background loads ("SP" rows) are listed with qnl::bgload_row<&kind>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "runtime/alloc.h"
#include "runtime/bgload.h"
#include "runtime/dcb.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"

namespace qnl
{

// A string argument. The call owns one use of it; the use is released when
// the argument goes out of scope.
class Str
{
  public:
    explicit Str(int32_t id) : id_(id) {}
    ~Str() { string_discard(id_); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;

    int32_t id() const { return id_; }
    // The text; "" for an unknown id.
    const char *c_str() const { return string_get(id_); }

  private:
    int32_t id_;
};

// A string the function made (use count 0); returned to the script with one use.
struct NewStr {
    int32_t id;
};

// Makes a string to return.
inline NewStr new_str(const char *text)
{
    return NewStr{string_new(text ? text : "")};
}

// A script pointer to count values of T (bytes when T is void). Every access
// checks the whole extent against the script range; nothing is read or
// written outside it.
template <class T = void> struct Ptr {
    uint32_t sp = 0;

    bool null() const { return sp == 0; }
    // The address of count elements, or null when they do not lie whole
    // inside the script range (or sp is 0, or the size overflows).
    T *get(size_t count = 1) const
    {
        constexpr size_t elem = sizeof(std::conditional_t<std::is_void_v<T>, char, T>);
        if (count > SIZE_MAX / elem) return nullptr;
        return (T *)qnl_sp_to_ptr_checked(sp, count * elem);
    }
    // Reads element i; false (out untouched) when it is not in the range.
    template <class U = T> bool load(U &out, size_t i = 0) const
    {
        static_assert(!std::is_void_v<U>);
        if (i > SIZE_MAX / sizeof(U) - 1) return false;
        const uint8_t *p = (const uint8_t *)qnl_sp_to_ptr_checked(sp, (i + 1) * sizeof(U));
        if (!p) return false;
        memcpy(&out, p + i * sizeof(U), sizeof(U));
        return true;
    }
    // Writes element i; false when it is not in the range (nothing written).
    template <class U = T> bool store(const U &value, size_t i = 0) const
    {
        static_assert(!std::is_void_v<U>);
        if (i > SIZE_MAX / sizeof(U) - 1) return false;
        uint8_t *p = (uint8_t *)qnl_sp_to_ptr_checked(sp, (i + 1) * sizeof(U));
        if (!p) return false;
        memcpy(p + i * sizeof(U), &value, sizeof(U));
        return true;
    }
};

// A typed variable argument ("V++"): its data, its type descriptors and
// their count, all as the script passed them; the accessors check them.
struct Var {
    uint32_t data;
    uint32_t type; // script pointer of count DCB_TYPEDEF records
    int32_t count;

    // The count descriptors, null unless count is above 0 and they lie whole
    // inside the script range.
    const DCB_TYPEDEF *types() const
    {
        if (count <= 0) return nullptr;
        return (const DCB_TYPEDEF *)qnl_sp_to_ptr_checked(type, (size_t)count * sizeof(DCB_TYPEDEF));
    }
    // Bytes of the variable by its first descriptor (tsize); 0 without one.
    int32_t size() const
    {
        const DCB_TYPEDEF *t = types();
        return t ? tsize(t) : 0;
    }
    // The data, size() bytes whole inside the script range; null otherwise.
    void *get() const
    {
        int32_t n = size();
        return n > 0 ? qnl_sp_to_ptr_checked(data, (size_t)n) : nullptr;
    }
};

namespace detail
{

template <class T> struct arg;

template <> struct arg<int32_t> {
    static constexpr char sig[] = "I";
    static int32_t from(const int32_t *p) { return p[0]; }
};
template <> struct arg<uint32_t> {
    static constexpr char sig[] = "I";
    static uint32_t from(const int32_t *p) { return (uint32_t)p[0]; }
};
template <> struct arg<float> {
    static constexpr char sig[] = "F";
    static float from(const int32_t *p)
    {
        float f;
        memcpy(&f, p, sizeof f);
        return f;
    }
};
template <> struct arg<uint8_t> {
    static constexpr char sig[] = "B";
    static uint8_t from(const int32_t *p) { return (uint8_t)p[0]; }
};
template <> struct arg<uint16_t> {
    static constexpr char sig[] = "W";
    static uint16_t from(const int32_t *p) { return (uint16_t)p[0]; }
};
template <> struct arg<Str> {
    static constexpr char sig[] = "S";
    static Str from(const int32_t *p) { return Str(p[0]); }
};
template <class T> struct arg<Ptr<T>> {
    static constexpr char sig[] = "P";
    static Ptr<T> from(const int32_t *p) { return Ptr<T>{(uint32_t)p[0]}; }
};
template <> struct arg<Var> {
    static constexpr char sig[] = "V++";
    static Var from(const int32_t *p) { return Var{(uint32_t)p[0], (uint32_t)p[1], p[2]}; }
};

template <class T> using bare = std::remove_cvref_t<T>;
template <class T> constexpr size_t words = sizeof(arg<bare<T>>::sig) - 1;

template <class R> struct ret;
template <> struct ret<void> {
    static constexpr int32_t type = TYPE_UNDEFINED;
};
template <> struct ret<int32_t> {
    static constexpr int32_t type = TYPE_INT;
    static int32_t to(int32_t v) { return v; }
};
template <> struct ret<uint32_t> {
    static constexpr int32_t type = TYPE_DWORD;
    static int32_t to(uint32_t v) { return (int32_t)v; }
};
template <> struct ret<float> {
    static constexpr int32_t type = TYPE_FLOAT;
    static int32_t to(float v)
    {
        int32_t w;
        memcpy(&w, &v, sizeof w);
        return w;
    }
};
template <> struct ret<NewStr> {
    static constexpr int32_t type = TYPE_STRING;
    static int32_t to(NewStr s)
    {
        string_use(s.id);
        return s.id;
    }
};
template <class T> struct ret<Ptr<T>> {
    static constexpr int32_t type = TYPE_POINTER;
    static int32_t to(Ptr<T> p) { return (int32_t)p.sp; }
};

// The signature of a parameter list, as a NUL-terminated array.
template <class... A> struct signature {
    static constexpr size_t length = (size_t{0} + ... + words<A>);
    static constexpr auto make()
    {
        struct text {
            char c[length + 1];
        } out{};
        size_t n = 0;
        (
            (void)[&] {
                for (size_t i = 0; i < words<A>; i++)
                    out.c[n++] = arg<bare<A>>::sig[i];
            }(),
            ...);
        out.c[n] = 0;
        return out;
    }
    static constexpr auto value = make();
};

// Word offset of each parameter.
template <class... A> constexpr auto offsets()
{
    struct table {
        size_t at[sizeof...(A) + 1];
    } t{};
    [[maybe_unused]] size_t n = 0, i = 0; // unused without parameters
    ((t.at[i++] = n, n += words<A>), ...);
    (void)n, (void)i; // no parameters
    return t;
}

template <class R, class... A, size_t... I>
int32_t invoke_at(R (*f)(A...), INSTANCE *, int32_t *p, std::index_sequence<I...>)
{
    constexpr auto at = offsets<A...>();
    if constexpr (std::is_void_v<R>) {
        f(arg<bare<A>>::from(p + at.at[I])...);
        return 0;
    } else {
        return ret<R>::to(f(arg<bare<A>>::from(p + at.at[I])...));
    }
}

template <class R, class... A, size_t... I>
int32_t invoke_at(R (*f)(INSTANCE *, A...), INSTANCE *my, int32_t *p, std::index_sequence<I...>)
{
    constexpr auto at = offsets<A...>();
    if constexpr (std::is_void_v<R>) {
        f(my, arg<bare<A>>::from(p + at.at[I])...);
        return 0;
    } else {
        return ret<R>::to(f(my, arg<bare<A>>::from(p + at.at[I])...));
    }
}

template <class Sig> struct params_of;
template <class R, class... A> struct params_of<R (*)(A...)> {
    using sig = signature<A...>;
    using seq = std::index_sequence_for<A...>;
};
template <class R, class... A> struct params_of<R (*)(INSTANCE *, A...)> {
    using sig = signature<A...>;
    using seq = std::index_sequence_for<A...>;
};

template <auto F> struct adapter {
    using sig = typename params_of<decltype(F)>::sig;
    static int32_t call(INSTANCE *my, int32_t *p)
    {
        return invoke_at(F, my, p, typename params_of<decltype(F)>::seq{});
    }
};

template <auto F> using adapter_of = adapter<F>;

template <class R> struct ret_of;
template <class R, class... A> struct ret_of<R (*)(A...)> {
    using type = R;
};

} // namespace detail

// The export row of a typed script function.
template <auto F> constexpr FUNCTION_EXPORT fn(const char *name)
{
    using A = detail::adapter_of<F>;
    return FUNCTION_EXPORT{name, A::sig::value.c,
                           detail::ret<typename detail::ret_of<decltype(F)>::type>::type, &A::call};
}

// The same with the row's return type given (a row whose script type is not
// the C++ one: a string id returned as an int, for example).
template <auto F> constexpr FUNCTION_EXPORT fn(const char *name, int32_t type)
{
    using A = detail::adapter_of<F>;
    return FUNCTION_EXPORT{name, A::sig::value.c, type, &A::call};
}

// Calls a typed script function with argument words as a row's adapter
// does (strings released, the result given its use): for tests and tools.
template <class R, class... A> int32_t invoke(R (*f)(A...), INSTANCE *my, int32_t *p)
{
    return detail::invoke_at(f, my, p, typename detail::params_of<R (*)(A...)>::seq{});
}

namespace detail
{

template <const BGLOAD_KIND *K> int32_t bgload_call(INSTANCE *my, int32_t *p)
{
    return bgload(K, my, p);
}

template <const BGLOAD_KIND *K, bool (*Ready)()> int32_t bgload_when_ready(INSTANCE *my, int32_t *p)
{
    if (Ready()) return bgload(K, my, p);
    // Nothing can load now: the name's use goes, the target reads 0.
    string_discard(p[0]);
    Ptr<int32_t> target{(uint32_t)p[1]};
    return target.store(0) ? 0 : -1;
}

} // namespace detail

// The "SP" row of a background load: the file name and the script pointer
// of the int target; bgload decodes with the kind on a thread of its own and
// the engine installs the result (the row returns 0, or -1 for an invalid
// target).
template <const BGLOAD_KIND *K> constexpr FUNCTION_EXPORT bgload_row(const char *name)
{
    return FUNCTION_EXPORT{name, "SP", TYPE_INT, &detail::bgload_call<K>};
}

// The same with ready run on the engine first; when it fails, the target
// gets 0 at once and nothing loads.
template <const BGLOAD_KIND *K, bool (*Ready)()> constexpr FUNCTION_EXPORT bgload_row(const char *name)
{
    return FUNCTION_EXPORT{name, "SP", TYPE_INT, &detail::bgload_when_ready<K, Ready>};
}

// The closing row of an export table.
constexpr FUNCTION_EXPORT end_of_exports()
{
    return FUNCTION_EXPORT{nullptr, nullptr, 0, nullptr};
}

} // namespace qnl
