// zel_hostile_player: one hostile use of the Player a run, for the hostile run (scripts/hostile).
//   zel_hostile_player CASE [SEED] --clips DIR
//   zel_hostile_player --list
// A case is a storm of calls from several threads (states, seeks, media, bitrate switches, rates,
// properties, drawing without a graphics context) or a delete at a hostile moment (right after a call,
// while a storm settles, with a reader blocked on a pipe or a stream, from inside each kind of callback,
// through the C table too). Its name and the seed decide every choice a thread makes, so a name and a
// seed run the same calls again (the interleaving is the machine's). DIR holds the clips the runner makes:
// av.mp4 (H.264 + AAC, index first), av-low.mp4 (the same at a lower bit rate), audio.m4a, video.mp4.
//
// What the headers promise is checked where it can be: every seek and every switch callback is answered
// exactly once by the time delete returns, no callback runs after delete returned (nor is one still
// running then), and the program ends. A broken promise prints "violation: ..." and exits 3; a crash, a
// sanitizer report or a hang is the runner's to see. "stage: ..." lines on stderr tell where a hang sits.
// Only the public headers: it stands where an application stands.
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zel/c_player.h"
#include "zel/global_option.h"
#include "zel/log.h"
#include "zel/player.h"

namespace {

using zel::abi::MediaEvent;
using zel::abi::MediaStatus;
using zel::abi::MediaType;
using zel::abi::Player;
using zel::abi::SeekFlag;
using zel::abi::State;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void stage(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::fprintf(stderr, "stage: %s\n", text);
  std::fflush(stderr);
}

std::atomic<int> gViolations{0};

void violation(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::fprintf(stderr, "violation: %s\n", text);
  std::fflush(stderr);
  ++gViolations;
}

// Set once delete has returned: a callback after that breaks the player's promise.
std::atomic<bool> gDeleted{false};
// Callbacks running now (the one that deletes the player from inside counts itself out).
std::atomic<int> gInFlight{0};
std::thread::id gMainThread;

// Every callback of the cases goes through this: it counts itself in flight and reports a call after delete.
class Entered {
 public:
  explicit Entered(const char* kind) {
    ++gInFlight;
    if (gDeleted) violation("a %s callback ran after delete returned", kind);
  }
  ~Entered() { --gInFlight; }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
};

struct Clips {
  std::string av, avLow, audio, video;
};

uint64_t fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// One thread's choices: a stream of numbers from the case, the seed and the thread's index.
class Rng {
 public:
  Rng(uint64_t base, int index) : engine_(base + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(index + 1)) {}
  uint64_t next() { return engine_(); }
  int below(int n) { return static_cast<int>(engine_() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(below(static_cast<int>(items.size())))];
  }
  void nap(int maxMicroseconds) {
    const int us = below(maxMicroseconds + 1);
    if (us < 50) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::microseconds(us));
  }

 private:
  std::mt19937_64 engine_;
};

// Callbacks handed out and their answers, by id: each must be answered exactly once, none after delete.
class Ledger {
 public:
  explicit Ledger(const char* kind) : kind_(kind) {}
  int issue(std::string what) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(what), 0});
    return static_cast<int>(entries_.size()) - 1;
  }
  void answer(int id, int64_t result) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[static_cast<size_t>(id)];
    if (++e.answers == 2)
      violation("%s callback answered twice: %s (now %" PRId64 ")", kind_, e.what.c_str(), result);
    changed_.notify_all();
  }
  // Waits up to bound for every callback to be answered; true when they are.
  bool waitAll(milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return unanswered() == 0; });
  }
  void expectAllAnswered(const char* when) {
    std::lock_guard lock(mutex_);
    const size_t missing = unanswered();
    if (missing == 0) return;
    std::string first;
    for (const Entry& e : entries_)
      if (e.answers == 0 && first.size() < 300) first += " [" + e.what + "]";
    violation("%zu of %zu %s callbacks not answered %s:%s", missing, entries_.size(), kind_, when, first.c_str());
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::string what;
    int answers;
  };
  size_t unanswered() const {
    size_t n = 0;
    for (const Entry& e : entries_) n += e.answers == 0;
    return n;
  }
  const char* kind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// Ledgers live for the whole process: a callback arriving after main returned must find them.
Ledger& seekLedger() {
  static Ledger& l = *new Ledger("seek");
  return l;
}
Ledger& switchLedger() {
  static Ledger& l = *new Ledger("switch");
  return l;
}

// What the player showed, for the cases that wait on progress.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  long pictures = 0;
  long audioFrames = 0;
  bool ended = false;
  bool mediaChanged = false;

  template <typename Pred>
  bool waitFor(milliseconds bound, Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, pred);
  }
  void bump(long Progress::*counter) {
    std::lock_guard lock(mutex);
    ++(this->*counter);
    changed.notify_all();
  }
};
Progress& progress() {
  static Progress& p = *new Progress;
  return p;
}

// The player of a case, deleted once: by the main thread or from inside a callback.
class Target {
 public:
  Player* player = nullptr;
  zelPlayerAPI* table = nullptr;  // set when the case goes through the C table

  // Deletes now (main thread) and checks what must hold when delete returns.
  void deleteNow(const char* when) {
    stage("delete %s", when);
    destroy(false);
  }

