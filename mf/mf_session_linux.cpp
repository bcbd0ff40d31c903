/*
 * Answers each start request with false and a debug log line.
 */
#include "mf/mf_session.h"

#include <iostream>

#include "zel/log.h"

namespace zel {

bool mediaFoundationStarted() {
  std::clog << abi::LogLevel::Debug << "Media Foundation: not available on this system" << std::endl;
  return false;
}

}  // namespace zel
