// A concrete MFTCodec for tests: hooks that a test sets as functions, and a record of what came out.
// Outputs are copied out of the sample's first buffer through makeMFBuffer (so the buffer adapters run
// too); with holdSamples the output samples stay referenced, as frames that an application still holds;
// with copies the codec is told that nothing of a sample is held.
//
// Threads: onOutput and onOutputTypeChanged may run on Media Foundation's work-queue threads
// (asynchronous transforms); the record has its own mutex, read by the test thread.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "mf/mf_buffer_win.h"
#include "mf/mft_codec_win.h"

namespace zel::test {

class TestMFTCodec : public abi::MFTCodec {
 public:
  struct Output {
    std::vector<uint8_t> bytes;
    int64_t time = 0;       // the sample's time as the transform gave it
    double seconds = 0;     // the time the codec gives it (outputTimeOf)
    size_t bufferSize = 0;  // the buffer's maximum length
  };

  std::function<bool(IMFTransform*)> accept = [](IMFTransform*) { return true; };
  std::function<bool(IMFAttributes*)> fillInput = [](IMFAttributes*) { return true; };
  std::function<bool(IMFAttributes*)> fillOutput = [](IMFAttributes*) { return true; };
  std::function<int(IMFAttributes*)> inputScore = [](IMFAttributes*) { return 1; };
  std::function<int(IMFAttributes*)> outputScore = [](IMFAttributes*) { return 1; };
  // Null drops the packet; by default its own bytes.
  std::function<std::shared_ptr<abi::Buffer>(const abi::Packet&)> prepare = [](const abi::Packet& p) {
    return p.buffer;
  };
  bool holdSamples = false;
  bool copies = false;  // tells the codec that nothing of the sample is held (outputSampleCopied)

  ~TestMFTCodec() override { closeCodec(); }

  std::vector<Output> outputs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
  }
  size_t outputCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_.size();
  }
  int typeChanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return typeChanges_;
  }
  // Lets the held samples go (back to the pool when tracked).
  void releaseHeld() {
    std::vector<ComPtr<IMFSample>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
  }

 protected:
  bool onMFTCreated(IMFTransform* mft) override { return accept(mft); }
  std::shared_ptr<abi::Buffer> preprocess(const abi::Packet& packet) override { return prepare(packet); }
  bool setInputTypeAttributes(IMFAttributes* type) override { return fillInput(type); }
  bool setOutputTypeAttributes(IMFAttributes* type) override { return fillOutput(type); }
  int getInputTypeScore(IMFAttributes* type) override { return inputScore(type); }
  int getOutputTypeScore(IMFAttributes* type) override { return outputScore(type); }
  bool onOutputTypeChanged(DWORD, const ComPtr<IMFMediaType>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++typeChanges_;
    return true;
  }
  bool onOutput(const ComPtr<IMFSample>& sample) override {
    Output out;
    sample->GetSampleTime(&out.time);
    outputTimeOf(sample.Get(), &out.seconds);
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, &buffer))) return false;
    DWORD length = 0;
    buffer->GetCurrentLength(&length);
    std::shared_ptr<abi::Buffer> view = makeMFBuffer(buffer);
    const uint8_t* data = view->constData();
    if (!data) return false;
    out.bytes.assign(data, data + length);
    out.bufferSize = view->size();
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.push_back(std::move(out));
    if (holdSamples) held_.push_back(sample);
    if (copies) outputSampleCopied();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Output> outputs_;
  std::vector<ComPtr<IMFSample>> held_;
  int typeChanges_ = 0;
};

}  // namespace zel::test
