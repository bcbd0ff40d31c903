/*
 * Runs libavcodec contexts for the coders built on it: stores their options, opens contexts with
 * them and moves packets and frames through, giving results to callbacks. The options live in
 * dict_ under optionMutex_, and open works on a copy, so they survive for later contexts.
 * setOption also reaches an existing context, while offerOption queues in live mode until
 * takePending collects the queue. The context stays with the caller, who passes it to each call;
 * packet_, frame_ and next_time_ are reused between calls. Decoding needs open first, because that
 * is where frame_ is allocated.
 */
#include "ffmpeg/plugin/av_coder_base.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "core/format_string.h"
#include "core/time_units.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;

constexpr int kSearchChildren = 1 << 0;  // AV_OPT_SEARCH_CHILDREN
constexpr int kIgnoreSuffix = 2;         // AV_DICT_IGNORE_SUFFIX
constexpr int kRuntimeParam = 1 << 15;   // AV_OPT_FLAG_RUNTIME_PARAM
constexpr int kErrorEof = -541478725;    // AVERROR_EOF
constexpr int64_t kNoTimestamp = INT64_MIN;
// Also keeps the conversion to microseconds in range: 1e9 s are 1e15 us, which fits an int64_t.
constexpr double kMaxAdvanceSeconds = 1e9;

const char* mediaTypeName(int type) {
  static const char* const kNames[] = {"Video", "Audio", "Data", "Subtitle"};
  return type >= 0 && type < 4 ? kNames[type] : "Unknown";
}

// The type is a set of bits, 1 for frame and 2 for slice threading, so 3 means both.
const char* threadTypeName(int type) {
  static const char* const kNames[] = {"Single", "Frame", "Slice"};
  return type >= 0 && type < 3 ? kNames[type] : "Frame+Slice";
}

std::string errorText(int code) {
  char text[128] = {};
  avrt::av_strerror(code, text, sizeof(text));
  return text;
}

const char* codecName(const avrt::AVCodecContext* avctx) {
  const avrt::AVCodec* codec = AVGET(avctx, codec);
  const char* name = codec ? static_cast<const char*>(AVGET(codec, name)) : nullptr;
  return name ? name : "?";
}

// A stack AVSubtitle: every release's structure is 32 bytes.
struct SubtitleStorage {
  // Zeroed, so avsubtitle_free finds nothing to release in a subtitle that was not filled.
  alignas(16) unsigned char bytes[64] = {};
  avrt::AVSubtitle* get() { return reinterpret_cast<avrt::AVSubtitle*>(bytes); }
};

}  // namespace

// The allocation may fail; decode and decodeSubtitle then return -ENOMEM.
AVCoderBase::AVCoderBase() : packet_(avrt::av_packet_alloc()) {}

AVCoderBase::~AVCoderBase() {
  avrt::av_dict_free(&dict_);
  avrt::av_packet_free(&packet_);
  avrt::av_frame_free(&frame_);
}

// Turns text into 0 to kMaxCodecThreads, where 0 leaves the choice to the codec. "8" gives 8, "4x"
// gives 4, "abc" and "-2" give 0, and a number too large for the type saturates and ends at the
// maximum.
int codecThreadCount(const std::string& text) {
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);  // saturates beyond the range
  if (end == text.c_str() || n < 0) {
    std::clog << LogLevel::Warning << "codec threads \"" << text << "\": not a thread count, the codec chooses"
              << std::endl;
    return 0;
  }
  if (n > kMaxCodecThreads) {
    std::clog << LogLevel::Warning << "codec threads " << text << ": at most " << kMaxCodecThreads << " are used"
              << std::endl;
    return kMaxCodecThreads;
  }
  return static_cast<int>(n);
}

namespace {
// An option's value as the codec gets it: the thread count bounded.
std::string boundedOptionValue(const char* key, const char* value) {
  if (std::string_view(key) != "threads") return value;
  return std::to_string(codecThreadCount(value));
}
}  // namespace

void AVCoderBase::setOption(avrt::AVCodecContext* avctx, const char* key, const char* text) {
  const std::string bounded = boundedOptionValue(key, text);
  const char* value = bounded.c_str();
  {
    // Kept for every later open too: a context made again starts from the dictionary.
    std::lock_guard<std::mutex> lock(optionMutex_);
    AV_CHECK(avrt::av_dict_set(&dict_, key, value, 0));
  }
  // Without a context the dictionary entry is enough: the next open reads it.
  if (!avctx) return;
  // Most codec options are read only when the codec opens (the thread count sizes the codec's thread
  // pool, for one): changed under an open codec they break it.
  const avrt::AVOption* option = avrt::av_opt_find(avctx, key, nullptr, 0, kSearchChildren);
  // An option that is not found goes on to av_opt_set, whose error then shows up in the log.
  if (option && !(AVGET(option, flags) & kRuntimeParam)) {
    std::clog << LogLevel::Info
              << zel::formatString("[AVCoderBase.%s] option %s=%s is read at open: it takes effect at the next open",
                                   codecName(avctx), key, value)
              << std::endl;
    return;
  }
  AV_CHECK(avrt::av_opt_set(avctx, key, value, kSearchChildren));
}

