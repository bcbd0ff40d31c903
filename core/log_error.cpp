// Per-thread last error and the text of failed system calls.
#include <iostream>
#include <system_error>

#include "core/format_string.h"
#include "core/log.h"
#include "core/thread_local.h"

namespace zel {
namespace {
// Each thread reads and writes its own record here; the callers below check for a null one.
ThreadLocal<ErrorInfo>& errorInfo() {
  static auto& info = *new ThreadLocal<ErrorInfo>();  // never destroyed: threads may outlive exit
  return info;
}
}  // namespace

std::string hresultMessage(const char* expression, int line, const char* function, uint32_t code,
                           const std::string& message) {
  return formatString("%s ERROR@%d %s: (%#X) %s", expression ? expression : "", line, function ? function : "",
                      code, message.c_str());
}

std::string systemErrorText(int code) { return std::system_category().message(code); }

void logSystemFailure(abi::LogLevel level, const char* expression, int line, const char* function, uint32_t code) {
  // The level has to enter the stream before the text: with the log buffer installed it sets this
  // thread's pending level, and the closing std::endl then delivers the message and resets it.
  std::clog << level << hresultMessage(expression, line, function, code, systemErrorText(static_cast<int>(code)))
            << std::endl;
}

}  // namespace zel

namespace zel::abi {

void setError(int code, std::string detail) {
  // When no record can be had, the code and detail are not kept, but the error is still logged.
  if (ErrorInfo* info = errorInfo().get()) {
    info->code = code;
    info->detail = detail;
  }
  std::clog << LogLevel::Error << formatString("Error: code=%d, detail=%s", code, detail.c_str()) << std::endl;
}

// Reading leaves the record as it is, so the same error comes back until this thread's next
// setError.
int getError(std::string* detail) {
  ErrorInfo* info = errorInfo().get();
  if (detail) *detail = info ? info->detail : std::string();
  return info ? info->code : 0;
}

}  // namespace zel::abi
