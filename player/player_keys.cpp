/*
 * Turns the text of a property key into the action the player carries out itself. The key
 * constants and their hashes come from the header; kTable pairs each listed one with a PlayerKey,
 * and a compile-time check proves that no two entries share a hash. playerKeyOf hashes the text it
 * is given, scans the table for that hash and then compares the text. Nothing here changes at run
 * time, so the lookup needs no lock and no set-up call.
 */
#include "player/player_keys.h"

#include <array>

namespace zel {
namespace {

// Two texts may lead to one action: "fps" and "video.fps" both give FrameRate, "rate" and
// "playback.rate" both give PlaybackRate. The order of the entries does not affect the result.
constexpr std::array kTable{
    PlayerKeyEntry{key::kVideoDecoder, PlayerKey::VideoDecoder},
    PlayerKeyEntry{key::kAudioDecoder, PlayerKey::AudioDecoder},
    PlayerKeyEntry{key::kReaderDecoder, PlayerKey::ReaderKey},
    PlayerKeyEntry{key::kReaderDemuxBuffer, PlayerKey::ReaderKey},
    PlayerKeyEntry{key::kAvsyncAudio, PlayerKey::AvsyncAudio},
    PlayerKeyEntry{key::kSubtitle, PlayerKey::Subtitle},
    PlayerKeyEntry{key::kClosedCaptions, PlayerKey::ClosedCaptions},
    PlayerKeyEntry{key::kAudioAvfilter, PlayerKey::AudioFilter},
    PlayerKeyEntry{key::kVideoAvfilter, PlayerKey::VideoFilter},
    PlayerKeyEntry{key::kVideoAvfilterHwdevice, PlayerKey::VideoFilterDevice},
    PlayerKeyEntry{key::kVideoFps, PlayerKey::FrameRate},
    PlayerKeyEntry{key::kFps, PlayerKey::FrameRate},
    PlayerKeyEntry{key::kPlaybackRate, PlayerKey::PlaybackRate},
    PlayerKeyEntry{key::kRate, PlayerKey::PlaybackRate},
    PlayerKeyEntry{key::kAudioVolume, PlayerKey::Volume},
    PlayerKeyEntry{key::kAudioMute, PlayerKey::Mute},
    PlayerKeyEntry{key::kLoop, PlayerKey::Loop},
    PlayerKeyEntry{key::kTimeout, PlayerKey::Timeout},
    PlayerKeyEntry{key::kBufferRange, PlayerKey::BufferRange},
    PlayerKeyEntry{key::kBuffer, PlayerKey::BufferRange},
    PlayerKeyEntry{key::kVideoTracks, PlayerKey::VideoTracks},
    PlayerKeyEntry{key::kAudioTracks, PlayerKey::AudioTracks},
    PlayerKeyEntry{key::kSubtitleTracks, PlayerKey::SubtitleTracks},
    PlayerKeyEntry{key::kVideoDecoders, PlayerKey::VideoDecoders},
    PlayerKeyEntry{key::kAudioDecoders, PlayerKey::AudioDecoders},
    PlayerKeyEntry{key::kSubtitleDecoders, PlayerKey::SubtitleDecoders},
    PlayerKeyEntry{key::kAudioDevice, PlayerKey::AudioDevice},
    PlayerKeyEntry{key::kAudioBackends, PlayerKey::AudioBackends},
    PlayerKeyEntry{key::kWaitAtEnd, PlayerKey::WaitAtEnd},
    PlayerKeyEntry{key::kContinueAtEnd, PlayerKey::WaitAtEnd},
};

// Distinct hashes keep the lookup to one candidate; the text check still guards against other keys.
constexpr bool hashesDistinct() {
  // Compares each pair once. An entry listed twice, or a new key whose hash collides with an old
  // one, stops the build at the static_assert.
  for (size_t i = 0; i < kTable.size(); ++i)
    for (size_t j = i + 1; j < kTable.size(); ++j)
      if (kTable[i].key.hash == kTable[j].key.hash) return false;
  return true;
}
static_assert(hashesDistinct());

}  // namespace

PlayerKey playerKeyOf(std::string_view key) {
  if (key.empty()) return PlayerKey::None;
  const uint32_t hash = fnv1a32(key);
  // The first equal hash decides, even when the text differs: no later entry can carry the same
  // hash, so a mismatch is already None.
  for (const auto& entry : kTable)
    if (entry.key.hash == hash) return entry.key.text == key ? entry.action : PlayerKey::None;
  return PlayerKey::None;
}

}  // namespace zel
