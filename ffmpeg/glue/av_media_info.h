// The library's MediaInfo from an opened FFmpeg container: format, times in ms, bit rate, chapters,
// metadata, programs, one record per audio, video and subtitle stream, and the attachments.
//
// Threads: any thread; the context belongs to the calling thread. Ownership: extradata and attachment
// bytes are copied; an attached picture shares the stream's packet buffer.
#pragma once

#include <cstdint>
#include <string>

#include "ffmpeg/glue/av_types.h"
#include "zel/media_info.h"

namespace ffmpeg {

// Fills info (expected empty) from ctx; never fails (members a release lacks read as 0).
void toMediaInfo(zel::abi::MediaInfo& info, avrt::AVFormatContext* ctx);

// A "DURATION" tag in ms ("01:02:03.456000000" gives 3723456, "00:00:10.5" 10500); -1 when the text is
// not hours:minutes:seconds with an optional fraction.
int64_t parseDurationTag(const std::string& text);

}  // namespace ffmpeg
