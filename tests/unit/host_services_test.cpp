// The shell fills the host services at retro_init: its hand-over, exit
// request and fatal handler, the depth the frontend's pixel format gives and
// the scaler option.
#include "runtime/host_services.h"

#include <cstring>
#include <gtest/gtest.h>

#include "host/libretro/host.h"
#include "platform/libretro_api.h"

namespace
{

// The environment callback has no user pointer, so each case sets its answers through these two
// globals before retro_init asks.
bool accept_rgb565 = true;
const char *scaling = nullptr;

bool environment(unsigned cmd, void *data)
{
    switch (cmd) {
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT: return accept_rgb565;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        auto *var = (retro_variable *)data;
        // False tells the shell that the option has no value. Every other key gets that answer
        // too, as does this one while scaling is null.
        if (!scaling || strcmp(var->key, "quenlo_override_scaling") != 0) return false;
        var->value = scaling;
        return true;
    }
    default: return false;
    }
}

TEST(HostServices, RetroInitFillsTheRecord)
{
    const struct {
        bool rgb565;
        const char *scaling;
        int depth, scale_override;
    } cases[] = {
        {true, nullptr, 16, -1},
        {false, "2xhq", 15, 2},
        {true, "off", 16, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        // Reset first, so values left by the previous case can't satisfy the checks. The record is
        // global, hence the reset after the loop as well.
        host_services = host_services_defaults();
        accept_rgb565 = c.rgb565;
        scaling = c.scaling;
        retro_set_environment(environment);
        retro_init();
        EXPECT_EQ(host_services.hand_over, &suspend_qnl);
        EXPECT_EQ(host_services.request_exit, &request_exit_qnl);
        EXPECT_EQ(host_services.fatal, &qnl_host_fatal);
        EXPECT_EQ(host_services.depth, c.depth);
        EXPECT_EQ(host_services.scale_override, c.scale_override);
        EXPECT_EQ(last_av_info.geometry.base_width, 320u);
        EXPECT_EQ(last_av_info.geometry.base_height, 200u);
        retro_deinit();
        retro_set_environment(nullptr);
    }
    host_services = host_services_defaults();
}

} // namespace
