/*
 * Converts pictures between the library's VideoFrame and FFmpeg's AVFrame in both directions,
 * sharing plane memory where it can. The public functions pick the structure layout of the loaded
 * release through withFrameFamily and pass it as F to the templates, whose AVGET_V accesses depend
 * on it. Towards the library, toVideoFrameIn attaches the planes first and copyFramePropertiesIn
 * then adds colour, time, side data and field order; copyFrameProperties runs that second step
 * alone. Towards FFmpeg, fillIn writes everything into an empty AVFrame. Bottom-up pictures are a
 * negative linesize on one side and a flip flag on the other.
 */
#include "ffmpeg/glue/av_video_frame.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_buffer.h"
#include "ffmpeg/glue/av_dovi.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/av_side_data.h"
#include "ffmpeg/glue/av_time.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace ffmpeg {
namespace {

using zel::abi::MapParameter;
using zel::abi::NativeVideoBuffer;
namespace ev = abi::ev;

constexpr int kFlagInterlaced = 8;      // AV_FRAME_FLAG_INTERLACED
constexpr int kFlagTopFieldFirst = 16;  // AV_FRAME_FLAG_TOP_FIELD_FIRST
constexpr size_t kPaletteBytes = 1024;
constexpr size_t kDisplayMatrixBytes = 9 * sizeof(int32_t);

// The environment is read once, on the first call; changing the variable later has no effect in
// the running process.
bool copyFlip() {
  static const bool on = [] {
    const char* v = std::getenv("ZEL_AVFRAME_COPY_FLIP");
    return v && std::atoi(v) > 0;
  }();
  return on;
}

// Planes that FFmpeg owns but that do not start at their buffer's data (cropped or mapped frames).
class AVFrameNativeBuffer final : public NativeVideoBuffer {
 public:
  // Takes a new reference on every buffer present in the used slots, so the planes stay valid
  // after the source AVFrame is freed. The arrays passed in are only read during the call.
  AVFrameNativeBuffer(const VideoFormat& format, int planes, uint8_t* const* data, const int* strides,
                      avrt::AVBufferRef* const* bufs)
      : format_(format) {
    for (int i = 0; i < planes && i < 4; ++i) {
      host_.planes[i] = data[i];
      stride_[i] = strides[i];
      if (bufs[i]) buf_[i] = avrt::av_buffer_ref(bufs[i]);
    }
  }
  // Every held reference goes, also after an empty slot (a frame may leave one between planes).
  ~AVFrameNativeBuffer() override {
    for (auto*& b : buf_)
      if (b) avrt::av_buffer_unref(&b);
  }
  // Only host memory can be mapped. The result points into this object, so it is valid only as
  // long as the object lives, and nothing is copied.
  void* map(Type target, MapParameter* param) override {
    if (target != HostMemory) return nullptr;
    if (param) {
      param->format = format_.format();
      for (int i = 0; i < 4; ++i) param->stride[i] = stride_[i];
    }
    return &host_;
  }
  // Mapping acquires nothing, so there is nothing to give back; the references go in the
  // destructor.
  void unmap(Type) override {}
  bool present() override { return false; }
  bool refCounted() const override { return true; }
  Type type() override { return Native; }

