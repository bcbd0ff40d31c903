#include "ffmpeg/plugin/video_encoder_avcodec.h"

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "core/fnv1a.h"
#include "core/format_string.h"
#include "core/key_text.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/av_video_frame.h"
#include "ffmpeg/plugin/encoder_processor.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::formatString;
using zel::abi::LogLevel;
using zel::abi::VideoEncoder;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;

namespace {

constexpr int kGlobalHeader = 1 << 22;  // AV_CODEC_FLAG_GLOBAL_HEADER
constexpr int kPictureTypeI = 1;        // AV_PICTURE_TYPE_I
constexpr int kConfigFrameRate = 1;     // AV_CODEC_CONFIG_FRAME_RATE
constexpr avrt::AVRational kMicroseconds{1, 1000000};

struct Registration {
  const char* name;
  // Null leaves the "hwaccel" property unset, so open looks for an encoder without a preferred
  // variant.
  const char* hwaccel;
};
constexpr Registration kRegistrations[] = {
    {"AVCodec", nullptr}, {"FFmpeg", nullptr}, {"vulkan", "vulkan"}, {"qsv", "qsv"},         {"nvenc", "nvenc"},
    {"amf", "amf"},       {"mf", "mf"},        {"d3d12va", "d3d12va"}, {"vaapi", "vaapi"},
};

// Only a leading non-zero integer is true: "1" and "2" are, while "0", an empty text and the word
// "true" are not.
bool flag(const std::string& text) { return std::atoi(text.c_str()) != 0; }

// The frame rates the encoder lists, {0, 0}-terminated; empty when it lists none.
std::vector<avrt::AVRational> supportedFrameRates(const avrt::AVCodec* codec) {
  const void* list = nullptr;
  int count = 0;
  if (avrt::avcodec_get_supported_config(nullptr, codec, kConfigFrameRate, 0, &list, &count) < 0 || !list ||
      count <= 0)
    return {};
  const auto* rates = static_cast<const avrt::AVRational*>(list);
  std::vector<avrt::AVRational> out(rates, rates + count);
  // av_find_nearest_q_idx walks the list until it meets a zero denominator, so without this entry
  // it would read past the copy.
  out.push_back({0, 0});
  return out;
}

// Host memory pictures: a frame held only in a native buffer has no plane data of its own.
bool inHostMemory(const VideoFrame& frame) {
  const auto plane = frame.buffer(0);
  return plane && plane->constData();
}

// A picture of the encoder's pixel format still needs converting when its range differs (limited yuv420p
// for an MJPEG encoder that takes full-range yuvj420p).
bool otherRange(const VideoFrame& frame, const zel::abi::ColorSpace& wanted) {
  using Range = zel::abi::ColorSpace::Range;
  zel::abi::ColorSpace cs;
  frame.colorSpace(&cs, true);
  // A frame that states no range counts as limited: it is converted for a full-range encoder and
  // left alone for a limited one. An encoder without a stated range never forces a conversion
  // here.
  const Range have = cs.range == Range::INVALID ? Range::Limited : cs.range;
  return wanted.range != Range::INVALID && have != wanted.range;
}

}  // namespace

AVCodecVideoEncoder::AVCodecVideoEncoder(const char* registeredName)
    : name_(std::string("AVCodec.") + registeredName) {}

AVCodecVideoEncoder::~AVCodecVideoEncoder() {
  if (avctx_) avrt::avcodec_free_context(&avctx_);
  processor_.reset();
}

void AVCodecVideoEncoder::registerAll() {
  for (const Registration& r : kRegistrations) {
    VideoEncoder::registerOnce(r.name, [r]() -> VideoEncoder* {
      auto* encoder = new AVCodecVideoEncoder(r.name);
      // Set at creation so that the preference is in place when open calls findCodec.
      if (r.hwaccel) encoder->set("hwaccel", r.hwaccel);
      return encoder;
    });
  }
}

void AVCodecVideoEncoder::onPropertyChanged(const std::string& key, const std::string& value) {
  VideoEncoder::onPropertyChanged(key, value);
  // The flag also follows changes made after open; encode reads it for each frame.
  if (zel::fnv1a32(key) == zel::key::kEncoderAutoScale.hash) auto_scale_ = flag(value);
  coder_.setOption(avctx_, key.c_str(), value.c_str());
}

void AVCodecVideoEncoder::codecs(std::set<std::string>& names) const {
  // Never destroyed: threads may outlive exit.
  static const auto& list = *new std::set<std::string>(encoderCodecNames(abi::ev::AVMEDIA_TYPE_VIDEO.value()));
  // Replaces what the caller's set held rather than adding to it.
  names = list;
}

