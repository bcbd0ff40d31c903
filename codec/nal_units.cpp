/*
 * Splits H.264 and HEVC data into NAL units and converts between start codes, length fields and
 * avcC or hvcC configuration records. Two walkers, one per packet framing, hand units to a
 * callback that can stop them; the vector-returning functions collect from these. Record readers
 * check sizes as they go, and their callers discard partial results on failure. Units are views
 * into the input, so that memory must outlive them, while the conversions return new byte vectors.
 * No state is kept between calls.
 */
#include "codec/nal_units.h"

#include <iostream>

#include "core/format_string.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::LogLevel;

// The first byte is the most significant: 01 2C gives 300. The caller guarantees n readable bytes;
// beyond four, the earliest ones would be shifted out.
uint32_t bigEndian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void warn(const std::string& text) { std::clog << LogLevel::Warning << text << std::endl; }

// Reads a configuration record's arrays of 16-bit-size-prefixed units, every field tested before it is
// read. avcC: an SPS count (low 5 bits), the SPS, one PPS count byte, the PPS. hvcC: an array count, then
// per array a type byte, a 16-bit unit count and the units.
bool readAvccUnits(const uint8_t* data, size_t size, std::vector<NalUnit>* units) {
  // Seven bytes are the five fixed ones plus the two count bytes, the size of a record with no
  // units.
  if (size < 7) {
    warn("extra data is not in avcC format");
    return false;
  }
  size_t at = 5;
  for (int list = 0; list < 2; ++list) {
    const char* name = list == 0 ? "sps" : "pps";
    if (at >= size) {
      warn(formatString("extra data size is too small to hold %s data. extrasize: %d, unit_size: %d", name,
                        static_cast<int>(size), 0));
      return false;
    }
    // The upper three bits of the SPS count byte are reserved, so 0xE1 means one SPS. The PPS
    // count uses the whole byte.
    const int count = list == 0 ? (data[at] & 0x1F) : data[at];
    ++at;
    std::clog << LogLevel::Debug << formatString("%s count: %d", name, count) << std::endl;
    for (int i = 0; i < count; ++i) {
      const size_t unitSize = at + 2 <= size ? bigEndian(data + at, 2) : 0;
      // The left test must come first: it ensures that size - at - 2 cannot wrap below zero. A
      // unit that ends exactly at the end of the data is accepted.
      if (at + 2 > size || unitSize > size - at - 2) {
        warn(formatString("extra data size is too small to hold %s data. extrasize: %d, unit_size: %d", name,
                          static_cast<int>(size), static_cast<int>(unitSize)));
        return false;
      }
      units->push_back({data + at + 2, unitSize});
      at += 2 + unitSize;
    }
  }
  return true;
}

bool readHvccUnits(const uint8_t* data, size_t size, std::vector<NalUnit>* units) {
  if (size < 23) {
    warn("not hvcc format");
    return false;
  }
  const int arrays = data[22];
  size_t at = 23;
  for (int a = 0; a < arrays; ++a) {
    // Here and below, at never passes size, so the unsigned subtraction cannot wrap.
    if (size - at < 3) {
      warn("extradata is not enough to parse nalu");
      return false;
    }
    // Skips the array's type byte: units are gathered in record order whatever their type.
    const uint32_t count = bigEndian(data + at + 1, 2);
    at += 3;
    for (uint32_t i = 0; i < count; ++i) {
      if (size - at < 2) {
        warn("extradata is not enough to parse nalu");
        return false;
      }
      const size_t unitSize = bigEndian(data + at, 2);
      at += 2;
      if (unitSize > size - at) {
        warn(formatString("extra data(size=%d) is not enough read NAL unit(size=%d)", static_cast<int>(size),
                          static_cast<int>(unitSize)));
        return false;
      }
      units->push_back({data + at, unitSize});
      at += unitSize;
    }
  }
  return true;
}

}  // namespace

