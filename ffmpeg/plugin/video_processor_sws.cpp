// libswscale behind the VideoProcessor interface.
#include "ffmpeg/plugin/video_processor_sws.h"

#include <iostream>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/av_video_frame.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::abi::ColorSpace;
using zel::abi::LogLevel;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;

namespace {
constexpr int kBilinear = 2;  // SWS_BILINEAR
constexpr avrt::AVRational kMicroseconds{1, 1000000};
}  // namespace

VideoProcessorSWS* VideoProcessorSWS::create() {
  if (!avrt::load("swscale", true)) return nullptr;
  return new VideoProcessorSWS();
}

VideoProcessorSWS::~VideoProcessorSWS() {
  if (ctx_) avrt::sws_freeContext(ctx_);
  if (out_) avrt::av_frame_free(&out_);
  if (src_) avrt::av_frame_free(&src_);
}

// Applies the input's and output's matrix and range to the current context. The details are read
// first only to carry brightness, contrast and saturation over unchanged; the two tables read with
// them are not used.
bool VideoProcessorSWS::updateColorDetails(const ColorSpace& cs) {
  const int* invTable = nullptr;
  const int* table = nullptr;
  int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
  if (AV_CHECK(avrt::sws_getColorspaceDetails(ctx_, const_cast<int**>(&invTable), &inFull,
                                              const_cast<int**>(&table), &outFull, &brightness, &contrast,
                                              &saturation)) < 0)
    return false;
  const ColorSpace& outCs = outColorSpace();
  const int r = avrt::sws_setColorspaceDetails(ctx_, avrt::sws_getCoefficients(static_cast<int>(cs.matrix)),
                                               cs.range == ColorSpace::Range::Full,
                                               avrt::sws_getCoefficients(static_cast<int>(outCs.matrix)),
                                               outCs.range == ColorSpace::Range::Full, brightness, contrast,
                                               saturation);
  // The old coefficients stay in force; the picture is still converted.
  if (r < 0)
    avrt::logError("avrt::sws_setColorspaceDetails(ctx_, avrt::sws_getCoefficients(avcs_in), cs.range == "
                   "ColorSpace::Range::Full, ...)",
                   __FILE__, __LINE__, r);
  // Recorded even after a failed set, so push does not try again for each frame of the same colour
  // space.
  inColorSpace_ = cs;
  return true;
}

// Keeps out_ while size and format stay the same, otherwise replaces it. On failure out_ is null
// again, so the next call starts afresh.
bool VideoProcessorSWS::ensureOutput(int width, int height, PixelFormat format) {
  if (out_ && outFormatUsed_ == format && AVGET(out_, width) == width && AVGET(out_, height) == height) return true;
  if (out_) avrt::av_frame_free(&out_);
  outFormatUsed_ = PixelFormat::unknown;
  out_ = avrt::av_frame_alloc();
  if (!out_) return false;
  AVGET(out_, width) = width;
  AVGET(out_, height) = height;
  AVGET(out_, format) = toAVPixelFormat(VideoFormat(format));
  // Width, height and format must be set before this call, which derives the plane sizes from
  // them; alignment 0 lets FFmpeg choose.
  if (AV_CHECK(avrt::av_frame_get_buffer(out_, 0)) < 0) {
    avrt::av_frame_free(&out_);
    return false;
  }
  outFormatUsed_ = format;
  return true;
}

bool VideoProcessorSWS::push(const VideoFrame& in, int) {
  if (!in.isValid() || !scalerTakes(in, "sws")) return false;
  ColorSpace cs;
  in.colorSpace(&cs, false);
  // Cleared before any work, so a push that fails later leaves no stale picture for pull.
  ready_ = false;
  const PixelFormat inFormat = in.format().format();
  // A changed input format or size marks the context for rebuilding, which the test further down
  // picks up.
  if (!ctx_ || inFormat != inFormat_ || in.width() != inWidth_ || in.height() != inHeight_) initializeRequired(true);
  // Each output setting falls back to the input on its own: 1920x1080 input with only a width of
  // 1280 set gives 1280x1080, without keeping the aspect ratio.
  const int outW = outWidth() > 0 ? outWidth() : in.width();
  const int outH = outHeight() > 0 ? outHeight() : in.height();
  const PixelFormat outFmt = outFormat() != PixelFormat::unknown ? outFormat() : inFormat;
  if (initializeRequired(false)) {
    std::clog << LogLevel::Debug << "sws in: " << in.format() << std::endl;
    std::clog << LogLevel::Debug << "sws out: " << VideoFormat(outFmt) << std::endl;
    // Returns the old context if its parameters still fit; otherwise it frees that one and makes
    // another, so ctx_ must take over the result.
    avrt::SwsContext* ctx =
        avrt::sws_getCachedContext(ctx_, in.width(), in.height(), toAVPixelFormat(in.format()), outW, outH,
                                   toAVPixelFormat(VideoFormat(outFmt)), kBilinear, nullptr, nullptr, nullptr);
    if (!ctx) {
      // sws_getCachedContext freed the old context.
      ctx_ = nullptr;
      initializeRequired(true);
      return false;
    }
    ctx_ = ctx;
    inFormat_ = inFormat;
    inWidth_ = in.width();
    inHeight_ = in.height();
    // A new context starts with libswscale's default coefficients, so the colour details have to
    // be applied again even if the colour space is unchanged.
    updateColorSpaceRequired(true);
  }
  if ((updateColorSpaceRequired(false) || !(cs == inColorSpace_)) && !updateColorDetails(cs)) return false;
  if (!ensureOutput(outW, outH, outFmt)) return false;

  // A frame handed out earlier still holding the buffers makes FFmpeg give out_ new ones.
  if (AV_CHECK(avrt::av_frame_make_writable(out_)) < 0) return false;
  // Allocated once and then reused as an empty shell for each input.
  if (!src_ && !(src_ = avrt::av_frame_alloc())) return false;
  fillAVFrame(src_, in, kMicroseconds);
  avrt::sws_scale(ctx_, AVGET(src_, data).get(), AVGET(src_, linesize).get(), 0, in.height(), AVGET(out_, data).get(),
                  AVGET(out_, linesize).get());
  // Drops what src_ refers to, so the input's buffers are not held until the next push.
  avrt::av_frame_unref(src_);
  // Kept aside because the scaler handles only pixels; pull puts it on the output frame.
  timestamp_ = in.timestamp();
  ready_ = true;
  return true;
}

// Each successful push yields one picture: a second pull returns false. If toVideoFrame fails,
// ready_ stays set and the picture can still be pulled.
bool VideoProcessorSWS::pull(VideoFrame& out) {
  if (!ready_ || !out_) return false;
  if (!toVideoFrame(out, out_, kMicroseconds)) return false;
  out.setTimestamp(timestamp_);
  ready_ = false;
  return true;
}

void registerSWScale() {
  zel::abi::FrameProcessor<VideoFrame>::registerOnce(
      "SWScale", []() -> zel::abi::FrameProcessor<VideoFrame>* { return VideoProcessorSWS::create(); });
}

}  // namespace ffmpeg
