// MFTCodec: feeding packets, pulling output, draining, flushing, stream changes and the events of an
// asynchronous transform.
#include <iostream>
#include <utility>

#include "core/format_string.h"
#include "mf/com_ptr_win.h"
#include "mf/mf_buffer_win.h"
#include "mf/mf_failure_win.h"
#include "mf/mf_platform_win.h"
#include "mf/mft_codec_win.h"
#include "mf/mft_event_callback_win.h"
#include "mf/mft_sample_pool_win.h"
#include "zel/log.h"

namespace zel::abi {

namespace {

using namespace std::chrono_literals;

constexpr auto kDrainWait = 1s;
constexpr int kDrainOutputCalls = 4096;

void debugLine(const std::string& text) { std::clog << LogLevel::Debug << text << std::endl; }

uint32_t outputAlignment(const MFT_OUTPUT_STREAM_INFO& info) { return info.cbAlignment > 16 ? info.cbAlignment : 16; }

}  // namespace

int MFTCodec::decodePacket(const Packet& packet) {
  if (!mft_) return kFailed;
  if (packet.isEnd()) return drain();

  const int size = packet.buffer ? static_cast<int>(packet.buffer->size()) : 0;
  Packet input = packet;
  if (packet.buffer && packet.buffer->size() > 0) {
    std::shared_ptr<Buffer> prepared = preprocess(packet);
    if (!prepared) return 0;  // dropped
    input.buffer = std::move(prepared);
  }
  ComPtr<IMFSample> sample = from(input, static_cast<int>(info_in_.cbAlignment));
  if (!sample) return kFailed;
  // The mark stays owed until the transform takes a sample: a packet offered again keeps it.
  if (discontinuity_) sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
  // Noted before the transform sees it (an asynchronous transform's output may come at once), and once:
  // a packet offered again was noted the first time.
  if (!offered_back_) {
    fence_.given(sampleTimeOf(input.pts));
    times_.given(input.pts, input.duration);
  }
  offered_back_ = false;

  if (isAsync()) {
    switch (handshake_.waitInputTurn(input_wait_limit_)) {
      case MFTAsyncHandshake::InputTurn::OfferAgain:
        offered_back_ = true;
        return size;
      case MFTAsyncHandshake::InputTurn::TimedOut:
        std::clog << LogLevel::Warning << "MFT asked for no input within "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(input_wait_limit_).count()
                  << " ms; the packet is not taken" << std::endl;
        return kFailed;
      case MFTAsyncHandshake::InputTurn::Take:
        break;
    }
    if (MF_FAILED(mft_->ProcessInput(id_in_, sample.Get(), 0), "decodePacket")) return kFailed;
    discontinuity_ = false;
    return 0;
  }

  HRESULT hr = mft_->ProcessInput(id_in_, sample.Get(), 0);
  // Taken or refused because output waits: either way the transform may have output now.
  if (SUCCEEDED(hr) || hr == MF_E_NOTACCEPTING) wants_input_ = false;
  if (hr == MF_E_NOTACCEPTING) {
    const int outputsBefore = outputs_.load();
    if (!processOutput()) return kOutputFailed;
    hr = mft_->ProcessInput(id_in_, sample.Get(), 0);
    if (SUCCEEDED(hr)) wants_input_ = false;
    if (MF_FAILED(hr, "decodePacket")) {
      // The packet is not in the transform: offer it again while output still comes, else give up.
      if (outputs_.load() <= outputsBefore) return kFailed;
      offered_back_ = true;
      return size;
    }
    discontinuity_ = false;
    return processOutput() ? 0 : kOutputFailed;
  }
  if (MF_FAILED(hr, "decodePacket")) {
    discontinuity_ = true;
    return kFailed;
  }
  discontinuity_ = false;
  return processOutput() ? 0 : kOutputFailed;
}

int MFTCodec::drain() {
  handshake_.beginDrain();
  wants_input_ = false;
  if (MF_FAILED(mft_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), "decodePacket") ||
      MF_FAILED(mft_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), "decodePacket"))
    return kEndOfStream;
  if (isAsync()) {
    handshake_.waitDrained(kDrainWait);  // output arrives through events meanwhile
    return kEndOfStream;
  }
  // Everything the transform still holds comes out now: the caller takes the end as the last call. The
  // bound only ends a transform that never runs dry.
  for (int calls = 0; calls < kDrainOutputCalls; ++calls) {
    const Pulled pulled = pullOutput();
    if (pulled == Pulled::Failed) {
      debugLine("MFT failed to process output for EOS packet");
      return kOutputFailed;
    }
    if (pulled == Pulled::Nothing) return kEndOfStream;
  }
  std::clog << LogLevel::Warning << "MFT still gives output after " << kDrainOutputCalls
            << " calls of its drain; the stream ends there" << std::endl;
  return kEndOfStream;
}