// Writes the low n bytes, highest first: 300 with n = 2 appends 01 2C. Higher bits are lost, so
// callers check the range beforehand.
void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Looks for 00 00 01 by testing where its last byte could be. Bytes before the first start code
// are ignored. With a four-byte code, the extra leading zero stays at the end of the preceding
// unit.
void splitAnnexB(const uint8_t* data, size_t size, const std::function<bool(const NalUnit&)>& unit) {
  if (!data || size < 3) return;
  const uint8_t* begin = nullptr;  // start of the unit being collected
  size_t i = 2;
  while (i < size) {
    if (data[i] > 1) {
      // A byte above 1 cannot belong to a start code, so the next possible final byte is three
      // further on.
      i += 3;
    } else if (data[i] == 0) {
      // A zero may be the first or second byte of a code, so only one step is possible.
      ++i;
    } else if (data[i - 1] == 0 && data[i - 2] == 0) {
      const uint8_t* code = data + i - 2;
      if (begin && !unit({begin, static_cast<size_t>(code - begin)})) return;
      begin = data + i + 1;
      // The next code is sought from one byte after the new unit's start, so a unit followed by
      // another code has at least one byte.
      i += 4;
    } else {
      i += 3;
    }
  }
  // The last unit has no code after it and runs to the end of the data; it is empty when the data
  // ends with a start code.
  if (begin && begin <= data + size) unit({begin, static_cast<size_t>(data + size - begin)});
}

// Accepts only 3- and 4-byte length fields; other sizes yield no units. The callback also gets the
// offset of the length field, which parsePacket needs to overwrite it.
void walkLengthPrefixed(const uint8_t* data, size_t size, int lengthSize,
                        const std::function<bool(const NalUnit&, size_t)>& unit) {
  if (!data || (lengthSize != 3 && lengthSize != 4)) return;
  size_t at = 0;
  const size_t n = static_cast<size_t>(lengthSize);
  while (size - at >= n) {
    const uint32_t length = bigEndian(data + at, lengthSize);
    // A length with its top bit set, bit 31 or bit 23 depending on the field, is treated as
    // corrupt and ends the walk.
    if (length & (1u << (8 * n - 1))) {
      warn(formatString("bad nal_len: %d", static_cast<int>(length)));
      return;
    }
    // A unit reaching past the data ends the walk without a warning; units already delivered
    // stand.
    if (length > size - at - n) return;
    if (!unit({data + at + n, length}, at)) return;
    at += n + length;
  }
}

std::vector<NalUnit> annexBUnits(const uint8_t* data, size_t size) {
  std::vector<NalUnit> units;
  splitAnnexB(data, size, [&](const NalUnit& u) {
    units.push_back(u);
    return true;
  });
  return units;
}

std::vector<NalUnit> lengthPrefixedUnits(const uint8_t* data, size_t size, int lengthSize) {
  std::vector<NalUnit> units;
  walkLengthPrefixed(data, size, lengthSize, [&](const NalUnit& u, size_t) {
    units.push_back(u);
    return true;
  });
  return units;
}

