#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/child_process.h"

namespace {

// A child that dies of a page fault ends with a failure at once, and the parent gets its output: no
// debugger keeps the crashed process (and with it the pipe the parent reads) alive.
TEST(ChildProcess, CrashingChildEndsWithAFailure) {
  const zel::test::ChildResult r = zel::test::runTestInChild("ChildProcessChild.DISABLED_PageFault", {});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(r.exitCode, -1) << "the child did not start";
  EXPECT_NE(r.output.find("about to fault"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

TEST(ChildProcessChild, DISABLED_PageFault) {
  std::fputs("about to fault\n", stdout);
  std::fflush(stdout);
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace
