#include "support/log_capture.h"

namespace zel::test {

LogCapture::LogCapture(abi::LogLevel level) : previousLevel_(abi::logLevel()) {
  abi::setLogLevel(level);
  abi::setLogHandler([this](abi::LogLevel l, const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(l, text ? text : "");
  });
  clear();  // the banner
}

LogCapture::~LogCapture() {
  // The first removal returns std::clog to its own buffer, the second to the discarding one.
  abi::setLogHandler({});
  abi::setLogHandler({});
  abi::setLogLevel(previousLevel_);
}

std::vector<LogCapture::Message> LogCapture::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<LogCapture::Message> LogCapture::containing(const std::string& part) const {
  std::vector<Message> found;
  for (const Message& m : messages())
    if (m.second.find(part) != std::string::npos) found.push_back(m);
  return found;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

}  // namespace zel::test