  // From inside a callback: waits (bounded) until the main thread has made its last call and armed the
  // target, then deletes the player on this library thread. Never on the main thread: a callback run by a
  // call of the main thread would delete the player under that call.
  void strike(const char* where) {
    if (std::this_thread::get_id() == gMainThread) return;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, milliseconds(3000), [&] { return armed_ || claimed_; })) return;
      if (claimed_ || !armed_) return;
      claimed_ = true;
    }
    stage("delete inside the %s callback", where);
    destroy(true);
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  // The main thread's last call has returned: a callback may delete from now on. Waits until one did
  // (then for its delete to return, however long that takes) or, when none came within bound, disarms
  // and deletes here.
  void armAndWait(milliseconds bound, const char* callbackKind) {
    std::unique_lock lock(mutex_);
    armed_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, bound, [&] { return claimed_; })) {
      armed_ = false;
      changed_.notify_all();
      lock.unlock();
      std::fprintf(stderr, "note: no %s callback came; deleted by the main thread\n", callbackKind);
      deleteNow("after waiting for a callback");
      return;
    }
    changed_.wait(lock, [&] { return done_; });
  }

 private:
  void destroy(bool insideCallback) {
    if (table) {
      zelPlayerAPI_delete(&table);
      if (table) violation("zelPlayerAPI_delete left the table pointer set");
    } else {
      delete player;
    }
    player = nullptr;
    gDeleted = true;
    const int running = gInFlight.load() - (insideCallback ? 1 : 0);
    if (running > 0) violation("%d callbacks still running when delete returned", running);
    seekLedger().expectAllAnswered("when delete returned");
    switchLedger().expectAllAnswered("when delete returned");
    stage("deleted");
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool claimed_ = false;
  bool done_ = false;
};

struct Context {
  std::string name;
  uint64_t seed = 1;
  Clips clips;
  Target target;

  Rng rng(int index) const { return Rng(fnv1a(name) ^ (seed * 0xD1B54A32D192ED03ull), index); }
};

// Threads meet here before their storm, so they start together.
class StartLine {
 public:
  explicit StartLine(int n) : waiting_(n) {}
  void arrive() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) changed_.notify_all();
    changed_.wait(lock, [&] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_;
};

// n threads run body(index, rng) until it returns false, the ops run out or the time is up.
void storm(const Context& c, int n, int ops, milliseconds duration, const std::function<bool(int, Rng&)>& body,
           const std::atomic<bool>* stop = nullptr) {
  StartLine line(n);
  std::vector<std::thread> threads;
  const auto end = Clock::now() + duration;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      Rng rng = c.rng(i);
      line.arrive();
      for (int k = 0; k < ops && Clock::now() < end && !(stop && *stop); ++k)
        if (!body(i, rng)) break;
    });
  for (auto& t : threads) t.join();
}

// The calls each case starts from: null audio output, the watch callbacks, the clip.
Player* newPlayer() {
  auto* p = new Player;
  p->setAudioBackends({"null"});
  return p;
}

void watch(Player& p) {
  p.onFrame(Player::VideoFrameCallback([](zel::abi::VideoFrame& f, int) {
    Entered in("video frame");
    if (f.isValid()) progress().bump(&Progress::pictures);
    return 0;
  }));
  p.onFrame(Player::AudioFrameCallback([](zel::abi::AudioFrame& f, int) {
    Entered in("audio frame");
    if (f.isValid()) progress().bump(&Progress::audioFrames);
    return 0;
  }));
  p.onMediaStatusChanged([](MediaStatus s) {
    Entered in("status");
    if (zel::abi::test(s, MediaStatus::End)) {
      std::lock_guard lock(progress().mutex);
      progress().ended = true;
      progress().changed.notify_all();
    }
    return true;
  });
  p.onStateChanged([](State) { Entered in("state"); });
  p.onEvent([](const MediaEvent&) {
    Entered in("event");
    return false;  // not handled: the callbacks registered after this one get the event too
  });
}

void play(Player& p, const std::string& url, int64_t startMs = 0) {
  p.setMedia(url.c_str());
  p.prepare(startMs);
  p.set(State::Running);
}

long pictures() {
  std::lock_guard lock(progress().mutex);
  return progress().pictures;
}

bool waitPictures(long n, milliseconds bound = milliseconds(8000)) {
  return progress().waitFor(bound, [&] { return progress().pictures >= n; });
}

// Seek flags that matter: each bit alone, the frame step, the player's default set, and mixtures.
const std::vector<SeekFlag> kSeekFlags = {
    SeekFlag::Default,
    SeekFlag::From0,
    SeekFlag::FromStart,
    SeekFlag::FromNow,
    SeekFlag::FromNow | SeekFlag::NoRangeCheck,  // frame step
    SeekFlag::Byte,
    SeekFlag::NoRangeCheck,
    SeekFlag::Fast,
    SeekFlag::Fast | SeekFlag::Backward,
    SeekFlag::AnyFrame,
    SeekFlag::BufferedFirst,
    SeekFlag::FromStart | SeekFlag::Fast | SeekFlag::BufferedFirst,
    SeekFlag::FractionStart,
    SeekFlag::Backward,
    SeekFlag::CompleteNow,
    SeekFlag::NoDeferral,
    SeekFlag::NoDeferral | SeekFlag::CompleteNow | SeekFlag::Fast,
    SeekFlag::From0 | SeekFlag::FromStart | SeekFlag::FromNow,
    SeekFlag::Byte | SeekFlag::Fast | SeekFlag::AnyFrame,
    static_cast<SeekFlag>(0xFFFFFFFFu),
};
const std::vector<int64_t> kSeekTargets = {INT64_MIN, INT64_MIN + 1, -1000000, -1, 0,  1,   500, 1000, 1999,
                                           2000,      2500,          1000000,  INT64_MAX - 1, INT64_MAX};

int64_t seekTarget(Rng& rng) { return rng.chance(70) ? rng.pick(kSeekTargets) : static_cast<int64_t>(rng.next()); }

std::string describeSeek(int64_t ms, SeekFlag flags, int thread) {
  char text[96];
  std::snprintf(text, sizeof(text), "t%d seek(%" PRId64 ", %#x)", thread, ms, static_cast<unsigned>(flags));
  return text;
}

