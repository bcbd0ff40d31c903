// The player's key table and value texts: a key acts only when its text matches (not its hash alone), and
// value texts parse without throwing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/fnv1a.h"
#include "player/player_keys.h"
#include "tests/player/fnv_collision.h"
#include "player/player_values.h"

namespace zel {
namespace {

// A colliding text shares its target's 32-bit hash, so a lookup that compared hashes alone would
// return the target's key instead of None.
TEST(PlayerKeys, TableKeysActByTheirTextAndCollidingTextsDoNot) {
  EXPECT_EQ(playerKeyOf("cc"), PlayerKey::ClosedCaptions);
  EXPECT_EQ(playerKeyOf("buffer"), PlayerKey::BufferRange);
  EXPECT_EQ(playerKeyOf("video.decoders"), PlayerKey::VideoDecoders);
  EXPECT_EQ(playerKeyOf(""), PlayerKey::None);
  EXPECT_EQ(playerKeyOf("avio.fd"), PlayerKey::None);
  EXPECT_EQ(playerKeyOf("avformat.probesize"), PlayerKey::None);
  for (std::string_view target : {key::kClosedCaptions.text, key::kAudioMute.text}) {
    const std::string other = test::fnvCollidingKey(target, "k");
    // These checks prove the collision is real; without them the None below would hold for just
    // any unknown text.
    ASSERT_FALSE(other.empty());
    ASSERT_NE(other, target);
    ASSERT_EQ(fnv1a32(other), fnv1a32(target));
    EXPECT_EQ(playerKeyOf(other), PlayerKey::None) << "collision of " << target;
  }
}

TEST(PlayerValues, BufferRangeForms) {
  struct Case {
    const char* text;
    int64_t min, max;
    bool drop;
  };
  // A trailing "-" sets drop, and a missing "+max" part leaves max at -1: "500-" gives 500, -1,
  // true. The numbers beside "20+x" are never compared, since that text must be refused whole.
  for (const Case& c : {Case{"1000+4000-", 1000, 4000, true}, Case{"1000", 1000, -1, false},
                        Case{"500-", 500, -1, true}, Case{"0+0", 0, 0, false}, Case{"20+x", 0, 0, false}}) {
    const auto v = parseBufferRange(c.text);
    if (std::string(c.text) == "20+x") {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->minMs, c.min) << c.text;
    EXPECT_EQ(v->maxMs, c.max) << c.text;
    EXPECT_EQ(v->drop, c.drop) << c.text;
  }
  EXPECT_FALSE(parseBufferRange(""));
  EXPECT_FALSE(parseBufferRange("fast"));
}

TEST(PlayerValues, NumbersSetsAndListsRefuseWhatIsNotOfTheirType) {
  EXPECT_EQ(parseIntValue("3"), 3);
  EXPECT_FALSE(parseIntValue("three"));
  // Above the largest 32-bit int, 2147483647, so it is refused rather than wrapped or clamped.
  EXPECT_FALSE(parseIntValue("99999999999"));
  EXPECT_EQ(parseInt64Value("8000000000"), 8000000000LL);
  // Reading only the leading 8 would be wrong: text left over after the digits refuses the value.
  EXPECT_FALSE(parseInt64Value("8e9"));
  EXPECT_EQ(parseFloatValue("1.5"), 1.5f);
  EXPECT_FALSE(parseFloatValue("fast"));
  EXPECT_EQ(parseBoolValue("2"), true);
  EXPECT_EQ(parseBoolValue("0"), false);
  EXPECT_FALSE(parseBoolValue("yes"));
  EXPECT_EQ(parseTrackSet("2,0"), (std::set<int>{0, 2}));
  // Empty text is a valid, empty set, unlike "0,a", which yields no value.
  EXPECT_EQ(parseTrackSet(""), std::set<int>());
  EXPECT_FALSE(parseTrackSet("0,a"));
  // The empty name between two commas keeps its place, yet empty text gives no names at all.
  EXPECT_EQ(parseNameList("FFmpeg,,dav1d"), (std::vector<std::string>{"FFmpeg", "", "dav1d"}));
  EXPECT_TRUE(parseNameList("").empty());
}

TEST(PlayerValues, PanTextOfAMatrix) {
  const float identity[] = {1, 0, 0, 1};
  EXPECT_EQ(panFilterText(identity, 2, 2), "pan=2c|c0=1.000000*c0+0.000000*c1|c1=0.000000*c0+1.000000*c1");
  // One output row of two input gains: the output count comes before the input count in the call.
  const float down[] = {0.5f, 0.5f};
  EXPECT_EQ(panFilterText(down, 1, 2), "pan=1c|c0=0.500000*c0+0.500000*c1");
  // With no output rows, or a null matrix, only the channel header is written.
  EXPECT_EQ(panFilterText(identity, 0, 2), "pan=0c");
  EXPECT_EQ(panFilterText(identity, -1, 2), "pan=-1c");
  EXPECT_EQ(panFilterText(nullptr, 2, 2), "pan=2c");
}

}  // namespace
}  // namespace zel
