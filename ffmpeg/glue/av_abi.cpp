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
  const int offset = field.offset(release);
  if (offset < 0 || field.lackedByMinor(release)) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + offset + extra);
}

constexpr int32_t kMaskOffset = offsetof(avrt::AVChannelLayout, u.mask);
constexpr int32_t kChannelsOffset = offsetof(avrt::AVChannelLayout, nb_channels);

// The channel mask or count: a member of its own before firstLayoutRelease, inside ch_layout from then.
template <typename T, typename Struct, typename OldField>
T* channelMember(Struct* object, int firstLayoutRelease, const OldField& oldMember, int32_t offsetInLayout) {
  constexpr auto layout = abi::layoutOf(static_cast<Struct*>(nullptr));
  const int r = accessorRelease();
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

}  // namespace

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

uint64_t* audio_channel_mask(avrt::AVFrame* frame) { return channelMask(frame, 6); }
int* audio_channels(avrt::AVFrame* frame) { return channelCount(frame, 6); }
uint64_t* audio_channel_mask(avrt::AVCodecContext* context) { return channelMask(context, 6); }
int* audio_channels(avrt::AVCodecContext* context) { return channelCount(context, 6); }
uint64_t* audio_channel_mask(avrt::AVCodecParameters* parameters) { return channelMask(parameters, 7); }
int* audio_channels(avrt::AVCodecParameters* parameters) { return channelCount(parameters, 7); }

}  // namespace ffmpeg
