// The C player table's conversions, seen from C++: media-type and State codes, name arrays, time-range
// copies, snapshot requests over the application's memory, and the callback adapters (the emptiness
// rule, argument conversion, and the frame protocol with callbacks written in C).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "player/c_api/c_frame_tables.h"
#include "player/c_api/c_player_callbacks.h"
#include "player/c_api/c_player_values.h"
#include "support/log_capture.h"
#include "tests/capi/c_client.h"
#include "zel/c_player.h"

namespace zel::test {
namespace {

using abi::AudioFormat;
using abi::AudioFrame;
using abi::MediaStatus;
using abi::MediaType;
using abi::State;
using abi::VideoFrame;

// Codes 0, 1 and 3 each have a type of their own. Code 2 and whatever lies outside the range, here
// 4 and -1, become Unknown, so a bad code from C never turns into a MediaType value without a
// name.
TEST(CPlayerValues, MediaTypeCodes) {
  const struct {
    int code;
    MediaType type;
  } cases[] = {{0, MediaType::Video},    {1, MediaType::Audio},   {2, MediaType::Unknown},
               {3, MediaType::Subtitle}, {4, MediaType::Unknown}, {-1, MediaType::Unknown}};
  for (const auto& c : cases) EXPECT_EQ(capi::mediaTypeOfCode(c.code), c.type) << c.code;
}

// A State widens to int with its sign kept, so -1 comes out as -1 and not as 255. The other way
// only the low byte counts: 0x101 is 257, its low byte is 1, and that is Running.
TEST(CPlayerValues, StateIsSignExtendedBothWays) {
  EXPECT_EQ(capi::stateCode(State::Paused), 2);
  EXPECT_EQ(capi::stateCode(static_cast<State>(-1)), -1);
  EXPECT_EQ(capi::stateOfCode(1), State::Running);
  EXPECT_EQ(capi::stateOfCode(-1), static_cast<State>(-1));
  EXPECT_EQ(capi::stateOfCode(0x101), State::Running);  // only the low 8 bits are a State
}

// A null array and an array that starts with null are different answers: the first gives no value
// at all, the second an empty list. Callers need the difference to tell a missing argument from a
// request to clear the names. The "after" entries sit behind the terminator to show that reading
// stops there.
TEST(CPlayerValues, NameArraysStopAtTheFirstNull) {
  EXPECT_FALSE(capi::namesOf(nullptr).has_value());
  const char* none[] = {nullptr, "after"};
  ASSERT_TRUE(capi::namesOf(none).has_value());
  EXPECT_TRUE(capi::namesOf(none)->empty());
  const char* two[] = {"FFmpeg", "dav1d:threads=2", nullptr, "after"};
  EXPECT_EQ(capi::namesOf(two), (std::vector<std::string>{"FFmpeg", "dav1d:threads=2"}));
}

// The result is the number of ranges there are, not the number copied, so a caller can ask with no
// memory first and size its array from the answer. With capacity 1, one range is written and 3 is
// still returned; a negative capacity copies nothing, like 0.
TEST(CPlayerValues, TimeRangeCopiesKeepToTheCapacity) {
  const std::vector<abi::TimeRange> three = {{0, 10}, {20, 30}, {40, 50}};
  const struct {
    int capacity;
    int copied;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {3, 3}, {5, 3}};
  for (const auto& c : cases) {
    zelTimeRange out[5];
    // The -7 marks let the loop below see a write past the capacity or past the last range: with
    // capacity 5, out[3] and out[4] must still hold them.
    for (zelTimeRange& r : out) r = {-7, -7};
    EXPECT_EQ(capi::copyTimeRanges(three, out, c.capacity), 3) << c.capacity;
    for (int i = 0; i < 5; ++i) {
      const zelTimeRange expected = i < c.copied ? zelTimeRange{three[i].start, three[i].end} : zelTimeRange{-7, -7};
      EXPECT_EQ(out[i].start, expected.start) << c.capacity << " " << i;
      EXPECT_EQ(out[i].end, expected.end) << c.capacity << " " << i;
    }
  }
  // A null destination is never written to, even when the capacity claims room for 5; the count
  // still comes back.
  EXPECT_EQ(capi::copyTimeRanges(three, nullptr, 5), 3);
  EXPECT_EQ(capi::copyTimeRanges({}, nullptr, 0), 0);
}

// The buffer over the application's memory is height x stride bytes counted in 64 bits (a 32-bit
// product wraps for large pictures and the renderer would write past the memory); sizes that cannot
// describe the memory are refused.
TEST(CPlayerValues, SnapshotRequestOverTheApplicationsMemory) {
  // Far smaller than most rows claim. That works because the conversion only wraps the pointer and
  // computes a size, and the test compares these without touching the bytes. Code that read or
  // filled the buffer here would run past the array.
  static uint8_t memory[16];
  const struct {
    uint8_t* data;
    int32_t height;
    int32_t stride;
    bool accepted;
    // Height times stride: 4 x 64 is 256, and 70000 x 70000 is 4900000000, more than the
    // 4294967295 that 32 bits can hold. The zeros are not compared, because the loop moves on
    // before the size check for refused rows and for null data.
    uint64_t bytes;
  } cases[] = {
      {nullptr, -4, 0, true, 0},  // the renderer allocates: any sizes are its to judge
      {memory, 4, 64, true, 256},
      {memory, INT32_MAX, INT32_MAX, sizeof(size_t) == 8, uint64_t{INT32_MAX} * INT32_MAX},
      {memory, 70000, 70000, true, 4900000000u},
      {memory, -4, 64, false, 0},
      {memory, 4, -64, false, 0},
      {memory, 0, 64, false, 0},
      {memory, 4, 0, false, 0},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so a refusal logged for one row cannot be counted for the next.
    LogCapture log(abi::LogLevel::Warning);
    const zelSnapshotRequest request{c.data, 16, c.height, c.stride, true};
    abi::SnapshotRequest out;
    ASSERT_EQ(capi::snapshotRequestOf(request, &out), c.accepted) << c.height << " " << c.stride;
    // The warning and the result must agree: a refused request logs it, an accepted one does not.
    EXPECT_EQ(log.containing("zelPlayerAPI.snapshot: refused").empty(), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(out.width, 16);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.stride, c.stride);
    EXPECT_TRUE(out.flag);
    if (!c.data) {
      EXPECT_EQ(out.data, nullptr);
      continue;
    }
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(out.data->data(), memory);
    EXPECT_EQ(out.data->size(), c.bytes);
    EXPECT_EQ(out.data->stride(), static_cast<size_t>(c.stride));
  }
}

// ---- callback records ----------------------------------------------------------------------------------

struct Seen {
  int calls = 0;
  // seeState appends here, so several calls can be checked together, while seeEvent and seeLines
  // overwrite and leave only the latest call.
  std::vector<int64_t> values;
  std::string text;
};

void seeState(int state, void* opaque) {
  auto* seen = static_cast<Seen*>(opaque);
  ++seen->calls;
  seen->values.push_back(state);
}

// Returns true where seeEvent returns false, so between them the tests see both results come back
// through the adapters.
bool seeStatus(int status, void* opaque) {
  seeState(status, opaque);
  return true;
}

bool seeEvent(const zelMediaEvent* e, void* opaque) {
  auto* seen = static_cast<Seen*>(opaque);
  ++seen->calls;
  seen->values = {e->error, e->value1, e->value2};
  seen->text = std::string(e->category) + "/" + e->detail;
  return false;
}

void seeLines(double start, double end, const char** lines, size_t count, void* opaque) {
  auto* seen = static_cast<Seen*>(opaque);
  ++seen->calls;
  // Times are kept as whole milliseconds, 1.5 becoming 1500. The fourth value is 1 when the array
  // pointer itself was null, which the count alone would not show.
  seen->values = {static_cast<int64_t>(start * 1000), static_cast<int64_t>(end * 1000),
                  static_cast<int64_t>(count), lines == nullptr ? 1 : 0};
  seen->text.clear();
  for (size_t i = 0; i < count; ++i) seen->text += std::string(lines[i]) + "|";
}

// A record needs both its function and its opaque pointer; if either is null the adapter is an
// empty std::function, which the caller can test before calling.
TEST(CPlayerCallbacks, EmptyRecordsGiveEmptyFunctions) {
  Seen seen;
  EXPECT_FALSE(capi::callbackOf(zelStateCallback{seeState, nullptr}));
  EXPECT_FALSE(capi::callbackOf(zelStateCallback{nullptr, &seen}));
  EXPECT_FALSE(capi::callbackOf(zelMediaStatusChangedCallback{seeStatus, nullptr}));
  EXPECT_FALSE(capi::callbackOf(zelMediaEventCallback{nullptr, &seen}));
  EXPECT_FALSE(capi::callbackOf(zelSubtitleTextCallback{&seen, nullptr, seeLines}));
  EXPECT_FALSE(capi::callbackOf(zelSubtitleTextCallback{nullptr, &seen, nullptr}));
  EXPECT_FALSE(capi::callbackOf(capi_video_keeper(nullptr)));
  EXPECT_TRUE(capi::callbackOf(zelStateCallback{seeState, &seen}));
  // The 24-byte record: its first word is not read.
  EXPECT_TRUE(capi::callbackOf(zelSubtitleTextCallback{nullptr, &seen, seeLines}));
  // Converting a record and testing the result must not call the application's function.
  EXPECT_EQ(seen.calls, 0);
}

TEST(CPlayerCallbacks, ArgumentsAreConverted) {
  Seen seen;
  capi::callbackOf(zelStateCallback{seeState, &seen})(static_cast<State>(-1));
  capi::callbackOf(zelStateCallback{seeState, &seen})(State::Paused);
  EXPECT_EQ(seen.values, (std::vector<int64_t>{-1, 2}));

  // The status-changed record hears the new status only.
  seen = {};
  EXPECT_TRUE(capi::callbackOf(zelMediaStatusChangedCallback{seeStatus, &seen})(MediaStatus::Loading,
                                                                               MediaStatus::Loaded));
  EXPECT_EQ(seen.values, (std::vector<int64_t>{0x4}));

  seen = {};
  abi::MediaEvent event;
  event.error = -5;
  event.category = "decoder.video";
  event.detail = "size";
  event.value1 = 640;
  event.value2 = 360;
  EXPECT_FALSE(capi::callbackOf(zelMediaEventCallback{seeEvent, &seen})(event));
  EXPECT_EQ(seen.values, (std::vector<int64_t>{-5, 640, 360}));
  EXPECT_EQ(seen.text, "decoder.video/size");

  seen = {};
  const auto lines = capi::callbackOf(zelSubtitleTextCallback{nullptr, &seen, seeLines});
  lines(1.5, 2.25, {"first", "second"});
  EXPECT_EQ(seen.values, (std::vector<int64_t>{1500, 2250, 2, 0}));
  EXPECT_EQ(seen.text, "first|second|");
  // With no lines the C function gets a null array and a count of 0, so it must go by the count
  // before it reads an element.
  lines(3, 4, {});
  EXPECT_EQ(seen.values, (std::vector<int64_t>{3000, 4000, 0, 1}));
}

struct SnapshotSeen {
  int calls = 0;
  int nullRequests = 0;
  zelSnapshotRequest last{};
  const char* answer = nullptr;
};

char* answerSnapshot(zelSnapshotRequest* request, double, void* opaque) {
  auto* seen = static_cast<SnapshotSeen*>(opaque);
  ++seen->calls;
  if (request) seen->last = *request;
  else ++seen->nullRequests;
  // The last step of the test has a null answer here, and the adapter must turn the outcome into
  // an empty name.
  return ZEL_strdup(seen->answer);
}

TEST(CPlayerCallbacks, SnapshotRecordTakesAnyOpaqueButNeverANullFunction) {
  EXPECT_FALSE(capi::snapshotCallbackOf(zelSnapshotCallback{nullptr, nullptr}));
  SnapshotSeen seen;
  seen.answer = "picture.png";
  // Only tested for being set, never called: answerSnapshot dereferences its opaque pointer and
  // would crash on this null.
  EXPECT_TRUE(capi::snapshotCallbackOf(zelSnapshotCallback{answerSnapshot, nullptr}));
  const auto callback = capi::snapshotCallbackOf(zelSnapshotCallback{answerSnapshot, &seen});

  // Two rows of 8 pixels at 4 bytes each, which matches the request's height 2 and stride 32.
  static uint8_t memory[8 * 4 * 2];
  const zelSnapshotRequest c{memory, 8, 2, 32, true};
  abi::SnapshotRequest request;
  ASSERT_TRUE(capi::snapshotRequestOf(c, &request));
  // The C function is given a record built from the request as it stands at the call, so it sees 6
  // and not the 8 first asked for, along with the application's own memory pointer.
  request.width = 6;  // what the renderer made of it
  EXPECT_EQ(callback(&request, 1.25), "picture.png");
  EXPECT_EQ(seen.last.data, memory);
  EXPECT_EQ(seen.last.width, 6);
  EXPECT_EQ(seen.last.height, 2);
  EXPECT_EQ(seen.last.stride, 32);
  EXPECT_TRUE(seen.last.flag);

  // A failed capture: the function hears it, and its answer (freed) names no file.
  EXPECT_EQ(callback(nullptr, 0), "");
  seen.answer = nullptr;
  EXPECT_EQ(callback(&request, 1.25), "");
  // The named picture, the failed capture and the null answer; the adapter with the null opaque
  // adds nothing.
  EXPECT_EQ(seen.calls, 3);
  EXPECT_EQ(seen.nullRequests, 1);
}

// ---- the frame protocol, with callbacks written in C -----------------------------------------------------

VideoFrame picture(int width) {
  int strides[4] = {};  // zero strides: the frame allocates its planes
  VideoFrame frame(width, 8, abi::VideoFormat(abi::PixelFormat::rgba), strides);
  frame.setTimestamp(0.5);
  return frame;
}

TEST(CPlayerFrames, AKeptVideoTableOutlivesTheCall) {
  zelVideoFrameAPI* kept = nullptr;
  const auto callback = capi::callbackOf(capi_video_keeper(&kept));
  VideoFrame frame = picture(32);
  const auto id = frame.id();
  EXPECT_EQ(callback(frame, 0), 32);
  EXPECT_EQ(frame.id(), id);  // unchanged pointer: the library's frame stays
  ASSERT_NE(kept, nullptr);
  // The library dropped its reference; the application's keeps the table and its frame.
  EXPECT_EQ(kept->width(kept->object, 0), 32);
  // Going back from the table gives the same frame id, so the table refers to the library's frame
  // and not to a new one.
  EXPECT_EQ(capi::videoFrameOf(kept).id(), id);
  zelVideoFrameAPI_unref(&kept);
  EXPECT_EQ(kept, nullptr);
}

TEST(CPlayerFrames, InvalidFramesGetNoTableButTheEndMarkerDoes) {
  zelVideoFrameAPI* kept = nullptr;
  const auto callback = capi::callbackOf(capi_video_keeper(&kept));
  VideoFrame empty;
  // A default-made frame is invalid. The -1 and the pointer still null afterwards show that no
  // table reached the keeper.
  EXPECT_EQ(callback(empty, 0), -1);
  EXPECT_EQ(kept, nullptr);
  // As empty as the frame above; only the DBL_MAX timestamp makes it the end marker, which has to
  // reach the application.
  VideoFrame marker;
  marker.setTimestamp(DBL_MAX);
  callback(marker, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->timestamp(kept->object), DBL_MAX);
  // The keeper's reference belongs to the test now, so it must be given back here.
  zelVideoFrameAPI_unref(&kept);
}

TEST(CPlayerFrames, ReplacingTheTableReplacesTheFrame) {
  int calls = 0;
  const auto audio = capi::callbackOf(capi_audio_replacer(&calls));
  // Mono S16 at 44100 Hz differs from the replacement in format, channels and rate, so each check
  // below can pass only if the frame was really exchanged.
  AudioFrame samples(AudioFormat(AudioFormat::S16, 1, 44100), 64);
  ASSERT_TRUE(samples.isValid());
  EXPECT_EQ(audio(samples, 3), 3);
  EXPECT_EQ(calls, 1);
  // The application's f32p stereo 48000 Hz table took the frame's place (and was released: the
  // sanitizer build sees a leak or a second free otherwise).
  EXPECT_EQ(samples.format().sampleFormat(), AudioFormat::F32P);
  EXPECT_EQ(samples.format().channels(), 2);
  EXPECT_EQ(samples.format().sampleRate(), 48000);

  // Shares the counter with the audio callback, hence the total of 2 below.
  const auto drop = capi::callbackOf(capi_video_dropper(&calls));
  VideoFrame frame = picture(16);
  EXPECT_EQ(drop(frame, 0), 0);
  EXPECT_EQ(calls, 2);
  // The frame held a picture before the call, so its being invalid now is the callback's doing:
  // the drop reaches the caller through the frame reference it passed in.
  EXPECT_FALSE(frame.isValid());
}

}  // namespace
}  // namespace zel::test
