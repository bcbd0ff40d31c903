/*
 * Pulls caption triplets and Dolby Vision payloads out of metadata bytes. parseSei reads one
 * message's type and size and gives type 4 payloads to parseT35, which sorts them by country and
 * provider; parseA53 then checks and copies the captions. Each stage tests the length before it
 * reads and passes on a pointer past its own header with the size that remains. No state is kept
 * between calls: results go to the caller's buffer and events.
 */
#include "codec/sei_parser.h"

#include <iostream>
#include <string>

#include "core/format_string.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::LogLevel;

void warn(const std::string& text) { std::clog << LogLevel::Warning << text << std::endl; }

uint32_t bigEndian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// An SEI varint: the sum of the 0xFF bytes and the first byte that is not 0xFF. False at the end.
bool readSeiValue(const uint8_t* data, size_t size, size_t* at, uint32_t* value) {
  uint32_t v = 0;
  while (*at < size) {
    const uint8_t b = data[(*at)++];
    // Bytes FF FF 05 give 255 + 255 + 5 = 515. A run that ends on 0xFF has no last byte and is
    // refused.
    v += b;
    if (b != 0xFF) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

void parseSei(const uint8_t* data, size_t size, double time, bool reportSei, std::vector<uint8_t>& captionBytes,
              ParserEvents& events) {
  size_t at = 0;
  uint32_t type = 0;
  uint32_t payloadSize = 0;
  if (!data || !readSeiValue(data, size, &at, &type) || !readSeiValue(data, size, &at, &payloadSize)) return;
  const size_t left = size - at;
  if (payloadSize > left) {
    warn(formatString("bad SEI(type %d) size: %u > %u", static_cast<int>(type), payloadSize,
                      static_cast<unsigned>(left)));
    return;
  }
  if (type == 4) parseT35(data + at, payloadSize, captionBytes);
  if (reportSei)
    events.sei(time, static_cast<int>(type), std::string(reinterpret_cast<const char*>(data + at), payloadSize));
}

int parseT35(const uint8_t* data, size_t size, std::vector<uint8_t>& buffer) {
  if (!data || size <= 2) return kT35Nothing;
  const uint8_t country = data[0];
  if (country == 0xFF) {
    if (size - 1 > 2)
      warn(formatString("unsupported ITU-T T35 country code: %#X", country));
    else
      warn("invalid itu-t t.35 data");
    return kT35Nothing;
  }
  if (country != 0xB5 && country != 0x26) {
    warn(formatString("unsupported ITU-T T35 country code: %#X", country));
    return kT35Nothing;
  }
  const uint32_t provider = bigEndian(data + 1, 2);
  if (provider == 0x0031) {
    // The header is 7 bytes: country (1), provider (2) and a four-byte identifier. The test comes
    // first because the next read reaches data[6].
    if (size < 7) {
      warn("invalid itu t t35 data: ATSC");
      return kT35Nothing;
    }
    if (bigEndian(data + 3, 4) != 0x47413934) return kT35Nothing;  // not "GA94"
    return parseA53(data + 7, size - 7, buffer) ? kT35Captions : kT35Nothing;
  }
  if (provider == 0x003B) {
    if (size < 7) {
      warn("invalid itu t35 data: dolby");
      return kT35Nothing;
    }
    if (country != 0xB5 || bigEndian(data + 3, 4) != 0x00000800) {
      warn("invalid itu t35 data country_code or provider_oriented_code");
      return kT35Nothing;
    }
    // A size of exactly 7 leaves the buffer empty but still returns kT35DolbyVision.
    buffer.assign(data + 7, data + size);
    return kT35DolbyVision;
  }
  return kT35Nothing;
}

bool parseA53(const uint8_t* data, size_t size, std::vector<uint8_t>& captions) {
  if (!data || size <= 2) return false;
  if (data[0] != 3) {
    warn("a53cc bad user_data_type_code");
    return false;
  }
  if (!(data[1] & 0x40)) {
    warn("a53cc bad process_cc_data_flag");
    return false;
  }
  const unsigned count = data[1] & 0x1F;
  if (count == 0) {
    warn("a53cc no cc_count");
    return false;
  }
  const size_t left = size - 3;  // after em_data
  // At least one byte has to follow the triplets, hence >= and not >. With a count of 2 the
  // triplets take 6 bytes, so size 9 (6 left) is refused and size 10 is accepted.
  if (count * 3 >= left) {
    warn(formatString("a53cc bad cc_count: %u, bytes left: %u", count, static_cast<unsigned>(left)));
    return false;
  }
  captions.insert(captions.end(), data + 3, data + 3 + count * 3);
  return true;
}

}  // namespace zel
