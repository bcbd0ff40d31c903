// The media controller record: its readers and the callbacks it installs on them, the forwarding
// operations, stopping, the attached audio renderers and destruction while readers still call back.
#include <gtest/gtest.h>

#include <memory>

#include "player/media_control_push.h"
#include "support/wait_until.h"
#include "tests/player/scripted_frame_reader.h"

namespace zel {
namespace {

using abi::MediaType;
using test::ScriptedFrameReader;

TEST(MediaControlPushReaders, NewControllerHasOneReaderInThreeSlots) {
  MediaControlPush controller;
  const auto main = controller.reader(MediaType::Video);
  ASSERT_TRUE(main);
  EXPECT_STREQ(main->name(), "default");
  EXPECT_EQ(controller.reader(MediaType::Audio), main);
  EXPECT_EQ(controller.reader(MediaType::Subtitle), main);
  EXPECT_EQ(controller.readerSet().size(), 1u);
}

}  // namespace
}  // namespace zel
