// What the CUDA tests read from a LogCapture: how many lines contain a text, and all lines as one text
// (for failure messages and for a child to hand to its parent).
#pragma once

#include <string>

#include "support/log_capture.h"

namespace zel::test {

inline int countContaining(const LogCapture& logs, const std::string& part) {
  return static_cast<int>(logs.containing(part).size());
}

inline std::string joined(const LogCapture& logs) {
  std::string all;
  for (const auto& m : logs.messages()) all += m.second + "\n";
  return all;
}

}  // namespace zel::test
