/*
 * Registers one factory each for audio and video under the same name; every factory call allocates
 * a new decoder.
 */
#include "mf/mft_decoders.h"

#include "mf/mft_audio_decoder_win.h"
#include "mf/mft_video_decoder_win.h"

namespace zel {

void registerMFTDecoders() {
  abi::AudioDecoder::registerOnce("MFT", []() -> abi::AudioDecoder* { return new abi::MFTAudioDecoder(); });
  abi::VideoDecoder::registerOnce("MFT", []() -> abi::VideoDecoder* { return new abi::MFTVideoDecoder(); });
}

}  // namespace zel