// Does not touch the context, so it can be called while another thread is decoding. A queued value
// is stored as given; the thread count is bounded here just on the way into dict_.
void AVCoderBase::offerOption(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(optionMutex_);
  if (live_) {
    pending_.emplace_back(key, value);
    return;
  }
  AV_CHECK(avrt::av_dict_set(&dict_, key.c_str(), boundedOptionValue(key.c_str(), value.c_str()).c_str(), 0));
}

// Takes the same lock as offerOption, so an option goes either into the dictionary or into the
// queue, with no state in between.
void AVCoderBase::setLive(bool live) {
  std::lock_guard<std::mutex> lock(optionMutex_);
  live_ = live;
}

// Empties the queue under the lock and returns it, so the options are applied with the lock
// released. setOption takes the same mutex and would deadlock otherwise.
std::vector<std::pair<std::string, std::string>> AVCoderBase::takePending() {
  std::lock_guard<std::mutex> lock(optionMutex_);
  return std::exchange(pending_, {});
}

bool AVCoderBase::open(avrt::AVCodecContext* avctx, const avrt::AVCodec* codec) {
  avrt::AVDictionary* dict = nullptr;
  {
    std::lock_guard<std::mutex> lock(optionMutex_);
    // avcodec_open2 removes the options it uses from the dictionary it is given, so it gets a copy
    // and dict_ stays complete.
    if (dict_) AV_CHECK(avrt::av_dict_copy(&dict, dict_, 0));
  }
  const int ret = avrt::avcodec_open2(avctx, codec, &dict);
  bool ok = ret >= 0;
  if (!ok) {
    avrt::logError("avrt::avcodec_open2(avctx, codec, &dict)", __FILE__, __LINE__, ret);
  } else {
    // An encoder has no use for frame_; for a decoder the one from an earlier open is replaced.
    if (!avrt::av_codec_is_encoder(codec)) {
      avrt::av_frame_free(&frame_);
      frame_ = avrt::av_frame_alloc();
      ok = frame_ != nullptr;
    }
    const char* profile = avrt::avcodec_profile_name(AVGET(avctx, codec_id), AVGET(avctx, profile));
    const char* name = AVGET(codec, name);
    std::clog << LogLevel::Info
              << zel::formatString("AVCodec.%s[%s.%s] %s: %d %s threads", mediaTypeName(AVGET(avctx, codec_type)),
                                   name ? name : "?", profile ? profile : "",
                                   avrt::av_codec_is_encoder(codec) ? "encoder" : "decoder",
                                   static_cast<int>(AVGET(avctx, thread_count)),
                                   threadTypeName(AVGET(avctx, active_thread_type)))
              << std::endl;
    next_time_ = 0.0;
  }
  // What avcodec_open2 left in the copy are options that nobody recognized, such as a misspelled
  // key.
  if (avrt::av_dict_count(dict) > 0) {
    std::string text = "unused avcodec options: ";
    for (const avrt::AVDictionaryEntry* e = nullptr; (e = avrt::av_dict_get(dict, "", e, kIgnoreSuffix));) {
      const auto* entry = reinterpret_cast<const char* const*>(e);  // {key, value}
      text += zel::formatString(" %s=%s", entry[0], entry[1]);
    }
    std::clog << LogLevel::Warning << text << std::endl;
  }
  avrt::av_dict_free(&dict);
  return ok;
}

void AVCoderBase::close(avrt::AVCodecContext** avctx) { avrt::avcodec_free_context(avctx); }

// The frames that follow do not continue the earlier ones, so the predicted time starts again at
// 0.
void AVCoderBase::flush(avrt::AVCodecContext* avctx) {
  next_time_ = 0.0;
  avrt::avcodec_flush_buffers(avctx);
}

// Hands over frames until the codec returns anything but success, be it a need for input, the end
// or an error. frame_ is reused for the next one, so a handler that keeps the data needs its own
// reference.
void AVCoderBase::receiveFrames(avrt::AVCodecContext* avctx, const FrameHandler& onFrame) {
  if (!frame_) return;
  while (avrt::avcodec_receive_frame(avctx, frame_) == 0) {
    int64_t* t = frame_timestamp(frame_);
    // A time of 0 counts as missing too. The first frame still gets 0, since the prediction starts
    // there.
    if (t && (*t == 0 || *t == kNoTimestamp)) *t = zel::secondsToUs(next_time_);
    const int64_t us = t ? *t : zel::secondsToUs(next_time_);
    const double d = onFrame ? onFrame(frame_) : 0.0;
    // The handler returns the duration in seconds: after a frame at 2 s lasting 0.02 s, one
    // without a time is placed at about 2.02 s.
    next_time_ = static_cast<double>(us) / 1000000.0 + d;
  }
}