// One seek of a storm: with or without a callback, through either overload.
void hostileSeek(Player& p, Rng& rng, int thread, bool callbacks) {
  const int64_t ms = seekTarget(rng);
  if (!callbacks || rng.chance(20)) {
    if (rng.chance(50)) p.seek(ms, rng.pick(kSeekFlags));
    else p.seek(ms);
    return;
  }
  const bool twoArgs = rng.chance(20);
  const SeekFlag flags = twoArgs ? SeekFlag::FromStart | SeekFlag::Fast | SeekFlag::BufferedFirst : rng.pick(kSeekFlags);
  const int id = seekLedger().issue(describeSeek(ms, flags, thread));
  auto cb = [id](int64_t result) {
    Entered in("seek");
    seekLedger().answer(id, result);
  };
  if (twoArgs) p.seek(ms, cb);
  else p.seek(ms, flags, cb);
}

State randomState(Rng& rng) { return static_cast<State>(rng.below(3)); }

// ---- storms -----------------------------------------------------------------------------------------

// fps > 0: the pictures are paced at that rate, so the video thread sits in long pacing waits.
void stateStorm(Context& c, int threads, float fps = 0) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  if (fps > 0) p->setFrameRate(fps);
  play(*p, c.clips.av);
  stage("state storm from %d threads", threads);
  storm(c, threads, 1500, milliseconds(4000), [&](int, Rng& rng) {
    p->set(randomState(rng));
    if (rng.chance(10)) p->state();
    if (rng.chance(5)) p->position();
    rng.nap(1500);
    return true;
  });
  stage("stop after the storm");
  p->set(State::Stopped);
  c.target.deleteNow("after the state storm");
}

void seekStorm(Context& c, int threads, bool withStates, bool callbacks) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  play(*p, c.clips.av);
  waitPictures(1);
  stage("seek storm from %d threads%s", threads, withStates ? " with state changes" : "");
  storm(c, threads, 200, milliseconds(2000), [&](int i, Rng& rng) {
    if (withStates && i % 2 == 1) p->set(randomState(rng));
    else hostileSeek(*p, rng, i, callbacks);
    rng.nap(3000);
    return true;
  });
  stage("waiting for %zu seek answers", seekLedger().size());
  seekLedger().waitAll(milliseconds(10000));
  seekLedger().expectAllAnswered("10 s after the storm");
  c.target.deleteNow("after the seek storm");
}

// Seeks where there is nothing to seek: no media, a url that does not open, closed media, stopped media.
void seekUnloaded(Context& c) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  Rng rng = c.rng(0);
  auto seekSome = [&](const char* where) {
    stage("seeks %s", where);
    for (int k = 0; k < 12; ++k) hostileSeek(*p, rng, 0, true);
  };
  seekSome("before any media");
  p->setMedia("/nonexistent/hostile.mp4");
  p->prepare(0);
  seekSome("on a url that does not open");
  p->setMedia(c.clips.av.c_str());
  seekSome("after setMedia, before prepare");
  p->prepare(0);
  seekSome("right after prepare");
  p->set(State::Running);
  waitPictures(1);
  p->set(State::Stopped);
  seekSome("stopped");
  p->setMedia(nullptr);
  seekSome("after setMedia(null)");
  seekLedger().waitAll(milliseconds(10000));
  seekLedger().expectAllAnswered("10 s after the last seek");
  c.target.deleteNow("after the seeks");
}

void mediaStorm(Context& c) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  const std::vector<std::string> urls = {c.clips.av, c.clips.avLow, c.clips.audio, c.clips.video, "",
                                         "/nonexistent/hostile.mp4", "fd:///", "fd:999999", "mem:0x0 0",
                                         "stream:", "stream:hostile"};
  stage("media storm from 3 threads");
  storm(c, 3, 120, milliseconds(2500), [&](int, Rng& rng) {
    switch (rng.below(8)) {
      case 0:
        p->setMedia(nullptr);
        break;
      case 1:
        p->setMedia(rng.pick(urls).c_str());
        break;
      case 2:
        p->setMedia(rng.chance(50) ? rng.pick(urls).c_str() : nullptr,
                    rng.chance(50) ? MediaType::Audio : MediaType::Subtitle);
        break;
      case 3:
        p->prepare(rng.chance(20) ? -1 : rng.pick(kSeekTargets),
                   [](int64_t, bool*) {
                     Entered in("prepare");
                     return true;
                   },
                   rng.pick(kSeekFlags));
        break;
      case 4:
        p->prepare(rng.below(1500));
        break;
      case 5:
        p->setNextMedia(rng.chance(30) ? nullptr : rng.pick(urls).c_str(), rng.pick(kSeekTargets));
        break;
      default:
        p->set(randomState(rng));
        break;
    }
    rng.nap(20000);
    return true;
  });
  stage("stop after the media storm");
  p->set(State::Stopped);
  c.target.deleteNow("after the media storm");
}

