/*
 * Turns an environment variable into an int32 while keeping "unset" apart from "set but
 * malformed": readEnvInt32 decides silently, and envInt32 adds the warning on top.
 */
#include "core/env_number.h"

#include <iostream>
#include <string>

#include "core/parse_number.h"
#include "core/platform/platform.h"
#include "zel/log.h"

namespace zel {

EnvNumber readEnvInt32(const char* name, int32_t* out) {
  const char* text = platform::getEnv(name);
  if (!text) return EnvNumber::Unset;
  return parseInt32(text, out) ? EnvNumber::Number : EnvNumber::NotANumber;
}

void logEnvNotANumber(const char* name) {
  // Looked up again because EnvNumber carries no text; a variable that is gone by now prints as
  // ''.
  const char* text = platform::getEnv(name);
  std::clog << abi::LogLevel::Warning << "environment: " << name << " = '" << (text ? text : "")
            << "' is not a number, ignored" << std::endl;
}

bool envInt32(const char* name, int32_t* out) {
  switch (readEnvInt32(name, out)) {
    case EnvNumber::Number: return true;
    case EnvNumber::NotANumber: logEnvNotANumber(name); return false;
    case EnvNumber::Unset: break;
  }
  return false;
}

}  // namespace zel
