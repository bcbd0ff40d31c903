// Which enumerated transform the Media Foundation decoders try: the rules over the options and what each
// transform's attributes say, apart from the enumeration so that they are checked on every OS.
//
// Threads: the opening thread; pure functions.
#pragma once

#include <string>

#include "mf/mft_options.h"

namespace zel {

// What one enumerated transform's attributes tell.
struct MFTEntryTraits {
  bool attributesReadable = true;
  bool hardware = false;   // it has a hardware vendor id
  bool async = false;      // MF_TRANSFORM_ASYNC is readable and not 0
  std::string vendorId;    // "VEN_8086" and the like; empty without one
};

// The vendor id is one of VEN_10DE, VEN_1002, VEN_8086, VEN_QCOM (exactly, 8 characters) and pattern is a
// case-sensitive part of that vendor's name ("nvidia", "amd", "intel", "qcom" or "qualcomm").
bool matchVendor(const std::string& vendorId, const std::string& pattern);

// Whether entry index is tried: with "activate" set, exactly that index; otherwise only while nothing is
// kept, by the vendor pattern, or when its hardware or asynchronous mode is the one asked for.
bool isMFTCandidate(int index, const MFTOptions& options, bool transformKept, const MFTEntryTraits& entry);

}  // namespace zel