// "stream:" media fed from one thread while the others open, close and prepare it and switch it between the
// stream IO and the pipe ("stream.socket").
void streamStorm(Context& c) {
  std::ifstream in(c.clips.av, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  Player* p = c.target.player = newPlayer();
  watch(*p);
  p->setMedia("stream:hostile");
  stage("stream storm from 3 threads");
  storm(c, 3, 200, milliseconds(3000), [&](int i, Rng& rng) {
    if (i == 0) {
      const size_t at = static_cast<size_t>(rng.below(static_cast<int>(bytes.size())));
      const size_t n = std::min(bytes.size() - at, static_cast<size_t>(1 + rng.below(16384)));
      p->appendBuffer(bytes.data() + at, n, rng.chance(5) ? 1 : 0);
      rng.nap(3000);
      return true;
    }
    switch (rng.below(5)) {
      case 0:
        p->setMedia("stream:hostile");
        break;
      case 1:
        p->setMedia(nullptr);
        break;
      case 2:
        p->set("stream.socket", rng.chance(50) ? "1" : "0");
        break;
      case 3:
        p->prepare(0);
        break;
      default:
        p->set(randomState(rng));
        break;
    }
    rng.nap(30000);
    return true;
  });
  p->set(State::Stopped);
  c.target.deleteNow("after the stream storm");
}

// Two players on the same disk-cache entries, opening, seeking and stopping from two threads each.
void diskCacheStorm(Context& c) {
  char here[4096];
  const std::string dir = std::string(::getcwd(here, sizeof(here)) ? here : "/tmp") + "/cache";
  zel::abi::SetGlobalOption("cache.disk.io.dir", dir);
  zel::abi::SetGlobalOption("cache.disk.io", int32_t{1});
  const std::vector<std::string> urls = {"diskcache:file://" + c.clips.av, "diskcache:file://" + c.clips.avLow,
                                         "diskcache:" + c.clips.av, ""};
  Player* p = c.target.player = newPlayer();
  Player* q = newPlayer();
  watch(*p);
  stage("disk cache storm from 4 threads on 2 players");
  storm(c, 4, 80, milliseconds(3000), [&](int i, Rng& rng) {
    Player& x = i % 2 ? *q : *p;
    switch (rng.below(4)) {
      case 0:
        x.setMedia(rng.pick(urls).c_str());
        break;
      case 1:
        x.prepare(rng.below(1500));
        break;
      case 2:
        x.set(randomState(rng));
        break;
      default:
        x.seek(rng.below(2000));
        break;
    }
    rng.nap(30000);
    return true;
  });
  p->set(State::Stopped);
  q->set(State::Stopped);
  stage("delete the second player");
  delete q;
  c.target.deleteNow("after the disk cache storm");
}

// Bitrate switches with arguments no switch can use, then at once delete.
void switchArguments(Context& c) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  play(*p, c.clips.av);
  waitPictures(1);
  struct Call {
    const char* url;
    int64_t delay;
    bool single;
  };
  const std::string bad = "/nonexistent/hostile-switch.mp4";
  const std::vector<Call> calls = {
      {nullptr, -1, false},        {"", 0, false},           {bad.c_str(), 0, false},  {bad.c_str(), -1, false},
      {c.clips.avLow.c_str(), INT64_MAX, false},              {c.clips.avLow.c_str(), INT64_MIN, false},
      {nullptr, 0, true},          {"", 0, true},            {bad.c_str(), 0, true},
  };
  for (const Call& call : calls) {
    char what[128];
    std::snprintf(what, sizeof(what), "%s(%s, %" PRId64 ")", call.single ? "single" : "switch",
                  call.url ? call.url : "null", call.delay);
    stage("%s", what);
    const int id = switchLedger().issue(what);
    auto cb = [id](bool done) {
      Entered in("switch");
      switchLedger().answer(id, done);
    };
    if (call.single) p->switchBitrateSingleConnection(call.url, cb);
    else p->switchBitrate(call.url, call.delay, cb);
  }
  stage("waiting for the switch answers");
  switchLedger().waitAll(milliseconds(4000));
  c.target.deleteNow("with switches pending");
}

// Overlapping switches between two bit rates from several threads while playing.
void switchStorm(Context& c, int threads) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  play(*p, c.clips.av);
  waitPictures(1);
  stage("switch storm from %d threads", threads);
  storm(c, threads, 12, milliseconds(3000), [&](int i, Rng& rng) {
    const std::string& url = rng.chance(50) ? c.clips.avLow : c.clips.av;
    const int64_t delays[] = {-1, 0, 1, 100, 1000, INT64_MAX};
    const int64_t delay = delays[rng.below(6)];
    const bool single = rng.chance(30);
    char what[160];
    std::snprintf(what, sizeof(what), "t%d %s(%s, %" PRId64 ")", i, single ? "single" : "switch",
                  url == c.clips.av ? "av" : "av-low", delay);
    const int id = switchLedger().issue(what);
    auto cb = [id](bool done) {
      Entered in("switch");
      switchLedger().answer(id, done);
    };
    if (single) p->switchBitrateSingleConnection(url.c_str(), cb);
    else p->switchBitrate(url.c_str(), delay, cb);
    if (rng.chance(20)) p->seek(rng.below(2000));
    rng.nap(200000);
    return true;
  });
  stage("waiting for the switch answers");
  switchLedger().waitAll(milliseconds(5000));
  c.target.deleteNow("after the switch storm");
}

// Thirty settings of a rate while playing, as a number or as the text of one of its two property keys,
// with state changes and seeks between them.
void rateSettings(Context& c, Player& p, const char* name, const std::function<void(float)>& setRate,
                  const std::vector<float>& rates, const char* const (&keys)[2], const std::vector<std::string>& texts) {
  Rng rng = c.rng(0);
  for (int k = 0; k < 30; ++k) {
    if (rng.chance(60)) {
      const float rate = rng.pick(rates);
      stage("%s(%g)", name, rate);
      setRate(rate);
    } else {
      const std::string& text = rng.pick(texts);
      const char* key = keys[rng.below(2)];
      stage("%s = \"%s\"", key, text.c_str());
      p.set(key, text);
    }
    if (rng.chance(30)) p.set(randomState(rng));
    if (rng.chance(20)) hostileSeek(p, rng, 0, true);
    rng.nap(60000);
  }
}

void frameRateExtremes(Context& c) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  const float inf = std::numeric_limits<float>::infinity();
  play(*p, c.clips.av);
  waitPictures(1, milliseconds(4000));
  rateSettings(c, *p, "setFrameRate", [p](float fps) { p->setFrameRate(fps); },
               {0.001f, 0.0f, std::nanf(""), inf, -inf, -1.0f, 1e9f, 1e-30f, 25.0f}, {"fps", "video.fps"},
               {"nan", "inf", "-inf", "1e9", "0", "abc", "", "0.001", "1e40"});
  stage("stop at an extreme frame rate");
  p->setFrameRate(c.seed % 2 ? 0.001f : std::nanf(""));
  p->set(State::Running);
  std::this_thread::sleep_for(milliseconds(100));  // a frame or two paced at that rate
  p->set(State::Stopped);
  c.target.deleteNow("after the frame rates");
}

