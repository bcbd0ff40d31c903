// The Dolby Vision RPU parser: one reference processing unit (from an HEVC NAL unit of type 62, or the
// EMDF container of profile 10 found in ITU-T T.35 metadata) into a DolbyVisionMetadata record.
//
// Threads: a state belongs to one bitstream parser and is used on its decode thread only.
// Ownership: the bitstream parser owns its state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zel/color_space.h"

namespace zel {

// What persists between RPUs: the mapping of every vdr_rpu_id seen and the last display-management data.
// A slot is written only by an RPU that parsed completely.
struct DoviRpuState {
  std::array<std::unique_ptr<abi::DolbyVisionMetadata::Mapping>, 16> slots;
  std::unique_ptr<abi::DolbyVisionMetadata::Color> color;
};

// The stream's profile selects the input form (10: EMDF); 0 when unknown. out must be zeroed. False (and
// nothing of out to be used) for input that is not a complete valid RPU; every rejection with a reason is
// logged.
bool parseDoviRpu(DoviRpuState& state, const uint8_t* data, size_t size, int profile,
                  abi::DolbyVisionMetadata& out);

}  // namespace zel
