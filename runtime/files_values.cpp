// Little-endian value reads and writes.
#include "runtime/files.h"

#include <bit>
#include <cstddef>
#include <type_traits>

namespace
{

// Moves fixed-width integers between memory and a game file whose bytes are little-endian on every
// host. The functions generated at the end go through two templates, which check the count and
// buffer, convert the byte order where the host needs it and hand the bytes to file_write or
// file_read. The templates count in bytes, and the array forms divide that into whole elements.
constexpr bool host_little = std::endian::native == std::endian::little;

// Little-endian from or to host order.
template <typename T> T swap_le(T v)
{
    if constexpr (host_little || sizeof(T) == 1) {
        return v;
    } else {
        using U = std::make_unsigned_t<T>;
        // Unsigned, so that the right shifts bring in zeros and not copies of the sign bit.
        U u = (U)v, r = 0;
        // Takes the lowest byte first and pushes it upwards: 0x1234 gives 0x34, then 0x3412.
        // Swapping twice restores the value, so one function serves both directions.
        for (size_t i = 0; i < sizeof(T); i++)
            r = (U)((r << 8) | ((u >> (8 * i)) & 0xFF));
        return (T)r;
    }
}

// Both give bytes transferred.
template <typename T> int write_values(FILE_HANDLE *fp, const T *buffer, int n)
{
    // Keeps the byte count within int: for 4-byte values n may be at most 536870911. A null handle
    // is left to file_write, which gives 0.
    if (!buffer || n <= 0 || n > INT32_MAX / (int)sizeof(T)) return 0;
    if constexpr (host_little || sizeof(T) == 1) {
        return file_write(fp, buffer, n * (int)sizeof(T));
    } else {
        // The caller's values are const, so they are swapped in a copy, 256 at a time.
        T piece[256];
        int total = 0;
        for (int done = 0; done < n; done += 256) {
            int count = n - done < 256 ? n - done : 256;
            for (int i = 0; i < count; i++)
                piece[i] = swap_le(buffer[done + i]);
            int put = file_write(fp, piece, count * (int)sizeof(T));
            total += put;
            if (put < count * (int)sizeof(T)) break;
        }
        return total;
    }
}

template <typename T> int read_values(FILE_HANDLE *fp, T *buffer, int n)
{
    if (!buffer || n <= 0 || n > INT32_MAX / (int)sizeof(T)) return 0;
    int got = file_read(fp, buffer, n * (int)sizeof(T));
    // Converts whole elements only: after 10 bytes of 4-byte values two are swapped, and the last
    // 2 bytes stay in file order though they count in the result.
    for (int i = 0; i < got / (int)sizeof(T); i++)
        buffer[i] = swap_le(buffer[i]);
    return got;
}

} // namespace

#define QNL_FILE_VALUE_CALLS(Name, T)                                                                        \
    int file_write##Name(FILE_HANDLE *fp, const T *buffer)                                                   \
    {                                                                                                        \
        return write_values(fp, buffer, 1);                                                                  \
    }                                                                                                        \
    int file_read##Name(FILE_HANDLE *fp, T *buffer)                                                          \
    {                                                                                                        \
        return read_values(fp, buffer, 1);                                                                   \
    }                                                                                                        \
    int file_write##Name##A(FILE_HANDLE *fp, const T *buffer, int n)                                         \
    {                                                                                                        \
        return write_values(fp, buffer, n) / (int)sizeof(T);                                                 \
    }                                                                                                        \
    int file_read##Name##A(FILE_HANDLE *fp, T *buffer, int n)                                                \
    {                                                                                                        \
        return read_values(fp, buffer, n) / (int)sizeof(T);                                                  \
    }

// The types must match the declarations in files.h, or this defines an overload and the declared
// function stays undefined.
QNL_FILE_VALUE_CALLS(Sint8, int8_t)
QNL_FILE_VALUE_CALLS(Uint8, uint8_t)
QNL_FILE_VALUE_CALLS(Sint16, int16_t)
QNL_FILE_VALUE_CALLS(Uint16, uint16_t)
QNL_FILE_VALUE_CALLS(Sint32, int32_t)
QNL_FILE_VALUE_CALLS(Uint32, uint32_t)