void playbackRateExtremes(Context& c) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  const float inf = std::numeric_limits<float>::infinity();
  play(*p, c.clips.av);
  rateSettings(c, *p, "setPlaybackRate",
               [p](float rate) {
                 p->setPlaybackRate(rate);
                 p->playbackRate();
               },
               {0.0f, -1.0f, std::nanf(""), inf, -inf, 1e-9f, 1e9f, 100.0f, 0.25f, 1.0f}, {"rate", "playback.rate"},
               {"nan", "inf", "-2", "1e9", "0", "x", ""});
  p->set(State::Stopped);
  c.target.deleteNow("after the playback rates");
}

// Every property key the player knows, and some it does not, with values of the wrong kind.
void propertyStorm(Context& c) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  const std::vector<std::string> keys = {
      "video.decoder", "audio.decoder", "decoder", "demux.buffer", "avsync.audio", "subtitle", "cc",
      "audio.avfilter", "video.avfilter", "video.avfilter.hwdevice", "video.fps", "fps", "playback.rate",
      "rate", "audio.volume", "audio.mute", "loop", "timeout", "buffer.range", "buffer", "video.tracks",
      "audio.tracks", "subtitle.tracks", "video.decoders", "audio.decoders", "subtitle.decoders",
      "audio.device", "audio.backends", "wait_at_end", "continue_at_end", "stream.socket", "avio.fd",
      "avformat.probesize", "avformat.analyzeduration", "subtitle.font", "reader.options", "reader.buffer",
      "video.decoder.scale", "", ".", "x.", ".x", "nodot"};
  const std::vector<std::string> values = {
      "", "0", "1", "-1", "abc", "nan", "inf", "1e40", "99999999999999999999", "-9223372036854775808",
      "1000+4000-", "+", "-", "-5+-7-", "0,1,2", "-1,999999", ",,,", "FFmpeg,dav1d", "Foo:opt=1", ":",
      "../x", "null", "scale=0x0", "scale=-1x-1", "threads=-1", "threads=1000000", "threads=abc",
      "hwdevice=bogus", "anull", "pan=0c", "null,null,null", std::string(4096, 'x')};
  play(*p, c.clips.av);
  stage("property storm from 3 threads");
  storm(c, 3, 300, milliseconds(2500), [&](int i, Rng& rng) {
    const std::string& key = rng.pick(keys);
    if (key == "stream.socket" || key == "avio.fd" || key == "audio.backends") return true;  // not the test's
    p->set(key, rng.pick(values));
    if (i == 0 && rng.chance(10)) {
      p->set(randomState(rng));
      if (rng.chance(30)) p->prepare(rng.below(1500));
    }
    rng.nap(5000);
    return true;
  });
  stage("play after the property storm");
  p->set(State::Running);
  std::this_thread::sleep_for(milliseconds(300));  // let it play a moment on those settings
  p->set(State::Stopped);
  c.target.deleteNow("after the property storm");
}

// Decoder thread counts no decoder can use, each played for a moment.
void decoderThreads(Context& c) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  for (const char* value : {"threads=-1", "threads=0", "threads=1000000", "threads=2147483647", "threads=abc",
                            "threads=", "threads=-2147483648"}) {
    stage("video.decoder = %s", value);
    p->set("video.decoder", value);
    p->setMedia(nullptr);
    play(*p, c.clips.video);
    waitPictures(pictures() + 2, milliseconds(1500));
    p->set(State::Stopped);
  }
  c.target.deleteNow("after the decoder threads");
}

// Drawing with no graphics context current, with and without a surface size, from two threads.
void renderWithoutContext(Context& c) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  int surfaceKey = 0;
  play(*p, c.clips.av);
  stage("renderVideo without a context");
  storm(c, 2, 400, milliseconds(2000), [&](int i, Rng& rng) {
    void* surface = rng.chance(50) ? nullptr : &surfaceKey;
    if (i == 1 && rng.chance(10)) p->setVideoSurfaceSize(rng.below(3) * 64 - 1, rng.below(3) * 48, surface);
    if (i == 1 && rng.chance(5)) p->seek(rng.below(2000));
    p->renderVideo(surface);
    rng.nap(4000);
    return true;
  });
  p->set(State::Stopped);
  p->renderVideo();
  c.target.deleteNow("after drawing");
}

// ---- deletes at hostile moments ---------------------------------------------------------------------

void deleteAfter(Context& c, int step) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  p->setMedia(c.clips.av.c_str());
  if (step >= 1) p->prepare(0);
  if (step >= 2) p->set(State::Running);
  if (step >= 3) p->seek(1000, [](int64_t) { Entered in("seek"); });
  c.target.deleteNow("0 ms after the last call");
}

// A storm stopped at a random moment and the player deleted 0 ms after its threads returned.
void deleteDuringStorm(Context& c, int kind) {
  Player* p = c.target.player = newPlayer();
  watch(*p);
  play(*p, c.clips.av);
  std::atomic<bool> stop{false};
  Rng timing = c.rng(99);
  const int stopAfterMs = 50 + timing.below(1200);
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(stopAfterMs));
    stop = true;
  });
  stage("storm stopped after %d ms", stopAfterMs);
  storm(
      c, 3, 100000, milliseconds(5000),
      [&](int i, Rng& rng) {
        if (kind == 0 || (kind == 1 && i == 2)) p->set(randomState(rng));
        else if (kind == 1) hostileSeek(*p, rng, i, true);
        else if (rng.chance(50)) p->prepare(rng.below(1500));
        else p->setMedia(rng.chance(50) ? c.clips.av.c_str() : c.clips.audio.c_str());
        if (rng.chance(20)) p->set(State::Running);
        rng.nap(kind == 2 ? 20000 : 1500);
        return true;
      },
      &stop);
  stopper.join();
  c.target.deleteNow("as the storm settles");
}