bool MFTCodec::processOutput() {
  // A synchronous transform that wants input gives nothing before it gets some: no call to ask it again
  // (under Wine each such call costs a trip through its pipeline).
  if (wants_input_ && !isAsync()) return true;
  Pulled pulled = pullOutput();
  // A dropped output takes the place of the next one, which the caller's call is for.
  for (int calls = 1; pulled == Pulled::Dropped && calls < kDrainOutputCalls; ++calls) pulled = pullOutput();
  return pulled != Pulled::Failed;
}

MFTCodec::Pulled MFTCodec::pullOutput() {
  if (!mft_) return Pulled::Failed;
  ComPtr<IMFSample> supplied;
  if (!(info_out_.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES)))
    supplied = spare_ ? std::exchange(spare_, nullptr) : getOutSample();
  MFT_OUTPUT_DATA_BUFFER buffer{id_out_, supplied.Get(), 0, nullptr};
  DWORD status = 0;
  const HRESULT hr = mft_->ProcessOutput(0, 1, &buffer, &status);
  if (buffer.pEvents) buffer.pEvents->Release();

  ComPtr<IMFSample> output = supplied;
  if (buffer.pSample && buffer.pSample != supplied.Get()) output = adoptComPtr(buffer.pSample);  // its own, ours now
  if (output) {
    ComPtr<IMFTrackedSample> tracked;
    const bool isTracked = SUCCEEDED(output.As(&tracked));
    if (isTracked || !supplied) {
      if (check_tracked_.exchange(false) && !isTracked) debugLine("Not a IMFTrackedSample");
    }
  }

  if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
    wants_input_ = true;
    if (supplied && output == supplied) spare_ = supplied;  // unfilled: the next call offers it again
    return Pulled::Nothing;
  }
  if (buffer.dwStatus & MFT_OUTPUT_DATA_BUFFER_STREAM_END)
    debugLine("MFT_OUTPUT_DATA_BUFFER_STREAM_END");
  else if (buffer.dwStatus & MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS)
    debugLine("MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS");
  if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
    output.Reset();
    return handleStreamChange(status) ? Pulled::Again : Pulled::Failed;
  }
  if (MF_FAILED(hr, "processOutput")) {
    if (pool_.exchange(false)) {
      debugLine("FIXME: ProcessOutput error and may be caused by output sample pool. Disable to workaround for now.");
      return Pulled::Again;
    }
    return Pulled::Failed;
  }
  if (!output) {
    debugLine("null output sample");
    return Pulled::Nothing;
  }
  outputs_.fetch_add(1);
  LONGLONG time = 0;
  const bool hasTime = SUCCEEDED(output->GetSampleTime(&time));
  if (!fence_.admit(hasTime, time)) {
    if (hasTime) times_.dropped(time);
    debugLine(formatString("MFT output at %lld (100 ns) is of input from before the flush; dropped",
                           static_cast<long long>(time)));
    return Pulled::Dropped;
  }
  output_copied_ = false;
  if (!onOutput(output)) return Pulled::Failed;
  // Nothing of it is held: the next call offers the same sample (and buffer) again, as a bare loop does;
  // a new one each call costs the transform too.
  if (output_copied_ && supplied && output == supplied) spare_ = output;
  return Pulled::Output;
}

bool MFTCodec::outputTimeOf(IMFSample* sample, double* seconds) {
  LONGLONG units = 0;
  if (FAILED(sample->GetSampleTime(&units))) return false;
  const ::zel::MFTOutputTimes::Time time = times_.outputTime(units);
  if (time.astray)
    std::clog << LogLevel::Info << "MFT output time " << units
              << " (100 ns) lies outside the packet times given or repeats the last; " << time.seconds
              << " s, the waiting packet's time, is used, and the packets' times until the transform's agree again"
              << std::endl;
  else if (time.replaced)
    debugLine(formatString("MFT output time %lld (100 ns) replaced by %.6f s", static_cast<long long>(units), time.seconds));
  *seconds = time.seconds;
  return true;
}

