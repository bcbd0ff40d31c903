// FrameProcessor registries, output-format tracking, the base process and the per-thread pools. Tests that
// need an empty registry run in a child process (the registries are process-wide).
#include "zel/frame_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/child_process.h"
#include "support/fresh_registries.h"
#include "support/log_capture.h"
#include "zel/audio_frame.h"
#include "zel/video_frame.h"

namespace zel::abi {
namespace {

// Shared by the audio and video processors of all tests in the process, so tests compare it with a
// value read beforehand, not with zero. Atomic because a pool can destroy its processors on
// another thread.
std::atomic<int> g_destroyed{0};

// Hands the pushed frame back on pull; counts its destruction.
template <typename T>
class EchoProcessor : public FrameProcessor<T> {
 public:
  // id tells which factory made the object; pushOk is what push() will answer.
  explicit EchoProcessor(int id = 0, bool pushOk = true) : id(id), pushOk(pushOk) {}
  ~EchoProcessor() override { ++g_destroyed; }
  // Keeps the frame even when it reports failure, so a test of the failing path has to look at the
  // pull count, not at held.
  bool push(const T& in, int flags) override {
    ++pushes;
    lastFlags = flags;
    held = in;
    return pushOk;
  }
  // Overwrites the whole output frame, format included. No conversion takes place, so after
  // process() the output has the input's format, whatever format was asked for.
  bool pull(T& out) override {
    ++pulls;
    out = held;
    return true;
  }
  using FrameProcessor<T>::initializeRequired;

  int id;
  bool pushOk;
  // lastFlags starts at -1 so that a 0 can only come from a real push.
  int pushes = 0, pulls = 0, lastFlags = -1;
  T held;
};
using AudioEcho = EchoProcessor<AudioFrame>;
using VideoEcho = EchoProcessor<VideoFrame>;

// The cast is unchecked: pass only pointers from factories that make EchoProcessor<T>. A null
// pointer gives -1, which no factory here uses as an id.
template <typename T>
int idOf(const typename FrameProcessor<T>::Ptr& p) {
  return p ? static_cast<EchoProcessor<T>*>(p.get())->id : -1;
}

// Reads the list to its end instead of stopping at the first match, because a name listed twice is
// the very mistake to detect: for "a" in {a, b, a} the result is -2.
int positionOf(const std::vector<std::string>& names, const std::string& name) {
  int found = -1, count = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != name) continue;
    found = static_cast<int>(i);
    ++count;
  }
  return count > 1 ? -2 : found;  // -1: not listed, -2: listed more than once
}

TEST(FrameProcessorRegistry, ReRegisteringReplacesTheFactoryAndKeepsTheFirstPosition) {
  using FP = FrameProcessor<AudioFrame>;
  struct Step {
    const char* name;
    int id;
    bool expected;
  };
  // The result tells whether the name was new, not whether the factory was taken: reg.x returns
  // false for 2 and 3, yet 3 is the one in force afterwards.
  const Step steps[] = {{"reg.x", 1, true}, {"reg.y", 10, true}, {"reg.x", 2, false}, {"reg.z", 20, true},
                        {"reg.x", 3, false}};
  for (const auto& s : steps) {
    // Captured by value because the registry keeps the factory after the loop and the test have
    // ended.
    const int id = s.id;
    EXPECT_EQ(FP::registerOnce(s.name, [id] { return new AudioEcho(id); }), s.expected) << s.name << id;
  }
  // Positions are compared only with each other, since other processors may already be registered
  // in this process.
  const auto& names = FP::registered();
  const int x = positionOf(names, "reg.x"), y = positionOf(names, "reg.y"), z = positionOf(names, "reg.z");
  ASSERT_GE(x, 0);
  EXPECT_LT(x, y);
  EXPECT_LT(y, z);
  EXPECT_EQ(idOf<AudioFrame>(FP::create("reg.x")), 3);  // the last factory
  EXPECT_EQ(idOf<AudioFrame>(FP::create("reg.y")), 10);

  // Exact names only: no options form, no case folding.
  for (const char* name : {"reg.x:opt=1", "REG.X", "reg", "unknown"}) EXPECT_FALSE(FP::create(name)) << name;
  // The video registry is a separate one.
  EXPECT_EQ(positionOf(FrameProcessor<VideoFrame>::registered(), "reg.x"), -1);
  EXPECT_FALSE(FrameProcessor<VideoFrame>::create("reg.x"));
}

TEST(FrameProcessorRegistry, CreateDeletesThroughItsDeleter) {
  using FP = FrameProcessor<VideoFrame>;
  FP::registerOnce("reg.video.delete", [] { return new VideoEcho(5); });
  // create() gives a pointer that destroys the processor when it goes out of scope, so exactly one
  // destruction is expected after the block. Pointers from get() return to a pool instead.
  const int before = g_destroyed.load();
  {
    auto p = FP::create("reg.video.delete");
    ASSERT_TRUE(p);
    EXPECT_EQ(idOf<VideoFrame>(p), 5);
  }
  EXPECT_EQ(g_destroyed.load(), before + 1);
}

