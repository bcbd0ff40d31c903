// The C media-information records of a clip the ffmpeg tool makes, read through a FrameReader, against
// what ffprobe reports of the same file.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "player/c_api/c_media_info.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "tests/capi/ffprobe_records.h"
#include "zel/frame_reader.h"

namespace zel::test {
namespace {

using abi::FrameReader;
using abi::MediaInfo;

TEST(CMediaInfoProbe, RecordsAgreeWithFfprobe) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool here";
  const std::string path = probeClip();
  ASSERT_FALSE(path.empty());
  const auto probed = probe(path);
  ASSERT_FALSE(probed.empty());

  auto made = FrameReader::create("default");
  ASSERT_TRUE(made);
  std::mutex mutex;
  MediaInfo info;
  bool started = false;
  made->setMedia(path);
  ASSERT_TRUE(made->start(int64_t{0}, [&](const MediaInfo* i, int64_t, bool*) {
    std::lock_guard lock(mutex);
    if (i) info = *i;
    started = true;
    return true;
  }));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return started;
  }));
  made->stop();
  made->waitFor(abi::State::Stopped, 60000);

  capi::CMediaInfoStore store;
  const zelMediaInfo* r;
  {
    std::lock_guard lock(mutex);
    r = store.update(info);
  }
  expectRecordsAgree(r, probed);
}

}  // namespace
}  // namespace zel::test
