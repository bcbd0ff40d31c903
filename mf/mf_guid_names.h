// The list of named Media Foundation GUIDs behind nameOf (mf/mf_names.h).
//
// Threads: constant data.
#pragma once

#include <span>

#include "mf/mf_guid.h"

namespace zel {

struct GuidName {
  MFGuid guid;
  const char* name;
};

// Each GUID once.
std::span<const GuidName> guidNames();

}  // namespace zel
