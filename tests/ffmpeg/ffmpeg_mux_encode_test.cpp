// The FFmpeg encoders and muxer on frames generated here: files written through the registered names, read
// back by ffprobe and by the library's own demuxer; the audio re-chunking and the video context recreation
// packet by packet; the muxer's stream mapping and its failures; and what is left without FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/format_string.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/ffmpeg_packet_io.h"
#include "support/log_capture.h"
#include "tests/support/scratch_directory.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/audio_frame.h"
#include "zel/encoder.h"
#include "zel/packet_io.h"
#include "zel/video_frame.h"

#if __has_include(<libavformat/avformat.h>)
#include "tests/ffmpeg/media_fixture.h"
#include "tests/ffmpeg/probe_json.h"
#define ZEL_HAVE_FFMPEG_HEADERS 1
#endif

namespace ffmpeg::test {
namespace {

namespace fs = std::filesystem;
using zel::abi::AudioEncoder;
using zel::abi::AudioFormat;
using zel::abi::AudioFrame;
using zel::abi::MediaInfo;
using zel::abi::MediaType;
using zel::abi::Packet;
using zel::abi::PacketIO;
using zel::abi::PixelFormat;
using zel::abi::VideoEncoder;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;
using zel::test::LogCapture;

// A yuv420p picture that changes with index, so encoders cannot skip frames as duplicates.
VideoFrame makePicture(int w, int h, int index, double seconds) {
  int strides[3] = {w, w / 2, w / 2};
  VideoFrame frame(w, h, VideoFormat(PixelFormat::yuv420p), strides);
  for (int plane = 0; plane < 3; ++plane) {
    const int ph = plane ? h / 2 : h;
    uint8_t* data = frame.buffer(plane)->data();
    const int stride = frame.bytesPerLine(plane);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < stride; ++x) data[y * stride + x] = static_cast<uint8_t>(plane ? 128 + index : x + y + 3 * index);
  }
  frame.setTimestamp(seconds);
  return frame;
}

// Interleaved s16 stereo: a sine whose phase continues from sample first.
AudioFrame makeSound(int samples, int rate, int64_t first, double seconds) {
  const AudioFormat format(AudioFormat::S16, 2, rate);
  std::vector<int16_t> pcm(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(first + i) / rate;
    const auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * std::numbers::pi * 440.0 * t)));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = static_cast<int16_t>(-v);
  }
  AudioFrame frame(format, pcm.size() * 2, reinterpret_cast<const uint8_t*>(pcm.data()));
  frame.setTimestamp(seconds);
  return frame;
}

template <typename Frame>
Frame drainFrame() {
  Frame f;
  f.setTimestamp(DBL_MAX);
  return f;
}

template <typename Encoder>
std::vector<Packet> takeAll(Encoder& e) {
  std::vector<Packet> out;
  Packet p;
  while (e.take(&p) > 0) out.push_back(p);
  return out;
}

// A directory for the files this process writes, removed at exit.
const fs::path& outputDirectory() {
  static const zel::test::ScratchDirectory dir("zel_mux_");
  return dir.path();
}

std::string tempPath(const std::string& name) { return (outputDirectory() / name).string(); }

#ifdef ZEL_HAVE_FFMPEG_HEADERS
// The captured lines, for failure messages.
std::string logText(const LogCapture& log) {
  std::string text;
  for (const auto& m : log.messages()) text += m.second + "\n";
  return text;
}

bool hasEncoder(const char* name) { return avrt::avcodec_find_encoder_by_name(name) != nullptr; }


VideoEncoder::Ptr openVideoEncoder(const std::string& codec, int w, int h, float fps,
                                   std::initializer_list<std::pair<const char*, const char*>> props = {},
                                   const char* name = "FFmpeg") {
  VideoEncoder::Ptr e = VideoEncoder::create(name);
  if (!e) return e;
  zel::abi::VideoCodecParameters p;
  p.codec = codec;
  p.format = PixelFormat::yuv420p;
  p.width = w;
  p.height = h;
  p.frameRate = fps;
  e->set(p);
  for (const auto& [k, v] : props) e->set(k, v);
  if (!e->open()) e.reset();
  return e;
}

AudioEncoder::Ptr openAudioEncoder(const std::string& codec, int rate,
                                   std::initializer_list<std::pair<const char*, const char*>> props = {}) {
  AudioEncoder::Ptr e = AudioEncoder::create("FFmpeg");
  if (!e) return e;
  zel::abi::AudioCodecParameters p;
  p.codec = codec;
  p.sampleFormat = AudioFormat::S16;
  p.channelMap = AudioFormat::Stereo;
  p.channels = 2;
  p.sampleRate = rate;
  e->set(p);
  for (const auto& [k, v] : props) e->set(k, v);
  if (!e->open()) e.reset();
  return e;
}

#endif  // ZEL_HAVE_FFMPEG_HEADERS

