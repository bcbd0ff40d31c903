// Without Media Foundation the "MFT" decoders are not registered.
#include <gtest/gtest.h>

#include <algorithm>

#include "zel/audio_decoder.h"
#include "zel/video_decoder.h"

namespace zel {
namespace {

TEST(MFTRegistration, NoMFTDecoderOnLinux) {
  const auto& audio = abi::AudioDecoder::registered();
  EXPECT_EQ(std::find(audio.begin(), audio.end(), "MFT"), audio.end());
  const auto& video = abi::VideoDecoder::registered();
  EXPECT_EQ(std::find(video.begin(), video.end(), "MFT"), video.end());
}

}  // namespace
}  // namespace zel
