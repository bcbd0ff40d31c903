// MFTAudioDecoder: the audio decoder "MFT", a Media Foundation transform chosen and driven by MFTCodec.
// It builds the transform's input type from the stream parameters (AAC and FLAC blobs, the stream
// format), completes and scores output types, and turns output samples into interleaved AudioFrames,
// leaving out the samples the packets' skip-samples side data names (priming, padding).
//
// Threads: open, close, flushCodec, decode and processOutput run on the owning decode thread. With an
// asynchronous transform onOutput and onOutputTypeChanged run on Media Foundation's work-queue threads:
// frames made there wait in pending_ and reach frameDecoded (whose frame list has no lock) only from
// decode and processOutput on the decode thread; format_ is read and written under format_mtx_. onPropertyChanged may run on any thread that sets a property ("copy" is atomic).
// Ownership: without "copy" the plane of a one-buffer output sample is the transform's buffer and holds
// the sample until the plane is destroyed (on whichever thread that happens); the buffers of a sample
// with several are copied into one plane.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "mf/mft_audio_trim.h"
#include "mf/mft_codec_win.h"
#include "mf/mft_frame_queue.h"
#include "zel/audio_decoder.h"
#include "zel/audio_frame.h"

namespace zel::abi {

class MFTAudioDecoder final : public AudioDecoder, public MFTCodec {
 public:
  MFTAudioDecoder();
  ~MFTAudioDecoder() override;

  const char* name() const override { return "MFT"; }
  bool open() override;
  bool close() override;
  bool flushCodec() override;
  int decode(const Packet& packet) override;
  void onPropertyChanged(const std::string& key, const std::string& value) override;

  // The output format of the current output type (empty before the open).
  AudioFormat outputFormat() const;

 protected:
  bool processOutput(int flags) override;

  bool onMFTCreated(IMFTransform*) override { return true; }
  std::shared_ptr<Buffer> preprocess(const Packet& packet) override { return packet.buffer; }
  bool setInputTypeAttributes(IMFAttributes* type) override;
  bool setOutputTypeAttributes(IMFAttributes* type) override;
  int getInputTypeScore(IMFAttributes* type) override;
  int getOutputTypeScore(IMFAttributes* type) override;
  bool onOutputTypeChanged(DWORD streamId, const ComPtr<IMFMediaType>& type) override;
  bool onOutput(const ComPtr<IMFSample>& sample) override;

 private:
  // Hands the frames made since the last call to frameDecoded, in their order (decode thread).
  void deliverPending();
  // Queues the part of an output frame that the packets' skip samples leave (nothing when they leave none).
  bool pushTrimmed(const AudioFrame& frame, const MFTAudioTrim::Trim& trim);

  GUID subtype_ = GUID_NULL;
  std::atomic<bool> copy_{false};
  mutable std::mutex format_mtx_;
  AudioFormat format_;  // under format_mtx_
  MFTFrameQueue<AudioFrame> pending_;
  MFTAudioTrim trim_;     // the packets' skip samples, left out of their output
};

// The AudioFormat of an output type; false (logged) when it has none.
bool audioFormatFromMF(IMFAttributes* type, AudioFormat* out);

}  // namespace zel::abi