// A pipe the player reads through "fd:N", holding back: nothing (the open waits) or the rest of the clip.
void deleteBlockedFd(Context& c, bool partOfClip) {
  int fds[2];
  if (::pipe(fds) != 0) {
    std::fprintf(stderr, "pipe: %s\n", std::strerror(errno));
    std::exit(2);
  }
  std::ifstream in(c.clips.av, std::ios::binary);
  std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  const size_t part = partOfClip ? bytes.size() * 2 / 5 : 0;
  std::thread writer([&] {
    size_t done = 0;
    while (done < part) {
      const ssize_t n = ::write(fds[1], bytes.data() + done, part - done);
      if (n <= 0) break;  // the read end closed after the delete
      done += static_cast<size_t>(n);
    }
  });
  Player* p = c.target.player = newPlayer();
  watch(*p);
  const std::string url = "fd:" + std::to_string(fds[0]);
  play(*p, url);
  if (partOfClip) {
    stage("waiting for pictures from the first part");
    waitPictures(1, milliseconds(5000));
  } else {
    std::this_thread::sleep_for(milliseconds(300));
  }
  c.target.deleteNow(partOfClip ? "with a read blocked on the pipe" : "with the open blocked on the pipe");
  ::close(fds[0]);
  ::close(fds[1]);
  writer.join();
}

