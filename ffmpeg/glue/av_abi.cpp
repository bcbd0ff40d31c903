/*
 * Finds members of FFmpeg structures at run time: a table gives a member's byte offset for each
 * release, and the code adds the offset of the loaded release to the object's address. The sized
 * readers also take the width from a table and reject a release outside 4..9, while the per-member
 * accessors fall back to release 8. Those accessors pass through memberAt, which gives null for a
 * member the release lacks, so callers have to test the pointer. For channels, a first-layout
 * release per structure decides between the old members and the inside of ch_layout.
 */
#include "ffmpeg/glue/av_abi.h"

#include <iostream>

#include "zel/log.h"

namespace ffmpeg::abi {

namespace detail {
void logMissingMember(bool isConst, const char* structName, const char* member) {
  std::clog << zel::abi::LogLevel::Debug << "AVGET: member not found in current abi: " << (isConst ? "const " : "")
            << "struct " << structName << "." << member << std::endl;
}
}  // namespace detail

// Offsets are stored from the first release on, so release 6 reads entry 6 - 4 = 2. A negative
// entry marks a member that the release does not have.
const void* sizedAddress(const void* object, const SizedField& field) {
  const int release = avrt::version();
  if (release < kFirstRelease || release > kLastRelease) return nullptr;
  const int offset = field.offsets[release - kFirstRelease];
  return offset < 0 ? nullptr : static_cast<const char*>(object) + offset;
}

// Width in bytes, taken from the same index as the offset. A release outside the table gives 0,
// which readSized turns into the value 0.
int sizedWidth(const SizedField& field) {
  const int release = avrt::version();
  return release < kFirstRelease || release > kLastRelease ? 0 : field.sizes[release - kFirstRelease];
}

// Widens without sign: a 4-byte member holding -1 comes back as 4294967295. The address test comes
// first, so a missing member is never read.
uint64_t readSized(const void* object, const SizedField& field) {
  const void* at = sizedAddress(object, field);
  if (!at) return 0;
  switch (sizedWidth(field)) {
    case 4: return *static_cast<const uint32_t*>(at);
    case 8: return *static_cast<const uint64_t*>(at);
    default: return 0;
  }
}

// The avutil version is stored before the release, so a thread that already sees the new release
// does not pair it with the previous avutil version.
void forceReleaseForTest(int release, uint32_t avutilVersion) {
  avrt::detail::g_forcedAvutilVersion.store(avutilVersion);
  avrt::detail::g_forcedVersion.store(release);
}

}  // namespace ffmpeg::abi