// Returns 0 when the packet was taken, its size when it has to be offered again, INT_MAX at the
// end of the stream and a negative code on an error.
int AVCoderBase::decode(avrt::AVCodecContext* avctx, const Packet& packet, const FrameHandler& onFrame) {
  if (!packet_) return -ENOMEM;
  toAVPacket(packet, packet_);
  // Side data such as the samples to skip (encoder delay, gapless trimming) is the codec's to read.
  if (AVGET(packet_, size) > 0) addPacketSideData(packet, packet_);
  int result = 0;
  const int ret = avrt::avcodec_send_packet(avctx, packet_);
  if (ret == -EAGAIN) {
    // The codec's output is full: take what it has, then the caller offers the whole packet again.
    receiveFrames(avctx, onFrame);
    result = AVGET(packet_, size);
  } else if (ret == kErrorEof) {
    // The codec has been drained already and takes no more input until it is flushed.
    result = INT_MAX;
  } else if (ret < 0) {
    avrt::logError("ret", __FILE__, __LINE__, ret);
    result = ret;
  } else {
    receiveFrames(avctx, onFrame);
    result = packet.isEnd() ? INT_MAX : 0;
  }
  avrt::av_packet_unref(packet_);
  return result;
}

int AVCoderBase::decodeSubtitle(avrt::AVCodecContext* avctx, const Packet& packet,
                                const SubtitleHandler& onSubtitle) {
  if (!packet_) return -ENOMEM;
  toAVPacket(packet, packet_);
  const int size = AVGET(packet_, size);
  // An empty packet without data asks the codec for subtitles it still holds; the loop then runs
  // although there are no bytes to consume.
  const bool drain = size == 0 && AVGET(packet_, data) == nullptr;
  int consumed = 0;
  SubtitleStorage storage;
  avrt::AVSubtitle* subtitle = storage.get();
  while (consumed < size || drain) {
    int got = 0;
    const int n = avrt::avcodec_decode_subtitle2(avctx, subtitle, &got, packet_);
    if (n < 0) {
      std::clog << LogLevel::Warning
                << zel::formatString("[AVCoderBase.%s] error: %s", codecName(avctx), errorText(n).c_str())
                << std::endl;
      avrt::av_packet_unref(packet_);
      return n;
    }
    // Nothing consumed and nothing produced: going on would offer the same bytes forever.
    if (n == 0 && !drain && !got) {
      avrt::av_packet_unref(packet_);
      return 0;
    }
    if (got) {
      const double d = onSubtitle ? onSubtitle(subtitle) : 0.0;
      // Releases the subtitle's rectangles, so the handler has to copy what it wants to keep.
      avrt::avsubtitle_free(subtitle);
      // An open-ended subtitle (DBL_MAX) does not move the time.
      // A packet without a time, or one at the end of the range, keeps its time.
      int64_t next = 0;
      if (d > 0 && d < kMaxAdvanceSeconds && AVGET(packet_, pts) != avrt::AV_NOPTS_VALUE &&
          !__builtin_add_overflow(AVGET(packet_, pts).get(), zel::secondsToUs(d), &next))
        AVGET(packet_, pts) = next;
      // No bytes were consumed, so another round would decode the same input again.
      if (n == 0) break;
    } else if (drain) {
      std::clog << LogLevel::Debug << zel::formatString("[AVCoderBase.%s] EOF", codecName(avctx)) << std::endl;
      break;
    }
    // Steps past the bytes used: of 100 bytes with 40 consumed, the next round sees the last 60.
    AVGET(packet_, data) = static_cast<uint8_t*>(AVGET(packet_, data)) + n;
    AVGET(packet_, size) = AVGET(packet_, size) - n;
    AVGET(packet_, pos) = AVGET(packet_, pos) + n;
    consumed += n;
  }
  avrt::av_packet_unref(packet_);
  avrt::avsubtitle_free(subtitle);
  return drain ? INT_MAX : size - consumed;
}

// Sends one frame, or null to drain, and hands over each packet that is ready. Emptying the output
// here leaves the codec room for the next frame, so a full output is not expected when sending.
bool AVCoderBase::encode(avrt::AVCodecContext* avctx, avrt::AVFrame* frame, const PacketHandler& onPacket) {
  const int ret = avrt::avcodec_send_frame(avctx, frame);
  if (ret < 0) {
    avrt::logError("avrt::avcodec_send_frame(avctx, frame)", __FILE__, __LINE__, ret);
    return false;
  }
  while (avrt::avcodec_receive_packet(avctx, packet_) == 0) {
    if (onPacket) onPacket(packet_);
    // The packet is reused, so its data is gone once the handler has returned.
    avrt::av_packet_unref(packet_);
  }
  // A drain returns false even when it went well: no more frames can follow.
  return frame != nullptr;
}

}  // namespace ffmpeg
