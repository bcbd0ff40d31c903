// zel_fuzz_read: reads one media file the way an application would, for the mutation run (scripts/fuzz).
//   zel_fuzz_read FILE [file|mem]
// Opens FILE through its path ("file", the default) or through a "mem:" URL over a copy in memory, reads
// it to the end, seeks three times (into the middle, past the end, back to the start with a fast seek)
// and stops. Every frame's planes are touched from their first to their last byte. It prints the stage it
// reaches to stderr ("stage: ..."), so the runner can tell where a hang sits, and one summary line to
// stdout. Exits 0 whether the media opened or failed to open cleanly; the runner takes a crash, a
// sanitizer report (which ends the program with its own code) or a time-out as a finding.
// Only the public headers: it stands where an application stands.
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "zel/audio_frame.h"
#include "zel/buffer.h"
#include "zel/frame_reader.h"
#include "zel/media_info.h"
#include "zel/subtitle_frame.h"
#include "zel/video_frame.h"

namespace {

using zel::abi::FrameReader;
using zel::abi::MediaStatus;
using zel::abi::SeekFlag;
using zel::abi::State;

void stage(const char* what) {
  std::fprintf(stderr, "stage: %s\n", what);
  std::fflush(stderr);
}

// What the callbacks report, for the main thread to wait on.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  bool openFailed = false;
  bool demuxed = false;  // the demuxer reached the end of the input
  bool hasVideo = false;
  bool hasAudio = false;
  bool videoEnded = false;  // the decoders delivered their end
  bool audioEnded = false;
  bool running = false;
  bool stopped = false;  // after running: the reader ended on its own
  bool paused = false;   // staying at the end, the reader pauses once every stream is done
  int64_t duration = 0;
  int64_t startTime = 0;
  long video = 0;
  long audio = 0;
  long subtitles = 0;
  unsigned checksum = 0;  // keeps the plane reads from being optimised away

  // An invalid frame at DBL_MAX is a decoder's end; other invalid frames are flushes.
  bool markEnd(double t, bool* ended) {
    if (t < DBL_MAX) return true;
    std::lock_guard lock(mutex);
    *ended = true;
    changed.notify_all();
    return true;
  }
  bool allEnded() const { return (videoEnded || !hasVideo) && (audioEnded || !hasAudio); }

  template <typename Pred>
  void waitFor(Pred pred) {
    std::unique_lock lock(mutex);
    changed.wait(lock, pred);
  }
};

unsigned touch(const std::shared_ptr<zel::abi::Buffer>& buffer) {
  if (!buffer) return 0;
  const uint8_t* data = buffer->constData();
  const size_t size = buffer->size();
  if (!data || size == 0) return 0;
  return data[0] + data[size / 2] + data[size - 1];
}

// Seeks and waits for the one answer the reader promises.
int64_t seekAndWait(FrameReader& reader, int64_t position, SeekFlag flags) {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  int64_t result = 0;
  const bool accepted = reader.seek(position, flags, [&](int64_t r) {
    std::lock_guard lock(mutex);
    result = r;
    done = true;
    answered.notify_all();
  });
  std::unique_lock lock(mutex);
  answered.wait(lock, [&] { return done; });
  return accepted || result != 0 ? result : -1;
}

