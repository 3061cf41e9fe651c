#include "runtime/host_services.h"

static void no_hand_over(void) {}

static void no_exit_request(void) {}

static constexpr HOST_SERVICES defaults = {
    .hand_over = no_hand_over,
    .request_exit = no_exit_request,
    .fatal = nullptr,
    .work_pause = nullptr,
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
