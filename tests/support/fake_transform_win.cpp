/*
 * Registers a scripted Media Foundation transform in this process, so that code looking for a
 * codec finds and drives it. The registration holds a class factory that builds one FakeTransform
 * per activation, and these all write what the caller did into one shared record. ProcessInput
 * turns a sample into a pending output, its bytes XORed with kOutputMask; ProcessOutput hands
 * pending outputs out once the delay, a drain, a refusal or a kept flush has made them ready.
 * Where both locks are held, mutex_ is taken before the record's mutex.
 */
#include "support/fake_transform_win.h"

#include "mf/com_object_win.h"
#include "mf/com_ptr_win.h"

#include <mferror.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

namespace zel::test {

using Microsoft::WRL::ComPtr;

const GUID kFakeTypeIndexAttribute{0x7a3c0d51, 0x1f0e, 0x4c2b, {0x9e, 0x61, 0x2d, 0x7f, 0x40, 0x11, 0x5a, 0x01}};

// Gives a new subtype per call, for 65536 calls. The low 16 bits of the first field hold 'Z' and
// 'E', the high 16 the counter: the first call gives 0x0001455A. The other fields are the usual
// ones of a subtype made from a FOURCC.
GUID freshFakeSubtype() {
  static std::atomic<unsigned long> next{1};
  return GUID{'Z' | 'E' << 8 | (next.fetch_add(1) & 0xFFFF) << 16, 0x0000, 0x0010,
              {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// One fixed subtype, used where the script leaves outputSubtype at GUID_NULL; the registration and
// the offered types must agree on it.
GUID fakeOutputSubtype() {
  return GUID{static_cast<unsigned long>('Z' | 'O' << 8 | 'U' << 16 | 'T' << 24), 0x0000, 0x0010,
              {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

namespace {

// An input already transformed, waiting in pending_ with the time of its sample.
struct PendingOutput {
  std::vector<uint8_t> bytes;
  int64_t time = 0;
};

// Which interfaces it shows and how it misbehaves is fixed by script_ at construction. The state
// that changes while streaming is guarded by mutex_, the shared record by its own mutex.
class FakeTransform final : public IMFTransform, public IMFShutdown, public IMFMediaEventGenerator {
 public:
  FakeTransform(FakeTransformScript script, std::shared_ptr<FakeTransformRecord> record, GUID major, GUID subtype)
      : script_(std::move(script)), record_(std::move(record)), major_(major), subtype_(subtype) {
    outputSize_ = script_.outputSize;
    MFCreateAttributes(&attributes_, 4);
    if (!script_.vendorId.empty())
      attributes_->SetString({0x3AECB0CC, 0x035B, 0x4BCC, {0x81, 0x85, 0x2B, 0x8D, 0x55, 0x1E, 0xF3, 0xAF}},
                             script_.vendorId.c_str());
    // The hook runs after the vendor id is set but before the async mark, so the mark set below
    // wins over the hook's.
    if (script_.fillAttributes) script_.fillAttributes(attributes_.Get());
    if (script_.async) {
      attributes_->SetUINT32(MF_TRANSFORM_ASYNC, 1);
      MFCreateEventQueue(&events_);
    }
    std::lock_guard<std::mutex> lock(record_->mutex);
    ++record_->instances;
    if (events_) {
      // The lambda holds the queue and not the transform, so it stays callable after the transform
      // is gone. With several async instances it reaches the one made last.
      ComPtr<IMFMediaEventQueue> events = events_;
      record_->queueEvent = [events](MediaEventType type) {
        events->QueueEventParamVar(type, GUID_NULL, S_OK, nullptr);
      };
    }
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each of the three bases has its own IUnknown, but COM wants one fixed pointer for an
    // object's identity, hence the cast through IMFTransform.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFTransform))
      *out = static_cast<IMFTransform*>(this);
    else if (riid == __uuidof(IMFShutdown) && script_.shutdown)
      *out = static_cast<IMFShutdown*>(this);
    else if (riid == __uuidof(IMFMediaEventGenerator) && script_.async)
      *out = static_cast<IMFMediaEventGenerator*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }

  // IMFTransform
  STDMETHODIMP GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override {
    *a = *b = *c = *d = 1;
    return S_OK;
  }
  STDMETHODIMP GetStreamCount(DWORD* in, DWORD* out) override {
    *in = *out = 1;
    return S_OK;
  }
  STDMETHODIMP GetStreamIDs(DWORD inSize, DWORD* in, DWORD outSize, DWORD* out) override {
    // E_NOTIMPL tells the caller that stream ids equal their indexes, here 0. With streamIds the
    // ids are 3 and 7, so a caller that goes on using 0 gets MF_E_INVALIDSTREAMNUMBER.
    if (!script_.streamIds) return E_NOTIMPL;
    if (inSize < 1 || outSize < 1) return MF_E_BUFFERTOOSMALL;
    *in = 3;
    *out = 7;
    return S_OK;
  }
  STDMETHODIMP GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
    if (!validIn(id)) return MF_E_INVALIDSTREAMNUMBER;
    *info = {};
    return S_OK;
  }
  STDMETHODIMP GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
    if (!validOut(id)) return MF_E_INVALIDSTREAMNUMBER;
    // The lock is needed because ProcessOutput changes outputSize_ at a stream change.
    std::lock_guard<std::mutex> lock(mutex_);
    *info = {};
    info->dwFlags = script_.providesSamples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
    info->cbSize = outputSize_;
    return S_OK;
  }
  STDMETHODIMP GetAttributes(IMFAttributes** out) override {
    if (!out) return E_POINTER;
    *out = attributes_.Get();
    (*out)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputStreamAttributes(DWORD id, IMFAttributes** attributes) override {
    if (!script_.outputStreamAttributes) return E_NOTIMPL;
    if (!attributes) return E_POINTER;
    if (!validOut(id)) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(record_->mutex);
    // Made on first request and kept in the record, so that the test sees the same attributes the
    // caller was given.
    if (!record_->outputStreamAttributes && FAILED(MFCreateAttributes(&record_->outputStreamAttributes, 4)))
      return E_OUTOFMEMORY;
    *attributes = record_->outputStreamAttributes.Get();
    (*attributes)->AddRef();
    return S_OK;
  }
  STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    if (!validIn(id)) return MF_E_INVALIDSTREAMNUMBER;
    // The script picks the order of negotiation: with inputNeedsOutputFirst, input types are
    // hidden until an output type is set; without it, output types are hidden until an input type
    // is set.
    if (script_.inputNeedsOutputFirst && !record_->read([](auto& r) { return r.outputTypeSet; }))
      return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (static_cast<int>(index) >= script_.inputTypes) return MF_E_NO_MORE_TYPES;
    return makeType(major_, subtype_, index, type);
  }
  STDMETHODIMP GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    if (!validOut(id)) return MF_E_INVALIDSTREAMNUMBER;
    if (!script_.inputNeedsOutputFirst && !record_->read([](auto& r) { return r.inputTypeSet; }))
      return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (static_cast<int>(index) >= script_.outputTypes) return MF_E_NO_MORE_TYPES;
    const HRESULT hr = makeType(major_, script_.outputSubtype == GUID_NULL ? fakeOutputSubtype() : script_.outputSubtype,
                                index, type);
    if (SUCCEEDED(hr) && script_.fillOutputType) script_.fillOutputType(*type);
    return hr;
  }
  STDMETHODIMP SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    if (!validIn(id)) return MF_E_INVALIDSTREAMNUMBER;
    if (script_.inputNeedsOutputFirst && !record_->read([](auto& r) { return r.outputTypeSet; }))
      return MF_E_TRANSFORM_TYPE_NOT_SET;
    // A test-only call returns before anything is stored, so the current type and the record stay
    // as they were.
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    inputType_ = type;
    std::lock_guard<std::mutex> rlock(record_->mutex);
    record_->inputTypeSet = type != nullptr;
    record_->inputType = type;
    UINT32 index = 0xFFFFFFFF;
    // Types built by makeType carry their index, which shows the test which offered type was
    // chosen. A type without the attribute leaves the recorded index alone.
    if (type && SUCCEEDED(type->GetUINT32(kFakeTypeIndexAttribute, &index))) record_->inputTypeIndexSet = index;
    return S_OK;
  }
  STDMETHODIMP SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    if (!validOut(id)) return MF_E_INVALIDSTREAMNUMBER;
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    outputType_ = type;
    std::lock_guard<std::mutex> rlock(record_->mutex);
    // Stays set once raised: a later input type does not clear it.
    if (!record_->inputTypeSet) record_->outputSetBeforeInput = true;
    record_->outputTypeSet = type != nullptr;
    return S_OK;
  }
  STDMETHODIMP GetInputCurrentType(DWORD id, IMFMediaType** type) override {
    if (!validIn(id)) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = inputType_.Get();
    (*type)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetOutputCurrentType(DWORD id, IMFMediaType** type) override {
    if (!validOut(id)) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = outputType_.Get();
    (*type)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetInputStatus(DWORD, DWORD* flags) override {
    *flags = MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }
  STDMETHODIMP GetOutputStatus(DWORD* flags) override {
    *flags = 0;
    return S_OK;
  }
  STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }

  // Records each message before acting on it, including one that is then refused. The record's
  // lock is released before mutex_ is taken, because other methods take the two in the opposite
  // order.
  STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override {
    {
      std::lock_guard<std::mutex> rlock(record_->mutex);
      record_->messages.push_back(message);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    switch (message) {
      case MFT_MESSAGE_SET_D3D_MANAGER:
        if (script_.refuseD3DManager) return E_NOTIMPL;
        // The ComPtr takes its own reference, and a param of 0 drops the manager held so far.
        d3dManager_ = reinterpret_cast<IUnknown*>(param);
        break;
      case MFT_MESSAGE_COMMAND_FLUSH:
        if (script_.keepThroughFlush) {
          // With three pending and one ready, both counters become 3, so all three can be fetched
          // without further input.
          ready_ = kept_ = static_cast<int>(pending_.size());  // given out after the flush, before any new output
        } else {
          pending_.clear();
          ready_ = 0;
        }
        break;
      case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        // Sent once in the transform's life, ahead of the first input request; a later start of
        // stream only asks for input.
        if (script_.async && !script_.silent && !errorSent_ && script_.errorEvent) {
          errorSent_ = true;
          queue(MEError, E_FAIL);
        }
        if (script_.async && !script_.silent) queue(METransformNeedInput);
        break;
      case MFT_MESSAGE_COMMAND_DRAIN:
        // Neither the held outputs nor the drain-complete event come, which lets a test see how a
        // caller copes with waiting.
        if (script_.neverDrain) break;
        // Releases what the delay still holds back, one event per output, and only then reports
        // completion. With a delay of 2 and five inputs, three are ready already and two are added
        // here.
        while (ready_ < static_cast<int>(pending_.size())) {
          ++ready_;
          if (script_.async) queue(METransformHaveOutput);
        }
        if (script_.async) queue(METransformDrainComplete);
        break;
      default:
        break;
    }
    return S_OK;
  }

  STDMETHODIMP ProcessInput(DWORD id, IMFSample* sample, DWORD) override {
    if (!validIn(id)) return MF_E_INVALIDSTREAMNUMBER;
    // An async transform refuses input until the caller has set MF_TRANSFORM_ASYNC_UNLOCK on the
    // attributes from GetAttributes.
    if (script_.async && !unlocked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
    std::lock_guard<std::mutex> lock(mutex_);
    ++inputCalls_;
    // Refused calls count as well. With refuseEvery 3, call 3 is refused and call 4 accepted; with
    // refuseTwice added, calls 3 and 4 are refused and call 5 accepted.
    const bool refuse = (script_.refuseEvery > 0 && inputCalls_ % script_.refuseEvery == 0) ||
                        (script_.refuseTwice && refusedLast_);
    if (refuse && !refusedLast_) {
      refusedLast_ = true;
      // A refusal makes everything pending ready, so that the caller can fetch outputs before it
      // offers the sample again.
      ready_ = static_cast<int>(pending_.size());
      std::lock_guard<std::mutex> rlock(record_->mutex);
      ++record_->notAccepted;
      return MF_E_NOTACCEPTING;
    }
    // The second refusal in a row. refusedTwice_ stops a third, since refuseTwice alone would keep
    // refuse true for as long as refusedLast_ is set.
    if (refuse && script_.refuseTwice && refusedLast_ && !refusedTwice_) {
      refusedTwice_ = true;
      std::lock_guard<std::mutex> rlock(record_->mutex);
      ++record_->notAccepted;
      return MF_E_NOTACCEPTING;
    }
    refusedLast_ = false;
    refusedTwice_ = false;
    PendingOutput out;
    sample->GetSampleTime(&out.time);
    ComPtr<IMFMediaBuffer> buffer;
    // A sample made of several buffers is joined here, so the one lock below covers all its bytes.
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) return E_FAIL;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return E_FAIL;
    for (DWORD i = 0; i < length; ++i) out.bytes.push_back(data[i] ^ kOutputMask);
    buffer->Unlock();
    // A sample without the attribute leaves the 0, which is recorded as false.
    UINT32 discontinuity = 0, clean = 0;
    sample->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity);
    sample->GetUINT32(MFSampleExtension_CleanPoint, &clean);
    {
      std::lock_guard<std::mutex> rlock(record_->mutex);
      record_->inputTimes.push_back(out.time);
      record_->inputDiscontinuity.push_back(discontinuity != 0);
      record_->inputCleanPoint.push_back(clean != 0);
    }
    pending_.push_back(std::move(out));
    // Outputs become ready once `delay` later inputs have come.
    while (static_cast<int>(pending_.size()) - ready_ > script_.delay) {
      ++ready_;
      if (script_.async) queue(METransformHaveOutput);
    }
    // With requestOnce the request made at the start of the stream remains the only one.
    if (script_.async && !script_.silent && !script_.requestOnce) queue(METransformNeedInput);
    return S_OK;
  }

  // Checks in a fixed order: nothing ready, the scripted stream change, the scripted failure. The
  // last two happen once each and leave the pending output in place, so a repeated call can
  // deliver it.
  STDMETHODIMP ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    if (count != 1 || !buffers) return E_INVALIDARG;
    *status = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    {
      std::lock_guard<std::mutex> rlock(record_->mutex);
      ++record_->processOutputCalls;
      // Noted even when the call then yields no output.
      if (buffers[0].pSample) record_->suppliedSamples.push_back(buffers[0].pSample);
    }
    if (ready_ == 0) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    // The number of outputs given so far, so a script value of 2 strikes before the third output.
    // It comes from the record and so counts across all transforms of the registration.
    const int index = outputsGiven();
    if (index == script_.streamChangeBeforeOutput && !streamChanged_) {
      streamChanged_ = true;
      // From here GetOutputStreamInfo reports the new size, and the caller has to ask again before
      // it allocates.
      outputSize_ = script_.changedOutputSize;
      buffers[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    if (index == script_.failOutputAt && !outputFailed_) {
      outputFailed_ = true;
      return E_FAIL;
    }
    auto next = pending_.begin();
    // Takes the smallest time among all pending outputs, not just the first ready_ ones: with
    // times 3 and 1 pending and a delay of 1, time 1 goes first. While outputs kept through a
    // flush remain, the search stays within them.
    if (script_.presentationOrder)
      next = std::min_element(pending_.begin(), kept_ > 0 ? pending_.begin() + kept_ : pending_.end(),
                              [](const PendingOutput& a, const PendingOutput& b) { return a.time < b.time; });
    if (kept_ > 0) --kept_;
    PendingOutput& out = *next;
    ComPtr<IMFSample> sample;
    if (script_.providesSamples) {
      MFCreateSample(&sample);
      ComPtr<IMFMediaBuffer> made;
      // The hook gets the manager from MFT_MESSAGE_SET_D3D_MANAGER, or null when none was set.
      if (script_.makeOutputBuffer)
        made = script_.makeOutputBuffer(d3dManager_.Get());
      else
        MFCreateMemoryBuffer(outputSize_, &made);
      if (!made) return E_FAIL;
      sample->AddBuffer(made.Get());
    } else {
      sample = buffers[0].pSample;
      if (!sample) return E_INVALIDARG;
    }
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, &buffer))) return E_INVALIDARG;
    BYTE* data = nullptr;
    DWORD maxLength = 0;
    if (FAILED(buffer->Lock(&data, &maxLength, nullptr))) return E_FAIL;
    if (maxLength < outputSize_ && script_.failProcessOutputWithSmallBuffer) {
      buffer->Unlock();
      return E_INVALIDARG;  // a buffer of the size before a stream change
    }
    // Output longer than the buffer is cut: 100 bytes into a buffer of 64 give 64.
    const DWORD n = static_cast<DWORD>(std::min<size_t>(out.bytes.size(), maxLength));
    std::memcpy(data, out.bytes.data(), n);
    buffer->Unlock();
    buffer->SetCurrentLength(n);
    // With timesNeverBack, a time of 20 after one of 40 goes out as 40. gaveTime_ keeps the first
    // output from being compared with the initial 0.
    const int64_t time = script_.timesNeverBack && gaveTime_ && out.time < lastTime_ ? lastTime_ : out.time;
    gaveTime_ = true;
    lastTime_ = time;
    sample->SetSampleTime(time);
    if (script_.fillOutputSample) script_.fillOutputSample(sample.Get());
    // Detach hands this reference to the caller, who has to release the sample.
    if (script_.providesSamples) buffers[0].pSample = sample.Detach();
    // Comes after the last use of out, which refers to the erased element. The failures above
    // return earlier and leave the output pending.
    pending_.erase(next);
    --ready_;
    std::lock_guard<std::mutex> rlock(record_->mutex);
    ++record_->outputsGiven;
    return S_OK;
  }

  // IMFShutdown
  STDMETHODIMP Shutdown() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_) events_->Shutdown();
    // From now on queue() sends nothing and the destructor does not shut the queue down again.
    shutdown_ = true;
    std::lock_guard<std::mutex> rlock(record_->mutex);
    ++record_->shutdowns;
    return S_OK;
  }
  STDMETHODIMP GetShutdownStatus(MFSHUTDOWN_STATUS* status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shutdown_) return MF_E_INVALIDREQUEST;
    *status = MFSHUTDOWN_COMPLETED;
    return S_OK;
  }

  // IMFMediaEventGenerator
  STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override { return events_->GetEvent(flags, event); }
  // events_ exists only for an async script, and QueryInterface gives this interface out only
  // then.
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    return events_->BeginGetEvent(callback, state);
  }
  STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return events_->EndGetEvent(result, event);
  }
  STDMETHODIMP QueueEvent(MediaEventType type, REFGUID ext, HRESULT status, const PROPVARIANT* value) override {
    return events_->QueueEventParamVar(type, ext, status, value);
  }

 private:
  // Private, so that objects end through Release alone. The record's queueEvent may still hold the
  // queue, which is why it is shut down here and not left to its last reference.
  ~FakeTransform() {
    if (events_ && !shutdown_) events_->Shutdown();
  }

  bool validIn(DWORD id) const { return id == (script_.streamIds ? 3u : 0u); }
  bool validOut(DWORD id) const { return id == (script_.streamIds ? 7u : 0u); }
  bool unlocked() const {
    UINT32 value = 0;
    return SUCCEEDED(attributes_->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &value)) && value;
  }
  int outputsGiven() const { return record_->read([](auto& r) { return r.outputsGiven; }); }

  // Under mutex_.
  void queue(MediaEventType type, HRESULT status = S_OK) {
    if (events_ && !shutdown_) events_->QueueEventParamVar(type, GUID_NULL, status, nullptr);
  }

  // Builds the offered type and passes its one reference to the caller. Only video types get a
  // frame size, fixed at 1920 by 1080.
  HRESULT makeType(const GUID& major, const GUID& subtype, DWORD index, IMFMediaType** out) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, major);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT32(kFakeTypeIndexAttribute, index);
    if (major == MFMediaType_Video) MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
    *out = type.Detach();
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  const FakeTransformScript script_;
  const std::shared_ptr<FakeTransformRecord> record_;
  const GUID major_;
  const GUID subtype_;
  ComPtr<IMFAttributes> attributes_;
  ComPtr<IMFMediaEventQueue> events_;
  std::mutex mutex_;
  ComPtr<IMFMediaType> inputType_;
  ComPtr<IUnknown> d3dManager_;  // the device manager the codec handed over
  ComPtr<IMFMediaType> outputType_;
  // In order of input. Throughout, 0 <= kept_ <= ready_ <= pending_.size().
  std::deque<PendingOutput> pending_;
  int ready_ = 0;  // the first ready_ of pending_ may be output
  int kept_ = 0;  // the first kept_ of pending_ were kept through a flush: they come out first
  bool gaveTime_ = false;
  int64_t lastTime_ = 0;  // the last output's time (timesNeverBack)
  int inputCalls_ = 0;
  bool refusedLast_ = false;
  bool refusedTwice_ = false;
  DWORD outputSize_ = 0;
  bool streamChanged_ = false;
  bool outputFailed_ = false;
  bool errorSent_ = false;
  bool shutdown_ = false;
};

