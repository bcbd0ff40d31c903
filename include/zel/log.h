// Logging: the library writes every log line to std::clog as
//   std::clog << LogLevel::Warning << "text" << std::endl;
// The level insertion prints nothing; it records the level of the message, which is delivered at the
// flush.
//
// Threads: any thread may log. The application's handler runs on the logging thread, one call at a time
// (under the handler's mutex), and must neither log through the library nor call setLogHandler.
// Ownership: the library keeps a copy of the handler; the text it receives is valid during the call only.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "zel/export.h"

namespace zel::abi {

enum class LogLevel : int32_t { Off = 0, Error = 1, Warning = 2, Info = 3, Debug = 4, All = 5 };

ZEL_API LogLevel logLevel();
ZEL_API void setLogLevel(LogLevel level);
// Records the level of the message being written when the stream writes into the library's log buffer.
ZEL_API std::ostream& operator<<(std::ostream& os, LogLevel level);
// Installs (non-empty) or removes (empty) the application's log handler.
ZEL_API void setLogHandler(const std::function<void(LogLevel, const char*)>& handler);
// "off"/"Off" ... "all"/"All"; anything else gives Info.
ZEL_API LogLevel levelFromName(const char* name);

// Per-thread last error. setError logs "Error: code=%d, detail=%s" at level Error.
ZEL_API void setError(int code, std::string detail);
ZEL_API int getError(std::string* detail = nullptr);

}  // namespace zel::abi
