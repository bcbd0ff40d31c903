// The log line of a controller operation whose behaviour is still to come in this build.
#pragma once

#include <iostream>

#include "zel/log.h"

namespace zel {

inline void logNotYetBuilt(const void* controller, const char* operation) {
  std::clog << abi::LogLevel::Debug << controller << " " << operation << ": not yet built" << std::endl;
}

}  // namespace zel
