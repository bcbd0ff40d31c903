// FFmpegPacketIO ("FFmpeg"): the demuxer and muxer over libavformat. Reading, it opens url() itself, or
// reads the MediaIO given by io() through a custom FFmpeg IO context, publishes the container as a
// MediaInfo and hands every demuxed packet to packetRead. Writing (ffmpeg_muxer.cpp), open makes one
// output stream per audio and video record of mediaInfo(), write sends packets (times rescaled from
// microseconds to each stream's time base) and close writes the trailer when the header was written.
//
// Options: every property set on the object is an avformat option ("avformat."/"avio." prefixes are
// dropped; "video_codec_id" and the other *_codec_id keys force a decoder's codec id). Before each open
// the global option "avformat" (key=value pairs separated by ':') and the URL's options after
// "zelopt=avformat" (separated by '&') are applied on top, in that order; the URL is cut before "zelopt=".
// FFmpeg's own safety defaults stay in force (an application may still pass safe=0).
//
// Threads: open, read, seek, pause, updateMediaInfo, write and close come from one thread at a time (the
// wrapper's read, demux or mux thread, or the caller of write). outputFormats on any thread. abort (an atomic flag) and setTimeout (InterruptState) may come from any
// thread; properties may be set from any thread (the option mutex guards the collected options).
// Ownership: the packet IO owns the format context, the custom IO context, the option dictionary and the
// reused AVPacket; the MediaIO is borrowed from the wrapper and must outlive the open input.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/custom_avio.h"
#include "ffmpeg/plugin/interrupt_state.h"
#include "zel/packet_io.h"

namespace ffmpeg {

class FFmpegPacketIO final : public zel::abi::PacketIO {
 public:
  FFmpegPacketIO();
  ~FFmpegPacketIO() override;

  const char* name() const override { return "FFmpeg"; }
  bool open() override;
  bool close() override;
  bool isSeekable() const override;
  int64_t seek(int64_t ms, zel::abi::SeekFlag flags) override;
  bool read() override;
  void pause(bool on) override;
  bool abort() override;
  bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback) override;
  // Writing: the stream layout the muxer writes (what write() routes packets by).
  void updateMediaInfo(zel::abi::MediaInfo* info) override;
  bool write(const zel::abi::Packet& packet) override;
  // The muxers of the loaded FFmpeg (built once per process; empty without FFmpeg).
  std::vector<zel::abi::MediaFormat> outputFormats() override;

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override;

 private:
  enum ForcedCodec { kVideo, kAudio, kSubtitle, kData, kForcedCount };

  // Collects one option into the dictionary (or the forced codec ids).
  void collectOption(const std::string& key, const std::string& value);
  // Sets every key=value pair of text (split at separator) as a property and collects it, so that a
  // later source wins even when a property of the same value was set before.
  void applyOptions(const std::string& text, char separator);
  bool openInput(const std::string& url, avrt::AVDictionary** dict);
  // Frees a context that never opened, closes one that did.
  void releaseContext();
  bool openOutput(const std::string& url, avrt::AVDictionary** dict);
  bool createStreams(const std::string& url);
  bool addAudioStream(const zel::abi::AudioStreamInfo& record, int audioCodec);
  bool addVideoStream(const zel::abi::VideoStreamInfo& record, int videoCodec);
  // A muxer's record: the layout it was opened with, under the muxer's own name.
  void describeOutput(zel::abi::MediaInfo* info) const;
  // Trailer (after a header only), end status, closing our own pb and freeing the context; false when
  // the trailer or buffered bytes could not be written.
  bool closeOutput();
  // The first video stream that is not a cover picture, -1 when there is none.
  int mainVideoStream() const;
  // Seeks the demuxer so that it resumes at the key frame before targetMs (when it has a video stream),
  // going further back where it resumes inside a group of pictures; the av_seek_frame result.
  int seekToKeyBefore(int64_t targetMs, int64_t startMs, int avFlags);
  int seekFrame(int64_t ms, int avFlags);
  // The output stream of a packet, -1 when it has none.
  int outputStreamOf(const zel::abi::Packet& packet) const;

  avrt::AVFormatContext* fmtctx_ = nullptr;
  AVIOHandle avio_;
  avrt::AVPacket* avpkt_ = nullptr;
  double lastPts_ = -1.0;  // seconds
  // After a seek that must resume at a key frame: read() skips packets until a key frame of stream
  // keyStream_ at or before keyLimitMs_, and notes when the stream passed that time without one.
  enum class KeyWait : uint8_t { Off, Waiting, Found, Passed };
  KeyWait keyWait_ = KeyWait::Off;
  int keyStream_ = -1;
  int64_t keyLimitMs_ = 0;
  InterruptState interrupt_;
  std::vector<avrt::AVRational> timeBases_;
  bool paused_ = false;
  bool inputOpened_ = false;  // avformat_open_input succeeded on fmtctx_
  bool output_ = false;       // fmtctx_ is a muxer
  std::map<int, int> streamMap_;  // MediaInfo stream index -> output stream index
  std::mutex optionsMutex_;
  avrt::AVDictionary* dict_ = nullptr;  // under optionsMutex_
  int forcedCodecIds_[kForcedCount] = {};  // under optionsMutex_
};

void registerFFmpegPacketIO();

}  // namespace ffmpeg
