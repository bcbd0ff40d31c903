// A PacketIO for reader tests: open publishes a given MediaInfo (or fails), read hands out the scripted
// packets one per call and then reports the end. With `live` set, read blocks once the script is spent
// until abort, as a network source would. It records opens, closes, aborts and seeks.
//
// Threads: the reader's read thread calls open, read, close and seek; abort comes from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "zel/packet_io.h"

namespace zel::test {

class ScriptedPacketIO : public abi::PacketIO {
 public:
  const char* name() const override { return "Scripted"; }
  bool open() override {
    ++opens;
    setMediaStatus(abi::MediaStatus::Loading);
    if (!openResult) {
      setMediaStatus(abi::MediaStatus::Invalid);
      return false;
    }
    *const_cast<abi::MediaInfo*>(mediaInfo()) = info;
    next_ = 0;
    aborted_ = false;
    setMediaStatus(abi::MediaStatus::Loaded);
    return true;
  }
  bool close() override {
    ++closes;
    return true;
  }
  bool isSeekable() const override { return true; }
  int64_t seek(int64_t ms, abi::SeekFlag) override {
    seeks.push_back(ms);
    next_ = 0;
    return ms;
  }
  bool read() override {
    if (next_ < packets.size()) {
      abi::Packet p = packets[next_++];
      packetRead(std::move(p), false);
      return true;
    }
    if (live) {
      std::unique_lock lock(mutex_);
      cond_.wait(lock, [this] { return aborted_.load(); });
    }
    return false;
  }
  bool abort() override {
    ++aborts;
    std::lock_guard lock(mutex_);
    aborted_ = true;
    cond_.notify_all();
    return true;
  }
  bool setTimeout(int64_t, std::function<bool(int64_t)>) override { return true; }
  void updateMediaInfo(abi::MediaInfo*) override {}

  abi::MediaInfo info;
  std::vector<abi::Packet> packets;
  bool openResult = true;
  bool live = false;
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> aborts{0};
  std::vector<int64_t> seeks;

 private:
  size_t next_ = 0;
  std::atomic<bool> aborted_{false};
  std::mutex mutex_;
  std::condition_variable cond_;
};

// A packet of `size` payload bytes lasting 40 ms.
inline abi::Packet payloadPacket(abi::MediaType type, int stream, double pts, bool key, size_t size = 300) {
  abi::Packet p;
  p.type = type;
  p.streamIndex = stream;
  p.pts = p.dts = pts;
  p.duration = 0.04;
  p.hasKeyFrame = key;
  p.position = 0;
  p.buffer = std::make_shared<MemBuffer>(static_cast<int64_t>(size));
  return p;
}

// A 16 x 16, 25 fps video stream (index 0) and a 48 kHz stereo audio stream (index 1), both of codec
// "test", lasting durationMs.
inline void describeVideoAndAudio(abi::MediaInfo& info, int64_t durationMs) {
  info.streams = 2;
  info.duration = durationMs;
  abi::VideoStreamInfo v;
  v.index = 0;
  v.codec.codec = "test";
  v.codec.width = v.codec.height = 16;
  v.codec.frameRate = 25;
  info.video.push_back(v);
  abi::AudioStreamInfo a;
  a.index = 1;
  a.codec.codec = "test";
  a.codec.sampleRate = 48000;
  a.codec.channels = 2;
  info.audio.push_back(a);
}

}  // namespace zel::test
