// The write half of FFmpegPacketIO: output streams from the MediaInfo records, packets into them, the
// trailer at close.
#include <algorithm>
#include <iostream>

#include "core/format_string.h"
#include "core/url_text.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/plugin/ffmpeg_packet_io.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::formatString;
using zel::abi::LogLevel;
using zel::abi::MediaType;
using zel::abi::Packet;

namespace {

namespace ev = abi::ev;

constexpr int kNoFile = 0x1;       // AVFMT_NOFILE
constexpr int kCustomIo = 0x80;    // AVFMT_FLAG_CUSTOM_IO
constexpr int kIoWrite = 2;        // AVIO_FLAG_WRITE
// Nine 32-bit integers, 36 bytes, the size av_display_rotation_set writes.
constexpr int kDisplayMatrixSize = 9 * 4;
// The unit of packet times before they are rescaled to a stream's time base.
constexpr avrt::AVRational kMicroseconds{1, 1000000};

int outputFlags(const avrt::AVFormatContext* ctx) {
  const avrt::AVOutputFormat* of = AVGET(ctx, oformat);
  return of ? AVGET(of, flags).get() : 0;
}

// The muxer closes pb only when it opened it itself.
bool ownsPb(avrt::AVFormatContext* ctx) {
  // Must be asked before the context is freed. It is false for a format without a file and for a
  // pb lent by avio_, which closeOutput must not close.
  return !(outputFlags(ctx) & kNoFile) && !(AVGET(ctx, flags) & kCustomIo) && AVGET(ctx, pb).get();
}

int64_t rescaled(int64_t us, avrt::AVRational tb) {
  // The "no timestamp" mark has to pass unscaled, or it would turn into an ordinary time. For a
  // time base of 1/90000, 1000000 becomes 90000.
  return us == avrt::AV_NOPTS_VALUE ? us : avrt::av_rescale_q(us, kMicroseconds, tb);
}

// A stream described by p, fitted to the encoder of its codec (the muxer's default codec when it names
// none); null when FFmpeg cannot add one.
template <typename Parameters>
avrt::AVStream* newStream(avrt::AVFormatContext* ctx, Parameters& p, int defaultCodec) {
  avrt::AVStream* st = avrt::avformat_new_stream(ctx, nullptr);
  if (!st) return nullptr;
  if (p.codec.empty()) {
    const char* name = avrt::avcodec_get_name(defaultCodec);
    p.codec = name ? name : "";
  }
  // Works on the caller's copy in place, so the caller sees the fitted values afterwards; it has
  // to run before they are copied into the stream.
  fitToEncoder(p, nullptr);
  toAVCodecParameters(AVGET(st, codecpar), p);
  return st;
}

}  // namespace

// Runs in a fixed order: allocate the context, add the streams, attach the byte IO, then write the
// header, which needs both. A failure after the allocation leaves the context in place for
// closeOutput, which writes no trailer while timeBases_ is empty.
bool FFmpegPacketIO::openOutput(const std::string& url, avrt::AVDictionary** dict) {
  if (output_) closeOutput();  // an open muxer is finished before another starts
  releaseContext();
  output_ = true;
  // While this is empty, write refuses packets and closeOutput skips the trailer, so time bases of
  // the previous file cannot be applied to this one.
  timeBases_.clear();
  streamMap_.clear();
  const std::string fmt_name = mediaInfo()->format;
  const avrt::AVOutputFormat* fmt = nullptr;
  // An empty format name is passed as null, which lets FFmpeg choose the format by the url's
  // extension.
  if (AV_CHECK(avrt::avformat_alloc_output_context2(&fmtctx_, fmt, fmt_name.empty() ? nullptr : fmt_name.data(),
                                                    url.empty() ? nullptr : url.data())) < 0 ||
      !fmtctx_) {
    std::clog << LogLevel::Warning
              << formatString("FFmpeg muxer: no output format for '%s' (url %s)", fmt_name.c_str(),
                              zel::urlForLog(url).c_str())
              << std::endl;
    fmtctx_ = nullptr;
    return false;
  }
  const avrt::AVOutputFormat* of = AVGET(fmtctx_, oformat);
  const char* chosen = of ? AVGET(of, name).get() : nullptr;
  std::clog << LogLevel::Info << formatString("muxer output format name: %s", chosen ? chosen : "") << std::endl;
  if (!createStreams(url)) return false;
  // Set before the header is written, since the muxer checks there whether a codec is allowed in
  // its format.
  AV_CHECK(avrt::av_opt_set_int(fmtctx_, "strict", -1, 0));  // FF_COMPLIANCE_UNOFFICIAL
  for (const auto& [from, to] : streamMap_)
    std::clog << LogLevel::Debug << formatString("stream map: %d=>%d", from, to) << std::endl;
  avrt::av_dump_format(fmtctx_, 0, url.c_str(), 1);
  avio_ = createAVIO(io());
  AVGET(fmtctx_, pb) = avio_.get();
  // This flag keeps the code below from opening the url itself, and makes ownsPb false so that
  // closeOutput leaves the pointer to avio_.
  if (avio_) AVGET(fmtctx_, flags) = AVGET(fmtctx_, flags) | kCustomIo;
  AVGET(fmtctx_, interrupt_callback) = interrupt_.callback();
  // An abort made before the open still counts and stops it here, before a file is created.
  if (interrupt_.consumeAbort()) {
    std::clog << LogLevel::Info << "open cancelled by an earlier abort" << std::endl;
    return false;
  }
  interrupt_.begin();
  if (!(outputFlags(fmtctx_) & kNoFile) && !(AVGET(fmtctx_, flags) & kCustomIo)) {
    avrt::AVIOInterruptCB cb = AVGET(fmtctx_, interrupt_callback);
    if (AV_CHECK(avrt::avio_open2(&AVGET(fmtctx_, pb), from_file_uri(url).c_str(), kIoWrite, &cb, dict)) < 0) {
      std::clog << LogLevel::Warning << "FFmpeg muxer: cannot open " << zel::urlForLog(url) << " for writing"
                << std::endl;
      return false;
    }
  }
  // The muxer may replace the time base of a stream here, so one read before this call can be out
  // of date.
  if (AV_CHECK(avrt::avformat_write_header(fmtctx_, dict)) < 0) return false;
  return true;
}

