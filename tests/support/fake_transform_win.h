// A scripted Media Foundation transform for the decoder tests, registered in the process with
// MFTRegisterLocal so that the library's own enumeration finds it (local transforms are listed first).
// Its outputs are a checkable function of its inputs: output k carries the bytes of input k, each XOR
// kOutputMask, with the input's sample time, so a test can tell lost, doubled or reordered packets.
//
// Script knobs: vendor id (a hardware transform), asynchronous mode (event queue, input requests, have-
// output and drain-complete events, MF_TRANSFORM_ASYNC_UNLOCK required), stream ids, an input type that
// can be set only after the output type, MF_E_NOTACCEPTING while outputs wait, a stream change before a
// given output, samples of its own (untracked), a delay of N outputs, outputs in time order, outputs
// kept through a flush and times that never go back (as Wine's H.264 decoder), a drain that never completes, an
// MEError event, silence (no input requests), and optional IMFShutdown.
//
// Built only into the test programs that use it, with mfplat linked (tests/CMakeLists.txt), so the other
// Windows test programs import nothing of Media Foundation.
//
// Threads: the transform's methods are called by the codec's decode thread and, when asynchronous, by
// Media Foundation's work-queue threads; one mutex guards its state. FakeTransformRecord is read by the
// test thread under its own mutex.
// Ownership: COM reference counted. Registrations stay for the program's life (Wine's MFTUnregisterLocal
// crashes when one of several local registrations is removed): a registration that goes retires its
// factory instead, whose entries then make no transform (the enumeration skips them). Tests that need a
// clean list register for a fresh subtype.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel::test {

constexpr uint8_t kOutputMask = 0x5A;

struct FakeTransformScript {
  std::wstring name = L"zel fake transform";
  std::wstring vendorId;            // MFT_ENUM_HARDWARE_VENDOR_ID_Attribute when not empty
  bool async = false;
  bool streamIds = false;           // GetStreamIDs gives 3 and 7; else E_NOTIMPL (ids 0 and 0)
  bool inputNeedsOutputFirst = false;  // input types answer MF_E_TRANSFORM_TYPE_NOT_SET until output is set
  int inputTypes = 2;               // available input types (0: MF_E_NO_MORE_TYPES at once)
  int outputTypes = 2;
  int refuseEvery = 0;              // > 0: every this-many-th input call gets MF_E_NOTACCEPTING, and the
                                    // waiting outputs become ready
  bool refuseTwice = false;         // the call right after a refused one is refused too
  int streamChangeBeforeOutput = -1;  // MF_E_TRANSFORM_STREAM_CHANGE once, before this output index
  DWORD outputSize = 64;            // cbSize of the output stream
  DWORD changedOutputSize = 256;    // cbSize after the stream change
  bool providesSamples = false;     // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, plain (untracked) samples
  int delay = 0;                    // outputs held back until this many more inputs came (or a drain)
  bool presentationOrder = false;   // the output given is the held one of the smallest time (B-frames)
  bool keepThroughFlush = false;    // a flush keeps the held outputs: they come out after it, first
  bool timesNeverBack = false;      // no output time is earlier than the last given (it takes that one)
  bool neverDrain = false;          // a drain releases nothing and never completes
  bool errorEvent = false;          // asynchronous: an MEError event before the first input request
  bool silent = false;              // asynchronous: never asks for input
  bool requestOnce = false;         // asynchronous: asks for input once only
  bool shutdown = true;             // answers IMFShutdown
  int failProcessOutputWithSmallBuffer = 1;  // a supplied buffer smaller than cbSize fails ProcessOutput
  int failOutputAt = -1;            // ProcessOutput fails (E_FAIL) once, at this output index
  GUID outputSubtype = GUID_NULL;   // the subtype of the output types (GUID_NULL: fakeOutputSubtype())
  // Adds attributes to each available output type (an audio format, say); null adds none.
  std::function<void(IMFMediaType*)> fillOutputType;
  bool refuseD3DManager = false;     // MFT_MESSAGE_SET_D3D_MANAGER answers E_NOTIMPL
  bool outputStreamAttributes = false;  // GetOutputStreamAttributes gives a store (else E_NOTIMPL)
  // With providesSamples: makes the buffer of each output sample from the device manager the transform
  // was given (null before one); null uses a memory buffer.
  std::function<Microsoft::WRL::ComPtr<IMFMediaBuffer>(IUnknown* manager)> makeOutputBuffer;
  // Adds attributes to each output sample (caption bytes, say); null adds none.
  std::function<void(IMFSample*)> fillOutputSample;
  // Adds attributes to the transform's own attribute store (codec limits, say); null adds none.
  std::function<void(IMFAttributes*)> fillAttributes;
};

// What the transform saw; read by the test.
struct FakeTransformRecord {
  mutable std::mutex mutex;
  int instances = 0;
  std::vector<int64_t> inputTimes;
  std::vector<bool> inputDiscontinuity;
  std::vector<bool> inputCleanPoint;
  std::vector<MFT_MESSAGE_TYPE> messages;
  std::vector<IMFSample*> suppliedSamples;  // addresses only, never dereferenced
  int notAccepted = 0;
  int processOutputCalls = 0;
  int outputsGiven = 0;
  int unlockedAsync = 0;
  int shutdowns = 0;
  bool inputTypeSet = false;
  bool outputTypeSet = false;
  bool outputSetBeforeInput = false;
  DWORD inputTypeIndexSet = 0xFFFFFFFF;  // the index of the available type that was set (by its marker)
  Microsoft::WRL::ComPtr<IMFMediaType> inputType;  // the input type that was set
  // The output stream's attribute store (with outputStreamAttributes), as the codec left it.
  Microsoft::WRL::ComPtr<IMFAttributes> outputStreamAttributes;
  // Queues an event of the given type on the last transform made (asynchronous only); set by it.
  std::function<void(MediaEventType)> queueEvent;

  template <typename F>
  auto read(F f) const {
    std::lock_guard<std::mutex> lock(mutex);
    return f(*this);
  }
};

// The attribute set on every available type the fake lists: its index, so a test sees which one was set.
extern const GUID kFakeTypeIndexAttribute;
// A new input subtype for fakes on each call (made-up FourCCs, so real transforms never match), and the
// output subtype they give.
GUID freshFakeSubtype();
GUID fakeOutputSubtype();

class FakeTransformRegistration {
 public:
  // Registers a factory of transforms for (category, major type, input subtype) with the script.
  FakeTransformRegistration(const GUID& category, const GUID& majorType, const GUID& subtype, FakeTransformScript script);
  ~FakeTransformRegistration();
  FakeTransformRegistration(const FakeTransformRegistration&) = delete;
  FakeTransformRegistration& operator=(const FakeTransformRegistration&) = delete;

  bool ok() const { return ok_; }
  std::shared_ptr<FakeTransformRecord> record() const { return record_; }

 private:
  Microsoft::WRL::ComPtr<IClassFactory> factory_;
  std::shared_ptr<std::atomic<bool>> retired_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<FakeTransformRecord> record_;
  bool ok_ = false;
};

// Media Foundation started for the test program (MFStartup once); false when it cannot start.
bool startMediaFoundationForTests();

}  // namespace zel::test
