// A scripted packet IO back-end for tests: serves a list of packets with chosen times, read errors and an
// end; records what the wrapper asks of it (opens, closes, seeks, written packets, properties). Its state
// lives in a shared record so tests can look at it after the wrapper has taken the back-end over.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "core/platform/platform.h"
#include "zel/media_info.h"
#include "zel/packet_io.h"

namespace zel::test {

// One step of the read script: a packet, or a failed read.
struct ReadStep {
  abi::Packet packet;
  bool fails = false;
};

inline abi::Packet makePacket(abi::MediaType type, int32_t stream, double pts, bool key = false,
                              double duration = 0.04, int64_t bytes = 100) {
  abi::Packet p;
  p.type = type;
  p.streamIndex = stream;
  p.pts = p.dts = pts;
  p.duration = duration;
  p.hasKeyFrame = key;
  p.buffer = std::make_shared<MemBuffer>(bytes);
  return p;
}

// A media description with an h264 video stream (index 0) and, when asked, an aac audio stream (index 1).
inline abi::MediaInfo mediaInfoWithStreams(bool withAudio, int64_t durationMs = 0) {
  abi::MediaInfo info;
  info.duration = durationMs;
  info.video.resize(1);
  info.video[0].index = 0;
  info.video[0].codec.codec = "h264";
  if (withAudio) {
    info.audio.resize(1);
    info.audio[0].index = 1;
    info.audio[0].codec.codec = "aac";
  }
  return info;
}

struct FakePacketIOState {
  // Script.
  abi::MediaInfo info;  // what updateMediaInfo reports
  std::vector<abi::MediaFormat> formats;
  std::vector<ReadStep> steps;
  bool openResult = true;
  bool failAfterScript = true;  // reads past the script fail (a live source that stalls)
  int64_t seekResult = 0;
  bool writeResult = true;
  // Record.
  int opens = 0, closes = 0, aborts = 0, updates = 0;
  size_t next = 0;
  std::string openedUrl;
  abi::MediaIO* openedIo = nullptr;
  abi::PacketIO::AccessMode openedMode = abi::PacketIO::AccessMode::Read;
  std::atomic<int> seeksEntered{0};  // seek calls begun, counted before seekMutex is taken
  std::mutex seekMutex;  // seek also runs on the demux worker
  std::vector<std::pair<int64_t, abi::SeekFlag>> seeks;
  std::string seekThread;   // name of the thread of the latest seek
  std::string writeThread;  // name of the thread of the latest write
  std::vector<std::pair<std::string, std::string>> properties;
  int64_t timeoutMs = -1;
  std::mutex writtenMutex;  // write runs on the mux thread
  std::vector<abi::Packet> written;

  std::vector<std::pair<int64_t, abi::SeekFlag>> seekList() {
    std::lock_guard lock(seekMutex);
    return seeks;
  }
  std::vector<abi::Packet> writtenPackets() {
    std::lock_guard lock(writtenMutex);
    return written;
  }
};

class FakePacketIO : public abi::PacketIO {
 public:
  explicit FakePacketIO(std::shared_ptr<FakePacketIOState> state) : state_(std::move(state)) {}

  const char* name() const override { return "Fake"; }
  std::vector<abi::MediaFormat> outputFormats() override { return state_->formats; }
  bool open() override {
    ++state_->opens;
    state_->openedUrl = url();
    state_->openedIo = io();
    state_->openedMode = accessMode();
    return state_->openResult;
  }
  bool close() override {
    ++state_->closes;
    return true;
  }
  bool isSeekable() const override { return true; }
  int64_t seek(int64_t ms, abi::SeekFlag flags) override {
    ++state_->seeksEntered;
    std::lock_guard lock(state_->seekMutex);
    state_->seeks.emplace_back(ms, flags);
    state_->seekThread = platform::currentThreadName();
    return state_->seekResult;
  }
  bool read() override {
    if (state_->next >= state_->steps.size()) return !state_->failAfterScript;
    ReadStep step = state_->steps[state_->next++];
    if (step.fails) return false;
    packetRead(std::move(step.packet), false);
    return true;
  }
  bool write(const abi::Packet& packet) override {
    std::lock_guard lock(state_->writtenMutex);
    state_->written.push_back(packet);
    state_->writeThread = platform::currentThreadName();
    return state_->writeResult;
  }
  bool abort() override {
    ++state_->aborts;
    return true;
  }
  bool setTimeout(int64_t ms, std::function<bool(int64_t)>) override {
    state_->timeoutMs = ms;
    return true;
  }
  void updateMediaInfo(abi::MediaInfo* info) override {
    ++state_->updates;
    if (info) *info = state_->info;
  }

  // Access to the protected entries for tests of the base.
  void feed(abi::Packet packet, bool fromCache = false) { packetRead(std::move(packet), fromCache); }
  void changeStatus(abi::MediaStatus s) { setMediaStatus(s); }
  bool emit(const abi::MediaEvent& e) { return dispatchEvent(e); }

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override {
    state_->properties.emplace_back(key, value);
    PacketIO::onPropertyChanged(key, value);
  }

 private:
  std::shared_ptr<FakePacketIOState> state_;
};

// Registers "Fake", which builds its back-end around the state the test hands over next.
inline std::shared_ptr<FakePacketIOState>& nextFakeState() {
  static std::shared_ptr<FakePacketIOState> state;
  return state;
}
// The back-end made by the latest createFake (owned by its wrapper).
inline FakePacketIO*& lastFake() {
  static FakePacketIO* fake = nullptr;
  return fake;
}
inline abi::PacketIO::Ptr createFake(std::shared_ptr<FakePacketIOState> state) {
  static const bool registered = abi::PacketIO::registerOnce("Fake", [] {
    lastFake() = new FakePacketIO(nextFakeState());
    return static_cast<abi::PacketIO*>(lastFake());
  });
  (void)registered;
  nextFakeState() = std::move(state);
  return abi::PacketIO::create("Fake");
}

}  // namespace zel::test
