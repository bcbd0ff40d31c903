// MFGuid and the Windows GUID: the same 16 bytes.
#pragma once

#include <windows.h>

#include <cstring>

#include "mf/mf_guid.h"

namespace zel {

inline MFGuid toMFGuid(const GUID& g) {
  MFGuid out;
  std::memcpy(static_cast<void*>(&out), &g, sizeof out);
  return out;
}

inline GUID toGUID(const MFGuid& g) {
  GUID out;
  std::memcpy(static_cast<void*>(&out), &g, sizeof out);
  return out;
}

}  // namespace zel