TEST(FFmpegEncoders, RegisteredInThePlugInOrder) {
  const std::vector<std::string> video = {"AVCodec", "FFmpeg", "vulkan", "qsv",  "nvenc",
                                          "amf",     "mf",     "d3d12va", "vaapi"};
  const auto& registered = VideoEncoder::registered();
  auto first = std::find(registered.begin(), registered.end(), "AVCodec");
  ASSERT_NE(first, registered.end());
  EXPECT_EQ(std::vector<std::string>(first, first + std::min<ptrdiff_t>(9, registered.end() - first)), video);
  const auto& audio = AudioEncoder::registered();
  EXPECT_NE(std::find(audio.begin(), audio.end(), "FFmpeg"), audio.end());
  for (const char* name : {"AVCodec", "nvenc"}) {
    VideoEncoder::Ptr e = VideoEncoder::create(name);
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(std::string(e->name()), std::string("AVCodec.") + name);
  }
  EXPECT_EQ(VideoEncoder::create("nvenc")->get("hwaccel"), "nvenc");
  EXPECT_EQ(VideoEncoder::create("FFmpeg")->get("hwaccel"), "");
}

// Without FFmpeg (the Windows build here) every entry fails with a log line and nothing crashes.
TEST(FFmpegEncoders, WithoutFFmpegEveryEntryFailsCleanly) {
  if (ffmpegInstalled()) GTEST_SKIP() << "FFmpeg is present in this build's test environment";
  LogCapture log;
  VideoEncoder::Ptr v = VideoEncoder::create("FFmpeg");
  ASSERT_TRUE(v);
  zel::abi::VideoCodecParameters vp;
  vp.codec = "h264";
  vp.width = 64;
  vp.height = 64;
  v->set(vp);
  EXPECT_FALSE(v->open());
  EXPECT_FALSE(v->encode(makePicture(64, 64, 0, 0)));
  AudioEncoder::Ptr a = AudioEncoder::create("FFmpeg");
  ASSERT_TRUE(a);
  zel::abi::AudioCodecParameters ap;
  ap.codec = "aac";
  ap.sampleRate = 48000;
  a->set(ap);
  EXPECT_FALSE(a->open());
  EXPECT_FALSE(a->encode(makeSound(1024, 48000, 0, 0)));
  std::set<std::string> codecs;
  v->codecs(codecs);
  EXPECT_TRUE(codecs.empty());

  FFmpegPacketIO muxer;
  EXPECT_TRUE(muxer.outputFormats().empty());
  MediaInfo info;
  info.video.emplace_back();
  info.video.back().index = 0;
  info.video.back().codec = vp;
  muxer.setAccessMode(PacketIO::AccessMode::Write);
  muxer.setMediaInfo(&info);
  muxer.setMedia(tempPath("none.mkv"));
  EXPECT_FALSE(muxer.open());
  Packet p;
  p.type = MediaType::Video;
  p.streamIndex = 0;
  EXPECT_FALSE(muxer.write(p));
  EXPECT_TRUE(muxer.close());
  EXPECT_FALSE(fs::exists(tempPath("none.mkv")));
  EXPECT_FALSE(log.messages().empty());
}

#ifdef ZEL_HAVE_FFMPEG_HEADERS