namespace ffmpeg {
namespace {

// The per-member accessors read releases outside 4..9 with release 8's layout.
int accessorRelease() {
  const int v = avrt::version();
  return v >= abi::kFirstRelease && v <= abi::kLastRelease ? v : 8;
}

template <typename T, typename Struct, typename FieldT>
T* memberAt(Struct* object, const FieldT& field, int release, int32_t extra = 0) {
  // Two separate reasons give null: the release's table has no offset, or the loaded minor version
  // predates the member. The extra bytes are added only after both tests, to reach a field inside
  // a nested structure.
  const int offset = field.offset(release);
  if (offset < 0 || field.lackedByMinor(release)) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + offset + extra);
}

// Offsets inside AVChannelLayout come from our own declaration, not from a per-release table. They
// are added to the offset of ch_layout to reach the mask or the count directly.
constexpr int32_t kMaskOffset = offsetof(avrt::AVChannelLayout, u.mask);
constexpr int32_t kChannelsOffset = offsetof(avrt::AVChannelLayout, nb_channels);

// The channel mask or count: a member of its own before firstLayoutRelease, inside ch_layout from then.
template <typename T, typename Struct, typename OldField>
T* channelMember(Struct* object, int firstLayoutRelease, const OldField& oldMember, int32_t offsetInLayout) {
  // The null pointer only selects the layoutOf overload by type. This keeps the expression
  // constant, which it could not be with the run-time object.
  constexpr auto layout = abi::layoutOf(static_cast<Struct*>(nullptr));
  const int r = accessorRelease();
  // For an AVFrame with first layout release 6, release 5 uses the old member; release 7 uses
  // ch_layout plus offsetInLayout. Both paths may still give null.
  if (r < firstLayoutRelease) return memberAt<T>(object, oldMember, r);
  return memberAt<T>(object, layout.ch_layout, r, offsetInLayout);
}

template <typename Struct>
uint64_t* channelMask(Struct* object, int firstLayoutRelease) {
  return channelMember<uint64_t>(object, firstLayoutRelease, decltype(abi::layoutOf(object))::channel_layout,
                                 kMaskOffset);
}

template <typename Struct>
int* channelCount(Struct* object, int firstLayoutRelease) {
  return channelMember<int>(object, firstLayoutRelease, decltype(abi::layoutOf(object))::channels, kChannelsOffset);
}

template <typename Struct>
avrt::AVChannelLayout* channelLayout(Struct* object, int firstLayoutRelease) {
  constexpr auto layout = abi::layoutOf(static_cast<Struct*>(nullptr));
  const int r = accessorRelease();
  // Null here tells callers to use the old mask and count members. It must switch at the same
  // release as channelMember, or the two would describe different members.
  if (r < firstLayoutRelease) return nullptr;
  return memberAt<avrt::AVChannelLayout>(object, layout.ch_layout, r);
}

// The releases from which each structure's channels are read from ch_layout.
constexpr int kFrameLayoutRelease = 6;
constexpr int kContextLayoutRelease = 6;
// One release later than the other two: under release 6 a frame is read through ch_layout while
// codec parameters still use channel_layout and channels.
constexpr int kParametersLayoutRelease = 7;

}  // namespace

// Gives an address, so a caller can also write through it. Which member that is depends on the
// values present: with best_effort_timestamp at 0 on release 7, the result is the address of pts,
// even if pts is unset.
int64_t* frame_timestamp(avrt::AVFrame* frame) {
  constexpr abi::layout::AVFrame layout;
  const int r = accessorRelease();
  int64_t* best = memberAt<int64_t>(frame, layout.best_effort_timestamp, r);
  if (best && *best > 0) return best;
  if (r == 4) {
    int64_t* pktPts = memberAt<int64_t>(frame, layout.pkt_pts, r);
    if (pktPts && *pktPts != avrt::AV_NOPTS_VALUE) return pktPts;
  }
  return memberAt<int64_t>(frame, layout.pts, r);
}

uint64_t* audio_channel_mask(avrt::AVFrame* frame) { return channelMask(frame, kFrameLayoutRelease); }
int* audio_channels(avrt::AVFrame* frame) { return channelCount(frame, kFrameLayoutRelease); }
uint64_t* audio_channel_mask(avrt::AVCodecContext* context) { return channelMask(context, kContextLayoutRelease); }
int* audio_channels(avrt::AVCodecContext* context) { return channelCount(context, kContextLayoutRelease); }
uint64_t* audio_channel_mask(avrt::AVCodecParameters* parameters) {
  return channelMask(parameters, kParametersLayoutRelease);
}
int* audio_channels(avrt::AVCodecParameters* parameters) {
  return channelCount(parameters, kParametersLayoutRelease);
}
avrt::AVChannelLayout* audio_channel_layout(avrt::AVFrame* frame) {
  return channelLayout(frame, kFrameLayoutRelease);
}
avrt::AVChannelLayout* audio_channel_layout(avrt::AVCodecContext* context) {
  return channelLayout(context, kContextLayoutRelease);
}
avrt::AVChannelLayout* audio_channel_layout(avrt::AVCodecParameters* parameters) {
  return channelLayout(parameters, kParametersLayoutRelease);
}

}  // namespace ffmpeg
