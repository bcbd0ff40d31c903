// The C player table's entries reaching the player's controllers (recording doubles): media-type codes,
// track sets, name arrays, seek flags, the loop range and the reset's clearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/player_private.h"
#include "tests/player/recording_media_control.h"
#include "zel/c_player.h"

namespace zel::test {
namespace {

// Tables made while it lives get players over two recording controllers sharing one journal.
class CPlayerForwarding : public ::testing::Test {
 protected:
  CPlayerForwarding() : journal(std::make_shared<ControlJournal>()) {
    abi::setPlayerControlFactory([j = journal] { return std::make_unique<RecordingMediaControl>(j); });
    table = zelPlayerAPI_new();
  }
  ~CPlayerForwarding() override {
    zelPlayerAPI_delete(&table);
    abi::setPlayerControlFactory(nullptr);
  }

  // The lines of controller 0 that call made.
  std::vector<std::string> linesOf(const std::function<void(zelPlayerAPI*)>& call) {
    journal->take();
    call(table);
    std::vector<std::string> lines;
    for (const std::string& line : journal->take())
      if (line.rfind("0 ", 0) == 0) lines.push_back(line.substr(2));
    return lines;
  }

  std::shared_ptr<ControlJournal> journal;
  zelPlayerAPI* table = nullptr;
};

using Lines = std::vector<std::string>;

// Whether expected appears in lines in its order (other lines may come between; the player adds some
// of its own, e.g. track selections around a setMedia). No expected lines: no line at all.
bool holdsInOrder(const Lines& lines, const Lines& expected) {
  if (expected.empty()) return lines.empty();
  auto at = lines.begin();
  for (const std::string& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(CPlayerForwarding, EntriesConvertTheirArguments) {
  static const char* decoders[] = {"FFmpeg", "dav1d:threads=2", nullptr};
  static const char* none[] = {nullptr};
  static const int tracks[] = {2, 1, 2};
  const zelSeekCallback noSeek{nullptr, nullptr};
  const zelTimeoutCallback noTimeout{nullptr, nullptr};
  const struct {
    const char* name;
    std::function<void(zelPlayerAPI*)> call;
    Lines lines;
  } cases[] = {
      {"type 0", [](zelPlayerAPI* p) { p->setMediaOfType(p->object, "v.mkv", 0); }, {"setMedia(video, v.mkv)"}},
      {"type 1", [](zelPlayerAPI* p) { p->setMediaOfType(p->object, "a.m4a", 1); }, {"setMedia(audio, a.m4a)"}},
      {"type 2", [](zelPlayerAPI* p) { p->setMediaOfType(p->object, "x.bin", 2); }, {"setMedia(unknown, x.bin)"}},
      {"type 3", [](zelPlayerAPI* p) { p->setMediaOfType(p->object, "s.srt", 3); }, {"setMedia(subtitle, s.srt)"}},
      {"tracks", [](zelPlayerAPI* p) { p->setActiveTracks(p->object, 3, tracks, 3); },
       {"setActiveTracks(subtitle, {1,2})"}},
      {"no tracks", [](zelPlayerAPI* p) { p->setActiveTracks(p->object, 1, nullptr, 0); },
       {"setActiveTracks(audio, {})"}},
      {"null tracks", [](zelPlayerAPI* p) { p->setActiveTracks(p->object, 1, nullptr, 2); }, {}},
      {"decoders", [](zelPlayerAPI* p) { p->setDecoders(p->object, 1, decoders); },
       {"setDecoders(audio, FFmpeg,dav1d:threads=2)"}},
      {"video decoders", [](zelPlayerAPI* p) { p->setVideoDecoders(p->object, none); }, {"setDecoders(video, )"}},
      {"audio decoders", [](zelPlayerAPI* p) { p->setAudioDecoders(p->object, decoders); },
       {"setDecoders(audio, FFmpeg,dav1d:threads=2)"}},
      {"null decoders", [](zelPlayerAPI* p) { p->setAudioDecoders(p->object, nullptr); }, {}},
      {"seek", [noSeek](zelPlayerAPI* p) { p->seek(p->object, 1500, noSeek); }, {"seek(1500, 1282)"}},
      {"seek with flags", [noSeek](zelPlayerAPI* p) { p->seekWithFlags(p->object, 700, 0x1, noSeek); },
       {"seek(700, 1)"}},
      {"loop range", [](zelPlayerAPI* p) { p->setLoopRange(p->object, 3, 100, 900); },
       {"setLoop(3)", "setRange(100, 900)"}},
      {"buffer range", [](zelPlayerAPI* p) { p->setBufferRange(p->object, 100, 2000, true); },
       {"setBufferRange(100, 2000, 1)"}},
      {"timeout", [noTimeout](zelPlayerAPI* p) { p->setTimeout(p->object, 5000, noTimeout); }, {"setTimeout(5000)"}},
  };
  for (const auto& c : cases) {
    const Lines lines = linesOf(c.call);
    EXPECT_TRUE(holdsInOrder(lines, c.lines)) << c.name << ": " << ::testing::PrintToString(lines);
  }
}

TEST_F(CPlayerForwarding, StateAndRateComeBackConverted) {
  table->setState(table->object, 2);
  EXPECT_EQ(table->state(table->object), 2);
  EXPECT_TRUE(table->waitFor(table->object, 2, 100));
  journal->acceptedRate = 1.5f;
  table->setPlaybackRate(table->object, 3.0f);
  EXPECT_EQ(table->playbackRate(table->object), 1.5f);
}

TEST_F(CPlayerForwarding, ResetWithoutReleaseKeepsThePlayer) {
  zelPlayerAPI* kept = table;
  const Lines lines = linesOf([](zelPlayerAPI* p) { zelPlayerAPI_reset(&p, false); });
  EXPECT_EQ(table, kept);  // linesOf's copy went null, the fixture's did not
  // The timeout is among what the reset clears.
  EXPECT_TRUE(holdsInOrder(lines, {"setTimeout(0)"})) << ::testing::PrintToString(lines);
  EXPECT_EQ(journal->made.load(), 2);
  // Still a player: the entries go on reaching its controllers.
  EXPECT_TRUE(holdsInOrder(linesOf([](zelPlayerAPI* p) { p->setMediaOfType(p->object, "a.m4a", 1); }),
                          Lines{"setMedia(audio, a.m4a)"}));
}

TEST_F(CPlayerForwarding, ReleaseDeletesThePlayer) {
  int destroyed = 0;
  journal->onDestroy = [&destroyed] { ++destroyed; };
  zelPlayerAPI_reset(&table, true);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace zel::test