bool AVCodecVideoEncoder::open() {
  if (isOpen()) close();
  if (avctx_) avrt::avcodec_free_context(&avctx_);
  // Must be known before createContext, which picks global or in-band headers by it.
  auto_scale_ = flag(get_or("auto_scale", "1"));
  if (!createContext()) return false;
  frame_index_ = 0;
  in_pts_ = flag(get_or("in_pts", "0"));
  force_key_frame_ = false;
  processor_ = createFrameProcessor<zel::abi::VideoProcessor, VideoFrame>();
  onOpen();
  return true;
}

bool AVCodecVideoEncoder::createContext() {
  zel::abi::VideoCodecParameters& p = parameters();
  const std::string hwa = get("hwaccel");
  const avrt::AVCodec* codec = findCodec(nullptr, p.codec.c_str(), hwa.empty() ? nullptr : hwa.c_str(), kFindEncoder);
  // A requested hwaccel keeps the encoder that findCodec chose; preferStableEncoder may only
  // change the choice when none was named.
  if (hwa.empty()) codec = preferStableEncoder(codec);
  if (!codec) {
    std::clog << LogLevel::Warning
              << formatString("video encoder not found for codec: %s, hwa: %s", p.codec.c_str(), hwa.c_str())
              << std::endl;
    return false;
  }
  fitToEncoder(p, codec);
  const char* encoderName = AVGET(codec, name);
  std::clog << LogLevel::Info
            << formatString("opening ffmpeg video encoder: %s %dx%d", encoderName ? encoderName : "?", p.width,
                            p.height)
            << std::endl;
  avctx_ = avrt::avcodec_alloc_context3(codec);
  if (!avctx_) return false;
  setupVideoContext(avctx_, p);
  // Stream headers go to the extradata that containers are set up with; a context recreated for a new size
  // keeps them in band instead, since the container's copy can no longer change.
  if (auto_scale_) AVGET(avctx_, flags) = AVGET(avctx_, flags) | kGlobalHeader;
  else AVGET(avctx_, flags) = AVGET(avctx_, flags) & ~kGlobalHeader;
  // One tick lasts a millisecond when no frame rate is known, otherwise one frame: 25 fps gives
  // 1/25.
  avrt::AVRational tb = avrt::av_d2q(0.001, INT_MAX);
  if (p.frameRate > 0) tb = avrt::av_d2q(1.0 / p.frameRate, INT_MAX);
  const std::vector<avrt::AVRational> rates = supportedFrameRates(codec);
  if (!rates.empty() && tb.num > 0) {
    // Rates and time bases are reciprocals, hence the swapped members here and in the result. If
    // 29.97 is asked for and 25/1, 30000/1001 and 30/1 are listed, 30000/1001 is nearest and the
    // time base becomes 1001/30000.
    const int i = avrt::av_find_nearest_q_idx(avrt::AVRational{tb.den, tb.num}, rates.data());
    if (i >= 0 && rates[static_cast<size_t>(i)].num > 0)
      tb = avrt::AVRational{rates[static_cast<size_t>(i)].den, rates[static_cast<size_t>(i)].num};
  }
  AV_CHECK(avrt::av_opt_set_q(avctx_, "time_base", tb, 0));
  AV_CHECK(avrt::av_opt_set_int(avctx_, "threads", codecThreadCount(get_or("threads", "0")), 0));
  if (!coder_.open(avctx_, codec)) {
    avrt::avcodec_free_context(&avctx_);
    return false;
  }
  // Saved first, because fromCodecContext is handed p to update from the opened context.
  const auto extra = p.extra;
  fromCodecContext(p, avctx_);
  // Without a global header the stream's first extradata stays what the container was set up with.
  if (!auto_scale_ && extra) p.extra = extra;
  VideoFormat opened;
  toVideoFormat(&opened, AVGET(avctx_, pix_fmt));
  const char* idName = avrt::avcodec_get_name(AVGET(avctx_, codec_id));
  std::clog << LogLevel::Info
            << formatString("%s %dx%d  %s auto_scale=%d", idName ? idName : "?", AVGET(avctx_, width).get(),
                            AVGET(avctx_, height).get(), opened.name(), auto_scale_ ? 1 : 0)
            << std::endl;
  tick_seconds_ = tb.den ? static_cast<double>(tb.num) / tb.den : 0;
  // The number of ticks in 5 ms, rounded to nearest. A 1/1000 time base gives 5; 1/25 gives 0.125,
  // so 0, which tells encode that ticks are too coarse to carry real timestamps.
  min_ticks_ = avrt::av_rescale_q(5, avrt::AVRational{1, 1000}, tb);
  return true;
}

