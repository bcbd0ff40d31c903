// Player over controller doubles: the property keys, the url forms, the feeding of "stream:" media, the
// first-frame report, the decoder plug-ins and the null-player path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/player_keys.h"
#include "player/player_private.h"
#include "support/fd_io.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/player/fnv_collision.h"
#include "tests/player/recording_media_control.h"
#include "zel/player.h"

namespace zel {
namespace {

using abi::MediaType;
using abi::Player;
using abi::State;
using test::ControlJournal;
using test::RecordingMediaControl;

// Players made while it lives get two recording controllers sharing one journal.
class WithRecordingControls : public ::testing::Test {
 protected:
  // The factory lambda keeps its own reference to the journal, so controllers can go on recording
  // for as long as they exist. It has to be set before a Player is constructed, which is why tests
  // make their players in the body.
  WithRecordingControls() : journal(std::make_shared<ControlJournal>()) {
    abi::setPlayerControlFactory([j = journal] { return std::make_unique<RecordingMediaControl>(j); });
  }
  // Takes the factory away again, so a player made by a later test does not get controllers that
  // write into this journal.
  ~WithRecordingControls() override { abi::setPlayerControlFactory(nullptr); }

  // The lines both controllers got, in order, as "0 line" and "1 line".
  std::vector<std::string> afterSet(Player& p, const std::string& key, const std::string& value) {
    // Drops what construction or earlier calls recorded, so the lines returned come from this one
    // set.
    journal->take();
    p.set(key, value);
    return journal->take();
  }