// A "stream:" media fed part of the clip and then nothing (stream IO, or its pipe with "stream.socket").
void deleteBlockedStream(Context& c, bool pipeMode) {
  std::ifstream in(c.clips.av, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  Player* p = c.target.player = newPlayer();
  watch(*p);
  if (pipeMode) p->set("stream.socket", "1");
  p->setMedia("stream:hostile");
  const size_t part = bytes.size() * 2 / 5;
  std::thread feeder([&] { p->appendBuffer(bytes.data(), part); });
  p->prepare(0);
  p->set(State::Running);
  feeder.join();
  stage("waiting for pictures from the first part");
  waitPictures(1, milliseconds(5000));
  c.target.deleteNow("with a read of the stream blocked");
}

// Deletes the player from inside one kind of callback; the main thread makes its calls, arms, and waits.
enum class Inside { State, Status, VideoFrame, AudioFrame, Event, Seek, Prepare, MediaChanged, Switch };

const char* insideName(Inside where) {
  switch (where) {
    case Inside::State: return "state";
    case Inside::Status: return "status";
    case Inside::VideoFrame: return "video frame";
    case Inside::AudioFrame: return "audio frame";
    case Inside::Event: return "event";
    case Inside::Seek: return "seek";
    case Inside::Prepare: return "prepare";
    case Inside::MediaChanged: return "media-changed";
    case Inside::Switch: return "switch";
  }
  return "?";
}

void deleteInside(Context& c, Inside where) {
  Player* p = c.target.player = newPlayer();
  Target& t = c.target;
  const char* name = insideName(where);
  auto strike = [&t, name] { t.strike(name); };
  watch(*p);
  switch (where) {
    case Inside::State:
      p->onStateChanged([strike](State) {
        Entered in("state");
        strike();
      });
      break;
    case Inside::Status:
      p->onMediaStatusChanged([strike](MediaStatus) {
        Entered in("status");
        strike();
        return true;
      });
      break;
    case Inside::VideoFrame:
      p->onFrame(Player::VideoFrameCallback([strike](zel::abi::VideoFrame&, int) {
        Entered in("video frame");
        strike();
        return 0;
      }));
      break;
    case Inside::AudioFrame:
      p->onFrame(Player::AudioFrameCallback([strike](zel::abi::AudioFrame&, int) {
        Entered in("audio frame");
        strike();
        return 0;
      }));
      break;
    case Inside::Event:
      p->onEvent([strike](const MediaEvent&) {
        Entered in("event");
        strike();
        return true;
      });
      break;
    case Inside::MediaChanged:
      p->currentMediaChanged([strike] {
        Entered in("media-changed");
        strike();
      });
      break;
    default:
      break;
  }
  p->setMedia(c.clips.av.c_str());
  if (where == Inside::MediaChanged) p->setNextMedia(c.clips.avLow.c_str(), 0);
  if (where == Inside::Prepare) {
    p->prepare(500, [strike](int64_t, bool*) {
      Entered in("prepare");
      strike();
      return true;
    });
  } else {
    // Near the end, so that the end of the media (a state and status change, the gapless switch) comes soon.
    p->prepare(where == Inside::State || where == Inside::MediaChanged ? 1200 : 0);
  }
  p->set(State::Running);
  if (where == Inside::Seek) {
    waitPictures(1, milliseconds(5000));
    const int id = seekLedger().issue("seek(1000, FromStart) that deletes");
    p->seek(1000, SeekFlag::FromStart, [strike, id](int64_t result) {
      Entered in("seek");
      seekLedger().answer(id, result);
      strike();
    });
  }
  if (where == Inside::Switch) {
    waitPictures(1, milliseconds(5000));
    const int id = switchLedger().issue("switch(av-low, 0) that deletes");
    p->switchBitrate(c.clips.avLow.c_str(), 0, [strike, id](bool done) {
      Entered in("switch");
      switchLedger().answer(id, done);
      strike();
    });
  }
  t.armAndWait(milliseconds(10000), name);
}

// ---- the C table ------------------------------------------------------------------------------------

Target* gCTarget = nullptr;  // the opaque of the C callbacks

void cStrike(const char* where) { gCTarget->strike(where); }

void cDeleteInside(Context& c, Inside where) {
  gCTarget = &c.target;
  zelPlayerAPI* api = c.target.table = zelPlayerAPI_new();
  void* o = api->object;
  void* opaque = &c.target;
  const char* backends[] = {"null", nullptr};
  api->setAudioBackends(o, backends);
  switch (where) {
    case Inside::State:
      api->onStateChanged(o, {[](int, void*) {
                                Entered in("state");
                                cStrike("C state");
                              },
                              opaque});
      break;
    case Inside::Status:
      api->onMediaStatusChanged(o, {[](int, void*) {
                                      Entered in("status");
                                      cStrike("C status");
                                      return true;
                                    },
                                    opaque});
      break;
    case Inside::VideoFrame:
      api->onVideo(o, {[](zelVideoFrameAPI**, int, void*) {
                         Entered in("video frame");
                         cStrike("C video frame");
                         return 0;
                       },
                       opaque});
      break;
    case Inside::Event:
      api->onEvent(o,
                   {[](const zelMediaEvent*, void*) {
                      Entered in("event");
                      cStrike("C event");
                      return true;
                    },
                    opaque},
                   nullptr);
      break;
    default:
      break;
  }
  api->setMedia(o, c.clips.av.c_str());
  api->prepare(o, where == Inside::State ? 1200 : 0, {nullptr, nullptr}, static_cast<int>(SeekFlag::FromStart));
  api->setState(o, 1);
  if (where == Inside::Seek) {
    api->waitFor(o, 1, 5000);
    static int id = -1;
    id = seekLedger().issue("C seek(1000) that deletes");
    api->seek(o, 1000,
              {[](int64_t result, void*) {
                 Entered in("seek");
                 seekLedger().answer(id, result);
                 cStrike("C seek");
               },
               opaque});
  }
  c.target.armAndWait(milliseconds(10000), insideName(where));
}

// States and seeks through the table, a reset that keeps the player, then delete through the copy.
void cStorm(Context& c) {
  zelPlayerAPI* api = zelPlayerAPI_new();
  void* o = api->object;
  const char* backends[] = {"null", nullptr};
  api->setAudioBackends(o, backends);
  api->onStateChanged(o, {[](int, void*) { Entered in("state"); }, &c});
  api->onVideo(o, {[](zelVideoFrameAPI**, int, void*) {
                     Entered in("video frame");
                     return 0;
                   },
                   &c});
  api->setMedia(o, c.clips.av.c_str());
  api->prepare(o, 0, {nullptr, nullptr}, 0);
  api->setState(o, 1);
  stage("C table storm from 3 threads");
  storm(c, 3, 300, milliseconds(2000), [&](int i, Rng& rng) {
    switch (rng.below(6)) {
      case 0:
        api->setState(o, rng.below(5) - 1);  // -1 and 3 are no states
        break;
      case 1: {
        const int64_t ms = seekTarget(rng);
        const int flags = static_cast<int>(rng.pick(kSeekFlags));
        const int id = seekLedger().issue(describeSeek(ms, static_cast<SeekFlag>(flags), i));
        api->seekWithFlags(o, ms, flags,
                           {[](int64_t result, void* opaque) {
                              Entered in("seek");
                              seekLedger().answer(static_cast<int>(reinterpret_cast<intptr_t>(opaque)) - 1, result);
                            },
                            reinterpret_cast<void*>(static_cast<intptr_t>(id) + 1)});  // never a null opaque
        break;
      }
      case 2:
        api->seek(o, seekTarget(rng), {nullptr, nullptr});
        break;
      case 3:
        api->setFrameRate(o, rng.chance(50) ? std::nanf("") : 0.0f);
        break;
      case 4:
        api->setPlaybackRate(o, rng.chance(50) ? -1.0f : 4.0f);
        break;
      default:
        api->position(o);
        api->mediaStatus(o);
        break;
    }
    rng.nap(2000);
    return true;
  });
  seekLedger().waitAll(milliseconds(10000));
  seekLedger().expectAllAnswered("10 s after the C storm");
  stage("reset without release, delete through the copy");
  zelPlayerAPI* copy = api;
  zelPlayerAPI_reset(&api, false);
  if (api) violation("zelPlayerAPI_reset left the table pointer set");
  c.target.table = copy;
  c.target.deleteNow("through the copy of the table");
}

// ---- the case table ---------------------------------------------------------------------------------

struct Case {
  const char* name;
  std::function<void(Context&)> run;
  const char* what;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"state-storm-2", [](Context& c) { stateStorm(c, 2); }, "set(state) from 2 threads while playing"},
      {"state-storm-4", [](Context& c) { stateStorm(c, 4); }, "set(state) from 4 threads while playing"},
      {"state-storm-paced", [](Context& c) { stateStorm(c, 3, 0.5f); }, "set(state) from 3 threads, pictures at 0.5 fps"},
      {"seek-storm-2", [](Context& c) { seekStorm(c, 2, false, true); }, "seeks with callbacks from 2 threads"},
      {"seek-storm-4", [](Context& c) { seekStorm(c, 4, false, true); }, "seeks with callbacks from 4 threads"},
      {"seek-storm-nocallback", [](Context& c) { seekStorm(c, 3, false, false); }, "seeks without callbacks"},
      {"seek-state-storm", [](Context& c) { seekStorm(c, 4, true, true); }, "seeks and states from 4 threads"},
      {"seek-unloaded", seekUnloaded, "seeks with no media, bad media, stopped and closed media"},
      {"media-storm", mediaStorm, "setMedia, prepare, setNextMedia and states from 3 threads"},
      {"stream-storm", streamStorm, "a fed stream: opened, closed, prepared, pipe or not, from 3 threads"},
      {"disk-cache-storm", diskCacheStorm, "two players on the same disk-cache entries, 4 threads"},
      {"switch-arguments", switchArguments, "switches to null, \"\", a bad url, INT64_MAX delays"},
      {"switch-storm-2", [](Context& c) { switchStorm(c, 2); }, "overlapping switches from 2 threads"},
      {"switch-storm-3", [](Context& c) { switchStorm(c, 3); }, "overlapping switches from 3 threads"},
      {"frame-rate-extremes", frameRateExtremes, "setFrameRate 0.001, 0, NaN, inf, 1e9 while playing"},
      {"playback-rate-extremes", playbackRateExtremes, "setPlaybackRate 0, -1, NaN, inf, 1e9 while playing"},
      {"property-storm", propertyStorm, "every property key with values of the wrong kind, 3 threads"},
      {"decoder-threads", decoderThreads, "video.decoder threads= values no decoder can use"},
      {"render-without-context", renderWithoutContext, "renderVideo with no graphics context, 2 threads"},
      {"delete-after-set-media", [](Context& c) { deleteAfter(c, 0); }, "delete 0 ms after setMedia"},
      {"delete-after-prepare", [](Context& c) { deleteAfter(c, 1); }, "delete 0 ms after prepare"},
      {"delete-after-running", [](Context& c) { deleteAfter(c, 2); }, "delete 0 ms after set(Running)"},
      {"delete-after-seek", [](Context& c) { deleteAfter(c, 3); }, "delete 0 ms after a seek"},
      {"delete-during-state-storm", [](Context& c) { deleteDuringStorm(c, 0); }, "delete as a state storm stops"},
      {"delete-during-seek-storm", [](Context& c) { deleteDuringStorm(c, 1); }, "delete as a seek storm stops"},
      {"delete-during-media-storm", [](Context& c) { deleteDuringStorm(c, 2); }, "delete as a media storm stops"},
      {"delete-blocked-fd-open", [](Context& c) { deleteBlockedFd(c, false); }, "delete, open blocked on fd:N"},
      {"delete-blocked-fd-read", [](Context& c) { deleteBlockedFd(c, true); }, "delete, read blocked on fd:N"},
      {"delete-blocked-stream", [](Context& c) { deleteBlockedStream(c, false); }, "delete, stream: read blocked"},
      {"delete-blocked-stream-pipe", [](Context& c) { deleteBlockedStream(c, true); },
       "delete, stream: through a pipe blocked"},
      {"delete-in-state-callback", [](Context& c) { deleteInside(c, Inside::State); }, "delete inside onStateChanged"},
      {"delete-in-status-callback", [](Context& c) { deleteInside(c, Inside::Status); },
       "delete inside onMediaStatusChanged"},
      {"delete-in-video-frame-callback", [](Context& c) { deleteInside(c, Inside::VideoFrame); },
       "delete inside the video frame callback"},
      {"delete-in-audio-frame-callback", [](Context& c) { deleteInside(c, Inside::AudioFrame); },
       "delete inside the audio frame callback"},
      {"delete-in-event-callback", [](Context& c) { deleteInside(c, Inside::Event); }, "delete inside onEvent"},
      {"delete-in-seek-callback", [](Context& c) { deleteInside(c, Inside::Seek); }, "delete inside a seek callback"},
      {"delete-in-prepare-callback", [](Context& c) { deleteInside(c, Inside::Prepare); },
       "delete inside the prepare callback"},
      {"delete-in-media-changed-callback", [](Context& c) { deleteInside(c, Inside::MediaChanged); },
       "delete inside currentMediaChanged after a gapless switch"},
      {"delete-in-switch-callback", [](Context& c) { deleteInside(c, Inside::Switch); },
       "delete inside a switchBitrate callback"},
      {"c-delete-in-state-callback", [](Context& c) { cDeleteInside(c, Inside::State); },
       "zelPlayerAPI_delete inside the state callback"},
      {"c-delete-in-status-callback", [](Context& c) { cDeleteInside(c, Inside::Status); },
       "zelPlayerAPI_delete inside the status callback"},
      {"c-delete-in-video-frame-callback", [](Context& c) { cDeleteInside(c, Inside::VideoFrame); },
       "zelPlayerAPI_delete inside onVideo"},
      {"c-delete-in-event-callback", [](Context& c) { cDeleteInside(c, Inside::Event); },
       "zelPlayerAPI_delete inside onEvent"},
      {"c-delete-in-seek-callback", [](Context& c) { cDeleteInside(c, Inside::Seek); },
       "zelPlayerAPI_delete inside a seek callback"},
      {"c-storm", cStorm, "states, seeks and rates through the C table, reset, delete through a copy"},
  };
  return table;
}

