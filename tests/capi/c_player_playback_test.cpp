// A player driven through its C table by the C99 client, on a clip the ffmpeg tool makes, played on the
// "null" audio back-end to its end; the table's media information against ffprobe's report.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "support/media_tool.h"
#include "support/wait_until.h"
#include "tests/capi/c_client.h"
#include "tests/capi/expect_c_check.h"
#include "tests/capi/ffprobe_records.h"
#include "zel/c_player.h"

namespace zel::test {
namespace {

std::map<std::string, std::string> g_probed;  // the clip's ffprobe report, for the wait below

// Waits for the playback's end (the player's own getters: the End status, which the reader sets once it
// has read everything, and the state back at Stopped once the last frame has played), then checks the
// table's records.
bool waitForEndAndCompare(const zelPlayerAPI* p) {
  constexpr int kEnd = 0x40;
  const bool ended = waitUntil([p] { return (p->mediaStatus(p->object) & kEnd) != 0 && p->state(p->object) == 0; },
                               std::chrono::seconds(60));
  if (ended) expectRecordsAgree(p->mediaInfo(p->object), g_probed);
  return ended;
}

bool waitForPrepared(const zelPlayerAPI* p) {
  constexpr int kPrepared = 0x100;
  return waitUntil([p] { return (p->mediaStatus(p->object) & kPrepared) != 0 && p->state(p->object) == 1; },
                   std::chrono::seconds(60));
}

const capiPlaybackWaits kWaits = {waitForPrepared, waitForEndAndCompare};

TEST(CPlayerPlayback, AClipPlaysToItsEndThroughTheTable) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool here";
  const std::string path = probeClip();
  ASSERT_FALSE(path.empty());
  g_probed = probe(path);
  ASSERT_FALSE(g_probed.empty());
  EXPECT_C_CHECK(capi_check_player_plays(path.c_str(), &kWaits));

}

}  // namespace
}  // namespace zel::test
