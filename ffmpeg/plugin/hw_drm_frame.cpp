/*
 * Copies the descriptor that a DRM-PRIME frame carries in data[0] into the program's own record,
 * and guesses a software format from the first layer's fourcc. Array elements are reached with the
 * struct sizes measured for the loaded FFmpeg release, so the code doesn't depend on one set of
 * headers. Counts read from the descriptor are clamped before they bound a loop. The one thing
 * kept between calls is the remembered guess, which serves the logging.
 */
#include "ffmpeg/plugin/hw_drm_frame.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_type_table.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;
namespace layout = abi::layout;

constexpr int kMaxDescriptorEntries = 4;  // AV_DRM_MAX_PLANES

// The first character lands in the lowest byte: "NV12" becomes 0x3231564E.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

// Index into the kSizeof tables: 0 for kFirstRelease, 1 for the release after it. The tables have
// six entries, so the result must stay within 0 to 5.
int loadedRelease() { return avrt::version() - abi::kFirstRelease; }

// Element i of a descriptor array that starts at first.
template <typename T>
const T* element(const uint8_t* first, int i, const int32_t (&sizes)[6]) {
  return reinterpret_cast<const T*>(first + static_cast<ptrdiff_t>(i) * sizes[loadedRelease()]);
}

const avrt::AVDRMFrameDescriptor* descriptorOf(const avrt::AVFrame* frame) {
  return reinterpret_cast<const avrt::AVDRMFrameDescriptor*>(AVGET(frame, data)[0]);
}

}  // namespace

std::optional<zel::abi::drm::Frame> drmFrameOf(const avrt::AVFrame* frame, const zel::abi::VideoFormat& format) {
  const avrt::AVDRMFrameDescriptor* d = descriptorOf(frame);
  if (!d) return std::nullopt;
  // A negative count becomes 0 and a count of 7 becomes 4, so the loops stay inside the
  // descriptor's fixed arrays.
  const int layers = std::clamp(static_cast<int>(AVGET(d, nb_layers)), 0, kMaxDescriptorEntries);
  if (layers == 0) return std::nullopt;
  zel::abi::drm::Frame out;
  out.width = AVGET(frame, width);
  out.height = AVGET(frame, height);
  out.format = format;
  const int objects = std::clamp(static_cast<int>(AVGET(d, nb_objects)), 0, kMaxDescriptorEntries);
  for (int i = 0; i < objects; ++i) {
    // The fd is copied without being duplicated here, so the record is of use only while something
    // keeps the frame's buffers alive; wrapHardwareFrame does that with its clone.
    const auto* o = element<avrt::AVDRMObjectDescriptor>(&AVGET(d, objects), i, layout::AVDRMObjectDescriptor::kSizeof);
    out.objects.push_back({AVGET(o, fd), AVGET(o, size), AVGET(o, format_modifier)});
  }
  for (int i = 0; i < layers; ++i) {
    const auto* l = element<avrt::AVDRMLayerDescriptor>(&AVGET(d, layers), i, layout::AVDRMLayerDescriptor::kSizeof);
    zel::abi::drm::Layer layer;
    layer.fourcc = AVGET(l, format);
    const int planes = std::clamp(static_cast<int>(AVGET(l, nb_planes)), 0, kMaxDescriptorEntries);
    for (int p = 0; p < planes; ++p) {
      const auto* plane = element<avrt::AVDRMPlaneDescriptor>(&AVGET(l, planes), p, layout::AVDRMPlaneDescriptor::kSizeof);
      layer.planes.push_back({AVGET(plane, object_index), static_cast<int32_t>(AVGET(plane, offset).get()),
                              static_cast<int32_t>(AVGET(plane, pitch).get())});
    }
    out.layers.push_back(std::move(layer));
  }
  return out;
}

int DrmFormatGuess::softwareFormat(const avrt::AVFrame* frame, int sw) {
  if (!isHardwarePixelFormat(sw)) return sw;
  const avrt::AVDRMFrameDescriptor* d = descriptorOf(frame);
  if (!d || AVGET(d, nb_layers) < 1) return sw;
  const auto* first = reinterpret_cast<const avrt::AVDRMLayerDescriptor*>(&AVGET(d, layers));
  const uint32_t code = AVGET(first, format);
  int guess = sw;
  if (code == fourcc("P010") || code == fourcc("P030") || code == fourcc("NC30"))
    guess = avrt::av_get_pix_fmt("p010le");
  else if (code == fourcc("NV12") || code == fourcc("NC12"))
    guess = abi::ev::AV_PIX_FMT_NV12.value();
  // The guess is worked out anew for every picture; remembered_ only decides whether to log. A
  // fourcc that matches nothing leaves guess equal to sw, which is remembered as well, so the
  // warning doesn't come back for each picture until reset().
  if (remembered_ == -1) {
    std::clog << LogLevel::Warning << "FFmpeg internal error: " << pixFmtName(sw)
              << " is an hw format, wrong AVHWFramesContext.sw_format" << std::endl;
    std::clog << LogLevel::Warning << "guessed sw_format: " << pixFmtName(guess) << std::endl;
    remembered_ = guess;
  }
  return guess;
}

}  // namespace ffmpeg
