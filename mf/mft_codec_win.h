// MFTCodec: the common base of the Media Foundation decoders. It owns one transform and does what is the
// same for audio and video: reading the codec options, enumerating, choosing and activating the
// transform, negotiating the media types through the concrete decoder's hooks, feeding packets, pulling
// output samples (recycled through a pool of tracked samples), draining, flushing, following format
// changes, and serving an asynchronous transform's events.
//
// Threads: openCodec, closeCodec, decodePacket, processOutput and flushCodec run on the decoder's decode
// thread. For an asynchronous transform, onEvent (and through it processOutput, onOutput and
// onOutputTypeChanged) runs on Media Foundation's work-queue threads; the decode thread meets them
// through MFTAsyncHandshake. closeCodec and the destructor first unbind the event callback, waiting for a
// running event, so no event reaches a closed or destroyed codec.
// Ownership: the codec owns the transform, the event generator and its references to the pool and the
// callback; Media Foundation may keep the pool (tracked samples still held by frames) and the callback
// (a pending event request) alive after the codec goes: both outlive it safely.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mferror.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "mf/mft_async_handshake.h"
#include "mf/mft_flush_fence.h"
#include "mf/mft_output_times.h"
#include "mf/mft_options.h"
#include "zel/buffer.h"
#include "zel/media_types.h"
#include "zel/packet.h"
#include "zel/property.h"

namespace zel::abi {

class MFTSamplePool;  // mf/mft_sample_pool_win.h
class MFTEventCallback;  // mf/mft_event_callback_win.h

class MFTCodec {
 public:
  template <typename T>
  using ComPtr = Microsoft::WRL::ComPtr<T>;

  // decodePacket results besides the bytes left (0: taken or dropped; the packet size: offer it again).
  static constexpr int kFailed = -1;
  static constexpr int kOutputFailed = -2;
  static constexpr int kEndOfStream = 2147483647;

  MFTCodec();
  virtual ~MFTCodec();
  MFTCodec(const MFTCodec&) = delete;
  MFTCodec& operator=(const MFTCodec&) = delete;

  // Finds, sets up and starts a transform for the subtype; false on any failure (logged). A transform made
  // before a later step fails stays until closeCodec.
  bool openCodec(abi::MediaType type, const GUID& subtype, const abi::Property& options);
  // Unbinds the events, shuts the transform down and releases it; always true. The codec may open again.
  bool closeCodec();
  bool isAsync() const { return event_gen_ != nullptr; }

  // The packet's bytes not consumed, or kFailed, kOutputFailed, kEndOfStream (an End packet).
  int decodePacket(const abi::Packet& packet);
  // One ProcessOutput call (and one more for each output it drops as being of input from before the
  // last flush; none while a synchronous transform wants input that it has not got); true when decoding
  // may go on.
  bool processOutput();
  // Flush, discontinuity mark for the next input, requests forgotten, start of stream.
  bool flushCodec();

  // The time an asynchronous decode call waits for an input request before it gives up with kFailed.
  void setInputWaitLimit(std::chrono::milliseconds limit) { input_wait_limit_ = limit; }

  IMFTransform* transform() const { return mft_.Get(); }
  const MFT_INPUT_STREAM_INFO& inputStreamInfo() const { return info_in_; }
  const MFT_OUTPUT_STREAM_INFO& outputStreamInfo() const { return info_out_; }
  const std::vector<GUID>& inputSubtypes() const { return in_subtypes_; }
  const std::vector<GUID>& outputSubtypes() const { return out_subtypes_; }
  bool poolInUse() const { return pool_.load(); }
  // The decoder's "pool" option changed while open (any thread).
  void setPoolInUse(bool on) { pool_.store(on); }
  // Samples made for output since the open (each pool miss or plain sample counts).
  int samplesCreated() const { return samples_created_.load(); }
  // Released output samples waiting in the pool for reuse.
  int samplesInPool() const;
  DWORD inputStreamId() const { return id_in_; }
  DWORD outputStreamId() const { return id_out_; }