  std::shared_ptr<ControlJournal> journal;
};

// Expected lines for a call both controllers get: onBoth({"a", "b"}) gives "0 a", "0 b", "1 a", "1
// b". That is the grouped order byControl produces, so the two can be compared directly.
std::vector<std::string> onBoth(std::initializer_list<std::string> lines) {
  std::vector<std::string> out;
  for (const char* id : {"0 ", "1 "})
    for (const auto& l : lines) out.push_back(id + l);
  return out;
}

// Lines of both controllers grouped by controller, keeping each one's order (the engine calls the first,
// then the second, per step; a key with two steps interleaves them).
std::vector<std::string> byControl(std::vector<std::string> lines) {
  // Compares the leading controller digit alone; the sort must be stable to keep each controller's
  // own order. "0 x", "1 x", "0 y", "1 y" becomes "0 x", "0 y", "1 x", "1 y".
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  return lines;
}

TEST_F(WithRecordingControls, ConstructionActivatesTrackZeroOfEveryTypeOnBothControls) {
  Player p;
  const auto lines = byControl(journal->take());
  for (const std::string line : {"setActiveTracks(video, {0})", "setActiveTracks(audio, {0})",
                                 "setActiveTracks(subtitle, {0})"}) {
    // Looked up one by one rather than compared as a whole list, so other lines recorded during
    // construction do not matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0 " + line), lines.end()) << line;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1 " + line), lines.end()) << line;
  }
}

TEST_F(WithRecordingControls, KeyTableForwardsEachKeyAsItsRoleSays) {
  Player p;
  struct Case {
    const char* key;
    const char* value;
    // Expected lines grouped by controller; empty when the key must reach neither.
    std::vector<std::string> lines;
  };
  // A dotted key the player has no role for splits at its first dot: "avformat.probesize" becomes
  // group avformat, name probesize, while "nodot" has no group and goes nowhere. In a buffer value
  // a trailing "-" sets the last argument to 1 and a missing maximum becomes -1, so "1000+4000-"
  // gives (1000, 4000, 1). Buffer range and loop reach controller 0 alone. The timeout is above
  // 4294967295, so it would not survive a 32-bit conversion.
  const Case cases[] = {
      {"cc", "1", onBoth({"setProperty(video, cc, 1)", "setProperty(reader, video.decoder, cc=1)"})},
      {"video.decoder", "threads=2", onBoth({"setProperty(reader, video.decoder, threads=2)"})},
      {"decoder", "lowres=1", onBoth({"setProperty(reader, decoder, lowres=1)"})},
      {"avsync.audio", "1", onBoth({"setProperty(control, avsync.audio, 1)"})},
      {"subtitle", "1", onBoth({"setProperty(video, subtitle, 1)"})},
      {"avformat.probesize", "5000", onBoth({"setProperty(avformat, probesize, 5000)"})},
      {"subtitle.font", "Sans", onBoth({"setProperty(subtitle, font, Sans)"})},
      {"audio.avfilter", "volume=2", onBoth({"setFilter(audio, volume=2)"})},
      {"video.avfilter", "hflip", onBoth({"setFilter(video, hflip)"})},
      {"video.avfilter.hwdevice", "vaapi", onBoth({"setFilterDevice(video, vaapi)"})},
      {"buffer", "1000+4000-", {"0 setBufferRange(1000, 4000, 1)"}},
      {"buffer.range", "1000", {"0 setBufferRange(1000, -1, 0)"}},
      {"buffer", "500-", {"0 setBufferRange(500, -1, 1)"}},
      {"video.tracks", "0,2", onBoth({"setActiveTracks(video, {0,2})"})},
      {"audio.tracks", "1", onBoth({"setActiveTracks(audio, {1})"})},
      {"subtitle.decoders", "FFmpeg", onBoth({"setDecoders(subtitle, FFmpeg)"})},
      {"audio.device", "speakers", onBoth({"setAudioDevice(speakers)"})},
      {"wait_at_end", "1", onBoth({"setWaitAtEnd(1)"})},
      {"continue_at_end", "0", onBoth({"setWaitAtEnd(0)"})},
      {"fps", "30", onBoth({"setFrameRate(30.000000)"})},
      {"loop", "3", {"0 setLoop(3)"}},
      {"timeout", "8000000000", onBoth({"setTimeout(8000000000)"})},
      {"nodot", "x", {}},
  };
  // All cases share one player, so each key appears in the table once: a forwarded key set again
  // to the same text would record nothing.
  for (const Case& c : cases) EXPECT_EQ(byControl(afterSet(p, c.key, c.value)), c.lines) << c.key << " = " << c.value;
}

TEST_F(WithRecordingControls, KeySharingATableKeysHashIsForwardedNotActedOn) {
  Player p;
  for (std::string_view target : {key::kClosedCaptions.text, key::kAudioMute.text, key::kBuffer.text}) {
    // Searches for a key that starts with "a." and has the target's 32-bit hash. The prefix gives
    // it a group, so correct handling shows up as a forwarded property of "a".
    const std::string other = test::fnvCollidingKey(target, "a.");
    ASSERT_FALSE(other.empty());
    // Without equal hashes the comparison below would pass without trying a collision at all.
    ASSERT_EQ(fnv1a32(other), fnv1a32(target));
    // substr(2) cuts off the "a." to leave the name that is forwarded. A lookup that trusted the
    // hash alone would run the target's own action instead.
    EXPECT_EQ(afterSet(p, other, "1"), onBoth({"setProperty(a, " + other.substr(2) + ", 1)"})) << target;
  }
}

TEST_F(WithRecordingControls, ValueNotANumberOfItsTypeChangesNothingAndIsLogged) {
  Player p;
  // The whole text has to parse: "10s" is refused although it starts with a number, and "0,x" does
  // not activate track 0.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"loop", "many"}, {"fps", "fast"}, {"timeout", "10s"}, {"audio.mute", "yes"}, {"buffer", "x100"},
           {"video.tracks", "0,x"}, {"audio.volume", "loud"}}) {
    // A new capture for each key, so the count of one below belongs to this set alone.
    test::LogCapture log(abi::LogLevel::Warning);
    EXPECT_TRUE(afterSet(p, key, value).empty()) << key;
    EXPECT_EQ(log.containing("player property " + key).size(), 1u) << key;
    EXPECT_EQ(p.get(key), value);  // stored all the same: nothing was thrown
  }
}

// A key the player acts on applies on every set: a typed setter may have changed its state since the text
// was stored. A key it only forwards acts once per text, as any Property.
TEST_F(WithRecordingControls, SameValueTwiceActsAgainForTableKeysOnlyOnceForForwardedOnes) {
  Player p;
  // One line because loop goes to controller 0 only; the probesize below gives two because it is
  // forwarded to both.
  EXPECT_EQ(afterSet(p, "loop", "2"), std::vector<std::string>{"0 setLoop(2)"});
  EXPECT_EQ(afterSet(p, "loop", "2"), std::vector<std::string>{"0 setLoop(2)"});
  EXPECT_EQ(afterSet(p, "avformat.probesize", "5000").size(), 2u);
  EXPECT_TRUE(afterSet(p, "avformat.probesize", "5000").empty());
}

