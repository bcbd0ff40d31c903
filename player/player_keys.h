// The property keys a Player acts on itself, with their FNV-1a hashes. onPropertyChanged looks a key up
// here by hash and then compares the text, so a key that only shares a hash with one of these is handed on
// to the controllers like any other key. The texts are listed in include/zel/player.h and player/README.md.
//
// Threads: constant data and a pure lookup; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/key_text.h"

namespace zel {

// What a table key does; the value type follows from it (playerKeyValueType).
enum class PlayerKey : uint8_t {
  None,            // not in the table: forwarded as target.key
  VideoDecoder,    // reader "video.decoder"
  AudioDecoder,    // reader "audio.decoder"
  ReaderKey,       // reader, under the key itself
  AvsyncAudio,     // control "avsync.audio"
  Subtitle,        // video "subtitle", then a redraw
  ClosedCaptions,  // video "cc", reader "video.decoder" = "cc=" value, then a redraw
  AudioFilter,     // setFilter(audio)
  VideoFilter,     // setFilter(video)
  VideoFilterDevice,
  FrameRate,       // float
  PlaybackRate,    // float
  Volume,          // float
  Mute,            // bool
  Loop,            // integer
  Timeout,         // int64
  BufferRange,     // min[+max][-]
  VideoTracks,     // set
  AudioTracks,
  SubtitleTracks,
  VideoDecoders,   // list
  AudioDecoders,
  SubtitleDecoders,
  AudioDevice,     // text
  AudioBackends,   // list
  WaitAtEnd,       // bool
};

struct PlayerKeyEntry {
  KeyText key;
  PlayerKey action;
};

namespace key {
inline constexpr KeyText kVideoDecoder{"video.decoder"};
inline constexpr KeyText kAudioDecoder{"audio.decoder"};
inline constexpr KeyText kReaderDecoder{"decoder"};
inline constexpr KeyText kReaderDemuxBuffer{"demux.buffer"};
inline constexpr KeyText kAvsyncAudio{"avsync.audio"};
inline constexpr KeyText kSubtitle{"subtitle"};
inline constexpr KeyText kClosedCaptions{"cc"};
inline constexpr KeyText kAudioAvfilter{"audio.avfilter"};
inline constexpr KeyText kVideoAvfilter{"video.avfilter"};
inline constexpr KeyText kVideoAvfilterHwdevice{"video.avfilter.hwdevice"};
inline constexpr KeyText kVideoFps{"video.fps"};
inline constexpr KeyText kFps{"fps"};
inline constexpr KeyText kPlaybackRate{"playback.rate"};
inline constexpr KeyText kRate{"rate"};
inline constexpr KeyText kAudioVolume{"audio.volume"};
inline constexpr KeyText kAudioMute{"audio.mute"};
inline constexpr KeyText kLoop{"loop"};
inline constexpr KeyText kTimeout{"timeout"};
inline constexpr KeyText kBufferRange{"buffer.range"};
inline constexpr KeyText kBuffer{"buffer"};
inline constexpr KeyText kVideoTracks{"video.tracks"};
inline constexpr KeyText kAudioTracks{"audio.tracks"};
inline constexpr KeyText kSubtitleTracks{"subtitle.tracks"};
inline constexpr KeyText kVideoDecoders{"video.decoders"};
inline constexpr KeyText kAudioDecoders{"audio.decoders"};
inline constexpr KeyText kSubtitleDecoders{"subtitle.decoders"};
inline constexpr KeyText kAudioDevice{"audio.device"};
inline constexpr KeyText kAudioBackends{"audio.backends"};
inline constexpr KeyText kWaitAtEnd{"wait_at_end"};
inline constexpr KeyText kContinueAtEnd{"continue_at_end"};
// Read by the player itself and passed on like any key without an entry.
inline constexpr KeyText kStreamSocket{"stream.socket"};
inline constexpr KeyText kVideoDecoderScale{"video.decoder.scale"};
inline constexpr KeyText kAvioFd{"avio.fd"};
}  // namespace key

// The action of the table key whose hash and text both equal key's; None otherwise (also for "").
PlayerKey playerKeyOf(std::string_view key);

}  // namespace zel