#define ZEL_REQUIRE_TOOLS()                                                              \
  if (!ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment"; \
  if (!runCommand("ffprobe -version")) GTEST_SKIP() << "no ffprobe tool"

Json probe(const std::string& path, const std::string& args) {
  std::string out;
  runCommand("ffprobe -v error -of json " + args + " '" + path + "'", &out);
  return Json::parse(out);
}

const zel::abi::MediaFormat* findFormat(const std::vector<zel::abi::MediaFormat>& list, const std::string& name) {
  for (const auto& f : list)
    if (f.name == name) return &f;
  return nullptr;
}

TEST(FFmpegMuxer, OutputFormatsCarryTheCorrections) {
  ZEL_REQUIRE_FFMPEG();
  FFmpegPacketIO io;
  const auto list = io.outputFormats();
  ASSERT_FALSE(list.empty());
  const auto* ts = findFormat(list, "mpegts");
  ASSERT_TRUE(ts);
  EXPECT_TRUE(ts->videoCodecs.count("hevc"));
  EXPECT_TRUE(ts->dataCodecs.count("klv"));
  EXPECT_TRUE(ts->extensions.count("ts"));
  const auto* flv = findFormat(list, "flv");
  ASSERT_TRUE(flv);
  EXPECT_FALSE(flv->videoCodecs.count("mpeg4"));
  EXPECT_FALSE(flv->videoCodecs.count("h263"));
  EXPECT_TRUE(flv->videoCodecs.count("h264"));
  for (const char* name : {"mp4", "mov"}) {
    const auto* f = findFormat(list, name);
    ASSERT_TRUE(f) << name;
    EXPECT_FALSE(f->audioCodecs.count("truehd")) << name;
    EXPECT_TRUE(f->audioCodecs.count("aac")) << name;
  }
  const auto* hls = findFormat(list, "hls");
  ASSERT_TRUE(hls);
  EXPECT_TRUE(hls->extensions.count("m3u"));
  EXPECT_TRUE(hls->extensions.count("m3u8"));
  const auto* mkv = findFormat(list, "matroska");
  ASSERT_TRUE(mkv);
  EXPECT_TRUE(mkv->mimeTypes.count("video/x-matroska"));
  // Muxers that write through a file come before those that open their own output ("image2" writes files
  // itself, "null" writes nothing).
  const auto pos = [&](const char* n) { return std::find_if(list.begin(), list.end(), [&](auto& f) { return f.name == n; }); };
  EXPECT_LT(pos("matroska"), pos("image2"));
  EXPECT_LT(pos("mp4"), pos("image2"));
  EXPECT_EQ(io.outputFormats().size(), list.size());
}

struct Container {
  const char* file;
  const char* format;  // empty: from the extension
  const char* video;   // codec; null: no video
  const char* videoEncoder;
  const char* audio;
  const char* audioEncoder;
  const char* ffprobeVideo;
  const char* ffprobeAudio;
};

const Container kContainers[] = {
    {"a.mp4", "mp4", "h264", "libx264", "aac", "aac", "h264", "aac"},
    {"b.mkv", "", "hevc", "libx265", "opus", "libopus", "hevc", "opus"},
    {"c.webm", "webm", "vp9", "libvpx-vp9", "opus", "libopus", "vp9", "opus"},
    {"d.mov", "mov", "mjpeg", "mjpeg", "pcm_s16le", "pcm_s16le", "mjpeg", "pcm_s16le"},
    {"e.ts", "mpegts", "h264", "libx264", "mp2", "mp2", "h264", "mp2"},
    {"f.flac", "flac", nullptr, nullptr, "flac", "flac", nullptr, "flac"},
};

struct Written {
  int videoFrames = 0;
  int64_t audioSamples = 0;
  int audioFrameSize = 0;
  std::vector<Packet> written;
};

// Encodes one second (30 frames at 320x240, 48000 Hz stereo in 1000-sample frames) into path.
bool writeClip(const Container& c, const std::string& path, Written& out) {
  constexpr int kFrames = 30, kRate = 48000, kChunk = 1000;
  VideoEncoder::Ptr venc;
  if (c.video) {
    venc = std::string(c.videoEncoder) == "libx265"
               ? openVideoEncoder(c.video, 320, 240, 30.0f, {{"preset", "ultrafast"}, {"x265-params", "log-level=error"}})
               : openVideoEncoder(c.video, 320, 240, 30.0f, {{"preset", "ultrafast"}});
    if (!venc) return false;
  }
  AudioEncoder::Ptr aenc = openAudioEncoder(c.audio, kRate);
  if (!aenc) return false;
  out.audioFrameSize = aenc->parameters().frameSize;
  MediaInfo info;
  info.format = c.format;
  int index = 0;
  if (venc) {
    info.video.emplace_back();
    info.video.back().index = index++;
    info.video.back().codec = venc->parameters();
  }
  info.audio.emplace_back();
  info.audio.back().index = index++;
  info.audio.back().codec = aenc->parameters();
  info.streams = index;
  PacketIO::Ptr mux = PacketIO::create("FFmpeg");
  if (!mux) return false;
  mux->setAccessMode(PacketIO::AccessMode::Write);
  mux->setMediaInfo(&info);
  mux->setMedia(path);
  if (!mux->open()) return false;
  const auto send = [&](auto& encoder, int streamIndex) {
    for (Packet& p : takeAll(encoder)) {
      p.streamIndex = streamIndex;
      out.written.push_back(p);
      if (!mux->write(p)) return false;
    }
    return true;
  };
  int64_t sample = 0;
  for (int i = 0; i < kFrames; ++i) {
    const double t = i / 30.0;
    if (venc) {
      if (!venc->encode(makePicture(320, 240, i, t)) || !send(*venc, 0)) return false;
      ++out.videoFrames;
    }
    while (sample < (i + 1) * kRate / 30) {
      if (!aenc->encode(makeSound(kChunk, kRate, sample, static_cast<double>(sample) / kRate))) return false;
      sample += kChunk;
      if (!send(*aenc, venc ? 1 : 0)) return false;
    }
  }
  out.audioSamples = sample;
  if (venc) {
    venc->encode(drainFrame<VideoFrame>());
    if (!send(*venc, 0)) return false;
  }
  aenc->encode(drainFrame<AudioFrame>());
  if (!send(*aenc, venc ? 1 : 0)) return false;
  return mux->close();
}

PacketIO::Ptr openForReading(const std::string& path) {
  PacketIO::Ptr io = PacketIO::create("FFmpeg");
  if (!io) return io;
  io->setMedia(path);
  if (!io->open()) io.reset();
  return io;
}

TEST(FFmpegMuxer, ContainersWrittenFromGeneratedFramesReadBack) {
  ZEL_REQUIRE_TOOLS();
  for (const Container& c : kContainers) {
    SCOPED_TRACE(c.file);
    if ((c.videoEncoder && !hasEncoder(c.videoEncoder)) || !hasEncoder(c.audioEncoder)) {
      std::cout << "skipping " << c.file << ": its encoders are not in this FFmpeg" << std::endl;
      continue;
    }
    const std::string path = tempPath(c.file);
    Written w;
    LogCapture log;
    ASSERT_TRUE(writeClip(c, path, w)) << logText(log);
    ASSERT_TRUE(log.containing("Error").empty()) << logText(log);

    const Json info = probe(path, "-count_frames -show_streams -show_format");
    const auto& streams = info["streams"].items;
    ASSERT_EQ(streams.size(), c.video ? 2u : 1u) << logText(log);
    double audioDuration = 0;
    for (const Json& st : streams) {
      if (st["codec_type"].text == "video") {
        EXPECT_EQ(st["codec_name"].text, c.ffprobeVideo);
        EXPECT_EQ(st["nb_read_frames"].asNumber(), w.videoFrames);
        EXPECT_EQ(st["width"].asNumber(), 320);
        if (st.has("duration")) {
          EXPECT_NEAR(st["duration"].asNumber(), 1.0, 1.0 / 30 + 1e-6);
        }
      } else {
        EXPECT_EQ(st["codec_name"].text, c.ffprobeAudio);
        EXPECT_EQ(st["sample_rate"].asNumber(), 48000);
        EXPECT_EQ(st["channels"].asNumber(), 2);
        audioDuration = st.has("duration") ? st["duration"].asNumber() : 0;
      }
    }
    EXPECT_NEAR(info["format"]["duration"].asNumber(), 1.0, 1.0 / 30 + 0.03);

    // Decoded sample total: the input, plus at most the silence that completes the last codec frame.
    std::string counts;
    ASSERT_TRUE(runCommand("ffprobe -v error -select_streams a -show_entries frame=nb_samples -of csv=p=0 '" + path + "'",
                           &counts));
    int64_t decoded = 0;
    for (const std::string& line : lines(counts)) decoded += std::atoll(line.c_str());
    EXPECT_GE(decoded, w.audioSamples);
    EXPECT_LE(decoded, w.audioSamples + std::max(w.audioFrameSize, 1)) << "duration " << audioDuration;

    PacketIO::Ptr reader = openForReading(path);
    ASSERT_TRUE(reader);
    const MediaInfo* mi = reader->mediaInfo();
    ASSERT_EQ(mi->audio.size(), 1u);
    EXPECT_EQ(mi->audio[0].codec.codec, c.ffprobeAudio);
    EXPECT_EQ(mi->video.size(), c.video ? 1u : 0u);
    if (c.video) {
      EXPECT_EQ(mi->video[0].codec.codec, c.ffprobeVideo);
    }
    std::map<int, std::vector<Packet>> byStream;
    while (reader->read()) {
      Packet p;
      while (reader->take(&p) > 0)
        if (p.isValid()) byStream[p.streamIndex].push_back(p);
    }
    // Presentation times: one per packet, no two alike, and the pictures spread over 29 frame periods.
    for (const auto& [index, packets] : byStream) {
      SCOPED_TRACE(zel::formatString("stream %d", index));
      std::vector<double> pts;
      for (const Packet& p : packets) pts.push_back(p.pts);
      std::sort(pts.begin(), pts.end());
      EXPECT_EQ(std::adjacent_find(pts.begin(), pts.end()), pts.end()) << "a repeated time";
      if (c.video && packets.front().type == MediaType::Video) {
        EXPECT_EQ(packets.size(), static_cast<size_t>(w.videoFrames));
        EXPECT_NEAR(pts.back() - pts.front(), 29.0 / 30.0, 1.0 / 30 / 2);
      }
    }
    // Decode times in the file, in each stream's own time base, where the container stores them.
    std::string table;
    ASSERT_TRUE(runCommand("ffprobe -v error -show_entries packet=stream_index,dts -of csv=p=0 '" + path + "'", &table));
    std::map<int, int64_t> lastDts;
    for (const std::string& line : lines(table)) {
      const auto comma = line.find(',');
      if (comma == std::string::npos || line.compare(comma + 1, 3, "N/A") == 0) continue;
      const int stream = std::atoi(line.c_str());
      const int64_t dts = std::atoll(line.c_str() + comma + 1);
      if (lastDts.count(stream)) {
        EXPECT_LT(lastDts[stream], dts) << "stream " << stream;
      }
      lastDts[stream] = dts;
    }
    EXPECT_EQ(lastDts.size(), streams.size());
  }
}

// Encoders with a fixed frame size (AAC 1024, MP2 1152) fed frames of other sizes: every packet is one codec
// frame, the times follow one another from the first input's time (less the encoder's delay), so the first
// time stays that of the first input; the drain sends the rest (AAC takes a short last frame, MP2's is
// padded with silence).
TEST(FFmpegAudioEncoder, RechunksToTheCodecFrameSize) {
  ZEL_REQUIRE_FFMPEG();
  struct Codec {
    const char* name;
    int frameSize;
    int primingPackets;  // extra packets the encoder's delay adds at the drain
    int delay;           // samples the encoder moves its packets' times back by
  };
  const Codec codecs[] = {{"aac", 1024, 1, 1024}, {"mp2", 1152, 0, 481}};
  struct Case {
    int chunk;
    int chunks;
    double start;  // seconds; 0: times from the running counter
  };
  const Case cases[] = {{1000, 10, 0}, {1024, 4, 0}, {3000, 3, 1.0}, {441, 20, 2.5}, {1000, 1, 0}, {1152, 3, 0.5}};
  for (const Codec& codec : codecs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(zel::formatString("%s: %d x %d from %g", codec.name, c.chunks, c.chunk, c.start));
      AudioEncoder::Ptr e = openAudioEncoder(codec.name, 44100);
      ASSERT_TRUE(e);
      ASSERT_EQ(e->parameters().frameSize, codec.frameSize);
      std::vector<Packet> packets;
      for (int i = 0; i < c.chunks; ++i) {
        const int64_t first = static_cast<int64_t>(i) * c.chunk;
        const double t = c.start > 0 ? c.start + static_cast<double>(first) / 44100 : 0;
        ASSERT_TRUE(e->encode(makeSound(c.chunk, 44100, first, t)));
        if (i == 0 && c.chunk < codec.frameSize) {
          EXPECT_EQ(e->take(nullptr), 0) << "a partial frame is kept";
        }
        for (Packet& p : takeAll(*e)) packets.push_back(p);
      }
      EXPECT_FALSE(e->encode(drainFrame<AudioFrame>()));
      for (Packet& p : takeAll(*e)) packets.push_back(p);
      const int64_t total = static_cast<int64_t>(c.chunks) * c.chunk;
      const size_t frames = static_cast<size_t>((total + codec.frameSize - 1) / codec.frameSize);
      ASSERT_EQ(packets.size(), frames + codec.primingPackets) << "one packet per codec frame";
      const double step = static_cast<double>(codec.frameSize) / 44100;
      const double first = c.start - codec.delay / 44100.0;
      for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_NEAR(packets[i].pts, first + static_cast<double>(i) * step, 1.5 / 44100) << "packet " << i;
        EXPECT_EQ(packets[i].type, MediaType::Audio);
      }
      e->close();
    }
  }
}