TEST(FrameProcessorFormat, OutFormatFlagsOnlyRealChanges) {
  AudioEcho a;
  // The call returns the current flag and stores its argument, so passing false reads and clears
  // in one step. The checks below use this to start each case with a cleared flag.
  EXPECT_TRUE(a.initializeRequired(false));  // initially true
  EXPECT_FALSE(a.outFormat().isValid());
  const AudioFormat base(AudioFormat::F32P, AudioFormat::Stereo, 48000);
  struct Case {
    const char* what;
    AudioFormat next;
    bool flagged;
  };
  // Each row is compared with the row before it, not with base, so the order matters. "back" is a
  // change from 44100 to 48000, and "channel map" repeats the S16 and 48000 of its predecessor so
  // that only the map differs.
  const Case cases[] = {
      {"first format", base, true},
      {"equal format", base, false},
      {"sample rate", AudioFormat(AudioFormat::F32P, AudioFormat::Stereo, 44100), true},
      {"back", base, true},
      {"sample format", AudioFormat(AudioFormat::S16, AudioFormat::Stereo, 48000), true},
      {"channel map", AudioFormat(AudioFormat::S16, AudioFormat::ChannelMap(0x3F), 48000), true},
  };
  for (const auto& c : cases) {
    a.outFormat(c.next);
    EXPECT_EQ(a.initializeRequired(false), c.flagged) << c.what;
    EXPECT_EQ(a.outFormat(), c.next) << c.what;
  }

  VideoEcho v;
  EXPECT_EQ(v.outFormat(), PixelFormat::unknown);
  // Clears the initial true; otherwise the next check would report a change that setting unknown
  // over unknown did not make.
  v.initializeRequired(false);
  v.outFormat(PixelFormat::unknown);
  EXPECT_FALSE(v.initializeRequired(false));
  v.outFormat(PixelFormat::nv12);
  EXPECT_TRUE(v.initializeRequired(false));
  v.outFormat(PixelFormat::nv12);
  EXPECT_FALSE(v.initializeRequired(false));
}

TEST(FrameProcessorProcess, AdoptsAValidOutputFormatThenPushesAndPulls) {
  const AudioFormat s16(AudioFormat::S16, AudioFormat::Stereo, 44100);
  const AudioFrame in(AudioFormat(AudioFormat::F32, AudioFormat::Stereo, 48000), 16);

  AudioEcho p;
  // Cleared first, so that the true found after process() must come from the adopted format.
  p.initializeRequired(false);
  AudioFrame out(s16);  // a frame that only names the wanted format
  EXPECT_TRUE(p.process(in, out));
  EXPECT_EQ(p.outFormat(), s16);
  EXPECT_TRUE(p.initializeRequired(false));
  EXPECT_EQ(p.lastFlags, 0);
  EXPECT_EQ(out.format(), in.format());  // what pull gave

  AudioFrame none;  // an invalid format leaves the output format alone
  EXPECT_TRUE(p.process(in, none));
  EXPECT_EQ(p.outFormat(), s16);
  EXPECT_FALSE(p.initializeRequired(false));

  // When push fails, process returns false without pulling, so stale output is not handed on.
  AudioEcho failing(0, false);
  AudioFrame untouched;
  EXPECT_FALSE(failing.process(in, untouched));
  EXPECT_EQ(failing.pushes, 1);
  EXPECT_EQ(failing.pulls, 0);

  // The converting helper sets the output format and returns what process produced.
  AudioEcho helper;
  // The result has the input's format only because the echo does not convert.
  const AudioFrame result = helper.process(in, s16);
  EXPECT_EQ(helper.outFormat(), s16);
  EXPECT_EQ(result.format(), in.format());

  VideoEcho v;
  VideoFrame vout(VideoFormat(PixelFormat::rgba));
  EXPECT_TRUE(v.process(VideoFrame(), vout));
  EXPECT_EQ(v.outFormat(), PixelFormat::rgba);
}

// ---- run in a child process, on empty registries -------------------------------------------------------------