// setProperty("playback.rate", "1.5"), setPlaybackRate(1), setProperty("playback.rate", "1.5") ends at 1.5,
// and so for each key whose typed setter ran between two sets of the same text.
TEST_F(WithRecordingControls, ASetAppliesAfterATypedSetterRanBetween) {
  Player p;
  p.set("playback.rate", "1.5");
  EXPECT_EQ(p.playbackRate(), 1.5f);
  p.setPlaybackRate(1.0f);
  EXPECT_EQ(p.playbackRate(), 1.0f);
  // The stored text is still "1.5" here, since the typed setter changed the rate and not the
  // property. Skipping a set because its text is unchanged would leave the rate at 1.
  p.set("playback.rate", "1.5");
  EXPECT_EQ(p.playbackRate(), 1.5f);

  struct Case {
    const char* key;
    const char* value;
    std::function<void(Player&)> typedSetter;
    std::string line;
  };
  const Case cases[] = {
      {"rate", "2", [](Player& q) { q.setPlaybackRate(1.0f); }, "setPlaybackRate(2.000000)"},
      {"timeout", "5000", [](Player& q) { q.setTimeout(0, nullptr); }, "setTimeout(5000)"},
      {"loop", "3", [](Player& q) { q.setLoop(0); }, "setLoop(3)"},
      {"fps", "30", [](Player& q) { q.setFrameRate(0); }, "setFrameRate(30.000000)"},
  };
  for (const Case& c : cases) {
    p.set(c.key, c.value);
    c.typedSetter(p);
    // afterSet empties the journal first, so neither the first set nor the typed setter can supply
    // the line looked for.
    const std::vector<std::string> lines = afterSet(p, c.key, c.value);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0 " + c.line), lines.end()) << c.key;
  }
}

TEST_F(WithRecordingControls, PlaybackRateIsWhatTheControlsAccepted) {
  Player p;
  EXPECT_EQ(p.playbackRate(), 1.0f);
  {
    std::lock_guard lock(journal->mutex);
    // Makes the controllers settle on 2 whatever is asked of them, so a player that merely
    // remembered its argument would answer 4.
    journal->acceptedRate = 2.0f;
  }
  p.setPlaybackRate(4.0f);
  EXPECT_EQ(p.playbackRate(), 2.0f);
}

TEST_F(WithRecordingControls, OutputSizeSetsTheDecoderScaleUnlessTurnedOff) {
  Player p;
  p.setVideoSurfaceSize(640, 360);
  EXPECT_EQ(p.get("video.decoder"), "scale=640x360");
  EXPECT_TRUE(journal->has("0 outputSizeChanged(640, 360)"));
  EXPECT_TRUE(journal->has("1 setProperty(reader, video.decoder, scale=640x360)"));
  // Splits at the first dot only, hence group video and name decoder.scale in the recorded line.
  p.set("video.decoder.scale", "off");
  EXPECT_TRUE(journal->has("0 setProperty(video, decoder.scale, off)"));
  p.setVideoSurfaceSize(320, 180);
  // The text from the first size stays: with scaling off a new size leaves "video.decoder" alone
  // instead of clearing it.
  EXPECT_EQ(p.get("video.decoder"), "scale=640x360");
}

TEST_F(WithRecordingControls, UrlIsNullBeforeMediaAndAfterClosing) {
  Player p;
  EXPECT_EQ(p.url(), nullptr);
  p.setMedia("clip.mp4");
  ASSERT_NE(p.url(), nullptr);
  EXPECT_STREQ(p.url(), "clip.mp4");
  p.setMedia(nullptr);
  EXPECT_EQ(p.url(), nullptr);
  // The controller gets an empty url for the null one, while url() itself goes back to null.
  EXPECT_TRUE(journal->has("0 setMedia()"));
}

TEST_F(WithRecordingControls, FdUrlsGiveTheNumberOrAreOrdinary) {
  struct Case {
    const char* url;
    const char* controlUrl;
    const char* fd;  // "" when not set
  };
  // The number is read after the slashes, and the controllers then see a bare "fd:". Text that is
  // not a number counts as 0, as in "fd:/x"; with nothing after the slashes the url is passed on
  // as it stands and avio.fd remains unset.
  for (const Case& c : {Case{"fd:7", "fd:", "7"}, Case{"fd:///12", "fd:", "12"}, Case{"fd:/x", "fd:", "0"},
                        Case{"fd:///", "fd:///", ""}, Case{"fd:", "fd:", ""}}) {
    // Restarts the numbering, so this round's controllers are again 0 and 1 as the expected lines
    // say.
    journal->made = 0;
    Player p;
    journal->take();
    p.setMedia(c.url);
    EXPECT_TRUE(journal->has(std::string("0 setMedia(") + c.controlUrl + ")")) << c.url;
    EXPECT_EQ(p.get("avio.fd"), c.fd) << c.url;
    if (*c.fd) {
      EXPECT_TRUE(journal->has(std::string("1 setProperty(avio, fd, ") + c.fd + ")")) << c.url;
    }
  }
}

