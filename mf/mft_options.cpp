/*
 * Turns the decoder's text options into typed values. Each one is fetched as text with a fallback
 * and parsed as a 32-bit number, and the first that does not parse ends the read. Results gather
 * in a local struct that is copied out only at the end, so a failed read leaves the caller's
 * options untouched.
 */
#include "mf/mft_options.h"

#include <cctype>
#include <iostream>

#include "core/parse_number.h"
#include "zel/log.h"

namespace zel {

bool readMFTNumber(const abi::Property& options, const char* key, const char* fallback, int32_t* out) {
  const std::string text = options.get_or(key, fallback);
  if (parseInt32(text, out)) return true;
  std::clog << abi::LogLevel::Warning << "MFT option " << key << ": \"" << text << "\" is not a 32-bit number"
            << std::endl;
  return false;
}

bool readMFTOptions(const abi::Property& options, abi::MediaType type, MFTOptions* out) {
  MFTOptions o;
  int32_t pool = 0, async = 0, unlock = 0;
  if (!readMFTNumber(options, "pool", type == abi::MediaType::Video ? "1" : "0", &pool) ||
      !readMFTNumber(options, "activate", "-1", &o.activate) || !readMFTNumber(options, "in_type", "-1", &o.inType) ||
      !readMFTNumber(options, "out_type", "-1", &o.outType) || !readMFTNumber(options, "async", "0", &async) ||
      !readMFTNumber(options, "unlock", "0", &unlock))
    return false;
  o.pool = pool != 0;
  o.async = async > 0;
  o.fieldOfUse = unlock > 0;
  // A first letter, as in "intel", names a vendor and turns hardware and async on. "1" also turns
  // both on, "0" both off.
  const std::string hardware = options.get_or("hardware", "0");
  if (hardware.empty()) {
    o.hardware = false;
  } else if (std::isalpha(static_cast<unsigned char>(hardware[0]))) {
    o.hardware = true;
    o.vendor = hardware;
    o.async = true;
  } else {
    int32_t value = 0;
    if (!readMFTNumber(options, "hardware", "0", &value)) return false;
    o.hardware = value > 0;
    o.async = o.hardware;
  }
  *out = o;
  return true;
}

}  // namespace zel