bool AVCodecVideoEncoder::recreateContext(int width, int height) {
  zel::abi::VideoCodecParameters& p = parameters();
  std::clog << LogLevel::Info
            << formatString("AVCodec encoder input size %dx%d => %dx%d, recreating context", p.width, p.height, width,
                            height)
            << std::endl;
  // The null frame drains the old encoder, so pictures it still holds are emitted before the
  // context is freed.
  coder_.encode(avctx_, nullptr, [this](avrt::AVPacket* packet) { emit(packet); });
  avrt::avcodec_free_context(&avctx_);
  // The new size has to be in p before createContext reads it. If that fails, avctx_ stays null
  // and encode returns false from then on, until a new open.
  p.width = width;
  p.height = height;
  if (!createContext()) return false;
  force_key_frame_ = true;
  return true;
}

// Nothing is drained here: packets the encoder still holds are lost unless a DBL_MAX frame was
// encoded before.
bool AVCodecVideoEncoder::close() {
  if (isOpen() && avctx_) {
    processor_.reset();
    avrt::avcodec_free_context(&avctx_);
    onClose();
  }
  return true;
}

void AVCodecVideoEncoder::emit(avrt::AVPacket* avpacket) {
  zel::abi::Packet packet;
  fromAVPacket(packet, avpacket, tick_seconds_);
  onOutput(packet);
}

bool AVCodecVideoEncoder::encode(const VideoFrame& frame) {
  if (!avctx_) return false;
  avrt::AVFrame* avf = nullptr;
  // For the drain timestamp avf stays null, and libavcodec takes a null frame as the end of the
  // stream.
  if (frame.timestamp() != DBL_MAX) {
    if (!frame.isValid()) {
      std::clog << LogLevel::Warning << "AVCodecVideoEncoder: invalid input frame" << std::endl;
      return false;
    }
    const zel::abi::VideoCodecParameters& p = parameters();
    if (!auto_scale_ && frame.width() > 0 && frame.height() > 0 &&
        (frame.width() != p.width || frame.height() != p.height)) {
      if (!recreateContext(frame.width(), frame.height())) return false;
    }
    const bool resize = auto_scale_ && (frame.width() != p.width || frame.height() != p.height);
    VideoFrame f = frame;
    if (resize || !(frame.format() == p.format) || !inHostMemory(frame) || otherRange(frame, p.colorSpace)) {
      // Without auto-scaling the frame's own size is used, which the context was just recreated
      // for if it had changed.
      const int w = auto_scale_ ? p.width : frame.width();
      const int h = auto_scale_ ? p.height : frame.height();
      f = frame.to(VideoFormat(p.format), w, h, &p.colorSpace, processor_.get());
      // The result is tested again, since a valid frame may still lack host plane data that
      // libavcodec could read.
      if (!f.isValid() || !inHostMemory(f)) {
        std::clog << LogLevel::Warning << "AVCodecVideoEncoder: the input frame cannot be converted" << std::endl;
        return false;
      }
    }
    avf = fromVideoFrame(f, kMicroseconds);
    if (!avf) return false;
    // The counter supplies the pts when "in_pts" is set, ticks are coarser than 5 ms can fill, or
    // the timestamp is not positive, provided a frame rate is known. Otherwise the time is
    // rescaled: 40000 microseconds become 40 in a 1/1000 time base.
    if ((in_pts_ || min_ticks_ < 1 || frame.timestamp() <= 0) && p.frameRate > 0) {
      AVGET(avf, pts) = frame_index_++;
    } else {
      AVGET(avf, pts) = avrt::av_rescale_q(AVGET(avf, pts), kMicroseconds, AVGET(avctx_, time_base));
    }
    if (force_key_frame_) {
      // The request is used up by one picture; a drain call does not reach this point and leaves
      // it pending.
      force_key_frame_ = false;
      AVGET(avf, pict_type) = kPictureTypeI;
    }
  }
  const bool ok = coder_.encode(avctx_, avf, [this](avrt::AVPacket* packet) { emit(packet); });
  // libavcodec holds its own reference to what it still needs, so this one is released whether or
  // not the encode succeeded. The earlier returns all happen before avf exists.
  if (avf) avrt::av_frame_free(&avf);
  return ok;
}

}  // namespace ffmpeg