bool MFTCodec::handleStreamChange(DWORD status) {
  debugLine(formatString("MF_E_TRANSFORM_STREAM_CHANGE. status: %#x", static_cast<unsigned>(status)));
  sample_pool_->clear();
  spare_.Reset();  // sized for the old output type
  bool notSetYet = false;
  if (!selectOutputType(id_out_, &notSetYet)) return false;
  if (MF_FAILED(mft_->GetOutputStreamInfo(id_out_, &info_out_), "processOutput")) return false;
  logOutputStreamInfo();
  ComPtr<IMFMediaType> current;
  if (MF_FAILED(mft_->GetOutputCurrentType(id_out_, &current), "processOutput")) return false;
  return onOutputTypeChanged(id_out_, current);
}

MFTCodec::ComPtr<IMFSample> MFTCodec::getOutSample() {
  const MFPlatformFunctions* fn = mfPlatform();
  if (pool_ && !fn->MFCreateTrackedSample) {
    pool_ = false;
    debugLine("MFCreateTrackedSample is not found in mfplat.dll. can not use IMFTrackedSample to reduce copy");
  }
  if (!pool_) return newOutputSample();

  ComPtr<IMFSample> sample;
  // A sample released after a stream change comes back with a buffer of the old size: not reused.
  while ((sample = sample_pool_->pop())) {
    ComPtr<IMFMediaBuffer> buffer;
    DWORD length = 0;
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) && SUCCEEDED(buffer->GetMaxLength(&length)) &&
        length >= info_out_.cbSize)
      break;
  }
  if (!sample) {
    debugLine(formatString("%p no sample in pool. create one", static_cast<void*>(this)));
    ComPtr<IMFTrackedSample> made;
    if (MF_FAILED(fn->MFCreateTrackedSample(&made), "getOutSample")) return nullptr;
    if (MF_FAILED(made.As(&sample), "getOutSample")) return nullptr;
    samples_created_.fetch_add(1);
    attachOutputBuffer(sample.Get());
  }
  ComPtr<IMFTrackedSample> tracked;
  if (MF_FAILED(sample.As(&tracked), "getOutSample")) return nullptr;
  tracked->SetAllocator(sample_pool_.Get(), sample.Get());
  return sample;
}

MFTCodec::ComPtr<IMFSample> MFTCodec::newOutputSample() {
  ComPtr<IMFSample> sample;
  if (MF_FAILED(mfPlatform()->MFCreateSample(&sample), "getOutSample")) return nullptr;
  samples_created_.fetch_add(1);
  attachOutputBuffer(sample.Get());
  return sample;
}

bool MFTCodec::attachOutputBuffer(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  const HRESULT hr = mfPlatform()->MFCreateAlignedMemoryBuffer(info_out_.cbSize, outputAlignment(info_out_) - 1, &buffer);
  if (mfFailed(hr, "MFCreateAlignedMemoryBuffer", __LINE__, "operator ()")) return false;
  return !MF_FAILED(sample->AddBuffer(buffer.Get()), "operator ()");
}

int MFTCodec::samplesInPool() const { return sample_pool_->waiting(); }

bool MFTCodec::flushCodec() {
  if (!mft_) return false;
  if (MF_FAILED(mft_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), "flushCodec")) return false;
  fence_.flushed();
  times_.flushed();
  offered_back_ = false;
  wants_input_ = false;
  discontinuity_ = true;
  handshake_.forgetRequests();
  return !MF_FAILED(mft_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), "flushCodec");
}

HRESULT MFTCodec::onEvent(IMFAsyncResult* result) {
  ComPtr<IMFMediaEvent> event;
  HRESULT hr = event_gen_->EndGetEvent(result, &event);
  if (MF_FAILED(hr, "onEvent")) return hr;
  MediaEventType type = MEUnknown;
  HRESULT status = S_OK;
  if (MF_FAILED(hr = event->GetType(&type), "onEvent") || MF_FAILED(hr = event->GetStatus(&status), "onEvent"))
    return hr;
  switch (type) {
    case MEError: {
      debugLine(formatString("MEErrror: %#x", static_cast<unsigned>(status)));
      PROPVARIANT value;
      PropVariantInit(&value);
      hr = event->GetValue(&value);
      PropVariantClear(&value);
      if (MF_FAILED(hr, "onEvent")) return hr;
      break;
    }
    case METransformNeedInput:
      handshake_.onNeedInput();
      break;
    case METransformHaveOutput:
      processOutput();
      handshake_.onHaveOutput();
      break;
    case METransformDrainComplete:
      handshake_.onDrainComplete();
      break;
    default:
      debugLine(formatString("MediaEventType: %d", static_cast<int>(type)));
      break;
  }
  // Renewed after every event, the drain's end included: decoding may go on after a flush.
  hr = event_gen_->BeginGetEvent(event_cb_.Get(), nullptr);
  MF_FAILED(hr, "onEvent");
  return hr;
}

}  // namespace zel::abi
