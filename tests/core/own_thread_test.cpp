// runOnOwnThread: the task runs once, on another thread, or on the calling thread with a log line when no
// thread can be started.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include "core/own_thread.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace zel {
namespace {

void refuseThreads(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(OwnThread, TheTaskRunsOnceOnAnotherThreadOrHereWhenNoneStarts) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "no thread can start" : "a thread starts");
    test::LogCapture log;
    std::atomic<int> runs{0};
    std::atomic<std::thread::id> ranOn{};
    runOnOwnThread(
        "test task",
        [&] {
          ranOn = std::this_thread::get_id();
          ++runs;
        },
        refused ? refuseThreads : startDetachedThread);
    ASSERT_TRUE(test::waitUntil([&] { return runs.load() == 1; }));
    EXPECT_EQ(ranOn.load() == std::this_thread::get_id(), refused);
    EXPECT_EQ(log.containing("(test task): running it on this thread").size(), refused ? 1u : 0u);
    EXPECT_FALSE(test::waitUntil([&] { return runs.load() > 1; }, std::chrono::milliseconds(20)));
  }
}

}  // namespace
}  // namespace zel
