// Without Media Foundation the "MFT" decoders are not registered.
#include <gtest/gtest.h>

#include <algorithm>

#include "zel/audio_decoder.h"

namespace zel {
namespace {

TEST(MFTRegistration, NoMFTDecoderOnLinux) {
  const auto& names = abi::AudioDecoder::registered();
  EXPECT_EQ(std::find(names.begin(), names.end(), "MFT"), names.end());
}

}  // namespace
}  // namespace zel
