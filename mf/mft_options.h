// The codec options of the Media Foundation decoders ("pool", "activate", "in_type", "out_type", "async",
// "hardware", "unlock"), read from the decoder's own Property when it opens.
//
// Threads: the opening thread; a value.
#pragma once

#include <cstdint>
#include <string>

#include "zel/media_types.h"
#include "zel/property.h"

namespace zel {

struct MFTOptions {
  bool pool = true;           // output samples come from the tracked-sample pool
  int32_t activate = -1;      // the enumeration index to use; -1 lets the choice rules decide
  int32_t inType = -1;        // the available input type index to take whatever its score
  int32_t outType = -1;       // the same for output
  bool async = false;         // prefer an asynchronous transform ("hardware" overrides it unless empty)
  bool hardware = false;      // prefer a hardware transform
  std::string vendor;         // "hardware" naming a vendor ("intel", "nv", ...)
  bool fieldOfUse = false;    // list transforms restricted to a field of use too
};

// Numbers are read as std::stoi would (leading blanks and sign, digits up to the first other character).
// A value that does not begin with a number or lies outside int32 is logged and gives false, *out
// unchanged. "pool" defaults to on for video and off for audio.
bool readMFTOptions(const abi::Property& options, abi::MediaType type, MFTOptions* out);

// One integer option read the same way (fallback when unset); false (logged) for a text that is not one.
bool readMFTNumber(const abi::Property& options, const char* key, const char* fallback, int32_t* out);

}  // namespace zel
