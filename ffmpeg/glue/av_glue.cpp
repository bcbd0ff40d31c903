/*
 * Holds small stateless helpers used when records are passed between the library and FFmpeg.
 * Colour values cross as plain casts in both directions, start times are validated in place,
 * extradata is replaced with a padded copy, and the codec registry is walked to collect encodable
 * codec names.
 */
#include "ffmpeg/glue/av_glue.h"

#include <cstring>
#include <iostream>

#include "ffmpeg/glue/av_abi.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

// Lets the colour getters serve callers that want the result by value, through a pointer, or both;
// a null out is skipped.
int give(int value, int* out) {
  if (out) *out = value;
  return value;
}

}  // namespace

void toColorSpace(ColorSpace* out, int primaries, int transfer, int matrix, int range) {
  out->primaries = static_cast<ColorSpace::Primary>(primaries);
  out->transfer = static_cast<ColorSpace::Transfer>(transfer);
  out->matrix = static_cast<ColorSpace::Matrix>(matrix);
  out->range = static_cast<ColorSpace::Range>(range);
}

int colorPrimaries(const ColorSpace& cs, int* out) { return give(static_cast<int>(cs.primaries), out); }
int colorTransfer(const ColorSpace& cs, int* out) { return give(static_cast<int>(cs.transfer), out); }
int colorMatrix(const ColorSpace& cs, int* out) { return give(static_cast<int>(cs.matrix), out); }
int colorRange(const ColorSpace& cs, int* out) { return give(static_cast<int>(cs.range), out); }

// A negative start is accepted only if the stream still ends after zero: -500 with duration 2000
// passes because 1500 is left, while -500 with duration 0 is reset.
bool checkStartTime(int64_t* startTime, int64_t duration) {
  if (*startTime >= 0 || (duration > 0 && duration + *startTime > 0)) return true;
  std::clog << zel::abi::LogLevel::Warning << "incorrect start_time: " << *startTime << ", duration: " << duration
            << std::endl;
  *startTime = 0;
  return false;
}

void setExtradata(uint8_t** data, int* size, const void* src, int len) {
  if (len <= 0) return;
  // The old block is freed before src is read, so src must not point into *data.
  avrt::av_freep(data);
  *size = 0;
  *data = static_cast<uint8_t*>(avrt::av_mallocz(static_cast<size_t>(len) + 64));
  // If allocation fails, the pointer is null and the size already 0, so the pair stays consistent.
  if (!*data) return;
  std::memcpy(*data, src, static_cast<size_t>(len));
  *size = len;
}

// Several encoders can share one codec descriptor; the set folds them into a single name.
std::set<std::string> encoderCodecNames(int mediaType) {
  std::set<std::string> names;
  void* opaque = nullptr;
  while (const avrt::AVCodec* codec = avrt::av_codec_iterate(&opaque)) {
    if (AVGET(codec, type) != mediaType || !avrt::av_codec_is_encoder(codec)) continue;
    const avrt::AVCodecDescriptor* descriptor = avrt::avcodec_descriptor_get(AVGET(codec, id));
    const char* name = descriptor ? static_cast<const char*>(AVGET(descriptor, name)) : AVGET(codec, name).get();
    if (name) names.insert(name);
  }
  return names;
}

}  // namespace ffmpeg
