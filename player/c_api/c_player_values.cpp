// The value conversions of the C player table.
#include "player/c_api/c_player_values.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>

#include "core/mem_buffer.h"
#include "zel/log.h"

using namespace zel::abi;

namespace zel::capi {

MediaType mediaTypeOfCode(int code) {
  switch (code) {
    case ZEL_MEDIA_TYPE_VIDEO: return MediaType::Video;
    case ZEL_MEDIA_TYPE_AUDIO: return MediaType::Audio;
    case ZEL_MEDIA_TYPE_SUBTITLE: return MediaType::Subtitle;
    default: return MediaType::Unknown;
  }
}

// Only the low byte counts: a State whose low byte is 0xFF comes out as -1, not 255.
int stateCode(State state) { return static_cast<int8_t>(state); }

// The reverse of stateCode, which also looks at the low byte alone, so -1 and 255 give the same
// State.
State stateOfCode(int code) { return static_cast<State>(static_cast<int8_t>(code)); }

// A null array and an array that starts with a null pointer differ: the first gives no value, the
// second an empty list.
std::optional<std::vector<std::string>> namesOf(const char* const* names) {
  if (!names) return std::nullopt;
  std::vector<std::string> list;
  for (; *names; ++names) list.emplace_back(*names);
  return list;
}

// The result counts the ranges there are, not those copied. With 5 ranges and a capacity of 3,
// three are written and 5 is returned; a null out just asks for the count.
int copyTimeRanges(const std::vector<TimeRange>& ranges, zelTimeRange* out, int capacity) {
  // The sign is tested before the cast, as a negative capacity would turn into a huge size_t.
  if (out && capacity > 0) {
    const size_t n = std::min(ranges.size(), static_cast<size_t>(capacity));
    for (size_t i = 0; i < n; ++i) out[i] = {ranges[i].start, ranges[i].end};
  }
  return static_cast<int>(std::min(ranges.size(), static_cast<size_t>(INT_MAX)));
}

bool snapshotRequestOf(const zelSnapshotRequest& request, SnapshotRequest* out) {
  SnapshotRequest r;
  r.width = request.width;
  r.height = request.height;
  r.stride = request.stride;
  r.flag = request.flag;
  if (request.data) {
    // Both are 32-bit, so the product always fits 64 bits; the address space may be narrower.
    const int64_t bytes = static_cast<int64_t>(request.height) * request.stride;
    // Each factor is tested on its own because two negatives would pass as a positive product: -2
    // x -4 gives 8. On refusal *out stays untouched.
    if (request.height <= 0 || request.stride <= 0 ||
        static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max()) {
      std::clog << LogLevel::Warning << "zelPlayerAPI.snapshot: refused: a buffer of height " << request.height
                << " x stride " << request.stride << " bytes" << std::endl;
      return false;
    }
    r.data = std::make_shared<PlaneView>(request.data, static_cast<size_t>(bytes),
                                         static_cast<size_t>(request.stride));
  }
  *out = std::move(r);
  return true;
}

}  // namespace zel::capi