// Adds streams in rising order of record index and fills streamMap_. Gaps are skipped: records 0
// and 2 become output streams 0 and 1, which is why packets need the map.
bool FFmpegPacketIO::createStreams(const std::string& url) {
  const avrt::AVOutputFormat* of = AVGET(fmtctx_, oformat);
  const char* file = url.empty() ? nullptr : url.c_str();
  const int audioCodec = avrt::av_guess_codec(of, nullptr, file, nullptr, ev::AVMEDIA_TYPE_AUDIO.value());
  const int videoCodec = avrt::av_guess_codec(of, nullptr, file, nullptr, ev::AVMEDIA_TYPE_VIDEO.value());
  const zel::abi::MediaInfo& info = *mediaInfo();
  // Records may carry indexes beyond the stream count of a hand-made MediaInfo.
  int count = info.streams;
  // With streams = 1 and a video record of index 1, count becomes 2 and the record is still
  // reached.
  for (const auto& a : info.audio) count = std::max(count, a.index + 1);
  for (const auto& v : info.video) count = std::max(count, v.index + 1);
  for (int i = 0; i < count; ++i) {
    for (const auto& a : info.audio) {
      if (a.index != i) continue;
      if (!addAudioStream(a, audioCodec)) {
        std::clog << LogLevel::Warning << formatString("failed to create audio stream for index %d", i) << std::endl;
        return false;
      }
      // The first record of an index wins; a second audio record with the same index is ignored.
      break;
    }
    for (const auto& v : info.video) {
      if (v.index != i) continue;
      if (!addVideoStream(v, videoCodec)) {
        std::clog << LogLevel::Warning << formatString("failed to create video stream for index %d", i) << std::endl;
        return false;
      }
      break;
    }
  }
  if (streamMap_.empty())
    std::clog << LogLevel::Warning << "FFmpeg muxer: the media info has no audio or video stream" << std::endl;
  return !streamMap_.empty();
}

bool FFmpegPacketIO::addAudioStream(const zel::abi::AudioStreamInfo& record, int audioCodec) {
  // A copy, because newStream may fill in the codec name and adjust the parameters, while the
  // media info stays as the application gave it.
  zel::abi::AudioCodecParameters p = record.codec;
  avrt::AVStream* st = newStream(fmtctx_, p, audioCodec);
  if (!st) return false;
  streamMap_[record.index] = AVGET(st, index);
  return true;
}

bool FFmpegPacketIO::addVideoStream(const zel::abi::VideoStreamInfo& record, int videoCodec) {
  zel::abi::VideoCodecParameters p = record.codec;
  avrt::AVStream* st = newStream(fmtctx_, p, videoCodec);
  if (!st) return false;
  // Read after newStream, so this is the fitted rate; 25.0 becomes 25/1. A rate of 0 or less
  // leaves the field unset.
  if (p.frameRate > 0) AVGET(st, avg_frame_rate) = avrt::av_d2q(p.frameRate, 100000);
  if (record.rotation != 0) {
    // The stream owns this memory. When it cannot be had, only the rotation is lost and the stream
    // is still written.
    auto* matrix = reinterpret_cast<int32_t*>(
        avrt::av_stream_new_side_data(st, ev::AV_PKT_DATA_DISPLAYMATRIX.value(), kDisplayMatrixSize));
    if (matrix) avrt::av_display_rotation_set(matrix, record.rotation);
    else std::clog << LogLevel::Warning << "FFmpeg muxer: the rotation of the video stream is not kept" << std::endl;
  }
  streamMap_[record.index] = AVGET(st, index);
  return true;
}

