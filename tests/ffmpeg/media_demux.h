// Running the ffmpeg tools and reading a file's packets with FFmpeg's demuxer over the loaded libraries
// (avrt), for the decoder tests and the decode benchmark. Linux only (FFmpeg's headers give the structures);
// include under __has_include(<libavformat/avformat.h>).
//
// Threads: any thread; no state. Ownership: the packets share nothing with FFmpeg (fromAVPacket's rule).
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/media_info.h"
#include "zel/packet.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ffmpeg::test {

// Runs a shell command; true when it succeeded, its standard output (and errors with keepErrors) in output.
inline bool runCommand(const std::string& command, std::string* output = nullptr, bool keepErrors = false) {
  FILE* pipe = ::popen((command + (keepErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return status == 0;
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
    avrt::AVPacket* pkt = avrt::av_packet_alloc();
    while (pkt && avrt::av_read_frame(fc, pkt) >= 0) {
      if (reinterpret_cast<::AVPacket*>(pkt)->stream_index == index) {
        zel::abi::Packet p;
        ffmpeg::fromAVPacket(p, pkt, tb);
        out.packets.push_back(std::move(p));
      }
      avrt::av_packet_unref(pkt);
    }
    avrt::av_packet_free(&pkt);
  }
  avrt::avformat_close_input(&fc);
  return out;
}

}  // namespace ffmpeg::test