// FLAC is lossless with a fixed 4608-sample frame at 44100 Hz: the decoded file must hold exactly the input,
// which goes wrong when a chunk boundary copies the wrong samples or a reused frame is overwritten.
TEST(FFmpegAudioEncoder, LosslessRoundTripThroughFixedFrames) {
  ZEL_REQUIRE_TOOLS();
  AudioEncoder::Ptr e = openAudioEncoder("flac", 44100);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->parameters().frameSize, 4608);
  MediaInfo info;
  info.format = "flac";
  info.streams = 1;
  info.audio.emplace_back();
  info.audio.back().index = 0;
  info.audio.back().codec = e->parameters();
  const std::string path = tempPath("roundtrip.flac");
  FFmpegPacketIO mux;
  mux.setAccessMode(PacketIO::AccessMode::Write);
  mux.setMediaInfo(&info);
  mux.setMedia(path);
  ASSERT_TRUE(mux.open());
  std::vector<int16_t> input;
  std::vector<Packet> packets;
  const int sizes[] = {1000, 4608, 5000, 17, 9000, 4000};
  int64_t sample = 0;
  for (int size : sizes) {
    AudioFrame f = makeSound(size, 44100, sample, 0);
    const auto* pcm = reinterpret_cast<const int16_t*>(f.buffer(0)->constData());
    input.insert(input.end(), pcm, pcm + 2 * size);
    sample += size;
    ASSERT_TRUE(e->encode(f));
    for (Packet& p : takeAll(*e)) packets.push_back(p);
  }
  e->encode(drainFrame<AudioFrame>());
  for (Packet& p : takeAll(*e)) packets.push_back(p);
  for (const Packet& p : packets) ASSERT_TRUE(mux.write(p));
  ASSERT_TRUE(mux.close());
  // The encoder's last packet carries only the final stream header, as side data.
  std::erase_if(packets, [](const Packet& p) { return !p.isValid(); });
  ASSERT_EQ(packets.size(), static_cast<size_t>((sample + 4607) / 4608));
  // Each full frame moves the time on by 104489 microseconds (4608 samples, truncated).
  for (size_t i = 1; i < packets.size(); ++i)
    EXPECT_NEAR(packets[i].pts - packets[i - 1].pts, 0.104489, 1.0 / 44100) << "packet " << i;

  std::string raw;
  ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -", &raw));
  // FLAC takes a short last frame, so the stream ends with the input's last sample.
  ASSERT_EQ(raw.size(), input.size() * 2);
  EXPECT_EQ(std::memcmp(raw.data(), input.data(), input.size() * 2), 0);
}

