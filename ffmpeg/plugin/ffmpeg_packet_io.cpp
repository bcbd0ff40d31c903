/*
 * Demuxes a container through libavformat and passes its packets on, with the options, timeouts
 * and seek repair this needs. Options gather in a dictionary and a table of forced codec ids;
 * open() works on a copy of the dictionary, then sends the URL to the reading or the writing side.
 * After a successful open, read() turns one AVPacket at a time into a Packet for packetRead() and
 * notes its time in lastPts_. seek() moves the demuxer and then calls read() itself until lastPts_
 * shows the new position. seekToKeyBefore() and read() share the keyWait_ state, through which
 * packets ahead of the wanted key frame are dropped.
 */
#include "ffmpeg/plugin/ffmpeg_packet_io.h"

#include <cmath>
#include <iostream>

#include "core/ascii_text.h"
#include "core/clock.h"
#include "core/format_string.h"
#include "core/time_units.h"
#include "core/url_text.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_media_info.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/plugin/fd_url.h"
#include "zel/global_option.h"
#include "zel/log.h"
#include "zel/media_io.h"

namespace ffmpeg {

using zel::formatString;
using zel::abi::LogLevel;
using zel::abi::MediaType;
using zel::abi::Packet;
using zel::abi::SeekFlag;

namespace {

constexpr int kMatchCase = 1;           // AV_DICT_MATCH_CASE
constexpr int kIgnoreSuffix = 2;        // AV_DICT_IGNORE_SUFFIX
constexpr int kDontOverwrite = 16;      // AV_DICT_DONT_OVERWRITE
constexpr int kCustomIo = 0x80;         // AVFMT_FLAG_CUSTOM_IO
constexpr int kUnseekable = 2;          // AVFMTCTX_UNSEEKABLE
constexpr int kMetadataUpdated = 1;     // AVFMT_EVENT_FLAG_METADATA_UPDATED
constexpr int kAttachedPicture = 0x400; // AV_DISPOSITION_ATTACHED_PIC
constexpr int kTimedThumbnails = 0x800; // AV_DISPOSITION_TIMED_THUMBNAILS
constexpr int kSeekBackward = 1;        // AVSEEK_FLAG_BACKWARD
constexpr int kSeekByte = 2;            // AVSEEK_FLAG_BYTE
constexpr int kSeekAny = 4;             // AVSEEK_FLAG_ANY
// Bounds the loop at the end of seek(): after ten reads it reports whatever time lastPts_ holds.
constexpr int kMaxReadsAfterSeek = 10;

// The division truncates, so 2999999 ns counts as 2 ms.
int64_t elapsedMs(int64_t startNs) { return (zel::nowNs() - startNs) / 1000000; }

// The decoder named so, else the decoder of the codec descriptor of that name.
const avrt::AVCodec* decoderNamed(const std::string& name) {
  if (const avrt::AVCodec* c = avrt::avcodec_find_decoder_by_name(name.c_str())) return c;
  const avrt::AVCodecDescriptor* d = avrt::avcodec_descriptor_get_by_name(name.c_str());
  return d ? avrt::avcodec_find_decoder(AVGET(d, id)) : nullptr;
}

// A codec type that matches none of the five, such as FFmpeg's own unknown type, becomes Unknown,
// so its packets are still delivered.
MediaType mediaTypeOf(int codecType) {
  namespace ev = abi::ev;
  if (codecType == ev::AVMEDIA_TYPE_VIDEO.value()) return MediaType::Video;
  if (codecType == ev::AVMEDIA_TYPE_AUDIO.value()) return MediaType::Audio;
  if (codecType == ev::AVMEDIA_TYPE_DATA.value()) return MediaType::Data;
  if (codecType == ev::AVMEDIA_TYPE_SUBTITLE.value()) return MediaType::Subtitle;
  if (codecType == ev::AVMEDIA_TYPE_ATTACHMENT.value()) return MediaType::Attachment;
  return MediaType::Unknown;
}

std::string errorText(int code) {
  char text[128] = {};
  avrt::av_strerror(code, text, sizeof(text));
  return text;
}

// A scratch property map: parse's splitting rules without side effects on the packet IO.
class OptionText final : public zel::abi::Property {};

}  // namespace

// avio_ starts as a null handle with a deleter that does nothing, so it can be reset before any
// open. The 10 second limit holds until setTimeout() replaces it together with this logging
// callback.
FFmpegPacketIO::FFmpegPacketIO() : avio_(nullptr, [](avrt::AVIOContext*) {}) {
  interrupt_.setTimeout(10000, [](int64_t elapsed) {
    std::clog << LogLevel::Warning
              << formatString("demuxer io timeout detected: %lldms elapsed", static_cast<long long>(elapsed))
              << std::endl;
    return false;
  });
}

FFmpegPacketIO::~FFmpegPacketIO() {
  // The wrapper closes before it destroys; this only matters for a packet IO used on its own.
  close();
  // Properties may be set from other threads, so dict_ is touched under the lock here too. open()
  // gives FFmpeg a copy, which is why the original is still ours to free.
  std::lock_guard lock(optionsMutex_);
  if (dict_) avrt::av_dict_free(&dict_);
}

void FFmpegPacketIO::onPropertyChanged(const std::string& key, const std::string& value) {
  PacketIO::onPropertyChanged(key, value);
  collectOption(key, value);
}

void FFmpegPacketIO::collectOption(const std::string& rawKey, const std::string& value) {
  std::string key = rawKey;
  // At most one prefix is dropped: "avformat.probesize" and "avio.probesize" both end up as
  // "probesize".
  if (zel::startsWith(key, "avformat.")) key = key.substr(9);
  else if (zel::startsWith(key, "avio.")) key = key.substr(5);
  static constexpr const char kCodecSuffix[] = "_codec_id";
  // The suffix is 9 characters long. A key that ends in it never reaches the dictionary, not even
  // when its stem is none of the four known ones.
  if (key.size() >= 9 && key.compare(key.size() - 9, 9, kCodecSuffix) == 0) {
    const avrt::AVCodec* decoder = decoderNamed(value);
    // An unknown decoder name leaves the id forced earlier in place.
    if (!decoder) return;
    const int id = AVGET(decoder, id);
    std::lock_guard lock(optionsMutex_);
    if (key == "video_codec_id") forcedCodecIds_[kVideo] = id;
    else if (key == "audio_codec_id") forcedCodecIds_[kAudio] = id;
    else if (key == "subtitle_codec_id") forcedCodecIds_[kSubtitle] = id;
    else if (key == "data_codec_id") forcedCodecIds_[kData] = id;
    return;
  }
  // "avformat.input" arrives here as "input". It names the demuxer, which openInput() reads from
  // the property itself, so it must not go to FFmpeg as an option.
  if (key == "input" || key.empty()) return;
  std::lock_guard lock(optionsMutex_);
  // With flags 0 a later value replaces the earlier one, and FFmpeg copies both strings, so the
  // temporaries may go away.
  AV_CHECK(avrt::av_dict_set(&dict_, key.c_str(), value.c_str(), 0));
}

void FFmpegPacketIO::applyOptions(const std::string& text, char separator) {
  OptionText pairs;
  pairs.parse(text.c_str(), separator);
  // The pairs are copied out first, so that set() and collectOption() run after the walk over the
  // scratch map has ended.
  std::vector<std::pair<std::string, std::string>> list;
  pairs.forEach([&list](const std::string& k, const std::string& v) {
    list.emplace_back(k, v);
    return true;
  });
  for (const auto& [k, v] : list) {
    set(k, v);
    // Collecting a pair a second time is harmless: it writes the same value over itself.
    collectOption(k, v);
  }
}

bool FFmpegPacketIO::open() {
  // Applied again on each open. get_if gives null when the option holds something other than a
  // string, and the step is then skipped.
  if (const auto* global = std::get_if<std::string>(&zel::abi::GetGlobalOption("avformat")))
    applyOptions(*global, ':');
  // One packet is allocated and reused by every read() until close() frees it.
  if (!avpkt_) avpkt_ = avrt::av_packet_alloc();
  if (!avpkt_) {
    std::clog << LogLevel::Warning << "FFmpeg demuxer: no packet (FFmpeg is not available)" << std::endl;
    return false;
  }
  std::string url = PacketIO::url();
  // Example: in "a.ts?zelopt=avformat&probesize=5000" p and q are both 5. The text from 5 + 15 on,
  // "&probesize=5000", goes to applyOptions(), and the URL is cut to p - 1 = 4 characters, "a.ts",
  // which also drops the '?'.
  const auto p = url.find("zelopt=");
  if (url.size() >= 7 && p != std::string::npos) {
    // Options meant for something other than avformat are not applied, but they are still cut off
    // the URL below.
    const auto q = url.find("zelopt=avformat");
    if (q != std::string::npos) applyOptions(url.substr(q + 15), '&');
    if (p > 0) url.resize(p - 1);
  }
  avrt::AVDictionary* dict = nullptr;
  {
    std::lock_guard lock(optionsMutex_);
    // FFmpeg removes the entries it uses from the dictionary it is given. Working on a copy keeps
    // the collected options for the next open, and the lock is held for the copy alone, not for
    // the slow open.
    AV_CHECK(avrt::av_dict_copy(&dict, dict_, 0));
  }
  const bool ok = accessMode() == AccessMode::Write ? openOutput(url, &dict) : openInput(url, &dict);
  // Defaults we add ourselves are no news when a demuxer ignores them.
  for (const char* quiet : {"scan_all_pmts", "safe"}) avrt::av_dict_set(&dict, quiet, nullptr, 0);
  if (avrt::av_dict_count(dict) > 0) {
    std::string line = "unused avformat options: ";
    const avrt::AVDictionaryEntry* e = nullptr;
    // An empty key with the ignore-suffix flag matches every entry, and passing the previous entry
    // back moves on to the next one.
    while ((e = avrt::av_dict_get(dict, "", e, kIgnoreSuffix)))
      line += formatString(" %s=%s", AVGET(e, key).get(), AVGET(e, value).get());
    std::clog << LogLevel::Info << line << std::endl;
  }
  // Freed before the result is tested, so a failed open releases the copy too.
  avrt::av_dict_free(&dict);
  if (!ok) return false;
  // Entry i belongs to stream i. read() relies on this order and appends entries for streams that
  // show up later.
  timeBases_.clear();
  avrt::AVStream** streams = AVGET(fmtctx_, streams);
  const unsigned count = AVGET(fmtctx_, nb_streams);
  for (unsigned i = 0; streams && i < count; ++i) timeBases_.push_back(AVGET(streams[i], time_base));
  return true;
}

bool FFmpegPacketIO::openInput(const std::string& openUrl, avrt::AVDictionary** dict) {
  std::string url = openUrl;
  // A context left by an open that stopped before avformat_open_input is used again. A new one is
  // marked as not opened, so that releaseContext() frees it instead of closing it.
  if (!fmtctx_) {
    fmtctx_ = avrt::avformat_alloc_context();
    inputOpened_ = false;
  }
  if (!fmtctx_) return false;
  // Only the keys still absent get these; FFmpeg's safety defaults ("safe") are left alone.
  for (const auto& [key, value] : {std::pair{"scan_all_pmts", "1"}, {"strict", "experimental"}, {"http_multiple", "1"}})
    if (!avrt::av_dict_get(*dict, key, nullptr, kMatchCase)) avrt::av_dict_set(dict, key, value, kDontOverwrite);
  // An abort() that came before the open ends it here, before the source is touched.
  if (interrupt_.consumeAbort()) {
    std::clog << LogLevel::Info << "open cancelled by an earlier abort" << std::endl;
    return false;
  }
  zel::abi::MediaIO* io = PacketIO::io();
  avio_ = createAVIO(io);
  // A null pb tells FFmpeg to open the URL itself.
  AVGET(fmtctx_, pb) = avio_.get();
  // FFmpeg must never close or free a context it did not open, also when the open fails before it starts.
  if (avio_) AVGET(fmtctx_, flags) = AVGET(fmtctx_, flags) | kCustomIo;
  // Must be set before avformat_open_input, since FFmpeg polls this callback while it blocks on
  // input.
  AVGET(fmtctx_, interrupt_callback) = interrupt_.callback();
  interrupt_.begin();

  const avrt::AVInputFormat* format = nullptr;
  const std::string requested = get("avformat.input");
  if (!requested.empty()) {
    format = avrt::av_find_input_format(requested.c_str());
    // A format that was asked for by name but does not exist fails the open; there is no fallback
    // to probing.
    if (!format) {
      std::clog << LogLevel::Warning << "Unknown requested input format: " << requested << std::endl;
      return false;
    }
    std::clog << LogLevel::Info << "Use requested input format: " << requested << std::endl;
  } else if (zel::startsWith(url, "avdevice://")) {
    // Device demuxers can be found by name only after this registration.
    avrt::avdevice_register_all();
    url = url.substr(11);
    const auto colon = url.find(':');
    const std::string name = url.substr(0, colon);
    if (colon != std::string::npos) url = url.substr(colon + 1);
    format = avrt::av_find_input_format(name.c_str());
    if (!format) {
      std::clog << LogLevel::Warning << "Unknown input format: " << name << std::endl;
      for (const avrt::AVInputFormat* d = avrt::av_input_video_device_next(nullptr); d;
           d = avrt::av_input_video_device_next(d))
        std::clog << LogLevel::Info << formatString("in format: %s", AVGET(d, name).get()) << std::endl;
      return false;
    }
  }
  {
    // An id of 0 is AV_CODEC_ID_NONE and forces nothing. The ids are copied at open, so a later
    // change waits for the next open.
    std::lock_guard lock(optionsMutex_);
    AVGET(fmtctx_, video_codec_id) = forcedCodecIds_[kVideo];
    AVGET(fmtctx_, audio_codec_id) = forcedCodecIds_[kAudio];
    AVGET(fmtctx_, subtitle_codec_id) = forcedCodecIds_[kSubtitle];
    AVGET(fmtctx_, data_codec_id) = forcedCodecIds_[kData];
  }
  std::clog << LogLevel::Debug
            << formatString("before avformat_open_input. io: %p(%s)/pb: %p, url: %s", static_cast<void*>(io),
                            io ? io->name() : "", static_cast<void*>(avio_.get()), zel::urlForLog(url).c_str())
            << std::endl;
  const int64_t t0 = zel::nowNs();
  // On failure FFmpeg frees the context and nulls the pointer. Without a byte IO of ours FFmpeg opens
  // the URL itself.
  const std::string target = avio_ ? from_file_uri(url) : fdUrlForThisFFmpeg(from_file_uri(url), dict);
  // A refusal here comes before FFmpeg has seen the context, so it stays allocated and unopened,
  // and close() frees it.
  if (!interrupt_.beginOpen(avio_ ? std::string() : target)) return false;
  const int opened = AV_CHECK(avrt::avformat_open_input(&fmtctx_, target.c_str(), format, dict));
  interrupt_.endOpen();
  if (opened < 0) {
    fmtctx_ = nullptr;
    // FFmpeg leaves a custom IO context alone when the open fails, so ours is released here.
    avio_.reset();
    return false;
  }
  // From here on the context has to end through avformat_close_input, also when the probing below
  // fails.
  inputOpened_ = true;
  const avrt::AVInputFormat* in = AVGET(fmtctx_, iformat);
  std::clog << LogLevel::Debug
            << formatString("%lldms elapsed. after avformat_open_input. pb: %p, iformat: %p, context flags: %d, "
                            "input format flags: %d",
                            static_cast<long long>(elapsedMs(t0)), static_cast<void*>(AVGET(fmtctx_, pb).get()),
                            static_cast<const void*>(in), AVGET(fmtctx_, flags).get(), in ? AVGET(in, flags).get() : 0)
            << std::endl;
  interrupt_.begin();
  const int64_t t1 = zel::nowNs();
  // Probing reads packets ahead. FFmpeg keeps them and returns them from av_read_frame later, so
  // none are lost.
  if (AV_CHECK(avrt::avformat_find_stream_info(fmtctx_, nullptr)) < 0) return false;
  std::clog << LogLevel::Debug
            << formatString("%lldms elapsed. after avformat_find_stream_info", static_cast<long long>(elapsedMs(t1)))
            << std::endl;
  return true;
}

void FFmpegPacketIO::releaseContext() {
  if (!fmtctx_) return;
  if (inputOpened_) avrt::avformat_close_input(&fmtctx_);
  else avrt::avformat_free_context(fmtctx_);
  fmtctx_ = nullptr;
  inputOpened_ = false;
}

// For an input, a second call, such as the one from the destructor, finds nothing left to release
// and returns true.
bool FFmpegPacketIO::close() {
  if (avpkt_) avrt::av_packet_free(&avpkt_);
  avpkt_ = nullptr;
  interrupt_.begin();
  // A muxer has to finish its file while the context and the byte IO still exist, so this runs
  // before both are released.
  const bool written = !output_ || closeOutput();
  // The context goes before avio_, because it holds the raw pointer as pb and may use it while
  // closing.
  releaseContext();
  avio_.reset();
  timeBases_.clear();
  // A negative value means that no packet with a time has been read yet; updateMediaInfo() tests
  // for this.
  lastPts_ = -1.0;
  return written;  // false when a muxer's trailer or last bytes were lost
}

bool FFmpegPacketIO::isSeekable() const {
  const zel::abi::MediaIO* io = PacketIO::io();
  bool seekable = io && io->isSeekable();
  if (!fmtctx_) return seekable;
  // The demuxer's refusal wins even over a seekable byte source.
  if (AVGET(fmtctx_, ctx_flags) & kUnseekable) return false;
  const avrt::AVIOContext* pb = AVGET(fmtctx_, pb);
  return seekable || (pb && AVGET(pb, seekable) != 0);
}

// True means "call again", not "a packet was delivered": a pause, a source with no data yet, an
// invalid stream index and a packet skipped during a seek all return true. False means the end of
// the input or an error.
bool FFmpegPacketIO::read() {
  if (!fmtctx_ || !avpkt_ || !inputOpened_) return false;
  interrupt_.begin();
  if (paused_) {
    // The short sleep keeps a caller that loops on read() from spinning during a pause.
    zel::sleepForMs(30);
    return true;
  }
  const int ret = avrt::av_read_frame(fmtctx_, avpkt_);
  if (ret < 0) {
    avrt::AVIOContext* pb = AVGET(fmtctx_, pb);
    // Any error once the byte IO has reached its end counts as a normal end, without a warning.
    if (ret == avrt::AVERROR_EOF || (pb && avrt::avio_feof(pb))) return false;
    if (ret == avrt::AVERROR_EAGAIN) {
      zel::sleepForMs(10);
      return true;
    }
    std::clog << LogLevel::Warning
              << formatString("av_read_frame error: (%#X) %s", static_cast<unsigned>(ret), errorText(ret).c_str())
              << std::endl;
    return false;
  }
  const int index = AVGET(avpkt_, stream_index);
  avrt::AVStream** streams = AVGET(fmtctx_, streams);
  const unsigned count = AVGET(fmtctx_, nb_streams);
  if (index < 0 || static_cast<unsigned>(index) >= count || !streams) {
    avrt::av_packet_unref(avpkt_);
    return true;
  }
  avrt::AVStream* st = streams[index];
  const int disposition = AVGET(st, disposition);
  // Timed thumbnails carry both flags but form a real sequence: 0x400 alone is a cover picture,
  // 0xC00 is not.
  const bool attachedPicture = (disposition & kAttachedPicture) && !(disposition & kTimedThumbnails);
  if (attachedPicture) {
    const int64_t start = AVGET(st, start_time);
    const int64_t pts = AVGET(avpkt_, pts);
    // AV_NOPTS_VALUE is the smallest int64, so a picture without a pts also compares below start
    // and receives the start time.
    if (start != avrt::AV_NOPTS_VALUE && pts < start) {
      std::clog << LogLevel::Debug
                << formatString("correct avpkt pts: %lld => %lld", static_cast<long long>(pts),
                                static_cast<long long>(start))
                << std::endl;
      AVGET(avpkt_, pts) = start;
    }
  }
  // Time bases grow when a demuxer adds streams while reading.
  while (timeBases_.size() < count) timeBases_.push_back(AVGET(streams[timeBases_.size()], time_base));
  const avrt::AVRational tb = timeBases_[static_cast<size_t>(index)];
  Packet packet;
  // The factor is seconds per tick: with a time base of 1/90000, a pts of 180000 becomes 2.0 s. A
  // zero denominator gives 0 instead of a division by zero.
  fromAVPacket(packet, avpkt_, tb.den != 0 ? static_cast<double>(tb.num) / tb.den : 0);
  const avrt::AVCodecParameters* par = AVGET(st, codecpar);
  packet.type = par ? mediaTypeOf(AVGET(par, codec_type)) : MediaType::Unknown;
  if (keyWait_ == KeyWait::Waiting && index == keyStream_) {
    // Packets follow in decoding order: once one decodes after the target, no key frame before it comes.
    const double t = std::isnan(packet.dts) ? packet.pts : packet.dts;
    // With a limit of 5000 ms, a key frame at 4.8 s sets Found. A packet with a dts of 5.04 s sets
    // Passed, even when it is a key frame whose pts lies after the limit.
    if (packet.hasKeyFrame && !std::isnan(packet.pts) && zel::secondsToNearestMs(packet.pts) <= keyLimitMs_)
      keyWait_ = KeyWait::Found;
    else if (!std::isnan(t) && zel::secondsToNearestMs(t) > keyLimitMs_)
      keyWait_ = KeyWait::Passed;
  }
  // While waiting, packets of the other streams are dropped as well. Passed drops its packet
  // because a seek further back follows; Found falls through, so the key frame itself is
  // delivered.
  if (keyWait_ == KeyWait::Waiting || keyWait_ == KeyWait::Passed) {
    avrt::av_packet_unref(avpkt_);
    return true;
  }
  // Dropped packets never get here, so lastPts_ keeps its value from before the seek until one is
  // delivered. A packet without a pts leaves it unchanged.
  if (!std::isnan(packet.pts)) lastPts_ = packet.pts;
  // Saved now because the next line moves the packet away, and the end marker of a cover stream
  // needs the type.
  const MediaType type = packet.type;
  packetRead(std::move(packet), false);
  if (attachedPicture) {
    // A cover stream ends after its one picture.
    Packet end = Packet::make(Packet::End);
    end.type = type;
    end.streamIndex = index;
    packetRead(std::move(end), false);
  }
  const int events = AVGET(fmtctx_, event_flags);
  if (events & kMetadataUpdated) {
    // FFmpeg sets this flag but leaves clearing it to the caller; left set, it would raise the
    // event again on each packet.
    AVGET(fmtctx_, event_flags) = events & ~kMetadataUpdated;
    dispatchEvent(zel::abi::MediaEvent{0, "metadata", ""});
  }
  // Drops the reference held by avpkt_, so that the next av_read_frame can fill it again.
  avrt::av_packet_unref(avpkt_);
  return true;
}

// Returns the time in ms of the last packet delivered, which may lie before the target, or -1 when
// the seek fails.
int64_t FFmpegPacketIO::seek(int64_t ms, SeekFlag flags) {
  if (!fmtctx_ || !inputOpened_) return -1;
  const zel::abi::MediaInfo* info = mediaInfo();
  const int64_t start = std::max<int64_t>(info->startTime, 0);
  int avFlags = 0;
  // Without Fast the seek is accurate: it has to land at or before the target, so that decoding
  // forward can reach it.
  if (!test(flags, SeekFlag::Fast) || test(flags, SeekFlag::Backward)) avFlags |= kSeekBackward;
  if (test(flags, SeekFlag::AnyFrame)) avFlags |= kSeekAny;
  if (test(flags, SeekFlag::Byte)) avFlags |= kSeekByte;
  int64_t target = ms;
  // With a container start of 1400 ms, 5000 from the start becomes 6400. FromNow counts from the
  // last delivered pts, and without either flag ms is already an absolute time.
  if (test(flags, SeekFlag::FromStart)) target = ms + start;
  else if (test(flags, SeekFlag::FromNow)) target = ms + zel::secondsToMs(lastPts_);
  // With start 1400 and duration 60000, a target of 70000 is pulled back to 61400 and sought
  // backward. A duration of 0 or less is taken as unknown and limits nothing.
  if (info->duration > 0 && target >= start + info->duration) {
    std::clog << LogLevel::Info
              << formatString("Seek position %lld is out of media time range %lld+%lld", static_cast<long long>(target),
                              static_cast<long long>(start), static_cast<long long>(info->duration))
              << std::endl;
    target = start + info->duration;
    avFlags |= kSeekBackward;
  }
  // A seek to the picture before the target (accurate, or backward) must resume at a key frame: some
  // demuxers (MPEG-TS) resume at whatever packet lies before the target.
  const bool keyBefore = (avFlags & kSeekBackward) && !(avFlags & (kSeekAny | kSeekByte));
  // Taken before the seek: the key frame found may be its first packet.
  const double before = lastPts_;
  const int ret = keyBefore ? seekToKeyBefore(target, start, avFlags) : seekFrame(target, avFlags);
  if (AV_CHECK(ret) < 0) return -1;
  std::clog << LogLevel::Debug << "Seek end" << std::endl;
  int reads = 0;
  // An unchanged lastPts_ means that no new time has been seen since the seek. These reads deliver
  // their packets as usual, so nothing is lost. A paused input changes no time and uses up its ten
  // rounds, about 300 ms.
  while (reads < kMaxReadsAfterSeek && (lastPts_ == before || (target > 0 && lastPts_ <= 0))) {
    ++reads;
    std::clog << LogLevel::Debug
              << formatString("%d packets is read after seek. read more to get target pts", reads) << std::endl;
    if (!read()) break;
  }
  std::clog << LogLevel::Debug
            << formatString("%d packets is read after seek. seek result pts: %fs, requested: %lldms", reads, lastPts_,
                            static_cast<long long>(ms))
            << std::endl;
  return zel::secondsToNearestMs(lastPts_);
}

int FFmpegPacketIO::seekFrame(int64_t ms, int avFlags) {
  // Stream -1 makes av_seek_frame expect microseconds, so 2500 ms becomes 2500000.
  const int64_t us = avrt::av_rescale(ms, 1000000, 1000);
  std::clog << LogLevel::Debug
            << formatString("Seek start. target time: %lld avseek flags: %d", static_cast<long long>(us), avFlags)
            << std::endl;
  interrupt_.begin();
  int ret = avrt::av_seek_frame(fmtctx_, -1, us, avFlags);
  // A backward seek can fail when nothing lies at or before the target. The second try may then
  // land after it.
  if (ret < 0 && (avFlags & kSeekBackward)) {
    std::clog << LogLevel::Info
              << formatString("av_seek_frame error with flag AVSEEK_FLAG_BACKWARD: %s. try to seek without the flag",
                              errorText(ret).c_str())
              << std::endl;
    interrupt_.begin();
    ret = avrt::av_seek_frame(fmtctx_, -1, us, avFlags & ~kSeekBackward);
  }
  return ret;
}

int FFmpegPacketIO::mainVideoStream() const {
  avrt::AVStream** streams = AVGET(fmtctx_, streams);
  const unsigned count = AVGET(fmtctx_, nb_streams);
  for (unsigned i = 0; streams && i < count; ++i) {
    const avrt::AVCodecParameters* par = AVGET(streams[i], codecpar);
    const int disposition = AVGET(streams[i], disposition);
    // Uses the same cover picture test as read(), since a cover's single packet could never mark a
    // position in time.
    if (par && mediaTypeOf(AVGET(par, codec_type)) == MediaType::Video &&
        !((disposition & kAttachedPicture) && !(disposition & kTimedThumbnails)))
      return static_cast<int>(i);
  }
  return -1;
}

int FFmpegPacketIO::seekToKeyBefore(int64_t targetMs, int64_t startMs, int avFlags) {
  // Packets read while looking for the key frame are dropped; far back reads a few groups of pictures.
  constexpr int kMaxReadsForKey = 5000;
  constexpr int64_t kFirstStepBackMs = 1000;
  keyStream_ = mainVideoStream();
  keyLimitMs_ = targetMs;
  int64_t at = targetMs;
  // The distance back doubles, always counted from targetMs. For a target of 10000 and a start of
  // 0 the seeks go to 10000, 9000, 8000, 6000, 2000 and -6000, and the last one ends the search
  // even without a key frame.
  for (int64_t back = kFirstStepBackMs;; back *= 2) {
    const int ret = seekFrame(at, avFlags);
    // A paused source reads nothing: it resumes where the demuxer stands.
    if (ret < 0 || keyStream_ < 0 || paused_) return ret;
    // Set only after the seek has succeeded, so that read() judges packets from the new position.
    // keyLimitMs_ stays at the real target however far back the seek goes.
    keyWait_ = KeyWait::Waiting;
    bool ended = false;
    // The read that finds the key frame also delivers it, so the caller goes on with the packet
    // after it.
    for (int reads = 0; keyWait_ == KeyWait::Waiting && reads < kMaxReadsForKey && !ended; ++reads) ended = !read();
    // The end of the input with no key frame on the way (a target in the last group of pictures) is
    // past the target too.
    const KeyWait found = ended && keyWait_ == KeyWait::Waiting ? KeyWait::Passed : keyWait_;
    // Has to be switched off before returning, or read() would go on dropping packets in normal
    // playback.
    keyWait_ = KeyWait::Off;
    // Accepts a key frame that was found, and also a search that used up its 5000 reads without a
    // verdict.
    if (found != KeyWait::Passed) return ret;
    // A seek before the start that finds no key frame before the target (the target lies before the first
    // picture): reading starts at the beginning. The demuxer resumes at or after the packet before its
    // target, so the start itself is sought from below.
    if (at < startMs) return seekFrame(at, avFlags);
    std::clog << LogLevel::Debug
              << formatString("seek to %lld resumed after the key frame before %lld: seeking %lld ms further back",
                              static_cast<long long>(at), static_cast<long long>(targetMs), static_cast<long long>(back))
              << std::endl;
    at = targetMs - back;
  }
}

void FFmpegPacketIO::pause(bool on) {
  if (!fmtctx_ || !inputOpened_) return;
  const int r = on ? avrt::av_read_pause(fmtctx_) : avrt::av_read_play(fmtctx_);
  // A source that cannot pause returns an error. paused_ then keeps its value and read() goes on
  // as before.
  if (r >= 0) paused_ = on;
}

bool FFmpegPacketIO::abort() {
  std::clog << LogLevel::Info
            << formatString("%p request avformat input interrupt", static_cast<void*>(&interrupt_)) << std::endl;
  // Only raises the request and does not wait: a blocked FFmpeg call returns once it polls the
  // callback.
  interrupt_.requestAbort();
  return true;
}

bool FFmpegPacketIO::setTimeout(int64_t ms, std::function<bool(int64_t)> callback) {
  // Replaces both the limit and the callback set in the constructor, including its warning in the
  // log.
  interrupt_.setTimeout(ms, std::move(callback));
  return true;
}

void FFmpegPacketIO::updateMediaInfo(zel::abi::MediaInfo* info) {
  if (output_ && info) {
    describeOutput(info);
    return;
  }
  if (!fmtctx_ || !info || !inputOpened_) return;
  // A refresh (the container's metadata changed) rebuilds the record; what the caller measured stays.
  zel::abi::MediaInfo fresh;
  toMediaInfo(fresh, fmtctx_);
  // The size known to the caller wins; FFmpeg's own byte IO is asked only when it is 0 or less.
  fresh.size = info->size;
  // A URL FFmpeg opened itself has no byte IO of ours to measure: its own knows the size of a file.
  if (fresh.size <= 0) {
    avrt::AVIOContext* pb = AVGET(fmtctx_, pb);
    // avio_size returns a negative error code when the size is unknown, as with many live streams,
    // so only a positive result is taken.
    const int64_t size = pb ? avrt::avio_size(pb) : -1;
    if (size > 0) fresh.size = size;
  }
  // A container that states no bit rate keeps the value already in the record.
  if (fresh.bitRate <= 0) fresh.bitRate = info->bitRate;
  if (!checkStartTime(&fresh.startTime, fresh.duration) && AVGET(fmtctx_, iformat).get()) {
    // Reads one packet to learn where the input starts. It goes to packetRead() like any other, so
    // it is not lost; while no time is known, the start time stays as it was.
    read();
    if (lastPts_ >= 0) fresh.startTime = zel::secondsToMs(lastPts_);
  }
  *info = std::move(fresh);
}

void registerFFmpegPacketIO() {
  // The factory makes a new, unopened object on each call and hands it over as a raw pointer.
  zel::abi::PacketIO::registerOnce("FFmpeg", [] { return static_cast<zel::abi::PacketIO*>(new FFmpegPacketIO); });
}

}  // namespace ffmpeg
