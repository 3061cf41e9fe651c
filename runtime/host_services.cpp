#include "runtime/host_services.h"

#include <algorithm>

#include "runtime/alloc.h"
#include "runtime/instances.h"

static void no_hand_over(void) {}

static void no_exit_request(void) {}

// No host: a look at the clock only hands back.
static bool hand_back_look(void)
{
    host_hand_back(HAND_BACK_LOOK_BYTES);
    return false;
}

static constexpr HOST_SERVICES defaults = {
    .hand_over = no_hand_over,
    .request_exit = no_exit_request,
    .fatal = nullptr,
    .work_pause = hand_back_look,
    .make_room = host_make_room,
    .modules = nullptr,
    .frame_limiter = true,
    .depth = 16,
    .scale_override = -1,
    .base_width = 320,
    .base_height = 200,
    .content_width = 0,
    .content_height = 0,
};

constinit HOST_SERVICES host_services = defaults;

HOST_SERVICES host_services_defaults(void)
{
    return defaults;
}

void host_hand_back(size_t bytes, size_t over_cap_bytes)
{
    instance_file_pending();
    host_give_back(bytes, over_cap_bytes);
}

void host_give_back(size_t bytes, size_t over_cap_bytes)
{
    const size_t waiting = qnl_alloc_pending_bytes();
    if (!waiting) return;
    size_t over = waiting > QNL_ALLOC_PENDING_CAP ? waiting - QNL_ALLOC_PENDING_CAP : 0;
    // Whole pages, cut on page bounds: a page more brings it under the cap.
    if (over && over_cap_bytes) over = std::min(over, over_cap_bytes) + qnl_alloc_page_bytes();
    else over = 0;
    qnl_alloc_discard_pending(std::max(bytes, over));
}

size_t host_make_room(size_t bytes)
{
    // Pages the request is about to write need not go back to the system
    // first; when no waiting block holds it, what it needs goes back (the
    // allocation asks again while it finds no room).
    const size_t reused = qnl_alloc_reuse_pending(bytes);
    return reused ? reused : qnl_alloc_discard_pending(bytes);
}
