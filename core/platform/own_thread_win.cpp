// A detached thread made by the C runtime rather than by std::thread: detaching a std::thread whose body
// has already ended crashed now and then in the POSIX thread layer of mingw-w64 under load (a null read
// while many short switch threads came and went).
#include "core/own_thread.h"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace zel {

namespace {

unsigned __stdcall runBody(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return 0;
}

}  // namespace

void startDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  const uintptr_t handle = _beginthreadex(nullptr, 0, runBody, owned.get(), 0, nullptr);
  if (handle == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  owned.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace zel