TEST_F(WithRecordingControls, StreamModeHandsItsStreamIOOverAndTakesItBack) {
  Player p;
  EXPECT_FALSE(p.appendBuffer(reinterpret_cast<const uint8_t*>("x"), 1));  // nothing to feed yet
  p.setMedia("stream:a");
  EXPECT_TRUE(journal->has("0 setMedia(stream:a)"));
  EXPECT_TRUE(journal->has("0 setMedia(MediaIO)"));
  EXPECT_TRUE(p.appendBuffer(reinterpret_cast<const uint8_t*>("abc"), 3));
  p.setMedia(nullptr);
  p.setMedia("stream:b");
  EXPECT_TRUE(p.appendBuffer(reinterpret_cast<const uint8_t*>("abc"), 3));
  // Counted since construction, as nothing has emptied the journal yet: one hand-over for stream:a
  // and one for stream:b.
  EXPECT_EQ(journal->count("setMedia(MediaIO)"), 2u);
  EXPECT_EQ(journal->count("setMedia(null MediaIO)"), 1u);  // released before it was closed
  // Pipe mode next: the controllers let go of the stream IO (retired, not deleted: a run may still hold it).
  journal->take();
  p.set("stream.socket", "1");
  p.setMedia("stream:c");
  const auto lines = journal->take();
  const auto released = std::find(lines.begin(), lines.end(), "0 setMedia(null MediaIO)");
  const auto opened = std::find(lines.begin(), lines.end(), "0 setMedia(fd:)");
  ASSERT_NE(released, lines.end());
  // Letting go must come first; otherwise the null MediaIO would replace the pipe that was just
  // opened.
  EXPECT_LT(released, opened);
  EXPECT_FALSE(p.appendBuffer(nullptr, 1));
}

TEST_F(WithRecordingControls, PipeModeCarriesTheBytesAndStopClosesBothEnds) {
  Player p;
  p.set("stream.socket", "1");
  p.setMedia("stream:live");
  EXPECT_TRUE(journal->has("0 setMedia(fd:)"));
  // The property holds the descriptor given to the controllers for reading. No real reader exists
  // here, so the test drains that end itself.
  const std::string fd = p.get("avio.fd");
  ASSERT_FALSE(fd.empty());
  EXPECT_TRUE(journal->has("0 setProperty(avio, fd, " + fd + ")"));
  const std::vector<uint8_t> bytes(300000, 0x5a);
  // Read on another thread: a pipe smaller than the bytes fills up.
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t buffer[4096];
    // Ends at the full count, or at end of file or an error so a broken pipe cannot loop for ever.
    // 300000 bytes take at least 74 reads of 4096.
    while (got.size() < bytes.size()) {
      const auto n = test::readFd(std::stoi(fd), buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
  });
  EXPECT_TRUE(p.appendBuffer(bytes.data(), bytes.size()));
  EXPECT_TRUE(p.appendBuffer(bytes.data(), 0));
  // Joined before got is compared, as the vector has no lock, and before the stop below, which
  // closes the descriptor being read.
  reader.join();
  EXPECT_EQ(got, bytes);
  p.set(State::Stopped);
  EXPECT_FALSE(p.appendBuffer(bytes.data(), 1));
}

TEST_F(WithRecordingControls, MediaOfOneTypeDisablesThenEnablesTrackZero) {
  Player p;
  journal->take();
  p.setMedia("dub.m4a", MediaType::Audio);
  // Both controllers switch the type's track off and on again, but only controller 0 opens the
  // file, between the two steps. Closing with a null url, further down, has no switching off
  // first.
  EXPECT_EQ(byControl(journal->take()),
            (std::vector<std::string>{"0 setActiveTracks(audio, {})", "0 setMedia(audio, dub.m4a)",
                                      "0 setActiveTracks(audio, {0})", "1 setActiveTracks(audio, {})",
                                      "1 setActiveTracks(audio, {0})"}));
  p.setMedia(nullptr, MediaType::Subtitle);
  EXPECT_EQ(byControl(journal->take()),
            (std::vector<std::string>{"0 setMedia(subtitle, )", "0 setActiveTracks(subtitle, {0})",
                                      "1 setActiveTracks(subtitle, {0})"}));
}