TEST(FFmpegAudioEncoder, FitsTheRequestAndRefusesBadInput) {
  ZEL_REQUIRE_FFMPEG();
  LogCapture log;
  AudioEncoder::Ptr none = openAudioEncoder("no_such_codec", 48000);
  EXPECT_FALSE(none);
  EXPECT_FALSE(log.containing("audio encoder not found for codec: no_such_codec").empty());
  // libopus lists 48000, 24000, 16000, 12000 and 8000: no multiple of 44100, so the largest.
  AudioEncoder::Ptr opus = openAudioEncoder("opus", 44100);
  ASSERT_TRUE(opus) << "libopus opens for the name opus";
  EXPECT_EQ(opus->parameters().sampleRate, 48000);
  EXPECT_FALSE(log.containing("requested sample rate '44100' is not supported by codec 'opus', select '48000'").empty());
  AudioFrame invalid;
  EXPECT_FALSE(opus->encode(invalid));
  EXPECT_FALSE(log.containing("AVCodecAudioEncoder: invalid input frame").empty());
  // A variable frame size (pcm) passes frames through as they come.
  AudioEncoder::Ptr pcm = openAudioEncoder("pcm_s16le", 48000);
  ASSERT_TRUE(pcm);
  EXPECT_FALSE(log.containing("frame_size: 0(1)").empty());
  for (int n : {100, 2000, 7}) ASSERT_TRUE(pcm->encode(makeSound(n, 48000, 0, 0)));
  const auto packets = takeAll(*pcm);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].buffer->size(), 400u);
  EXPECT_NEAR(packets[1].pts, 100.0 / 48000, 1e-6) << "untimed frames follow the running counter";
  EXPECT_NEAR(packets[2].pts, 2100.0 / 48000, 1e-6);
}

