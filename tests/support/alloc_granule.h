// The script-range allocator as on a system with larger pages. With
// QNL_TEST_PAGE_BYTES (16384 or 65536) in the environment the allocator is
// set up with that granule; every range it gives back to the system is
// checked against the granule and treated as such a kernel would: an
// unaligned start fails, a length short of whole pages is rounded up (so a
// neighbour of the block loses its bytes, as it would there).
#pragma once

#include <atomic>
#include <cstdint>

struct granule_watch {
    std::atomic<unsigned> calls{0};
    std::atomic<unsigned> unaligned{0};  // start not on a page
    std::atomic<unsigned> partial{0};    // length not whole pages
};

// The watch; it is installed before main in every test program that calls
// this, and fails the run when a range given back was not whole pages.
granule_watch &alloc_granule_watch(void);
// The granule in force: the system's page size or the injected one (0
// before the range is set up).
uint32_t alloc_granule(void);