TEST(FrameProcessorChild, DISABLED_CreateAndGetOnFreshRegistries) {
  using FP = FrameProcessor<AudioFrame>;
  // Empties a registry that the whole process shares, which is why this body runs only in a child
  // process.
  test::withoutRegisteredFactories<AudioFrame>();
  EXPECT_FALSE(FP::create(nullptr));
  EXPECT_FALSE(FP::get());
  // One factory returns null and the next is an empty function. Without a name, both create and
  // get pass over them in registration order and take the first that yields an object, "second"
  // with id 2.
  FP::registerOnce("nothing", [] { return nullptr; });
  FP::registerOnce("empty", {});
  FP::registerOnce("second", [] { return new AudioEcho(2); });
  FP::registerOnce("third", [] { return new AudioEcho(3); });
  EXPECT_EQ(idOf<AudioFrame>(FP::create(nullptr)), 2);
  EXPECT_EQ(idOf<AudioFrame>(FP::get()), 2);
  // A name picks exactly one factory; if that yields nothing, there is no fallback to the others.
  EXPECT_FALSE(FP::create("nothing"));
  EXPECT_FALSE(FP::create("empty"));
}

TEST(FrameProcessorChild, DISABLED_PoolReusesLastReleasedFirst) {
  using FP = FrameProcessor<AudioFrame>;
  test::withoutRegisteredFactories<AudioFrame>();
  // Counts the objects made and numbers them. The registry holds a reference to this local, which
  // is fine only because the child process runs no other test after this one.
  int made = 0;
  FP::registerOnce("pooled", [&made] { return new AudioEcho(++made); });
  test::LogCapture log;
  auto first = FP::get();
  auto second = FP::get();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(log.containing("LIFO pool is empty. create a new one").size(), 2u);
  // Raw addresses identify the objects after release. They stay comparable because the pool keeps
  // both objects alive, so a new one cannot get the same address.
  FrameProcessor<AudioFrame>* a = first.get();
  FrameProcessor<AudioFrame>* b = second.get();
  // a goes back first and b second, so b lies on top of the pool and is the next one out.
  first.reset();
  second.reset();
  log.clear();
  auto again1 = FP::get();
  auto again2 = FP::get();
  EXPECT_EQ(again1.get(), b);  // the last released comes first
  EXPECT_EQ(again2.get(), a);
  EXPECT_TRUE(log.containing("LIFO pool is empty").empty());
  EXPECT_EQ(made, 2);

  // Released on another thread, it goes back to the pool of the thread that got it.
  std::thread([p = std::move(again1)]() mutable { p.reset(); }).join();
  // again2 still holds a, so the pool can only have b. Had b gone to the other thread's pool,
  // get() would have made a third object here.
  EXPECT_EQ(FP::get().get(), b);

  // Each thread has its own pool.
  FrameProcessor<AudioFrame>* other = nullptr;
  // The main thread's pool has b idle at this point, yet this thread makes a new object. other is
  // only compared as an address, because its object is destroyed with the thread's pool.
  std::thread([&] {
    auto p = FP::get();
    other = p.get();
  }).join();
  EXPECT_NE(other, a);
  EXPECT_NE(other, b);
  EXPECT_EQ(made, 3);
}

TEST(FrameProcessorChild, DISABLED_LateReleaseAfterTheOwningThreadEndedDeletes) {
  using FP = FrameProcessor<AudioFrame>;
  test::withoutRegisteredFactories<AudioFrame>();
  FP::registerOnce("late", [] { return new AudioEcho(7); });
  FP::Ptr onLoan;
  const int before = g_destroyed.load();
  // Both objects are made by this thread: idle returns to its pool and dies with it, while onLoan
  // outlives the thread. join() comes back only after the thread's own storage is destroyed, so
  // the count can be read right away.
  std::thread([&] {
    auto idle = FP::get();
    onLoan = FP::get();
    idle.reset();  // back into this thread's pool, destroyed with it
  }).join();
  EXPECT_EQ(g_destroyed.load(), before + 1);
  ASSERT_TRUE(onLoan);
  EXPECT_EQ(idOf<AudioFrame>(onLoan), 7);
  onLoan.reset();  // the pool is gone: deleted, not pushed into freed memory
  EXPECT_EQ(g_destroyed.load(), before + 2);
}

// Holds the test name without its DISABLED_ prefix. A new child test needs an entry in the list
// below, or it will not be run.
struct ChildCase {
  const char* test;
};
class FrameProcessorFresh : public testing::TestWithParam<ChildCase> {};

TEST_P(FrameProcessorFresh, PassesInAChildProcess) {
  const std::string filter = std::string("FrameProcessorChild.DISABLED_") + GetParam().test;
  const test::ChildResult r = test::runTestInChild(filter, {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The exit code alone is not enough: a misspelled name matches no test, and a run of zero tests
  // can also end with 0.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}
INSTANTIATE_TEST_SUITE_P(Cases, FrameProcessorFresh,
                         testing::Values(ChildCase{"CreateAndGetOnFreshRegistries"},
                                         ChildCase{"PoolReusesLastReleasedFirst"},
                                         ChildCase{"LateReleaseAfterTheOwningThreadEndedDeletes"}),
                         [](const auto& info) { return std::string(info.param.test); });

}  // namespace
}  // namespace zel::abi
