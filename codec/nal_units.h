// NAL-unit stream helpers shared by the H.264, HEVC and VVC parsers: the Annex B split, the walk over
// length-prefixed units, emulation-prevention removal, the avcC/hvcC configuration records to Annex B,
// and building configuration data back from parameter sets.
//
// Every input is untrusted: each read is checked against the given size, and nothing allocates more than
// the input can describe. Failures are logged and give an empty result.
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zel {

// A unit inside someone else's bytes: header included, start code or length field excluded.
struct NalUnit {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Bytes of padding appended after converted extra data and rebuilt parameter sets.
inline constexpr size_t kNalPadding = 64;

// Calls unit for every unit after a 00 00 01 start code (a unit followed by a four-byte start code keeps
// that code's leading zero); false from unit stops the walk.
void splitAnnexB(const uint8_t* data, size_t size, const std::function<bool(const NalUnit&)>& unit);
// The units of length-prefixed data with lengthSize 3 or 4 (other sizes give none). A length with its top
// bit set is logged and ends the walk; one beyond the end ends it silently. offset is where the length
// field of the unit starts.
void walkLengthPrefixed(const uint8_t* data, size_t size, int lengthSize,
                        const std::function<bool(const NalUnit&, size_t offset)>& unit);
std::vector<NalUnit> annexBUnits(const uint8_t* data, size_t size);
std::vector<NalUnit> lengthPrefixedUnits(const uint8_t* data, size_t size, int lengthSize);

// The start code length (3 or 4) when data is Annex B, else 0.
int isAnnexB(const uint8_t* data, size_t size);

// The bytes with every 00 00 03 losing its 03.
std::vector<uint8_t> removeEmulationPrevention(const uint8_t* data, size_t size);

// Configuration records to Annex B: every parameter set with a 00 00 00 01 prefix, then kNalPadding zero
// bytes; *lengthSize gets the record's length field size. Empty (logged) on a malformed record.
std::vector<uint8_t> avccToAnnexB(const uint8_t* data, size_t size, int* lengthSize);
std::vector<uint8_t> hvccToAnnexB(const uint8_t* data, size_t size, int* lengthSize);
// The length field size a record names; 0 when it is too short to be one.
int avccLengthSize(const uint8_t* data, size_t size);
int hvccLengthSize(const uint8_t* data, size_t size);
// The parameter-set units of a record (pointing into it); empty on a malformed record.
std::vector<NalUnit> avccUnits(const uint8_t* data, size_t size);
std::vector<NalUnit> hvccUnits(const uint8_t* data, size_t size);

// The unit without trailing zero bytes (the leading zero of a following four-byte start code, or
// trailing_zero_8bits), keeping at least keep bytes.
NalUnit withoutTrailingZeros(NalUnit unit, size_t keep);

// Units each with a 00 00 00 01 prefix, then kNalPadding zero bytes.
std::vector<uint8_t> annexBFromUnits(const std::vector<NalUnit>& units);
// An avcC record of one SPS and one PPS (then kNalPadding zero bytes); empty when the SPS is under 4 bytes.
std::vector<uint8_t> buildAvcc(const NalUnit& sps, const NalUnit& pps, int lengthSize);

// Appends a big-endian value of n bytes.
void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, int n);

}  // namespace zel