int run(const std::string& path, bool throughMemory) {
  std::vector<uint8_t> bytes;
  std::string url = path;
  if (throughMemory) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes.empty()) bytes.push_back(0);  // a "mem:" URL needs a size above 0
    char text[64];
    std::snprintf(text, sizeof(text), "mem:%p %zu", static_cast<void*>(bytes.data()), bytes.size());
    url = text;
  }
  Progress progress;
  stage("create");
  auto reader = FrameReader::create("default");
  if (!reader) return 2;
  reader->setMedia(url);
  reader->setOptions(FrameReader::Options::StayAtEnd);
  // The first stream of each type, as a player reads them.
  for (auto type : {zel::abi::MediaType::Video, zel::abi::MediaType::Audio, zel::abi::MediaType::Subtitle})
    reader->setActiveTracks(type, {0});
  reader->onRead<zel::abi::VideoFrame>([&](const zel::abi::VideoFrame& f, int) {
    if (!f.isValid()) return progress.markEnd(f.timestamp(), &progress.videoEnded);
    unsigned sum = 0;
    for (int plane = 0; plane < 4; ++plane) sum += touch(f.buffer(plane));
    std::lock_guard lock(progress.mutex);
    ++progress.video;
    progress.checksum += sum;
    return true;
  });
  reader->onRead<zel::abi::AudioFrame>([&](const zel::abi::AudioFrame& f, int) {
    if (!f.isValid()) return progress.markEnd(f.timestamp(), &progress.audioEnded);
    unsigned sum = 0;
    for (int plane = 0; plane < 8; ++plane) sum += touch(f.buffer(plane));
    std::lock_guard lock(progress.mutex);
    ++progress.audio;
    progress.checksum += sum;
    return true;
  });
  reader->onRead<zel::abi::SubtitleFrame>([&](const zel::abi::SubtitleFrame&, int) {
    std::lock_guard lock(progress.mutex);
    ++progress.subtitles;
    return true;
  });
  reader->onMediaStatusChanged([&](MediaStatus, MediaStatus now) {
    if (test(now, MediaStatus::End | MediaStatus::Invalid)) {
      std::lock_guard lock(progress.mutex);
      progress.demuxed = true;
      progress.changed.notify_all();
    }
    return true;
  });
  reader->onStateChanged([&](State s) {
    std::lock_guard lock(progress.mutex);
    if (s == State::Running) progress.running = true;
    if (s == State::Stopped && progress.running) progress.stopped = true;
    progress.paused = s == State::Paused;
    progress.changed.notify_all();
  });
  stage("open");
  const bool started = reader->start(int64_t{0}, [&](const zel::abi::MediaInfo* info, int64_t, bool*) {
    std::lock_guard lock(progress.mutex);
    progress.opened = info != nullptr;
    progress.openFailed = info == nullptr;
    if (info) {
      progress.duration = info->duration;
      progress.startTime = info->startTime;
      progress.hasVideo = !info->video.empty();
      progress.hasAudio = !info->audio.empty();
    }
    progress.changed.notify_all();
    return true;
  });
  int64_t answers[3] = {0, 0, 0};
  if (started) {
    progress.waitFor([&] { return progress.opened || progress.openFailed || progress.stopped; });
    if (progress.opened) {
      stage("read to the end");
      progress.waitFor([&] {
        return (progress.demuxed && (progress.allEnded() || progress.paused)) || progress.stopped;
      });
      const int64_t start = progress.startTime > 0 ? progress.startTime : 0;
      const int64_t duration = progress.duration > 0 ? progress.duration : 1000;
      stage("seek into the middle");
      answers[0] = seekAndWait(*reader, start + duration / 2, SeekFlag::Default);
      stage("seek past the end");
      answers[1] = seekAndWait(*reader, start + duration + 5000, SeekFlag::Default);
      stage("seek back to the start");
      answers[2] = seekAndWait(*reader, start, SeekFlag::Fast | SeekFlag::Backward);
    }
  }
  stage("stop");
  reader->stop();
  reader->waitFor(State::Stopped);
  stage("destroy");
  reader.reset();
  stage("done");
  std::lock_guard lock(progress.mutex);
  std::printf("%s via %s: %s, %ld video, %ld audio, %ld subtitle frames, seeks %lld %lld %lld (sum %u)\n",
              path.c_str(), throughMemory ? "mem" : "file",
              progress.opened ? "opened" : "not opened", progress.video, progress.audio, progress.subtitles,
              static_cast<long long>(answers[0]), static_cast<long long>(answers[1]),
              static_cast<long long>(answers[2]), progress.checksum & 0xFF);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string via = argc > 2 ? argv[2] : "file";
  if (argc < 2 || argc > 3 || (via != "file" && via != "mem")) {
    std::fprintf(stderr, "usage: zel_fuzz_read FILE [file|mem]\n");
    return 2;
  }
  return run(argv[1], via == "mem");
}
