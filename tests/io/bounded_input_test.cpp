// A seekable input of known size (a file) is never live: a packet time past the header's duration does
// not move the duration, and the end of the input is reported at the first failed read instead of after
// the live end-of-stream wait. Inputs that are not seekable, or of unknown size, still grow.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "io/fake_media_io.h"
#include "io/fake_packet_io.h"
#include "zel/packet_io.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::MediaType;
using abi::Packet;
using abi::PacketIO;
using test::FakePacketIOState;

class SizedIO : public test::FakeMediaIO {
 public:
  SizedIO(bool seekable, size_t size) : FakeMediaIO("Sized", {"sized"}), seekable_(seekable) {
    content.assign(size, 'x');
  }
  bool isSeekable() const override { return seekable_; }

 private:
  bool seekable_;
};

TEST(BoundedInput, AFileIsNeverLive) {
  struct Case {
    const char* label;
    bool appIo;      // the application's byte IO, else the back-end opens the url itself
    bool seekable;   // of the byte IO
    int64_t size;    // bytes: of the byte IO, or in the back-end's media information
    double pts;      // of the second packet, seconds
    bool live;
    int64_t duration;  // after both packets
  } cases[] = {
      {"file, corrupt time", true, true, 1000, 1.2e9, false, 10000},
      {"file, time inside", true, true, 1000, 5.0, false, 10000},
      {"file, time at the end", true, true, 1000, 10.0, false, 10000},
      {"file, time past the end", true, true, 1000, 10.5, false, 10000},
      {"not seekable, corrupt time", true, false, 1000, 1.2e9, true, 1200000000000},
      {"unknown size, corrupt time", true, true, 0, 1.2e9, true, 1200000000000},
      {"not seekable, time inside", true, false, 1000, 5.0, false, 10000},
      {"opened by the back-end, with a size", false, true, 1000, 1.2e9, false, 10000},
      {"opened by the back-end, no size", false, true, 0, 1.2e9, true, 1200000000000},
  };
  for (const Case& c : cases) {
    auto state = std::make_shared<FakePacketIOState>();
    state->info = test::mediaInfoWithStreams(false, 10000);
    if (!c.appIo) state->info.size = c.size;
    state->steps = {{test::makePacket(MediaType::Video, 0, 0.0, true)}, {test::makePacket(MediaType::Video, 0, c.pts, true)}};
    SizedIO bytes(c.seekable, static_cast<size_t>(c.size));
    auto io = test::createFake(state);
    if (c.appIo) {
      io->setMedia(&bytes);
      io->setMedia("sized:/media/clip.ts");
    } else {
      io->setMedia("rtsp://host/clip.ts");  // a url no byte IO is opened for
    }
    ASSERT_TRUE(io->open()) << c.label;
    Packet p;
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(io->read()) << c.label;
      EXPECT_EQ(io->take(&p), 1) << c.label;
    }
    EXPECT_EQ(io->mediaInfo()->duration, c.duration) << c.label;
    // The first failed read: a live input starts its wait for more data, anything else ends.
    EXPECT_EQ(io->read(), c.live) << c.label;
    EXPECT_EQ(abi::test(io->mediaStatus(), MediaStatus::End), !c.live) << c.label;
    io->abort();
    EXPECT_FALSE(io->read()) << c.label;
    io->close();
  }
}

}  // namespace
}  // namespace zel
