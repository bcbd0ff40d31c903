// Collects the library's log messages as (level, text) pairs while it lives.
//
// Installing the handler delivers the build banner first; construction drops it, so messages() holds only
// what was logged afterwards. The handler runs on the logging thread; the list has its own mutex.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zel/log.h"

namespace zel::test {

class LogCapture {
 public:
  using Message = std::pair<abi::LogLevel, std::string>;

  explicit LogCapture(abi::LogLevel level = abi::LogLevel::All);
  // Removes the handler and leaves std::clog discarding again, as after load without ZEL_LOG.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Message> messages() const;
  // Messages whose text contains part.
  std::vector<Message> containing(const std::string& part) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  abi::LogLevel previousLevel_;
};

}  // namespace zel::test
