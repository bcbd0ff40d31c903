/*
 * Pins down the value rules of a packet: its unknown defaults, the stream markers carried in its
 * position, when it counts as valid, and what copying and moving do to each part. One sample with
 * non-default values feeds the copy and move tests, and a shared check of its scalar fields
 * reveals any that were not carried over. Copies share the byte buffer but have their own side
 * data, while a move takes both and leaves the scalars behind.
 */
#include "zel/packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/mem_buffer.h"

namespace zel::abi {
namespace {

TEST(Packet, DefaultsAreUnknown) {
  const Packet p;
  EXPECT_EQ(p.type, MediaType::Unknown);
  EXPECT_FALSE(p.hasKeyFrame);
  EXPECT_EQ(p.buffer, nullptr);
  // NaN compares unequal even to itself, so an equality check could not recognise an unset time.
  EXPECT_TRUE(std::isnan(p.pts));
  EXPECT_TRUE(std::isnan(p.dts));
  EXPECT_EQ(p.duration, -1.0);
  EXPECT_EQ(p.position, -1);
  EXPECT_EQ(p.streamIndex, -1);
  EXPECT_TRUE(p.sideData.empty());
  EXPECT_FALSE(p.isValid());
  EXPECT_FALSE(p.isEnd() || p.isDrain() || p.isFlush());
}

TEST(Packet, MarkersAreDistinctAndNeverValid) {
  // Markers sit at the extremes of the 64-bit range, away from file offsets and from -1, which
  // stands for an unknown position.
  EXPECT_EQ(static_cast<int64_t>(Packet::End), INT64_MAX);
  EXPECT_EQ(static_cast<int64_t>(Packet::Drain), INT64_MAX - 1);
  EXPECT_EQ(static_cast<int64_t>(Packet::Flush), INT64_MIN);
  struct Case {
    Packet::Position position;
    bool end, drain, flush;
  };
  for (const Case c : {Case{Packet::End, true, false, false}, Case{Packet::Drain, false, true, false},
                       Case{Packet::Flush, false, false, true}}) {
    SCOPED_TRACE(static_cast<int64_t>(c.position));
    const Packet p = Packet::make(c.position);
    EXPECT_EQ(p.position, c.position);
    EXPECT_EQ(p.isEnd(), c.end);
    EXPECT_EQ(p.isDrain(), c.drain);
    EXPECT_EQ(p.isFlush(), c.flush);
    EXPECT_FALSE(p.isValid());
    EXPECT_FALSE(static_cast<bool>(p));
    EXPECT_EQ(p.streamIndex, -1);
  }
}

TEST(Packet, ValidOnlyWithBytes) {
  Packet p;
  // Having a buffer is not enough: one of zero bytes still leaves the packet invalid.
  p.buffer = std::make_shared<MemBuffer>(0);
  EXPECT_FALSE(p.isValid());
  p.buffer = std::make_shared<MemBuffer>(3, "abc");
  EXPECT_TRUE(p.isValid());
  EXPECT_TRUE(static_cast<bool>(p));
}

Packet samplePacket() {
  Packet p;
  p.type = MediaType::Video;
  p.hasKeyFrame = true;
  p.buffer = std::make_shared<MemBuffer>(4, "abcd");
  p.pts = 1.5;
  p.dts = 1.25;
  p.duration = 0.04;
  p.position = 4096;
  p.streamIndex = 2;
  p.sideData[15] = {0, 0, 0, 0, 0, 0, 0, 1, 0xAA};
  return p;
}

// Buffer and side data are left out because copying and moving treat them differently; callers
// check those themselves.
void expectScalarsOfSample(const Packet& p) {
  EXPECT_EQ(p.type, MediaType::Video);
  EXPECT_TRUE(p.hasKeyFrame);
  EXPECT_EQ(p.pts, 1.5);
  EXPECT_EQ(p.dts, 1.25);
  EXPECT_EQ(p.duration, 0.04);
  EXPECT_EQ(p.position, 4096);
  EXPECT_EQ(p.streamIndex, 2);
}

TEST(Packet, CopySharesBytesButNotSideData) {
  const Packet original = samplePacket();
  Packet copy = original;
  expectScalarsOfSample(copy);
  EXPECT_EQ(copy.buffer, original.buffer);
  // The sample's buffer has no other owner, so the two references are the original and the copy.
  EXPECT_EQ(original.buffer.use_count(), 2);
  // Changing an existing entry and adding a new one covers both levels: neither the byte vectors
  // nor the map may be shared.
  copy.sideData[15][8] = 0xBB;
  copy.sideData[1] = {1};
  EXPECT_EQ(original.sideData.at(15)[8], 0xAA);
  EXPECT_EQ(original.sideData.size(), 1u);
  // The buffer pointer is shared, so this write shows in the original even though that packet is
  // const.
  copy.buffer->data()[0] = 'z';
  EXPECT_EQ(original.buffer->constData()[0], 'z');

  Packet assigned;
  assigned = original;
  expectScalarsOfSample(assigned);
  EXPECT_EQ(assigned.sideData, original.sideData);
  Packet& self = assigned;
  // An assignment that dropped the target's buffer before reading the source would lose it here.
  assigned = self;
  expectScalarsOfSample(assigned);
  EXPECT_EQ(assigned.buffer, original.buffer);
}

// Comparing buffer addresses shows that the bytes were handed over, not copied. The source must
// still hold its scalars after losing its buffer and side data.
void expectMoved(Packet& source, const Packet& target, const Buffer* bytes) {
  EXPECT_EQ(target.buffer.get(), bytes);
  EXPECT_EQ(target.sideData.size(), 1u);
  expectScalarsOfSample(target);
  EXPECT_EQ(source.buffer, nullptr);
  EXPECT_TRUE(source.sideData.empty());
  expectScalarsOfSample(source);
}

TEST(Packet, MovedFromKeepsScalars) {
  Packet source = samplePacket();
  // The address has to be taken before the move, since the source's buffer is null afterwards.
  const Buffer* bytes = source.buffer.get();
  const Packet constructed(std::move(source));
  expectMoved(source, constructed, bytes);

  Packet assignedSource = samplePacket();
  bytes = assignedSource.buffer.get();
  Packet assigned;
  assigned = std::move(assignedSource);
  expectMoved(assignedSource, assigned, bytes);
}

}  // namespace
}  // namespace zel::abi
