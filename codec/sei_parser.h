// SEI messages, ITU-T T.35 registered user data and ATSC A/53 cc_data: the readers that find captions and
// Dolby Vision payloads inside H.264/HEVC SEI units and AV1 metadata units. Malformed payloads are logged
// and give nothing.
//
// Threads: pure functions, any thread (the events go to the caller's ParserEvents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/parser_events.h"

namespace zel {

// Results of parseT35.
inline constexpr int kT35Nothing = 0;
inline constexpr int kT35Captions = 0x31;     // triplets were appended to the buffer
inline constexpr int kT35DolbyVision = 0x3B;  // the buffer holds the payload after the T.35 header

// The first SEI message of a unit (bytes after the NAL header, emulation prevention removed): T.35
// payloads (type 4) append captions to captionBytes; with reportSei the payload goes to events.sei.
void parseSei(const uint8_t* data, size_t size, double time, bool reportSei, std::vector<uint8_t>& captionBytes,
              ParserEvents& events);
// data starts at itu_t_t35_country_code.
int parseT35(const uint8_t* data, size_t size, std::vector<uint8_t>& buffer);
// data follows the "GA94" identifier; true when cc_count triplets were appended to captions.
bool parseA53(const uint8_t* data, size_t size, std::vector<uint8_t>& captions);

}  // namespace zel
