// The value conversions of the C player table: media-type codes, State codes, name arrays, buffered
// time ranges and snapshot requests.
//
// Threads: any; each function reads its arguments during the call only.
// Ownership: results are copies; a converted snapshot request points into the application's memory
// without owning it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zel/c_player.h"
#include "zel/media_types.h"
#include "zel/packet_io.h"
#include "zel/video_renderer.h"

namespace zel::capi {

// 0 video, 1 audio, 3 subtitle; any other code the unknown type.
abi::MediaType mediaTypeOfCode(int code);
// The State as the C interface passes it: its 8-bit value sign-extended.
int stateCode(abi::State state);
abi::State stateOfCode(int code);
// The strings up to the first null pointer; nothing for a null array.
std::optional<std::vector<std::string>> namesOf(const char* const* names);
// Copies the first min(ranges.size(), capacity) ranges when out is not null; the number of ranges
// (at most INT_MAX).
int copyTimeRanges(const std::vector<abi::TimeRange>& ranges, zelTimeRange* out, int capacity);
// The library request of a C request: its sizes and flag, and with data a picture buffer over the
// application's height x stride bytes. false (logged) when data is set and the height or stride is not
// positive, or their product does not fit the address space.
bool snapshotRequestOf(const zelSnapshotRequest& request, abi::SnapshotRequest* out);

}  // namespace zel::capi
