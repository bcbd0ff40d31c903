// Without Media Foundation (Linux) every start-up fails with a log line, and keeps failing.
#include <gtest/gtest.h>

#include "mf/mf_session.h"
#include "support/log_capture.h"

namespace zel {
namespace {

TEST(MFSession, FailsCleanlyWhereMediaFoundationIsMissing) {
  test::LogCapture log;
  EXPECT_FALSE(mediaFoundationStarted());
  EXPECT_FALSE(mediaFoundationStarted());
  EXPECT_EQ(log.containing("Media Foundation: not available").size(), 2u);
}

}  // namespace
}  // namespace zel