TEST(FFmpegVideoEncoder, TimeBaseAndStamping) {
  ZEL_REQUIRE_FFMPEG();
  // mjpeg lists no frame rates: 30 fps gives 1/30 and frames are stamped by their index whatever their times.
  VideoEncoder::Ptr e = openVideoEncoder("mjpeg", 64, 48, 30.0f);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->parameters().colorSpace.range, zel::abi::ColorSpace::Range::Full);
  const double times[] = {5.0, 0.0, 7.25, 7.26};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(e->encode(makePicture(64, 48, i, times[i])));
  auto packets = takeAll(*e);
  ASSERT_EQ(packets.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(packets[i].pts, i / 30.0, 1e-9) << i;
  // Without a frame rate the time base is 1/1000 and the frame times are kept.
  VideoEncoder::Ptr ms = openVideoEncoder("mjpeg", 64, 48, 0.0f);
  ASSERT_TRUE(ms);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ms->encode(makePicture(64, 48, i, 1.0 + i * 0.04)));
  packets = takeAll(*ms);
  ASSERT_EQ(packets.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(packets[i].pts, 1.0 + i * 0.04, 1e-9) << i;
  // "in_pts" stamps by index even when the time base could hold the times.
  VideoEncoder::Ptr idx = openVideoEncoder("mjpeg", 64, 48, 25.0f, {{"in_pts", "1"}});
  ASSERT_TRUE(idx);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(idx->encode(makePicture(64, 48, i, 100.0 + i)));
  packets = takeAll(*idx);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_NEAR(packets[2].pts, 2 / 25.0, 1e-9);
}

