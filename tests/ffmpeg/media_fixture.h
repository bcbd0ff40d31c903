// Media fixtures for the decoder tests, made at test time with the ffmpeg tool, and a small demuxer over
// the loaded FFmpeg (avrt) that turns a file's packets into library packets. Linux only (real FFmpeg and
// its headers); include under __has_include(<libavformat/avformat.h>).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/glue/avrt.h"
#include "tests/ffmpeg/real_ffmpeg.h"
#include "zel/media_info.h"
#include "zel/packet.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ffmpeg::test {

namespace fs = std::filesystem;

// A directory of fixtures shared by the tests of one process, removed at exit.
inline const fs::path& fixtureDirectory() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zel_decoder_fixtures_" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::atexit([] { std::error_code ec; fs::remove_all(fixtureDirectory(), ec); });
    return d;
  }();
  return dir;
}

// Runs a shell command; its output.
inline bool runCommand(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return status == 0;
}

// The file made by `ffmpeg -v error -y <args> <file>` once per process; empty when the tool failed.
inline std::string makeFixture(const std::string& file, const std::string& args) {
  const fs::path path = fixtureDirectory() / file;
  if (fs::exists(path)) return path.string();
  if (!runCommand("ffmpeg -nostdin -v error -y " + args + " '" + path.string() + "'")) return {};
  return path.string();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline uint64_t fnv1a64(const uint8_t* data, size_t size, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// One stream's description and packets, read with FFmpeg's demuxer; times in seconds.
struct DemuxedStream {
  int type = -1;  // AVMEDIA_TYPE_*
  zel::abi::VideoCodecParameters video;
  zel::abi::AudioCodecParameters audio;
  zel::abi::SubtitleCodecParameters subtitle;
  std::vector<zel::abi::Packet> packets;
};

// The first stream of the media type in the file (empty packets when it cannot be read).
inline DemuxedStream demux(const std::string& path, int mediaType) {
  DemuxedStream out;
  avrt::AVFormatContext* fc = nullptr;
  if (avrt::avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return out;
  avrt::avformat_find_stream_info(fc, nullptr);
  auto* f = reinterpret_cast<::AVFormatContext*>(fc);
  int index = -1;
  for (unsigned i = 0; i < f->nb_streams; ++i)
    if (f->streams[i]->codecpar->codec_type == mediaType) {
      index = static_cast<int>(i);
      break;
    }
  if (index >= 0) {
    ::AVStream* st = f->streams[index];
    auto* par = reinterpret_cast<avrt::AVCodecParameters*>(st->codecpar);
    out.type = mediaType;
    if (mediaType == AVMEDIA_TYPE_VIDEO) ffmpeg::toCodecParameters(out.video, par);
    if (mediaType == AVMEDIA_TYPE_AUDIO) ffmpeg::toCodecParameters(out.audio, par);
    if (mediaType == AVMEDIA_TYPE_SUBTITLE) ffmpeg::toCodecParameters(out.subtitle, par);
    const double tb = av_q2d(st->time_base);
    PacketPtr pkt = newPacket();
    while (avrt::av_read_frame(fc, av(pkt.get())) >= 0) {
      if (pkt->stream_index == index) {
        zel::abi::Packet p;
        ffmpeg::fromAVPacket(p, av(pkt.get()), tb);
        out.packets.push_back(std::move(p));
      }
      avrt::av_packet_unref(av(pkt.get()));
    }
  }
  avrt::avformat_close_input(&fc);
  return out;
}

}  // namespace ffmpeg::test