// Makes a new transform per activation, all with the same script and record. retired_ is shared
// with the registration, whose end it outlives for as long as Media Foundation holds the factory.
class FakeFactory final : public SingleInterfaceObject<IClassFactory> {
 public:
  FakeFactory(FakeTransformScript script, std::shared_ptr<FakeTransformRecord> record, GUID major, GUID subtype,
              std::shared_ptr<std::atomic<bool>> retired)
      : script_(std::move(script)), record_(std::move(record)), major_(major), subtype_(subtype),
        retired_(std::move(retired)) {}

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (retired_->load()) return E_FAIL;
    auto* transform = new FakeTransform(script_, record_, major_, subtype_);
    const HRESULT hr = transform->QueryInterface(riid, out);
    // Drops the creator's reference, leaving the one QueryInterface added. If riid was not
    // supported, this deletes the transform.
    transform->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  const FakeTransformScript script_;
  const std::shared_ptr<FakeTransformRecord> record_;
  const GUID major_;
  const GUID subtype_;
  const std::shared_ptr<std::atomic<bool>> retired_;
};

}  // namespace

FakeTransformRegistration::FakeTransformRegistration(const GUID& category, const GUID& majorType, const GUID& subtype,
                                                     FakeTransformScript script)
    : record_(std::make_shared<FakeTransformRecord>()) {
  // The name, output subtype and flags are read before the script is moved into the factory.
  const std::wstring name = script.name;
  const GUID outputSubtype = script.outputSubtype == GUID_NULL ? fakeOutputSubtype() : script.outputSubtype;
  UINT32 flags = script.async ? MFT_ENUM_FLAG_ASYNCMFT : MFT_ENUM_FLAG_SYNCMFT;
  factory_ = adoptComPtr<IClassFactory>(new FakeFactory(std::move(script), record_, majorType, subtype, retired_));
  const MFT_REGISTER_TYPE_INFO input{majorType, subtype};
  const MFT_REGISTER_TYPE_INFO output{majorType, outputSubtype};
  ok_ = SUCCEEDED(MFTRegisterLocal(factory_.Get(), category, name.c_str(), flags, 1, &input, 1, &output));
}

// The factory is not unregistered: later activations fail with E_FAIL, while transforms already
// made go on working.
FakeTransformRegistration::~FakeTransformRegistration() { retired_->store(true); }

bool startMediaFoundationForTests() {
  // The static initializer runs once per process, even with several threads calling; later calls
  // return the first result.
  static const bool started = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
  }();
  return started;
}

}  // namespace zel::test