TEST(FFmpegVideoEncoder, ScalesOrRecreatesOnASizeChange) {
  ZEL_REQUIRE_FFMPEG();
  if (!hasEncoder("libx264")) GTEST_SKIP() << "no libx264 encoder in this FFmpeg";
  LogCapture log;
  // With auto scaling a smaller picture is scaled to the configured size (rawvideo: the packet is the picture).
  VideoEncoder::Ptr raw = openVideoEncoder("rawvideo", 1280, 720, 30.0f);
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->encode(makePicture(640, 360, 0, 0)));
  raw->encode(drainFrame<VideoFrame>());
  auto packets = takeAll(*raw);
  ASSERT_EQ(packets.size(), 1u) << logText(log);
  EXPECT_EQ(packets[0].buffer->size(), 1280u * 720u * 3u / 2u);

  // With "auto_scale" 0 a new size drains the context, reopens it at that size and starts with a key frame.
  VideoEncoder::Ptr e = openVideoEncoder("h264", 1280, 720, 30.0f, {{"auto_scale", "0"}, {"preset", "ultrafast"}});
  ASSERT_TRUE(e);
  EXPECT_FALSE(log.containing("auto_scale=0").empty());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e->encode(makePicture(1280, 720, i, i / 30.0)));
  for (int i = 3; i < 6; ++i) ASSERT_TRUE(e->encode(makePicture(1920, 1080, i, i / 30.0)));
  EXPECT_FALSE(e->encode(drainFrame<VideoFrame>()));
  packets = takeAll(*e);
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_FALSE(log.containing("AVCodec encoder input size 1280x720 => 1920x1080, recreating context").empty());
  EXPECT_EQ(e->parameters().width, 1920);
  EXPECT_EQ(e->parameters().height, 1080);
  EXPECT_TRUE(packets[0].hasKeyFrame);
  EXPECT_TRUE(packets[3].hasKeyFrame) << "the first picture of the new context";
  // Packets of the new context decode at the new size.
  std::string out;
  const std::string path = tempPath("recreated.h264");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    for (size_t i = 3; i < packets.size(); ++i) std::fwrite(packets[i].buffer->constData(), 1, packets[i].buffer->size(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(runCommand("ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 '" +
                             path + "'",
                         &out));
  EXPECT_EQ(lines(out).front(), "1920,1080,3");

  VideoFrame invalid;
  EXPECT_FALSE(e->encode(invalid));
  EXPECT_FALSE(log.containing("AVCodecVideoEncoder: invalid input frame").empty());
  EXPECT_FALSE(openVideoEncoder("no_such_codec", 64, 64, 25.0f));
  EXPECT_FALSE(log.containing("video encoder not found for codec: no_such_codec, hwa: ").empty());
}

// Sizes libx264 refuses fail the open, and a picture of such a size fails the reopen of a context made
// for each new size; the refused contexts are freed with what the encoder made before refusing.
TEST(FFmpegVideoEncoder, SizesTheEncoderRefusesFailWithoutLeaks) {
  ZEL_REQUIRE_FFMPEG();
  if (!hasEncoder("libx264")) GTEST_SKIP() << "no libx264 encoder in this FFmpeg";
  LogCapture log;
  const int refused[][2] = {{17, 17}, {64, 33}, {20000, 64}};
  for (const auto& size : refused) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    EXPECT_FALSE(openVideoEncoder("libx264", size[0], size[1], 25.0f, {{"preset", "ultrafast"}}));
    VideoEncoder::Ptr e = openVideoEncoder("libx264", 64, 48, 25.0f, {{"auto_scale", "0"}, {"preset", "ultrafast"}});
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->encode(makePicture(64, 48, 0, 0)));
    EXPECT_FALSE(e->encode(makePicture(size[0], size[1], 1, 0.04)));
    EXPECT_FALSE(e->encode(makePicture(64, 48, 2, 0.08))) << "no context after a refused reopen";
  }
}

// A muxer with hand-made stream records: packets find their output stream by the record's index, by their
// media type when they carry none, and are refused when no stream of theirs exists.
TEST(FFmpegMuxer, MapsPacketsToTheStreamsCreated) {
  ZEL_REQUIRE_TOOLS();
  VideoEncoder::Ptr venc = openVideoEncoder("mjpeg", 64, 48, 25.0f);
  AudioEncoder::Ptr aenc = openAudioEncoder("pcm_s16le", 48000);
  ASSERT_TRUE(venc && aenc);
  MediaInfo info;  // no format name: chosen from the extension
  info.streams = 4;
  info.subtitle.emplace_back();
  info.subtitle.back().index = 0;
  info.video.emplace_back();
  info.video.back().index = 1;
  info.video.back().codec = venc->parameters();
  info.video.back().rotation = 90;
  info.audio.emplace_back();
  info.audio.back().index = 3;
  info.audio.back().codec = aenc->parameters();
  const std::string path = tempPath("mapped.mov");
  LogCapture log;
  FFmpegPacketIO mux;
  mux.setAccessMode(PacketIO::AccessMode::Write);
  mux.setMediaInfo(&info);
  mux.setMedia(path);
  ASSERT_TRUE(mux.open());
  EXPECT_FALSE(log.containing("muxer output format name: mov").empty());
  EXPECT_FALSE(log.containing("stream map: 1=>0").empty());
  EXPECT_FALSE(log.containing("stream map: 3=>1").empty());
  int videoWritten = 0, audioWritten = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(venc->encode(makePicture(64, 48, i, i / 25.0)));
    ASSERT_TRUE(aenc->encode(makeSound(1920, 48000, i * 1920, i / 25.0)));
    for (Packet& p : takeAll(*venc)) {
      p.streamIndex = i % 2 ? 1 : -1;
      EXPECT_TRUE(mux.write(p));
      ++videoWritten;
    }
    for (Packet& p : takeAll(*aenc)) {
      p.streamIndex = i % 2 ? 3 : -1;
      EXPECT_TRUE(mux.write(p));
      ++audioWritten;
      Packet wrong = p;
      wrong.streamIndex = 1;  // the video stream's index
      EXPECT_FALSE(mux.write(wrong));
      wrong.streamIndex = 2;  // no stream
      EXPECT_FALSE(mux.write(wrong));
      wrong.streamIndex = -1;
      wrong.type = MediaType::Subtitle;  // no subtitle stream is muxed
      EXPECT_FALSE(mux.write(wrong));
      wrong.type = MediaType::Data;
      EXPECT_FALSE(mux.write(wrong));
    }
  }
  EXPECT_FALSE(log.containing("FFmpeg muxer: no output stream for a packet").empty());
  ASSERT_TRUE(mux.close());
  EXPECT_TRUE(zel::abi::test(mux.mediaStatus(), zel::abi::MediaStatus::End));

  const Json probed = probe(path, "-count_frames -show_streams");
  const auto& streams = probed["streams"].items;
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["codec_type"].text, "video");
  EXPECT_EQ(streams[0]["nb_read_frames"].asNumber(), videoWritten);
  EXPECT_EQ(streams[1]["codec_type"].text, "audio");
  EXPECT_NEAR(streams[1]["duration"].asNumber(), audioWritten * 1920 / 48000.0, 1e-3);
  // The streams' own time bases: five 40 ms pictures end at 200 ms whatever the muxer's tick.
  const Json fmt = probe(path, "-show_format");
  EXPECT_NEAR(fmt["format"]["duration"].asNumber(), 0.2, 0.041);
  std::string rotation;
  runCommand("ffprobe -v error -select_streams v -show_entries stream_side_data=rotation -of csv=p=0 '" + path + "'",
             &rotation);
  EXPECT_NE(rotation.find("90"), std::string::npos) << rotation;
}

