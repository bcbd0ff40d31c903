// FFmpeg's types as the back-end sees them: our own declarations, never FFmpeg's headers. Structures the
// back-end only passes around are incomplete; their members are reached through AVGET (abi/av_get.h).
// The few value types passed by value or built on the stack are declared here with FFmpeg's stable layout.
// FFmpeg enums are plain ints here (their ABI); their values differ between releases and come from
// abi/av_enums.h.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace avrt {

struct AVBPrint;
struct AVBuffer;
struct AVBufferRef;
struct AVChapter;
struct AVClass;
struct AVCodec;
struct AVCodecContext;
struct AVCodecDescriptor;
struct AVCodecHWConfig;
struct AVCodecParameters;
struct AVComponentDescriptor;
struct AVDOVIColorMetadata;
struct AVDOVIDataMapping;
struct AVDOVIMetadata;
struct AVDOVIRpuDataHeader;
struct AVDictionary;
struct AVDictionaryEntry;
struct AVFilter;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterGraphSegment;
struct AVFilterInOut;
struct AVFormatContext;
struct AVFrame;
struct AVFrameSideData;
struct AVHWDeviceContext;
struct AVHWFramesContext;
struct AVCUDADeviceContext;
struct AVD3D11VADeviceContext;
struct AVD3D11VAFramesContext;
struct AVDRMFrameDescriptor;
struct AVDRMLayerDescriptor;
struct AVDRMObjectDescriptor;
struct AVDRMPlaneDescriptor;
struct AVQSVDeviceContext;
struct AVQSVFramesContext;
struct AVVAAPIDeviceContext;
struct AVVulkanDeviceContext;
struct AVInputFormat;
struct AVIOContext;
struct AVOption;
struct AVOutputFormat;
struct AVPacket;
struct AVPacketSideData;
struct AVPixFmtDescriptor;
struct AVProgram;
struct AVProfile;
struct AVStream;
struct AVSubtitle;
struct AVSubtitleRect;
struct SwrContext;
struct SwsContext;
struct SwsFilter;

struct AVRational {
  int num;
  int den;
};

// Same in every release that has it (5.1 on).
struct AVChannelLayout {
  int32_t order;  // 0 unspecified, 1 native, 2 custom, 3 ambisonic
  int32_t nb_channels;
  union {
    uint64_t mask;
    void* map;
  } u;
  void* opaque;
};

// HDR side-data payloads, the same in every release.
struct AVMasteringDisplayMetadata {
  AVRational display_primaries[3][2];  // red, green, blue; x, y
  AVRational white_point[2];
  AVRational min_luminance;
  AVRational max_luminance;
  int has_primaries;
  int has_luminance;
};

struct AVContentLightMetadata {
  unsigned MaxCLL;
  unsigned MaxFALL;
};

struct AVIOInterruptCB {
  int (*callback)(void*);
  void* opaque;
};

using AVLogCallback = void (*)(void* avcl, int level, const char* fmt, va_list args);
using AVIOReadPacket = int (*)(void* opaque, uint8_t* buf, int buf_size);
using AVIOWritePacket = int (*)(void* opaque, const uint8_t* buf, int buf_size);
using AVIOSeek = int64_t (*)(void* opaque, int64_t offset, int whence);

// Error codes built from errno follow the C runtime FFmpeg was built with, which is the platform's
// (ENOSYS is 38 with glibc, 40 with the Windows C runtime).
constexpr int AVERROR(int errnoValue) { return -errnoValue; }
constexpr int kErrorTag(char a, char b, char c, char d) {
  return -static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(a)) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24));
}
constexpr int AVERROR_EOF = kErrorTag('E', 'O', 'F', ' ');
constexpr int AVERROR_PATCHWELCOME = kErrorTag('P', 'A', 'W', 'E');
constexpr int AVERROR_EXIT = kErrorTag('E', 'X', 'I', 'T');
constexpr int AVERROR_ENOSYS = AVERROR(ENOSYS);
constexpr int AVERROR_EINVAL = AVERROR(EINVAL);
constexpr int AVERROR_ENOMEM = AVERROR(ENOMEM);
constexpr int AVERROR_EAGAIN = AVERROR(EAGAIN);
constexpr int64_t AV_NOPTS_VALUE = INT64_MIN;

// FFmpeg's packing of a library version.
constexpr uint32_t packVersion(uint32_t major, uint32_t minor, uint32_t micro) {
  return major << 16 | minor << 8 | micro;
}

}  // namespace avrt
