// Small shared enumerations and the event record of readers, writers, packet IO and the player.
#pragma once

#include <cstdint>
#include <string>

#include "zel/export.h"

namespace zel::abi {

enum class MediaType : int8_t { Unknown = -1, Video = 0, Audio = 1, Subtitle = 2, Data = 3, Attachment = 4 };

enum class State : int8_t { Stopped = 0, Running = 1, Paused = 2 };

// Bit set; 0 means no media. Packet IO also uses the value 1 and the bit 0x8 when it closes.
enum class MediaStatus : uint32_t {
  NoMedia = 0,
  Unloaded = 0x1,
  Loading = 0x2,
  Loaded = 0x4,
  Closed = 0x8,
  Buffering = 0x10,
  Buffered = 0x20,
  End = 0x40,
  Seeking = 0x80,
  Prepared = 0x100,
  Invalid = 0x80000000u,
};

// Bit set of seek options.
enum class SeekFlag : uint32_t {
  Default = 0,
  From0 = 0x1,           // position counts from 0: the media start time is subtracted before the range check
  FromStart = 0x2,       // position counts from the media start
  FromNow = 0x4,         // frame step: position is a number of frames after the newest decoded one
  Byte = 0x20,           // position is a byte offset
  NoRangeCheck = 0x40,   // skip the range check; also selects the frame step
  Fast = 0x100,          // stop at the key frame, drop nothing up to the target
  AnyFrame = 0x200,      // the demuxer may stop at any frame
  BufferedFirst = 0x400, // try the packets already buffered before seeking the demuxer
  FractionStart = 0x800, // start only: position in 1/10000 of the duration
  Backward = 0x10000,    // seek backwards
  CompleteNow = 0x20000, // complete once the demuxer seek is done, without waiting for a frame
  NoDeferral = 0x40000,  // always start a new seek, even while another is in progress
};

// Bit operations on the two bit sets; test(a, b) is true when a has any bit of b.
#define ZEL_BIT_SET_OPERATORS(T)                                                                  \
  constexpr T operator|(T a, T b) { return static_cast<T>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b)); } \
  constexpr T operator&(T a, T b) { return static_cast<T>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b)); } \
  constexpr T operator~(T a) { return static_cast<T>(~static_cast<uint32_t>(a)); }                \
  constexpr T& operator|=(T& a, T b) { return a = a | b; }                                        \
  constexpr T& operator&=(T& a, T b) { return a = a & b; }                                        \
  constexpr bool test(T a, T b) { return (static_cast<uint32_t>(a) & static_cast<uint32_t>(b)) != 0; }
ZEL_BIT_SET_OPERATORS(MediaStatus)
ZEL_BIT_SET_OPERATORS(SeekFlag)
#undef ZEL_BIT_SET_OPERATORS

// An event handed to onEvent callbacks.
struct MediaEvent {
  int64_t error = 0;     // an error code, a percent, a track number or 0, by category
  std::string category;  // "reader.buffering", "metadata", "decoder.video", "thread.audio", "record", ...
  std::string detail;    // "size", "start", "write", "open", ... or empty
  // Video decoder "size" events: width and height. Other "decoder.*" and "thread.*" events: stream index
  // and 0. Otherwise 0.
  int32_t value1 = 0;
  int32_t value2 = 0;
};

// "video", "audio", "subtitle", "data", "attachment"; any other value gives "unknown".
ZEL_API const char* mediaTypeName(MediaType type);
// "+From0", "+FromStart", "+FromNow", "+Byte", "+Fast", "+AnyFrame", "+Backward" for the bits set, in that
// order; other bits add nothing.
ZEL_API std::string seekFlagString(SeekFlag flags);

}  // namespace zel::abi
