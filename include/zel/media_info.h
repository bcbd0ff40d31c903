// MediaInfo: what an opened medium holds (container facts, chapters, metadata, audio, video and subtitle
// streams with their codec parameters, attachments, programs) and the text forms the library logs.
// Plain values: copies copy every member (buffers are shared), moves take the containers over. Times in ms.
//
// Threads: no shared state; one record must not be changed while another thread reads it.
// Ownership: a record owns its members; extradata, attached pictures and attachments are shared buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "zel/audio_format.h"
#include "zel/buffer.h"
#include "zel/color_space.h"
#include "zel/export.h"
#include "zel/video_format.h"

namespace zel::abi {

using MetadataMap = std::unordered_map<std::string, std::string>;

struct ChapterInfo {
  int64_t startTime = 0;
  int64_t endTime = 0;
  std::string title;
};

struct AttachmentInfo {
  std::string name;  // the attached file's name
  std::string mimeType;
  std::shared_ptr<Buffer> data;
};

struct ProgramInfo {
  int32_t id = 0;
  std::vector<int32_t> streamIds;  // container stream indexes of the program
  // Positions in MediaInfo's audio, video and subtitle vectors (fillProgramStreams).
  std::vector<int32_t> audio;
  std::vector<int32_t> video;
  std::vector<int32_t> subtitle;
  MetadataMap metadata;
};

// The members audio and video codec parameters share.
struct CodecParameters {
  std::string codec;
  uint32_t tag = 0;  // four character code
  std::shared_ptr<Buffer> extra;
  int64_t bitRate = 0;
  int32_t profile = -99;  // -99: unset
  int32_t level = -99;    // -99: unset
  float frameRate = 0;
  int32_t bitsPerCodedSample = 0;
  int32_t bitsPerRawSample = 0;
};

struct AudioCodecParameters : CodecParameters {
  AudioFormat::SampleFormat sampleFormat = AudioFormat::Unknown;
  AudioFormat::ChannelMap channelMap;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t blockAlign = 0;
  int32_t frameSize = 0;  // samples per frame
};

struct VideoCodecParameters : CodecParameters {
  PixelFormat format = PixelFormat::unknown;
  int32_t width = 0;
  int32_t height = 0;
  // Not filled by the library's own demuxer; printed after the size when secondWidth > 0.
  int32_t secondWidth = 0;
  int32_t secondHeight = 0;
  int32_t bFrames = 0;
  float par = 1.0f;  // pixel aspect ratio
  ColorSpace colorSpace;
};

struct SubtitleCodecParameters {
  std::string codec;
  uint32_t tag = 0;
  std::shared_ptr<Buffer> extra;
  int32_t width = 0;  // canvas size
  int32_t height = 0;
};

// The head every stream record shares.
template <typename Codec>
struct StreamInfo {
  int32_t index = -1;  // container stream index
  int64_t startTime = 0;
  int64_t duration = 0;
  int64_t frames = 0;  // 0: not available
  MetadataMap metadata;
  Codec codec;
};

struct AudioStreamInfo : StreamInfo<AudioCodecParameters> {};

struct VideoStreamInfo : StreamInfo<VideoCodecParameters> {
  int32_t rotation = 0;          // degrees
  bool attachedPicture = false;  // a single attached picture such as cover art
  std::shared_ptr<Buffer> picture;  // the attached picture's encoded data
  HDRMetadata hdr;
  DolbyVisionConfig dolbyVision;
};

struct SubtitleStreamInfo : StreamInfo<SubtitleCodecParameters> {};

class ZEL_API MediaInfo {
 public:
  MediaInfo();
  ~MediaInfo();
  MediaInfo(const MediaInfo&);
  MediaInfo(MediaInfo&&) noexcept;
  MediaInfo& operator=(const MediaInfo&);
  MediaInfo& operator=(MediaInfo&&) noexcept;

  int64_t startTime = 0;
  int64_t duration = 0;
  int64_t bitRate = 0;
  int64_t size = 0;  // bytes; 0 or less: not available
  std::string format;
  int32_t streams = 0;  // streams in the container
  std::vector<ChapterInfo> chapters;
  MetadataMap metadata;
  std::vector<AudioStreamInfo> audio;
  std::vector<VideoStreamInfo> video;
  std::vector<SubtitleStreamInfo> subtitle;
  std::vector<AttachmentInfo> attachments;
  std::vector<ProgramInfo> programs;
};

// Appends to each program's audio, video and subtitle lists the positions of the streams whose index it
// lists. Nothing is cleared first: a second call appends again.
ZEL_API void fillProgramStreams(MediaInfo& info);

ZEL_API std::ostream& operator<<(std::ostream& os, const MediaInfo& info);
ZEL_API std::ostream& operator<<(std::ostream& os, const AudioCodecParameters& p);
ZEL_API std::ostream& operator<<(std::ostream& os, const VideoCodecParameters& p);

}  // namespace zel::abi