 protected:
  // The candidate transform the choice picked (after the asynchronous unlock); false rejects it.
  virtual bool onMFTCreated(IMFTransform* mft) = 0;
  // A data packet's bytes before they become the input sample; null drops the packet.
  virtual std::shared_ptr<abi::Buffer> preprocess(const abi::Packet& packet) = 0;
  virtual bool setInputTypeAttributes(IMFAttributes* type) = 0;
  virtual bool setOutputTypeAttributes(IMFAttributes* type) = 0;
  // Only scores above -1 can be chosen; the earliest of equal scores wins.
  virtual int getInputTypeScore(IMFAttributes* type) = 0;
  virtual int getOutputTypeScore(IMFAttributes* type) = 0;
  // At the end of openCodec and after each stream change.
  virtual bool onOutputTypeChanged(DWORD streamId, const ComPtr<IMFMediaType>& type) = 0;
  // One decoded sample.
  virtual bool onOutput(const ComPtr<IMFSample>& sample) = 0;
  // Called by onOutput when its frame holds nothing of the sample (the bytes were copied): the codec then
  // offers the sample to the next output call.
  void outputSampleCopied() { output_copied_ = true; }

  // The time of an output sample in seconds, checked against the packet times given since the open or
  // flush (MFTOutputTimes: a time the transform cannot have meant takes the waiting packet's, with a log
  // line); false when the sample has none. Called by onOutput, once an output.
  bool outputTimeOf(IMFSample* sample, double* seconds);
  // How far an output time may lie outside the packet times given (a frame of the stream; a longer
  // packet widens it). Before the open.
  void setOutputTimeDelay(double seconds) { times_.setDelay(seconds); }

  virtual ComPtr<IMFMediaType> selectInputType(DWORD streamId, bool* notSetYet);
  virtual ComPtr<IMFMediaType> selectOutputType(DWORD streamId, bool* notSetYet);

 private:
  enum class Direction { Input, Output };
  // What one output call gave: a sample, nothing (the transform wants input or has no more output), no
  // sample but more may come (a changed type or pool), an output of input from before a flush (dropped),
  // or a failure.
  enum class Pulled { Output, Nothing, Again, Dropped, Failed };

  bool createMFT(abi::MediaType type, const GUID& subtype);
  bool destroyMFT();
  bool selectTypes();
  ComPtr<IMFMediaType> SelectType(Direction direction, DWORD streamId, int wanted, bool* notSetYet);
  ComPtr<IMFMediaType> selectType(Direction direction, DWORD streamId, bool* notSetYet);
  ComPtr<IMFSample> getOutSample();
  ComPtr<IMFSample> newOutputSample();
  bool attachOutputBuffer(IMFSample* sample);
  bool handleStreamChange(DWORD status);
  void logOutputStreamInfo() const;
  HRESULT onEvent(IMFAsyncResult* result);
  Pulled pullOutput();
  // End of stream and drain, then output calls until the transform has nothing more.
  int drain();

  ComPtr<IMFTransform> mft_;
  ::zel::MFTOptions options_;
  std::atomic<bool> pool_{true};
  bool discontinuity_ = false;
  std::atomic<bool> check_tracked_{true};
  DWORD id_in_ = 0;
  DWORD id_out_ = 0;
  MFT_INPUT_STREAM_INFO info_in_{};
  MFT_OUTPUT_STREAM_INFO info_out_{};
  std::vector<GUID> in_subtypes_;
  std::vector<GUID> out_subtypes_;
  ComPtr<MFTSamplePool> sample_pool_;
  ComPtr<IMFMediaEventGenerator> event_gen_;
  ComPtr<MFTEventCallback> event_cb_;
  ::zel::MFTAsyncHandshake handshake_;
  std::chrono::milliseconds input_wait_limit_{5000};
  std::atomic<int> outputs_{0};  // output samples the transform gave since the open
  ::zel::MFTFlushFence fence_;   // drops the outputs of input given before the last flush
  ::zel::MFTOutputTimes times_;  // the packet times given, for output times the transform cannot have meant
  // The last packet was offered back to the caller (who offers it again): it is noted once (decode thread).
  bool offered_back_ = false;
  // A synchronous transform's last output call wanted input and none was given since (decode thread).
  bool wants_input_ = false;
  // The supplied sample of the last output call that gave nothing (the transform wanted input), or whose
  // output the decoder copied: offered again by the next call instead of a new one. Used by the one thread that pulls output (the decode
  // thread, or the serialised events of an asynchronous transform).
  ComPtr<IMFSample> spare_;
  bool output_copied_ = false;  // set by onOutput through outputSampleCopied (the thread that pulls output)
  std::atomic<int> samples_created_{0};
};

}  // namespace zel::abi