 private:
  VideoFormat format_;
  zel::abi::HostMapResult host_;
  int stride_[4] = {};
  avrt::AVBufferRef* buf_[4] = {};
};

// The record has the payload's layout (asserted with the record), so it is copied in whole; a block the
// reader refuses attaches nothing.
void attachDolbyVision(VideoFrame& frame, const uint8_t* data, size_t size) {
  static_assert(sizeof(DolbyVisionRecord) == sizeof(zel::abi::DolbyVisionMetadata));
  DolbyVisionRecord record;
  if (!readDolbyVisionMetadata(&record, data, size)) return;
  zel::abi::HDRDynamicMetadata dynamic;
  dynamic.type = 1;
  std::memcpy(&dynamic.dovi, &record, sizeof record);
  frame.set(dynamic);
}

// Entries are handled in list order, and those with no data or with a fixed-size payload that is
// too short are skipped.
template <typename F>
void readFrameSideData(VideoFrame& frame, const avrt::AVFrame* f) {
  avrt::AVFrameSideData* const* entries = AVGET_V(F, f, side_data);
  const int count = AVGET_V(F, f, nb_side_data);
  if (!entries) return;
  // Enum values differ between releases, so they are looked up at run time, once before the loop.
  const int a53 = ev::AV_FRAME_DATA_A53_CC.value();
  const int displayMatrix = ev::AV_FRAME_DATA_DISPLAYMATRIX.value();
  const int mastering = ev::AV_FRAME_DATA_MASTERING_DISPLAY_METADATA.value();
  const int contentLight = ev::AV_FRAME_DATA_CONTENT_LIGHT_LEVEL.value();
  const int doviMetadata = ev::AV_FRAME_DATA_DOVI_METADATA.value();
  for (int i = 0; i < count; ++i) {
    const avrt::AVFrameSideData* sd = entries[i];
    if (!sd) continue;
    const int type = AVGET(sd, type);
    const uint8_t* data = AVGET(sd, data);
    const uint64_t size = abi::readSized(sd, abi::layout::AVFrameSideData::size);
    if (!data) continue;
    if (type == a53) {
      // The captions are binary and may contain zero bytes, so the string is built with an
      // explicit length.
      frame.setMetadata(".a53cc", std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
    } else if (type == displayMatrix && size >= kDisplayMatrixBytes) {
      // The angle is taken without negation, unlike for a stream: a matrix at -90 gives 270 here
      // and 90 in readStreamSideData. fillIn writes its matrix to match this reading.
      const int rotation = rotationFromDisplayMatrix(reinterpret_cast<const int32_t*>(data), false);
      if (rotation != 0) frame.setRotation(rotation, true);
    } else if (type == mastering && size >= sizeof(avrt::AVMasteringDisplayMetadata)) {
      MasteringMetadata m;
      toMasteringMetadata(&m, reinterpret_cast<const avrt::AVMasteringDisplayMetadata*>(data));
      frame.setMasteringMetadata(m, true);
    } else if (type == contentLight && size >= sizeof(avrt::AVContentLightMetadata)) {
      ContentLightMetadata c;
      toContentLight(&c, reinterpret_cast<const avrt::AVContentLightMetadata*>(data));
      frame.setContentLightMetadata(c, true);
    } else if (type == doviMetadata && doviMetadata >= 0) {
      attachDolbyVision(frame, data, static_cast<size_t>(size));
    }
  }
}

template <typename F>
void copyFramePropertiesIn(VideoFrame& frame, const avrt::AVFrame* f, const avrt::AVRational& timeBase,
                           const VideoFormat& fmt);

template <typename F>
bool toVideoFrameIn(VideoFrame& frame, const avrt::AVFrame* f, const avrt::AVRational& timeBase) {
  VideoFormat fmt;
  toVideoFormat(&fmt, AVGET_V(F, f, format));
  // This replaces whatever the caller's frame held, and must come before the plane loop, which
  // asks the new frame for its plane heights.
  frame = VideoFrame(AVGET_V(F, f, width), AVGET_V(F, f, height), fmt);
  uint8_t* const(&data)[8] = AVGET_V(F, f, data);
  const int(&linesize)[8] = AVGET_V(F, f, linesize);
  avrt::AVBufferRef* const(&buf)[8] = AVGET_V(F, f, buf);
  uint8_t* const* extended = AVGET_V(F, f, extended_data);
  if (!extended) extended = data;
  // Four is also the number of slots in AVFrameNativeBuffer.
  const int planes = std::min(fmt.planeCount(), 4);
  // A first plane that starts inside its buffer sends the whole picture through the native buffer,
  // which keeps the pointers and strides as they are. Bottom-up frames also start inside their
  // buffer, but the linesize test sends them to the loop below, where the flip is handled.
  if (buf[0] && data[0] != bufferData(buf[0]) && linesize[0] > 0) {
    frame.setNativeBuffer(std::make_shared<AVFrameNativeBuffer>(fmt, planes, data, linesize, buf));
  } else {
    for (int i = 0; i < planes; ++i) {
      const int rows = frame.height(i);
      const int line = linesize[i];
      if (!extended[i] || rows <= 0 || line == 0) continue;
      if (line < 0 && copyFlip()) {
        frame.addBuffer(extended[i], line, i, nullptr, nullptr);  // a top-down copy
        continue;
      }
      const int stride = line < 0 ? -line : line;
      if (line < 0) frame.flip(true);
      // With a negative linesize the data pointer is at the top row, which lies last in memory.
      // For 4 rows and a linesize of -64 the block starts 192 bytes before it and spans 4 * 64 =
      // 256 bytes; the flip flag set above records the row order.
      const uint8_t* lowest = line < 0 ? extended[i] + static_cast<ptrdiff_t>(rows - 1) * line : extended[i];
      // Shared from the buffer the plane lies in (its own or the first); copied as it lies otherwise.
      std::shared_ptr<Buffer2D> plane;
      if (buf[i]) plane = makeBuffer2DAt(buf[i], lowest, stride, stride * rows);
      if (!plane && buf[0]) plane = makeBuffer2DAt(buf[0], lowest, stride, stride * rows);
      if (!plane) plane = std::make_shared<zel::MemBuffer2D>(stride, rows, lowest);
      frame.addBuffer(plane, i);
    }
  }
  copyFramePropertiesIn<F>(frame, f, timeBase, fmt);
  return true;
}

// Colour, time, side data, field order, pixel aspect ratio and palette of f, for a frame that already has
// its picture (its own planes or a native buffer).
template <typename F>
void copyFramePropertiesIn(VideoFrame& frame, const avrt::AVFrame* f, const avrt::AVRational& timeBase,
                           const VideoFormat& fmt) {
  uint8_t* const(&data)[8] = AVGET_V(F, f, data);
  ColorSpace cs;
  toColorSpace(&cs, AVGET_V(F, f, color_primaries), AVGET_V(F, f, color_trc), AVGET_V(F, f, colorspace),
               AVGET_V(F, f, color_range));
  frame.setColorSpace(cs, true);
  // A missing timestamp pointer becomes AV_NOPTS_VALUE, which fromFrameTime turns into DBL_MAX.
  const int64_t* t = frame_timestamp(const_cast<avrt::AVFrame*>(f));
  frame.setTimestamp(fromFrameTime(t ? *t : avrt::AV_NOPTS_VALUE, timeBase));
  readFrameSideData<F>(frame, f);
  // The separate interlacing fields are read only in layouts up to release 6; the condition is
  // resolved at compile time, so later layouts need not have them. The flags are read afterwards
  // and win when both are set.
  if constexpr (F::last <= 6) {
    if (AVGET_V(F, f, interlaced_frame))
      frame.setFieldStruct(AVGET_V(F, f, top_field_first) ? VideoFrame::TopFieldFirst : VideoFrame::BottomFieldFirst);
  }
  const int flags = AVGET_V(F, f, flags);
  if (flags & kFlagInterlaced)
    frame.setFieldStruct(flags & kFlagTopFieldFirst ? VideoFrame::TopFieldFirst : VideoFrame::BottomFieldFirst);
  const avrt::AVRational sar = AVGET_V(F, f, sample_aspect_ratio);
  // FFmpeg marks an unknown ratio with a zero numerator; the frame then keeps the ratio it has.
  if (sar.num > 0 && sar.den > 0) frame.pixelAspectRatio(static_cast<float>(sar.num) / static_cast<float>(sar.den));
  if (fmt.hasPalette() && data[1])
    frame.setMetadata("palette", std::string(reinterpret_cast<const char*>(data[1]), kPaletteBytes));
}

// Expects an AVFrame that holds nothing: buffer slots are overwritten without being released, and
// the flags are only added to.
template <typename F>
void fillIn(avrt::AVFrame* f, const VideoFrame& frame, const avrt::AVRational& timeBase) {
  const int64_t pts = toFrameTime(frame.timestamp(), timeBase);
  AVGET_V(F, f, format) = toAVPixelFormat(frame.format());
  AVGET_V(F, f, width) = frame.width();
  AVGET_V(F, f, height) = frame.height();
  AVGET_V(F, f, pts) = pts;
  // Only the layout that ends at release 4 also gets the time in pkt_pts.
  if constexpr (F::last == 4) AVGET_V(F, f, pkt_pts) = pts;
  int& flags = AVGET_V(F, f, flags);
  if (frame.fieldStruct() != VideoFrame::Progressive) {
    const bool top = frame.fieldStruct() == VideoFrame::TopFieldFirst;
    // Both the flags and, up to release 6, the older fields are written, so code reading either
    // one sees the same field order.
    flags |= kFlagInterlaced | (top ? kFlagTopFieldFirst : 0);
    if constexpr (F::last <= 6) {
      AVGET_V(F, f, interlaced_frame) = 1;
      if (top) AVGET_V(F, f, top_field_first) = 1;
    }
  }
  uint8_t*(&data)[8] = AVGET_V(F, f, data);
  int(&linesize)[8] = AVGET_V(F, f, linesize);
  avrt::AVBufferRef*(&buf)[8] = AVGET_V(F, f, buf);
  const VideoFormat& fmt = frame.format();
  const int planes = std::min(fmt.planeCount(), 4);
  for (int i = 0; i < planes; ++i) {
    std::shared_ptr<Buffer2D> plane = frame.buffer(i);
    // A missing plane leaves its slot null, so the AVFrame can have a gap between planes.
    if (!plane) continue;
    data[i] = const_cast<uint8_t*>(plane->constData());
    linesize[i] = static_cast<int>(plane->stride());
    // The reference keeps the plane alive for as long as the AVFrame holds it. It is read-only,
    // which is what makes the const_cast above acceptable: FFmpeg must copy before writing.
    buf[i] = lendBuffer(plane);
  }
  // Undoes the step in toVideoFrameIn: with 4 rows and a stride of 64, data moves forward 192
  // bytes to the last row in memory and linesize becomes -64.
  if (frame.flip()) {
    for (int i = 0; i < planes; ++i) {
      if (data[i]) data[i] += static_cast<ptrdiff_t>(frame.height(i) - 1) * linesize[i];
      linesize[i] = -linesize[i];
    }
  }
  const float par = frame.pixelAspectRatio();
  // A ratio of 1 is left unset. Others become a fraction whose terms do not exceed 1048576.
  if (par != 1.0f) AVGET_V(F, f, sample_aspect_ratio) = avrt::av_d2q(par, 1048576);
  // FFmpeg reads a whole palette from data[1]: a short or missing one is padded with zero entries.
  if (fmt.hasPalette()) {
    // This runs after the flip, so data[1] points at the start of the palette and is not shifted.
    // If the allocation fails, slot 1 stays as the plane loop left it.
    if (avrt::AVBufferRef* ref = avrt::av_buffer_alloc(kPaletteBytes)) {
      const std::string& palette = frame.metadata("palette");
      const size_t given = std::min(palette.size(), kPaletteBytes);
      std::memcpy(bufferData(ref), palette.data(), given);
      std::memset(bufferData(ref) + given, 0, kPaletteBytes - given);
      // A plane may already have been lent into this slot; its reference has to go before the slot
      // is reused, or it would leak.
      avrt::av_buffer_unref(&buf[1]);
      buf[1] = ref;
      data[1] = bufferData(ref);
    }
  }
  // av_display_rotation_set takes a clockwise angle while reading back gives a counter-clockwise
  // one. A rotation of 90 is written as 270 clockwise, which toVideoFrame reads as 90 again.
  if (const int rotation = frame.rotation(); rotation != 0) {
    if (avrt::AVFrameSideData* sd =
            avrt::av_frame_new_side_data(f, ev::AV_FRAME_DATA_DISPLAYMATRIX.value(), kDisplayMatrixBytes))
      avrt::av_display_rotation_set(reinterpret_cast<int32_t*>(static_cast<uint8_t*>(AVGET(sd, data))),
                                    (360 - rotation) % 360);
  }
}

}  // namespace

bool toVideoFrame(VideoFrame& frame, const avrt::AVFrame* f, const avrt::AVRational& timeBase) {
  if (!f) return false;
  return abi::withFrameFamily([&](auto family) { return toVideoFrameIn<decltype(family)>(frame, f, timeBase); });
}

void copyFrameProperties(VideoFrame& frame, const avrt::AVFrame* f) {
  if (!f) return;
  abi::withFrameFamily([&](auto family) {
    // The frame's times are taken as microseconds here, since the caller passes no time base.
    copyFramePropertiesIn<decltype(family)>(frame, f, avrt::AVRational{1, 1000000}, frame.format());
  });
}

bool scalerTakes(const VideoFrame& frame, const char* who) {
  const VideoFormat& fmt = frame.format();
  const int w = frame.width(), h = frame.height();
  // Other formats pass at any size. For a Bayer picture 6x4 passes, while 5x4 and 0x0 are refused.
  if (!fmt.isBayer() || (w >= 2 && h >= 2 && w % 2 == 0 && h % 2 == 0)) return true;
  std::clog << zel::abi::LogLevel::Warning
            << zel::formatString("%s: a %dx%d %s picture is no whole 2x2 Bayer tiles; not converted", who, w, h,
                                 fmt.name())
            << std::endl;
  return false;
}

void fillAVFrame(avrt::AVFrame* f, const VideoFrame& frame, const avrt::AVRational& timeBase) {
  abi::withFrameFamily([&](auto family) { fillIn<decltype(family)>(f, frame, timeBase); });
}

avrt::AVFrame* fromVideoFrame(const VideoFrame& frame, const avrt::AVRational& timeBase) {
  avrt::AVFrame* f = avrt::av_frame_alloc();
  // A failed allocation returns null to the caller, and nothing is filled.
  if (f) fillAVFrame(f, frame, timeBase);
  return f;
}

}  // namespace ffmpeg
