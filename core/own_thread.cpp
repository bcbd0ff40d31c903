#include "core/own_thread.h"

#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "zel/log.h"

namespace zel {

void runOnOwnThread(const char* what, std::function<void()> task, ThreadStarter start) {
  // Shared, so that the task is still here when the thread cannot be made.
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  try {
    start([shared] {
      std::function<void()> run = std::move(*shared);
      run();
    });
    return;
  } catch (const std::system_error& e) {
    std::clog << abi::LogLevel::Error << ZEL_FAILURE_TEXT("std::thread", e.code().value(), e.what()) << " ("
              << what << "): running it on this thread" << std::endl;
  }
  if (*shared) (*shared)();
}

}  // namespace zel