int usage() {
  std::fprintf(stderr, "usage: zel_hostile_player CASE [SEED] --clips DIR | --list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--list") {
    // "case" first: the library may print its banner on the same output.
    for (const Case& c : cases()) std::printf("case %-34s %s\n", c.name, c.what);
    return 0;
  }
  Context context;
  std::string clips;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--clips" && i + 1 < args.size()) clips = args[++i];
    else if (context.name.empty()) context.name = args[i];
    else context.seed = std::strtoull(args[i].c_str(), nullptr, 10);
  }
  if (context.name.empty() || clips.empty()) return usage();
  const Case* chosen = nullptr;
  for (const Case& c : cases())
    if (context.name == c.name) chosen = &c;
  if (!chosen) {
    std::fprintf(stderr, "unknown case %s (--list names them)\n", context.name.c_str());
    return 2;
  }
  context.clips = {clips + "/av.mp4", clips + "/av-low.mp4", clips + "/audio.m4a", clips + "/video.mp4"};
  for (const std::string* path : {&context.clips.av, &context.clips.avLow, &context.clips.audio, &context.clips.video})
    if (!std::ifstream(*path).good()) {
      std::fprintf(stderr, "missing clip %s\n", path->c_str());
      return 2;
    }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a runner killed at its own limit takes its cases along
  std::signal(SIGPIPE, SIG_IGN);  // the fd cases close a pipe under its writer
  zel::abi::setLogLevel(zel::abi::LogLevel::Warning);
  gMainThread = std::this_thread::get_id();
  stage("case %s seed %llu", context.name.c_str(), static_cast<unsigned long long>(context.seed));
  chosen->run(context);
  // A callback after delete returned shows up here, while the process still runs.
  std::this_thread::sleep_for(milliseconds(200));
  stage("done");
  const int broken = gViolations.load();
  std::printf("%s seed %llu: %s\n", context.name.c_str(), static_cast<unsigned long long>(context.seed),
              broken ? "promises broken" : "ok");
  return broken ? 3 : 0;
}
