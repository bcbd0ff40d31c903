// AVCoderBase: the part every libavcodec coder embeds: the options given before the codec is opened, the
// open with those options (and the report of the ones the codec did not take), and the exchange loops
// (packets in, frames out; the one-call subtitle decoding; frames in, packets out). Times exchanged with
// libavcodec are microseconds.
//
// Threads: open, close, flush, decode, decodeSubtitle, encode and setOption with a context run on the
// coder's thread (its decode thread or the writer). offerOption may be called from any thread: while the
// coder is live it only queues the pair, which takePending hands to the coder's thread; the option
// dictionary and the queue share one mutex.
// Ownership: the codec context belongs to the coder, passed in by argument; the reusable packet and frame
// and the option dictionary belong to this object. Handlers are borrowed for the call.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/glue/av_types.h"
#include "zel/packet.h"

namespace ffmpeg {

using zel::abi::Packet;

// The most threads a codec is opened with: libavcodec sizes its thread pool by the count it is given, so
// a count in the millions never comes back from the open.
inline constexpr int kMaxCodecThreads = 256;

// The thread count of an option text: 0 (the codec's own choice) for a text that is not a number or is
// negative, at most kMaxCodecThreads; a text out of range is logged. Any thread.
int codecThreadCount(const std::string& text);

class AVCoderBase {
 public:
  // Gets each decoded frame; returns its duration in seconds, 0 when the coder dropped it.
  using FrameHandler = std::function<double(avrt::AVFrame*)>;
  using SubtitleHandler = std::function<double(avrt::AVSubtitle*)>;
  using PacketHandler = std::function<void(avrt::AVPacket*)>;

  AVCoderBase();
  virtual ~AVCoderBase();
  AVCoderBase(const AVCoderBase&) = delete;
  AVCoderBase& operator=(const AVCoderBase&) = delete;

  // Kept for the next open; with an open context also set on it now when FFmpeg marks the option as
  // settable at run time (the others wait for the next open). Failures are logged and change nothing.
  void setOption(avrt::AVCodecContext* avctx, const char* key, const char* value);
  // Any thread: kept for the next open while the coder is not live, queued for takePending while it is.
  void offerOption(const std::string& key, const std::string& value);
  // Marks whether a context exists (options then queue instead of waiting for the next open).
  void setLive(bool live);
  // The options queued while live, oldest first (the queue is emptied).
  std::vector<std::pair<std::string, std::string>> takePending();

  bool open(avrt::AVCodecContext* avctx, const avrt::AVCodec* codec);
  void close(avrt::AVCodecContext** avctx);
  void flush(avrt::AVCodecContext* avctx);
  // Bytes not consumed, 0, INT_MAX at the end of the stream, or a negative FFmpeg error.
  int decode(avrt::AVCodecContext* avctx, const Packet& packet, const FrameHandler& onFrame);
  int decodeSubtitle(avrt::AVCodecContext* avctx, const Packet& packet, const SubtitleHandler& onSubtitle);
  // frame null drains; true while frames are accepted.
  bool encode(avrt::AVCodecContext* avctx, avrt::AVFrame* frame, const PacketHandler& onPacket);

  double nextTime() const { return next_time_; }

 private:
  // Receives every frame libavcodec has ready.
  void receiveFrames(avrt::AVCodecContext* avctx, const FrameHandler& onFrame);

  std::mutex optionMutex_;
  avrt::AVDictionary* dict_ = nullptr;
  bool live_ = false;
  std::vector<std::pair<std::string, std::string>> pending_;
  avrt::AVPacket* packet_ = nullptr;
  avrt::AVFrame* frame_ = nullptr;
  double next_time_ = 0.0;
};

}  // namespace ffmpeg