TEST_F(WithRecordingControls, UnknownDecoderNamesLoadTheirPluginAndPassUnchanged) {
  Player p;
  test::LogCapture log;
  // The plug-in name is the part before the colon in lower case, so "Foo:opt=1" looks for zel-foo.
  // FFmpeg needs no plug-in, and a name with a path in it is refused before loading; the
  // controllers still get all three as written.
  p.setDecoders(MediaType::Video, {"Foo:opt=1", "FFmpeg", "../x"});
  EXPECT_FALSE(log.containing("zel plugin 'zel-foo'").empty());
  EXPECT_TRUE(log.containing("zel plugin 'zel-ffmpeg'").empty());
  EXPECT_FALSE(log.containing("'zel-../x': unsafe name refused").empty());
  EXPECT_TRUE(journal->has("0 setDecoders(video, Foo:opt=1,FFmpeg,../x)"));
  EXPECT_TRUE(journal->has("1 setDecoders(video, Foo:opt=1,FFmpeg,../x)"));
}

TEST_F(WithRecordingControls, AudioMixBecomesTheAudioFilter) {
  Player p;
  // An identity matrix: each output channel takes its own input at 1 and the other at 0, written
  // out with six decimals.
  const float matrix[] = {1, 0, 0, 1};
  p.setAudioMix(matrix, 2, 2);
  EXPECT_TRUE(journal->has("0 setFilter(audio, pan=2c|c0=1.000000*c0+0.000000*c1|c1=0.000000*c0+1.000000*c1)"));
}

TEST_F(WithRecordingControls, SeekWithoutFlagsUsesFromStartFastAndBufferedFirst) {
  Player p;
  p.seek(1500);
  // The flags arrive combined in one integer: 1282 = 1024 + 256 + 2.
  EXPECT_TRUE(journal->has("0 seek(1500, 1282)"));
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST_F(WithRecordingControls, CallsWhileThePlayerIsDestroyedTakeTheNullPlayerPath) {
  test::LogCapture log;
  auto p = std::make_unique<abi::Player>();
  // unique_ptr::reset clears its pointer before it deletes the object, so the hook below could not
  // reach the player through p.
  abi::Player* player = p.get();
  std::atomic<int> calls{0};
  // The engine destroys its controllers once the player has let go of it: a switch thread calling in
  // then finds no engine.
  journal->onDestroy = [&] {
    // Runs for each controller destroyed; only the first one makes the calls.
    if (calls++ > 0) return;
    EXPECT_EQ(player->position(), 0);
    EXPECT_EQ(player->state(), abi::State::Stopped);
    EXPECT_EQ(player->url(), nullptr);
    EXPECT_FALSE(player->switchBitrateSingleConnection("other.mp4"));
    EXPECT_FALSE(player->appendBuffer(reinterpret_cast<const uint8_t*>("x"), 1));
    player->set(abi::State::Running);
    player->set("loop", "5");
    // Two calls must give the same object, so the reference returned without an engine is not to
    // something made per call.
    EXPECT_EQ(&player->mediaInfo(), &player->mediaInfo());
  };
  p.reset();
  EXPECT_GT(calls.load(), 0);
  // onPropertyChanged is not called by name above: setting "loop" leads to it.
  for (const char* op : {"position", "state", "url", "switchBitrateSingleConnection", "appendBuffer", "set",
                         "onPropertyChanged"})
    EXPECT_FALSE(log.containing(std::string("null player.") + op).empty()) << op;
  EXPECT_FALSE(journal->has("0 setState(1)"));
}

TEST_F(WithRecordingControls, DestructionEndsASwitchWaitingForAPositionNeverReached) {
  // Declared outside the player's block because the callback, which refers to them, may run as
  // late as the destructor.
  std::atomic<int> answers{0};
  std::atomic<bool> answer{true};
  {
    Player p;
    {
      std::lock_guard lock(journal->mutex);
      journal->state = State::Running;
    }
    ASSERT_TRUE(p.switchBitrateSingleConnection("other.mp4", [&](bool done) {
      // Stored before the count goes up, so whoever sees answers above 0 also sees the value. It
      // starts as true, so a false can only have come from the callback.
      answer = done;
      ++answers;
    }));
    RecordingMediaControl* next = nullptr;
    {
      std::lock_guard lock(journal->mutex);
      ASSERT_EQ(journal->controls.size(), 2u);
      // The second controller is the one preparing the new media. Its pointer is copied under the
      // lock, which is released before completePrepare is called, and it is good only while p
      // lives.
      next = journal->controls[1];
    }
    // Prepared at 60 s: the current media stays at 0, so the watcher waits until it is told to end.
    ASSERT_TRUE(next->completePrepare(60000));
  }
  EXPECT_TRUE(test::waitUntil([&] { return answers > 0; }));
  EXPECT_EQ(answers.load(), 1);
  EXPECT_FALSE(answer.load());
}

}  // namespace
}  // namespace zel