// Turns a packet's source index into an output stream index, or -1 when no stream fits; write then
// refuses the packet.
int FFmpegPacketIO::outputStreamOf(const Packet& packet) const {
  const zel::abi::MediaInfo& info = *mediaInfo();
  int source = packet.streamIndex;
  // A packet without an index goes to the first record of its own type. Other types have no such
  // default.
  if (source < 0) {
    if (packet.type == MediaType::Audio && !info.audio.empty()) source = info.audio.front().index;
    else if (packet.type == MediaType::Video && !info.video.empty()) source = info.video.front().index;
    else return -1;
  }
  const auto it = streamMap_.find(source);
  if (it == streamMap_.end()) return -1;
  // A packet of another type than its stream would corrupt that stream.
  avrt::AVStream* st = AVGET(fmtctx_, streams)[it->second];
  const avrt::AVCodecParameters* par = AVGET(st, codecpar);
  const int wanted = packet.type == MediaType::Audio ? ev::AVMEDIA_TYPE_AUDIO.value() : ev::AVMEDIA_TYPE_VIDEO.value();
  return AVGET(par, codec_type) == wanted ? it->second : -1;
}

bool FFmpegPacketIO::write(const Packet& packet) {
  if (!output_ || !fmtctx_ || !avpkt_ || timeBases_.empty()) {
    std::clog << LogLevel::Warning << "FFmpeg muxer: write while not open" << std::endl;
    return false;
  }
  if (packet.type != MediaType::Video && packet.type != MediaType::Audio && packet.type != MediaType::Subtitle)
    return false;
  const int index = outputStreamOf(packet);
  // The index is also used for timeBases_, so it must lie within that list too.
  if (index < 0 || static_cast<size_t>(index) >= timeBases_.size()) {
    std::clog << LogLevel::Warning
              << formatString("FFmpeg muxer: no output stream for a packet of type %d, stream %d",
                              static_cast<int>(packet.type), packet.streamIndex)
              << std::endl;
    return false;
  }
  toAVPacket(packet, avpkt_);
  // Side data carries what muxers update in their header at the end (FLAC's final stream info).
  addPacketSideData(packet, avpkt_);
  if (!packet.isValid() && packet.sideData.empty()) return true;  // nothing to write
  const avrt::AVRational tb = timeBases_[static_cast<size_t>(index)];
  // The packet arrives here in microseconds. An unset pts or dts stays unset, and a duration of 0
  // or less is written as 0, which FFmpeg reads as unknown.
  AVGET(avpkt_, pts) = rescaled(AVGET(avpkt_, pts), tb);
  AVGET(avpkt_, dts) = rescaled(AVGET(avpkt_, dts), tb);
  AVGET(avpkt_, duration) = AVGET(avpkt_, duration) > 0 ? avrt::av_rescale_q(AVGET(avpkt_, duration), kMicroseconds, tb) : 0;
  AVGET(avpkt_, stream_index) = index;
  interrupt_.begin();
  // libavformat may hold the packet back to put the streams in dts order, so success does not mean
  // that the bytes have reached the output.
  const int ret = avrt::av_interleaved_write_frame(fmtctx_, avpkt_);
  // Runs before the result is checked, so avpkt_ is empty for the next packet after a failure as
  // well.
  avrt::av_packet_unref(avpkt_);
  if (ret < 0) {
    avrt::logError("avrt::av_interleaved_write_frame(fmtctx_, avpkt_)", __FILE__, __LINE__, ret);
    return false;
  }
  return true;
}

void FFmpegPacketIO::describeOutput(zel::abi::MediaInfo* info) const {
  *info = *mediaInfo();
  const avrt::AVOutputFormat* of = fmtctx_ ? AVGET(fmtctx_, oformat).get() : nullptr;
  // The muxer's own name replaces the requested one, which may have been empty with the format
  // chosen by the url. Without an open context the requested name stays.
  if (const char* name = of ? AVGET(of, name).get() : nullptr) info->format = name;
}

// The order matters: the trailer still needs the streams and pb, the flush needs pb open, and the
// context is freed last. A call with nothing open returns true.
bool FFmpegPacketIO::closeOutput() {
  output_ = false;
  if (!fmtctx_) return true;
  bool written = true;
  // av_write_trailer is valid only after a header was written, so an open that failed earlier
  // skips it.
  if (!timeBases_.empty()) written = AV_CHECK(avrt::av_write_trailer(fmtctx_)) >= 0;
  setMediaStatus(mediaStatus() | zel::abi::MediaStatus::End);
  // What the context still buffers reaches the byte IO here; a failed write of it loses the file's end.
  if (avrt::AVIOContext* pb = AVGET(fmtctx_, pb)) {
    avrt::avio_flush(pb);
    written = written && AVGET(pb, error) == 0;
  }
  // The close stands first in the condition so that it runs even when the trailer or the flush has
  // failed; a failure from either is kept.
  if (ownsPb(fmtctx_)) written = AV_CHECK(avrt::avio_closep(&AVGET(fmtctx_, pb))) >= 0 && written;
  avrt::avformat_free_context(fmtctx_);
  fmtctx_ = nullptr;
  // Released after the format context, whose pb pointed to it until then; avformat_free_context
  // does not free pb.
  avio_.reset();
  streamMap_.clear();
  if (!written) std::clog << LogLevel::Warning << "FFmpeg muxer: the end of the file could not be written" << std::endl;
  return written;
}

}  // namespace ffmpeg
