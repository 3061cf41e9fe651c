#include "platform/log.h"

#include <gtest/gtest.h>

TEST(Log, DefaultWritesToStandardError)
{
    testing::internal::CaptureStderr();
    log_cb(QNL_LOG_ERROR, "value %d\n", 42);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value 42\n");
}