TEST(FFmpegMuxer, FailedOpensWriteNothing) {
  ZEL_REQUIRE_FFMPEG();
  VideoEncoder::Ptr venc = openVideoEncoder("mjpeg", 64, 48, 25.0f);
  ASSERT_TRUE(venc);
  struct Case {
    const char* url;
    const char* format;
    const char* logged;
  };
  const std::string unwritable = tempPath("no_dir/sub/out.mkv");
  const std::string unknown = tempPath("unknown.xyz");
  const Case cases[] = {
      {unwritable.c_str(), "", "FFmpeg muxer: cannot open"},
      {unknown.c_str(), "no_such_format", "FFmpeg muxer: no output format for 'no_such_format'"},
      {unknown.c_str(), "", "FFmpeg muxer: no output format for ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture log;
    MediaInfo info;
    info.format = c.format;
    info.streams = 1;
    info.video.emplace_back();
    info.video.back().index = 0;
    info.video.back().codec = venc->parameters();
    FFmpegPacketIO mux;
    mux.setAccessMode(PacketIO::AccessMode::Write);
    mux.setMediaInfo(&info);
    mux.setMedia(c.url);
    EXPECT_FALSE(mux.open());
    EXPECT_FALSE(log.containing(c.logged).empty());
    Packet p;
    p.type = MediaType::Video;
    p.streamIndex = 0;
    EXPECT_FALSE(mux.write(p));
    EXPECT_TRUE(mux.close());
    EXPECT_TRUE(log.containing("av_write_trailer").empty());
    EXPECT_FALSE(fs::exists(c.url));
  }
  {
    // The header fails (Matroska needs HEVC's stream headers): close then writes no trailer.
    LogCapture log;
    MediaInfo info;
    info.format = "matroska";
    info.video.emplace_back();
    info.video.back().index = 0;
    info.video.back().codec.codec = "hevc";
    info.video.back().codec.width = 64;
    info.video.back().codec.height = 48;
    FFmpegPacketIO mux;
    mux.setAccessMode(PacketIO::AccessMode::Write);
    mux.setMediaInfo(&info);
    mux.setMedia(tempPath("no_header.mkv"));
    EXPECT_FALSE(mux.open());
    EXPECT_FALSE(log.containing("avformat_write_header").empty());
    EXPECT_TRUE(mux.close());
    EXPECT_TRUE(log.containing("av_write_trailer").empty()) << "a trailer was written";
  }
  // A MediaInfo without audio or video streams creates nothing.
  LogCapture log;
  MediaInfo empty;
  empty.format = "matroska";
  FFmpegPacketIO mux;
  mux.setAccessMode(PacketIO::AccessMode::Write);
  mux.setMediaInfo(&empty);
  mux.setMedia(tempPath("empty.mkv"));
  EXPECT_FALSE(mux.open());
  EXPECT_FALSE(log.containing("the media info has no audio or video stream").empty());
  EXPECT_FALSE(fs::exists(tempPath("empty.mkv")));
}

#endif  // ZEL_HAVE_FFMPEG_HEADERS

}  // namespace
}  // namespace ffmpeg::test
