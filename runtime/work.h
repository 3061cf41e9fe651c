// Long system functions give the frontend its turn while they work. A loop
// counts its work with work_done(); past the host's time budget the call is
// suspended (the frontend shows the last picture again) and goes on where it
// was on the frontend's next frame. When the game is being closed meanwhile,
// work_done() returns true: the call stops at once, frees what it holds and
// returns its failure value (nothing half-written is reported as success).
//
// The budget belongs to the thread that runs the game: every thread counts
// against its own, and a thread that runs no game (a background loader)
// switches its own off when it starts (work_budget_off), so that counting
// there never looks at the clock nor hands anything to the host.
#pragma once
#include <cstddef>
#include <cstdint>

// Thread-local, in the initial-exec model: an offset from the thread
// pointer, where the default model calls the loader for the address (in a
// loop that also calls out, at every turn). It puts the library's whole
// thread-local block into the static one, whose spare room for libraries
// loaded at run time is a few hundred bytes, so the block must stay that
// small: big per-thread buffers live elsewhere (on the stack, per call, or
// in a record the thread owns).
#define QNL_WORK_TLS __attribute__((tls_model("initial-exec")))

// Units of work between two looks at the clock. A unit is one cheap step:
// a pixel, a comparison, a record, 64 bytes of a fill or copy.
constexpr int32_t WORK_UNITS = 1 << 14;

// Units left before the next look at the clock (the calling thread's).
extern thread_local int32_t work_left QNL_WORK_TLS;

// Looks at the clock (and resets work_left) through the host's hand-back
// (host_services.work_pause), which hands control to the frontend past the
// host's time budget. True when the call must stop. Without a budget: false.
bool work_pause(void);

// The calling thread counts without a budget from now on: work_pause does
// nothing there and says go on.
void work_budget_off(void);

// The processor's tick counter where reading it costs next to nothing (0
// elsewhere): it tells when time has passed without a look at the clock.
inline uint64_t work_ticks(void)
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#elif defined(__aarch64__)
    uint64_t t;
    __asm__ volatile("mrs %0, cntvct_el0" : "=r"(t));
    return t;
#else
    return 0;
#endif
}

// Ticks at the last look at the clock (the calling thread's).
extern thread_local uint64_t work_looked QNL_WORK_TLS;
// Ticks after which a look is due, a fraction of a millisecond: the x86
// counter runs at the processor's rate, the ARM one at tens of MHz.
#if defined(__aarch64__)
constexpr uint64_t WORK_LOOK_TICKS = 1 << 12;
#else
constexpr uint64_t WORK_LOOK_TICKS = 1 << 18;
#endif

// What counting work found: go on; go on, but the clock was looked at (the
// frontend may have had its turn meanwhile); stop.
enum WORK_RESULT { WORK_ON, WORK_LOOKED, WORK_STOPPED };

// Counts n units of work.
inline WORK_RESULT work_step(int32_t n = 1)
{
    if (__builtin_expect((work_left -= n) > 0, 1)) return WORK_ON;
    return work_pause() ? WORK_STOPPED : WORK_LOOKED;
}

// Counts n units of work; true when the call must stop.
inline bool work_done(int32_t n = 1)
{
    return work_step(n) == WORK_STOPPED;
}

// The units of n bytes read or written through the system: four times a
// copy's, so that the clock is looked at after every 256 KiB however slowly
// the system moves them (a disk, or a read-ahead that fills megabytes).
constexpr int32_t work_io_units(size_t n)
{
    return (int32_t)(n / 16) + 1;
}
