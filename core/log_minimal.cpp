// Temporary: the log functions until the log buffer lands (this file goes away then).
#include "zel/log.h"

#include <atomic>
#include <iostream>

namespace zel::abi {
namespace {
std::atomic<int32_t> g_level{4};
thread_local int t_code = 0;
thread_local std::string t_detail;
}  // namespace
LogLevel logLevel() { return static_cast<LogLevel>(g_level.load()); }
void setLogLevel(LogLevel level) { g_level = static_cast<int32_t>(level); }
std::ostream& operator<<(std::ostream& os, LogLevel) { return os; }
void setLogHandler(const std::function<void(LogLevel, const char*)>&) {}
LogLevel levelFromName(const char*) { return LogLevel::Info; }
void setError(int code, std::string detail) {
  t_code = code;
  t_detail = std::move(detail);
}
int getError(std::string* detail) {
  if (detail) *detail = t_detail;
  return t_code;
}
}  // namespace zel::abi
