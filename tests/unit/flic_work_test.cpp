// A frame's sub-chunks count their work: a few bytes of a clear or a palette
// stand for the whole graph or the whole palette, so a frame of thousands of
// them gives the frontend its turn on the way and stops when the game is
// being closed.
#include <gtest/gtest.h>

#include <cstring>

#include "modules/flic/flic.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/grbase_fixture.h"
#include "tests/support/work_fake.h"
#include "tools/mkdemo/flic_writer.h"

namespace
{

using bytes = flic_writer::bytes;

struct FlicWork : qnl_grbase_test {
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
        host_services.work_pause = work_fake::pause;
    }
    void TearDown() override
    {
        host_services.work_pause = host_services_defaults().work_pause;
        work_fake::closing = false;
        qnl_grbase_test::TearDown();
    }
};

TEST_F(FlicWork, SubChunksCountTheGraphAndThePaletteTheyWrite)
{
    constexpr int W = 256, H = 256;
    struct row {
        const char *what;
        uint16_t type;
        bytes data;
        int count;
        int32_t units; // the least a sub-chunk counts
    } rows[] = {
        {"clears", FLIC_BLACK, {}, 4096, W * H / 64},
        {"empty palettes", FLIC_COLOR_256, {0, 0}, 8192, 256},
    };
    for (const row &r : rows) {
        for (bool closing : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (closing ? ", closing" : ""));
            bytes one = flic_writer::sub(r.type, r.data), all;
            for (int k = 0; k < r.count; k++)
                all.insert(all.end(), one.begin(), one.end());
            BITMAP *g = bitmap_new(0, W, H, 8);
            ASSERT_NE(g, nullptr);
            work_fake::looks = 0;
            work_fake::closing = closing;
            work_left = WORK_UNITS;
            bool done = flic_decode(g, all.data(), all.size(), r.count);
            EXPECT_EQ(done, !closing);
            if (closing) {
                EXPECT_EQ(work_fake::looks, 1);
            } else {
                EXPECT_GE(work_fake::looks, (int64_t)r.count * r.units / WORK_UNITS);
            }
            bitmap_destroy(g);
        }
    }
}

} // namespace
