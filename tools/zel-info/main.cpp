// zel-info: what this zel library is and what it has registered.
#include <cstdio>
#include <string>
#include <vector>

#include "zel/audio_decoder.h"
#include "zel/audio_frame.h"
#include "zel/encoder.h"
#include "zel/frame_processor.h"
#include "zel/media_io.h"
#include "zel/native_video_buffer.h"
#include "zel/packet_io.h"
#include "zel/subtitle_decoder.h"
#include "zel/version.h"
#include "zel/video_decoder.h"
#include "zel/video_frame.h"

namespace {

// Pads the label to 26 columns so the lists line up; the longest label passed below, with its
// indent, takes 25. An empty list prints " (none)", and two names a and b print " a, b", since
// only the first goes without a comma.
void printNames(const char* what, const std::vector<std::string>& names) {
  std::printf("%-26s", what);
  if (names.empty()) std::printf(" (none)");
  for (size_t i = 0; i < names.size(); ++i) std::printf("%s%s", i ? ", " : " ", names[i].c_str());
  std::printf("\n");
}

}  // namespace

int main() {
  using namespace zel::abi;
  const int32_t v = version();
  // The version packs one byte per part, major highest: 0x010203 prints as 1.2.3. The masks keep
  // each part within 0 to 255.
  std::printf("zel %d.%d.%d (abi %d)\n", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, abiVersion());
  const std::string banner = buildBanner();
  // An empty banner ends its line here; any other text starts on a line of its own.
  std::printf("build banner:%s%s", banner.empty() ? " (empty)\n" : "\n", banner.c_str());
  // Keeps "registered:" off the banner's last line. The empty test must come first, as back() on
  // an empty string is undefined.
  if (!banner.empty() && banner.back() != '\n') std::printf("\n");
  std::printf("registered:\n");
  printNames("  media IO:", MediaIO::registered());
  printNames("  packet IO:", PacketIO::registered());
  printNames("  video decoders:", VideoDecoder::registered());
  printNames("  audio decoders:", AudioDecoder::registered());
  printNames("  subtitle decoders:", SubtitleDecoder::registered());
  printNames("  video encoders:", VideoEncoder::registered());
  printNames("  audio encoders:", AudioEncoder::registered());
  printNames("  video frame processors:", FrameProcessor<VideoFrame>::registered());
  printNames("  audio frame processors:", FrameProcessor<AudioFrame>::registered());
  printNames("  native buffer pools:", NativeVideoBufferPool::registered());
  return 0;
}
