/*
 * Decodes subtitle packets with libavcodec and turns each result into a SubtitleFrame. open()
 * finds and configures the codec, then copies the script header the codec produced. decode()
 * passes packets to the coder, which calls onSubtitle for a decoded subtitle; that builds the
 * frame, attaches the shared header and delivers it through frameDecoded.
 */
#include "ffmpeg/plugin/subtitle_decoder_ffmpeg.h"

#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <iostream>

#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

namespace ev = abi::ev;
using zel::abi::LogLevel;
using zel::abi::SubtitleFrame;

// These three values mirror libavcodec's AVSubtitleType and must stay equal to it, as onSubtitle
// compares them with the type of each rectangle.
constexpr int kRectBitmap = 1;  // SUBTITLE_BITMAP
constexpr int kRectText = 2;    // SUBTITLE_TEXT
constexpr int kRectAss = 3;     // SUBTITLE_ASS

}  // namespace

SubtitleDecoderFFmpeg::SubtitleDecoderFFmpeg() = default;

void SubtitleDecoderFFmpeg::registerAll() {
  SubtitleDecoder::registerOnce("FFmpeg", []() -> SubtitleDecoder* { return new SubtitleDecoderFFmpeg(); });
}

// Safe to call on an open decoder, which it closes first. The steps are ordered: the context must
// exist before its parameters and options are set, and those must be in place before the codec
// opens.
bool SubtitleDecoderFFmpeg::open() {
  if (isOpen()) close();
  // Cleared before the early returns, so a failed reopen does not keep the header of the previous
  // stream.
  header_.reset();
  const SubtitleCodecParameters& p = parameters();
  // The "codec" property forces a decoder by name; when it is empty, the stream's codec decides.
  const std::string forced = get("codec");
  const avrt::AVCodec* codec =
      findCodec(forced.empty() ? nullptr : forced.c_str(), p.codec.c_str(), nullptr, kFindDecoder);
  if (!codec) {
    std::clog << LogLevel::Warning
              << zel::formatString("subtitle decoder not found for codec: %s/force: %s", p.codec.c_str(),
                                   forced.c_str())
              << std::endl;
    return false;
  }
  const char* codecName = AVGET(codec, name);
  std::clog << LogLevel::Info << "opening ffmpeg subtitle decoder: " << (codecName ? codecName : "?") << std::endl;
  avrt::AVCodecContext* avctx = ctx_.allocate(codec);
  if (!avctx) return false;
  setupSubtitleContext(avctx, p);
  ctx_.coder().setOption(nullptr, "flags2", "+ass_ro_flush_noop");
  // Closed captions have no natural end in the stream; this option makes the decoder emit text as
  // it arrives instead of waiting for a caption to be complete.
  if (AVGET(avctx, codec_id) == ev::AV_CODEC_ID_EIA_608.value()) ctx_.coder().setOption(nullptr, "real_time", "1");
  if (!ctx_.open(codec)) return false;
  const char* idName = avrt::avcodec_get_name(AVGET(avctx, codec_id));
  std::clog << LogLevel::Info << (idName ? idName : "?") << std::endl;
  onOpen();
  // Read after the open because the decoder writes its ASS header while it initialises. Without
  // one header_ stays null.
  const uint8_t* header = AVGET(avctx, subtitle_header);
  const int headerSize = AVGET(avctx, subtitle_header_size);
  if (header && headerSize > 0) header_ = std::make_shared<zel::MemBuffer>(headerSize, header);
  return true;
}

// Returns -EINVAL when the decoder is not ready, else the coder's result. The packet's position is
// captured by value for the frame.
int SubtitleDecoderFFmpeg::decode(const Packet& packet) {
  if (!isOpen() || !ctx_.prepareDecode("ffmpeg subtitle decoder")) return -EINVAL;
  const int64_t position = packet.position;
  return ctx_.coder().decodeSubtitle(ctx_.get(), packet,
                                     [this, position](avrt::AVSubtitle* s) { return onSubtitle(s, position); });
}

// Converts one decoded subtitle into a frame, delivers it and returns its duration in seconds.
double SubtitleDecoderFFmpeg::onSubtitle(avrt::AVSubtitle* s, int64_t position) {
  avrt::AVCodecContext* avctx = ctx_.get();
  const int codecId = AVGET(avctx, codec_id);
  const bool assSource = codecId == ev::AV_CODEC_ID_ASS.value() || codecId == ev::AV_CODEC_ID_SSA.value();
  SubtitleFrame frame;
  frame.setFormat(AVGET(s, format) == 0 ? SubtitleFrame::Bitmaps : SubtitleFrame::ASS, assSource);
  const uint32_t start = AVGET(s, start_display_time);
  const uint32_t end = AVGET(s, end_display_time);
  // pts is in microseconds and the display times are milliseconds relative to it: pts 5000000 with
  // start 250 gives 5.25 s.
  frame.setTimestamp(static_cast<double>(static_cast<int64_t>(AVGET(s, pts))) / 1000000.0 + start / 1000.0);
  // UINT32_MAX as the end means shown until replaced, so the duration becomes DBL_MAX. Otherwise
  // start 250 and end 2250 give 2.0 s.
  const double duration = end == UINT32_MAX ? DBL_MAX : static_cast<uint32_t>(end - start) / 1000.0;
  frame.setDuration(duration);
  avrt::AVSubtitleRect** rects = AVGET(s, rects);
  const unsigned count = AVGET(s, num_rects);
  for (unsigned i = 0; rects && i < count; ++i) {
    avrt::AVSubtitleRect* r = rects[i];
    if (!r) continue;
    const int type = AVGET(r, type);
    if (type == kRectBitmap) {
      SubtitleFrame::Bitmap bitmap;
      bitmap.x = AVGET(r, x);
      bitmap.y = AVGET(r, y);
      bitmap.w = AVGET(r, w);
      bitmap.h = AVGET(r, h);
      const int colors = AVGET(r, nb_colors);
      const uint8_t* palette = AVGET(r, data[1]);
      const uint8_t* indices = AVGET(r, data[0]);
      const int stride = AVGET(r, linesize[0]);
      // A palette entry takes 4 bytes, so 256 colours need 1024. The pixels are one-byte indices
      // into it.
      if (palette && colors > 0) bitmap.palette = std::make_shared<zel::MemBuffer>(int64_t{colors} * 4, palette);
      // Rows keep FFmpeg's stride, which may be wider than w. A bitmap without usable pixels is
      // still added, with a null image.
      if (indices && stride > 0 && bitmap.h > 0)
        bitmap.image = std::make_shared<zel::MemBuffer2D>(stride, bitmap.h, indices);
      frame.add(bitmap);
    } else if (type == kRectAss) {
      if (const char* ass = AVGET(r, ass)) frame.add(ass);
    } else if (type == kRectText) {
      if (const char* text = AVGET(r, text)) frame.add(text);
    }
  }
  frame.setSize(AVGET(avctx, width), AVGET(avctx, height));
  frame.setHeader(header_);
  frame.setPosition(position);
  frameDecoded(std::move(frame));
  return duration;
}

}  // namespace ffmpeg