// Returns the length of the leading start code, 3 or 4, or 0 for none. A first byte of 1 is the
// version of a configuration record.
int isAnnexB(const uint8_t* data, size_t size) {
  if (!data || size < 4 || data[0] == 1) return 0;
  if (data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
  if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
  return 0;
}

std::vector<uint8_t> removeEmulationPrevention(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (!data) return out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    // Drops a 3 after two zeros and restarts the count: 00 00 03 01 becomes 00 00 01. Without the
    // restart, a 3 directly after the dropped one would be lost too.
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

// All or nothing: units read before an error are discarded, so an empty result covers null,
// malformed and unit-free records alike.
std::vector<NalUnit> avccUnits(const uint8_t* data, size_t size) {
  std::vector<NalUnit> units;
  if (!data || !readAvccUnits(data, size, &units)) units.clear();
  return units;
}

std::vector<NalUnit> hvccUnits(const uint8_t* data, size_t size) {
  std::vector<NalUnit> units;
  if (!data || !readHvccUnits(data, size, &units)) units.clear();
  return units;
}

// Shortens only the view, never below keep bytes; a unit already that short comes back unchanged.
NalUnit withoutTrailingZeros(NalUnit u, size_t keep) {
  while (u.size > keep && u.data[u.size - 1] == 0) --u.size;
  return u;
}

std::vector<uint8_t> annexBFromUnits(const std::vector<NalUnit>& units) {
  std::vector<uint8_t> out;
  size_t total = kNalPadding;
  for (const NalUnit& u : units) total += 4 + u.size;
  out.reserve(total);
  for (const NalUnit& u : units) {
    appendBigEndian(out, 1, 4);
    out.insert(out.end(), u.data, u.data + u.size);
  }
  // The zero padding is part of the returned size, so even an empty unit list gives kNalPadding
  // bytes.
  out.resize(out.size() + kNalPadding, 0);
  return out;
}

namespace {

// On failure the result is empty and *lengthSize stays untouched, so callers should initialise it.
// The size comes from the low two bits of byte 21 (hvcC) or 4 (avcC), plus one: 0xFF gives 4.
std::vector<uint8_t> recordToAnnexB(const uint8_t* data, size_t size, bool hevc, int* lengthSize) {
  std::vector<NalUnit> units;
  if (!data || !(hevc ? readHvccUnits(data, size, &units) : readAvccUnits(data, size, &units))) return {};
  *lengthSize = (data[hevc ? 21 : 4] & 3) + 1;
  std::vector<uint8_t> out = annexBFromUnits(units);
  const auto bytes = static_cast<unsigned long long>(out.size());
  std::clog << LogLevel::Debug
            << (hevc ? formatString("nal length field bytes: %d, annexb extradata %p size: %llu", *lengthSize,
                                    static_cast<const void*>(out.data()), bytes)
                     : formatString("nal length field bytes: %d, annexb extradata size: %llu", *lengthSize, bytes))
            << std::endl;
  return out;
}

}  // namespace

std::vector<uint8_t> avccToAnnexB(const uint8_t* data, size_t size, int* lengthSize) {
  return recordToAnnexB(data, size, false, lengthSize);
}

std::vector<uint8_t> hvccToAnnexB(const uint8_t* data, size_t size, int* lengthSize) {
  return recordToAnnexB(data, size, true, lengthSize);
}

// The size tests match the smallest record each reader accepts, 7 and 23 bytes; anything shorter
// gives 0.
int avccLengthSize(const uint8_t* data, size_t size) { return data && size > 6 ? (data[4] & 3) + 1 : 0; }
int hvccLengthSize(const uint8_t* data, size_t size) { return data && size > 22 ? (data[21] & 3) + 1 : 0; }

// Builds a record with one SPS and one PPS, or nothing when a size doesn't fit its 16-bit field.
// The SPS needs four bytes because the three after its header are copied as profile, compatibility
// and level.
std::vector<uint8_t> buildAvcc(const NalUnit& sps, const NalUnit& pps, int lengthSize) {
  std::vector<uint8_t> out;
  if (sps.size < 4 || sps.size > 0xFFFF || pps.size > 0xFFFF || lengthSize < 1 || lengthSize > 4) return out;
  // The 11 fixed bytes: version, three profile bytes, length size, SPS count, two for the SPS
  // size, PPS count, two for the PPS size.
  out.reserve(11 + sps.size + pps.size + kNalPadding);
  out.push_back(1);
  out.insert(out.end(), sps.data + 1, sps.data + 4);
  // The reserved upper six bits are set and the low two hold the size minus one: 4 gives 0xFF.
  out.push_back(static_cast<uint8_t>(0xFC | (lengthSize - 1)));
  out.push_back(0xE1);
  appendBigEndian(out, sps.size, 2);
  out.insert(out.end(), sps.data, sps.data + sps.size);
  out.push_back(1);
  appendBigEndian(out, pps.size, 2);
  out.insert(out.end(), pps.data, pps.data + pps.size);
  out.resize(out.size() + kNalPadding, 0);
  return out;
}

}  // namespace zel
