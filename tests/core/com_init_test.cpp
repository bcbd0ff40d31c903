// COM on library threads: joined once per thread, reported on every call, and
// only where the system has COM.
#include "core/com_init.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "support/log_capture.h"

namespace {

#ifdef _WIN32
constexpr bool kSystemHasCom = true;
#else
constexpr bool kSystemHasCom = false;
#endif

TEST(ComInit, OncePerThreadAndReportedEachCall) {
  zel::test::LogCapture log;
  bool first = !kSystemHasCom, second = !kSystemHasCom, other = !kSystemHasCom;
  std::string id;
  std::thread([&] {
    id = zel::formatString("%llx", static_cast<unsigned long long>(zel::platform::currentThreadId()));
    first = zel::ensureComInit();
    second = zel::ensureComInit();
  }).join();
  std::thread([&] { other = zel::ensureComInit(); }).join();
  EXPECT_EQ(first, kSystemHasCom);
  EXPECT_EQ(second, kSystemHasCom);
  EXPECT_EQ(other, kSystemHasCom);
  const std::string line = "thread: " + id + " uninit com: " + (kSystemHasCom ? "1" : "0");
  EXPECT_EQ(log.containing(line).size(), 2u) << line;
}

}  // namespace
