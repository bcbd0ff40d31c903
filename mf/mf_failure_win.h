// How the Media Foundation code reports a failed COM or Media Foundation call: the call's text, its line,
// the operation's name and the system message, at Debug level.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/log.h"

namespace zel {

// True when hr is a failure (then logged).
inline bool mfFailed(HRESULT hr, const char* expression, int line, const char* operation) {
  if (SUCCEEDED(hr)) return false;
  logSystemFailure(abi::LogLevel::Debug, expression, line, operation, static_cast<uint32_t>(hr));
  return true;
}

}  // namespace zel

// if (MF_FAILED(hr = mft->GetStreamCount(&in, &out), "openCodec")) return false;
#define MF_FAILED(call, operation) ::zel::mfFailed((call), #call, __LINE__, operation)
