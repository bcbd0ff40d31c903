// Library-internal side of logging: the log buffer's set-up at load, the formatter of failed system
// calls, printToFile and the per-thread last error record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "zel/log.h"

namespace zel {

// Load-time set-up (called by the start-up sequence only).
// Saves std::clog's own buffer and, unless ZEL_LOG or ZEL_CLOG is a non-zero number, switches std::clog to
// the discarding buffer.
void setUpLogSink();
// Creates the log buffer that a log handler receives messages through (pending level Debug).
void createLogBuffer();

// "%s ERROR@%d %s: (%#X) %s": the failed call's text, source line, function, 32-bit code, system message.
std::string hresultMessage(const char* expression, int line, const char* function, uint32_t code,
                           const std::string& message);
// The failure text of a call in the current function: ZEL_FAILURE_TEXT("dev->Foo()", hr, text).
#define ZEL_FAILURE_TEXT(expression, code, message) \
  ::zel::hresultMessage(expression, __LINE__, __func__, static_cast<uint32_t>(code), message)
// The same with the system error category's text for the code: ZEL_SYSTEM_FAILURE_TEXT("dev->Foo()", hr).
#define ZEL_SYSTEM_FAILURE_TEXT(expression, code) \
  ZEL_FAILURE_TEXT(expression, code, ::zel::systemErrorText(static_cast<int>(code)))
// The system error category's message for a code.
std::string systemErrorText(int code);
// Logs a failed call at the level as hresultMessage with the system's text for the code.
void logSystemFailure(abi::LogLevel level, const char* expression, int line, const char* function, uint32_t code);
// The fixed text, source line and operation a back-end reports one of its calls with when it fails.
struct FailureSite {
  const char* expression;
  int line;
  const char* operation;
};
inline void logSystemFailure(abi::LogLevel level, const FailureSite& site, uint32_t code) {
  logSystemFailure(level, site.expression, site.line, site.operation, code);
}

// Log level 0: writes nothing, 0. stdout: written to std::clog and flushed only at level Info or above
// (result = length, else 0). stderr: written to std::clog as a Warning message without a flush (result =
// length). Any other file: fprintf and its result.
int printToFile(FILE* f, const std::string& text);

// The per-thread last error behind setError/getError.
struct ErrorInfo {
  int32_t code = 0;
  std::string detail;
};

}  // namespace zel
