// The XAudio2 back-end on Windows. Both interface flavours go through the same code: each XAudio2 object
// is held as a pair of pointers of which one is set (2.8-or-later or 2.7 type), and a call picks the one
// that is there.
#include <windows.h>
#include <objbase.h>
#include <xaudio2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_backend_xaudio2.h"
#include "audio/free_buffer_queue.h"
#include "audio/wave_format.h"
#include "core/com_init.h"
#include "core/config.h"
#include "core/env_number.h"
#include "core/format_string.h"
#include "core/log.h"
#include "core/mem_buffer.h"
#include "core/module_loader.h"
#include "zel/log.h"

namespace zel::audio {

namespace {

using abi::LogLevel;

// The failing call's text, line and operation in the failure log lines.
constexpr FailureSite kVoiceError{"error", 100, "OnVoiceError"};
constexpr FailureSite kCreateOwnEngine{"xa2_create_((IUnknown**)&instState.xaudio, 0, 0x00000001)", 112, "doLoad"};
constexpr FailureSite kCreateOwnMaster{
    "SDK::CreateMasteringVoice(instState.xaudio, &instState.master, devIdx, devId)", 132, "openMaster"};
constexpr FailureSite kCreateSharedEngine{"xa2_create_((IUnknown**)&state.xaudio, 0, 0x00000001)", 139, "openMaster"};
constexpr FailureSite kCreateSharedMaster{
    "hr = SDK::CreateMasteringVoice(state.xaudio, &state.master, devIdx, devId)", 141, "openMaster"};
constexpr FailureSite kCreateSource{
    "sdk.xaudio->CreateSourceVoice(&source_, &wf, flags, max_freq_, this, nullptr, nullptr)", 155, "create"};
constexpr FailureSite kStartEngine{"sdk.xaudio->StartEngine()", 156, "create"};
constexpr FailureSite kSubmit{"hr = source_->SubmitSourceBuffer(&xb, nullptr)", 374, "write"};
constexpr FailureSite kStart{"source_->Start(0, 0)", 388, "play"};
constexpr FailureSite kStop{"source_->Stop(0, 0)", 399, "flush"};
constexpr FailureSite kFlushBuffers{"source_->FlushSourceBuffers()", 401, "flush"};
constexpr FailureSite kSetVolume{"source_->SetVolume(value)", 426, "setVolume"};

void logFailure(const FailureSite& site, HRESULT hr) {
  logSystemFailure(LogLevel::Warning, site, static_cast<uint32_t>(hr));
}

constexpr UINT32 kDefaultProcessor = 0x00000001;
constexpr UINT32 kDebugEngineFlag = 0x1;
constexpr int kGameEffectsCategory = 6;
constexpr float kMaxFrequencyRatio = 2.0f;
constexpr int kMaxChannels = 64;
constexpr int kMaxRawSampleBytes = 8;  // exclusive: f64 is refused

// The 2.7 engine classes (release and debug) and its interface.
constexpr GUID kClsidXAudio27{0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
constexpr GUID kClsidXAudio27Debug{0xdb05ea35, 0x0329, 0x4d4b, {0xa5, 0x3a, 0x6d, 0xea, 0xd0, 0x3d, 0x38, 0x52}};
constexpr GUID kIidXAudio27{0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};

using CreateFn = HRESULT(WINAPI*)(IUnknown** out, UINT32 flags, UINT32 processor);

// Gives 2.7 the same signature as the exported XAudio2Create, so the rest of the code holds one
// function pointer for both flavours. It goes through COM, which must be initialised on the
// calling thread; loadEngine does that first.
HRESULT WINAPI createXAudio27(IUnknown** out, UINT32 flags, UINT32 processor) {
  IXAudio27* engine = nullptr;
  const GUID& clsid = (flags & kDebugEngineFlag) ? kClsidXAudio27Debug : kClsidXAudio27;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidXAudio27, reinterpret_cast<void**>(&engine));
  if (FAILED(hr)) return hr;
  hr = engine->Initialize(flags, static_cast<XAUDIO2_PROCESSOR>(processor));
  // The object exists before Initialize runs, and out is not set on this path, so the reference
  // has to be dropped here.
  if (FAILED(hr)) {
    engine->Release();
    return hr;
  }
  *out = engine;
  return hr;
}

struct XAudio2Runtime {
  CreateFn create = nullptr;
  bool api28 = true;
};

// Searches the runtime once per process. The module found stays loaded until the process ends: shared
// engines and their threads live that long.
XAudio2Runtime findXAudio2() {
  XAudio2Runtime found;
  int32_t only = 0;
  // Zero means no restriction. A value of 8 skips 9 and 7, and a value outside the list matches
  // nothing, which leaves create null and the back-end unavailable.
  if (!envInt32("XA2_VERSION", &only)) only = 0;
  const ModuleAccess& modules = systemModules();
  void* kept = nullptr;
  for (int v : {9, 8, 7}) {
    if (only > 0 && v != only) continue;
    const std::string dll = formatString("XAudio2_%d.dll", v);
    std::clog << LogLevel::Info << dll << std::endl;
    void* module = openModule("XAudio2", dll);
    if (!module) continue;
    // Reached when an earlier DLL opened but lacked the creation symbol: if 9 opens without it and
    // 8 opens next, 9 is closed here.
    if (kept) modules.close(kept);
    kept = module;
    std::clog << LogLevel::Info << "Build with XAudio2 from Win8+ SDK" << std::endl;
    if (v == 7) {
      std::clog << LogLevel::Info << "Try inline function 'XAudio2Create' from DXSDK" << std::endl;
      // 2.7 is created as a COM class, so no symbol is looked up. Clearing api28 makes every later
      // call use the 2.7 interface types.
      found.api28 = false;
      found.create = createXAudio27;
      return found;
    }
    std::clog << LogLevel::Info << "Try symbol 'XAudio2Create' from Windows SDK dll" << std::endl;
    if (void* symbol = findModuleSymbol("XAudio2", module, "XAudio2Create", false)) {
      found.create = reinterpret_cast<CreateFn>(symbol);
      return found;
    }
  }
  return found;
}

// The creation function, null when no runtime was found; *api28 receives the flavour.
CreateFn loadXAudio2(bool* api28) {
  // The static is initialised once, even with concurrent callers, so later changes to XA2_VERSION
  // have no effect in this process.
  static const XAudio2Runtime runtime = findXAudio2();
  *api28 = runtime.api28;
  return runtime.create;
}

// One XAudio2 object in either flavour: exactly one pointer is set, or none.
template <typename Current, typename Legacy>
struct Either {
  Current* v28 = nullptr;
  Legacy* v27 = nullptr;

  explicit operator bool() const { return v28 || v27; }
  const void* address() const { return v28 ? static_cast<const void*>(v28) : static_cast<const void*>(v27); }
  template <typename F>
  auto call(F&& f) const {
    // With neither pointer set, f receives a null 2.7 pointer: callers test the object first or f
    // tests its argument. f is compiled for both types, and the two results need a common type.
    return v28 ? f(v28) : f(v27);
  }
  void clear() { v28 = nullptr, v27 = nullptr; }
};
using Engine = Either<IXAudio2, IXAudio27>;
using MasterVoice = Either<IXAudio2MasteringVoice, IXAudio27MasteringVoice>;
using SourceVoice = Either<IXAudio2SourceVoice, IXAudio27SourceVoice>;

// Plain pointers without ownership: copying this copies addresses only, and the back-end's shared_
// decides whether close destroys what they point to.
struct EngineState {
  Engine xaudio;
  MasterVoice master;
};

HRESULT createEngine(CreateFn create, bool api28, Engine* out) {
  IUnknown* unknown = nullptr;
  const HRESULT hr = create(&unknown, 0, kDefaultProcessor);
  // A success code with a null object becomes E_POINTER, so callers need to check only the
  // HRESULT.
  if (FAILED(hr) || !unknown) return FAILED(hr) ? hr : E_POINTER;
  // The cast is right only if api28 came from the same loadXAudio2 call as create.
  if (api28)
    out->v28 = static_cast<IXAudio2*>(unknown);
  else
    out->v27 = static_cast<IXAudio27*>(unknown);
  return hr;
}

void releaseEngine(Engine& engine) {
  engine.call([](auto* e) {
    if (e) {
      e->StopEngine();
      e->Release();
    }
  });
  engine.clear();
}

// The mastering voice with the default channels and rate; the 2.8 flavour takes the device id, 2.7 an
// index. The 2.7 declarations take the 2.8 voice types, but the objects handed back have the 2.7 layout.
HRESULT createMasteringVoice(const Engine& engine, MasterVoice* master, UINT32 devIdx, const wchar_t* devId) {
  if (engine.v28)
    return engine.v28->CreateMasteringVoice(&master->v28, 0, 0, 0, devId, nullptr,
                                            static_cast<AUDIO_STREAM_CATEGORY>(kGameEffectsCategory));
  return engine.v27->CreateMasteringVoice(reinterpret_cast<IXAudio2MasteringVoice**>(&master->v27), 0, 0, 0, devIdx,
                                          nullptr);
}

// Engines and mastering voices by device id, for the renderers of the process when they share. The map
// holds one flavour; engines put in it are never released.
struct SharedEngines {
  // Guards both fields below, and is held while an engine is created.
  std::mutex mutex;
  bool api28 = false;
  std::map<std::string, EngineState> byDevice;
};
SharedEngines& sharedEngines() {
  // Allocated and never deleted, so no destructor takes the map away at process exit while shared
  // engines still run.
  static SharedEngines* engines = new SharedEngines;
  return *engines;
}

// Blocks circulate between three places: open puts them all in free_, write pops one, fills it and
// submits it with its own address as the context, and the voice's OnBufferEnd pushes it back and
// releases one count of freeBuffers. buffers_ owns the blocks throughout; free_ and the voice hold
// only raw pointers.
class AudioBackendXAudio2 final : public AudioBackend {
 public:
  AudioBackendXAudio2() : callback_(*this) {
    createEngine_ = loadXAudio2(&api28_);
    available = createEngine_ != nullptr;
    int32_t v = 0;
    if (envInt32("AO_NO_SAMPLES_PLAYED", &v)) noSamplesPlayed_ = v != 0;
  }
  // The voice refers to callback_ and to the blocks, so it has to be destroyed before those
  // members are.
  ~AudioBackendXAudio2() override { close(); }

  const char* name() const override { return "XAudio2"; }

  bool open() override {
    if (!available) return false;
    // Must come before shared_ is read again: close uses the old value to decide whether the
    // engine is its own. With the new value first, it could destroy a shared engine or forget one
    // of its own.
    close();
    shared_ = globalConfig().xaudio2SharedFlag->load();
    if (!loadEngine()) return false;
    std::wstring wideId;
    if (!device.empty()) {
      // The first pass only counts the wide characters, without the terminator, and gives -1 for
      // text that is invalid in the current C locale.
      const size_t length = std::mbstowcs(nullptr, device.c_str(), 0);
      if (length == static_cast<size_t>(-1)) {
        std::clog << LogLevel::Warning << "XAudio2: device id '" << device << "' is not a valid multibyte text"
                  << std::endl;
        return false;
      }
      wideId.resize(length);
      // The extra character is the terminator, which lands on the string's own terminating
      // position: for an id of 3 characters, 4 are written and the size stays 3.
      std::mbstowcs(wideId.data(), device.c_str(), length + 1);
    }
    const wchar_t* devId = device.empty() ? nullptr : wideId.c_str();
    const UINT32 devIdx = 0;
    WaveFormatEx wf;
    if (!toWaveFormatEx(format, &wf)) {
      std::clog << LogLevel::Warning << "XAudio2: no wave format for " << format << std::endl;
      return false;
    }
    if (!openMaster(devIdx, devId)) return false;

    // The 2.7 branch stores the voice in v27 through a cast, because its declaration names the 2.8
    // type although the object has the 2.7 layout. Later calls then go through the matching
    // interface.
    HRESULT hr = instState_.xaudio.v28
                     ? instState_.xaudio.v28->CreateSourceVoice(&source_.v28, &wf, 0, kMaxFrequencyRatio, &callback_,
                                                                nullptr, nullptr)
                     : instState_.xaudio.v27->CreateSourceVoice(reinterpret_cast<IXAudio2SourceVoice**>(&source_.v27),
                                                                &wf, 0, kMaxFrequencyRatio, &callback_, nullptr,
                                                                nullptr);
    if (FAILED(hr)) {
      // Keeps close from stopping and destroying a voice that was never made.
      source_.clear();
      logFailure(kCreateSource, hr);
      return false;
    }
    hr = instState_.xaudio.call([](auto* e) { return e->StartEngine(); });
    // From here on a failed open leaves what it has made in place; the next open or the destructor
    // clears it through close.
    if (FAILED(hr)) {
      logFailure(kStartEngine, hr);
      return false;
    }

    // One block more than the renderer's count, so a spare is left when bufferCount buffers are
    // queued: 4 gives 5 blocks, and a count of 0 or less gives 2.
    const int n = std::max(bufferCount, 1) + 1;
    free_.reset(static_cast<size_t>(n));
    buffers_.clear();
    for (int i = 0; i < n; ++i) {
      auto block = std::make_unique<AlignedBytes>(AlignedBytes::allocate(bufferBytes));
      if (!block->holds(bufferBytes)) {
        std::clog << LogLevel::Warning << "XAudio2: no memory for a buffer of " << bufferBytes << " bytes"
                  << std::endl;
        return false;
      }
      // The raw pointer stays valid when the unique_ptr is moved into buffers_, since the block
      // itself does not move.
      free_.push(block.get());
      buffers_.push_back(std::move(block));
    }
    // A new voice counts its played samples from zero, so both counters start there too.
    submitted_ = 0;
    playedBase_ = 0;
    started_ = false;
    // started_ was just cleared, so this really starts the voice. It runs with an empty queue
    // until the first write.
    return play();
  }

  bool close() override {
    if (source_) {
      // The voice goes first: DestroyVoice waits for the processing thread to finish with it, so
      // no callback can touch free_ or a block once they are cleared below.
      source_.call([](auto* s) {
        s->Stop(0, 0);
        s->DestroyVoice();
      });
      source_.clear();
      started_ = false;
    }
    free_.reset(0);
    buffers_.clear();
    if (shared_) {
      // Only the pointers are forgotten, because the shared map and other renderers may still use
      // the engine and its mastering voice.
      instState_ = EngineState{};
      return true;
    }
    // The mastering voice is destroyed after the source voice that feeds it and before its engine.
    // The null tests cover a close without a successful open.
    instState_.master.call([](auto* m) {
      if (m) m->DestroyVoice();
    });
    instState_.master.clear();
    releaseEngine(instState_.xaudio);
    return true;
  }

  bool write(const uint8_t* data, size_t bytes) override {
    if (!source_ || bytes > static_cast<size_t>(INT32_MAX)) return false;
    AlignedBytes* block = free_.pop();
    // Null means that every block is with the voice. The write fails at once instead of waiting,
    // as the queue lock is held here.
    if (!block) return false;
    if (!block->resize(static_cast<int64_t>(bytes))) {
      std::clog << LogLevel::Warning << "XAudio2: no memory for a buffer of " << bytes << " bytes" << std::endl;
      // Without this push the block would be missing from circulation until the next open.
      free_.push(block);
      return false;
    }
    // XAudio2 does not copy submitted data but reads it until the buffer ends. The bytes therefore
    // go into a block that stays untouched until OnBufferEnd, and the caller may reuse its memory.
    std::memcpy(block->data(), data, bytes);
    XAUDIO2_BUFFER xb{};
    xb.Flags = 0;
    xb.AudioBytes = static_cast<UINT32>(bytes);
    xb.pAudioData = block->data();
    xb.pContext = block;
    const HRESULT hr = source_.call([&](auto* s) { return s->SubmitSourceBuffer(&xb, nullptr); });
    if (FAILED(hr)) {
      logFailure(kSubmit, hr);
      // A refused buffer gets no OnBufferEnd, so the block is returned here. freeBuffers is left
      // alone, because the device finished nothing.
      free_.push(block);
      return false;
    }
    const int64_t frameBytes = static_cast<int64_t>(format.bytesPerSample()) * format.channels();
    // Counts frames, rounded up: with 4-byte frames, 4096 bytes add 1024 and 4098 bytes add 1025.
    // The test avoids dividing by zero for a format without channels or sample size.
    if (frameBytes > 0) submitted_ += (static_cast<int64_t>(bytes) + frameBytes - 1) / frameBytes;
    return true;
  }

  bool play() override {
    // Makes repeated calls cheap, since the voice keeps running between writes. Without a voice
    // the answer is true as well.
    if (!source_ || started_) return true;
    const HRESULT hr = source_.call([](auto* s) { return s->Start(0, 0); });
    if (FAILED(hr)) {
      logFailure(kStart, hr);
      return false;
    }
    started_ = true;
    return true;
  }

  bool flush() override {
    if (!source_) return false;
    // Stopping comes first because flushing a running voice leaves the buffer being played in the
    // queue. The removed buffers still come back through OnBufferEnd, which refills free_ and
    // freeBuffers.
    HRESULT hr = source_.call([](auto* s) { return s->Stop(0, 0); });
    if (FAILED(hr)) {
      logFailure(kStop, hr);
      return false;
    }
    // The voice stays stopped after a flush, and this lets the next play start it again.
    started_ = false;
    hr = source_.call([](auto* s) { return s->FlushSourceBuffers(); });
    if (FAILED(hr)) {
      logFailure(kFlushBuffers, hr);
      return false;
    }
    submitted_ = 0;
    // Flushing does not reset the voice's played count, so its present value becomes the new zero
    // point for delay.
    playedBase_ = samplesPlayed();
    return true;
  }

  int64_t delay() override {
    if (noSamplesPlayed_ || !api28_ || !source_) return 0;
    // Frames submitted minus frames played, both since the last flush. With a base of 48000, 9600
    // frames submitted and a played count of 52800, 4800 are still queued, which is 100 ms at
    // 48000 Hz.
    const int32_t queued = static_cast<int32_t>(submitted_.load() - static_cast<int64_t>(samplesPlayed() - playedBase_));
    const int rate = format.sampleRate();
    if (rate <= 0) return 0;
    return static_cast<int64_t>(std::trunc(static_cast<double>(queued) / rate * 1000.0));
  }

  // Wider than the base class, which stops below 4 channels; here 64 itself is still accepted.
  bool isSupported(const abi::AudioFormat::ChannelMap& map) const override { return map.count() <= kMaxChannels; }
  bool isSupported(abi::AudioFormat::SampleFormat f) const override {
    return (f & abi::AudioFormat::kPlanarBit) == 0 && (f & abi::AudioFormat::kSampleBytesMask) < kMaxRawSampleBytes;
  }
  bool isSupported(const abi::AudioFormat& f) const override {
    return isSupported(f.sampleFormat()) && isSupported(f.channelMap());
  }

  bool setVolume(float value) override {
    if (!source_) return false;
    // Set on the source voice, not the mastering voice, so renderers sharing an engine keep
    // separate volumes. The 0 applies it at once instead of in a later committed batch.
    const HRESULT hr = source_.call([&](auto* s) { return s->SetVolume(value, 0); });
    if (FAILED(hr)) {
      logFailure(kSetVolume, hr);
      return false;
    }
    return true;
  }

  float getVolume() override {
    float value = 1.0f;
    if (source_) source_.call([&](auto* s) { s->GetVolume(&value); });
    return value;
  }

  void probe(XAudio2Probe* out) const {
    out->buffers = static_cast<int32_t>(buffers_.size());
    out->queuedFree = static_cast<int32_t>(free_.size());
    out->engine = instState_.xaudio.address();
    out->api28 = api28_;
    out->shared = shared_;
  }

 private:
  // Runs on XAudio2's processing thread, where blocking would hold up the audio. The same object
  // serves voices of both flavours.
  class VoiceCallback final : public IXAudio2VoiceCallback {
   public:
    explicit VoiceCallback(AudioBackendXAudio2& owner) : owner_(owner) {}
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32) override {}
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void*) override {}
    void STDMETHODCALLTYPE OnBufferEnd(void* context) override {
      if (!context) return;
      // The block is pushed before the count is released: a writer woken by the count may call
      // write immediately and must find a block to pop.
      owner_.free_.push(static_cast<AlignedBytes*>(context));
      owner_.freeBuffers->release(1);
    }
    void STDMETHODCALLTYPE OnLoopEnd(void*) override {}
    void STDMETHODCALLTYPE OnVoiceError(void*, HRESULT error) override {
      if (FAILED(error)) logFailure(kVoiceError, error);
    }

   private:
    AudioBackendXAudio2& owner_;
  };

  // The caller must have checked source_, as an empty pair would dereference null. The two
  // flavours take different arguments, so this cannot go through call.
  uint64_t samplesPlayed() const {
    XAUDIO2_VOICE_STATE state{};
    if (source_.v28)
      source_.v28->GetState(&state, 0);
    else
      source_.v27->GetState(&state);
    return state.SamplesPlayed;
  }

  // COM on this thread, then an engine of our own, or the shared map made to hold this flavour.
  bool loadEngine() {
    ensureComInit();
    if (!shared_) {
      const HRESULT hr = createEngine(createEngine_, api28_, &instState_.xaudio);
      if (FAILED(hr)) {
        logFailure(kCreateOwnEngine, hr);
        return false;
      }
      return true;
    }
    SharedEngines& engines = sharedEngines();
    std::lock_guard lock(engines.mutex);
    // Entries of the other flavour would hold pointers of the wrong type. The runtime is chosen
    // once per process and api28 starts false, so this happens at most once, with 2.8 or later,
    // while the map is still empty.
    if (engines.api28 != api28_) {
      engines.byDevice.clear();
      engines.api28 = api28_;
    }
    return true;
  }

  bool openMaster(UINT32 devIdx, const wchar_t* devId) {
    if (!shared_) {
      const HRESULT hr = createMasteringVoice(instState_.xaudio, &instState_.master, devIdx, devId);
      if (FAILED(hr)) {
        instState_.master.clear();
        logFailure(kCreateOwnMaster, hr);
        return false;
      }
      return true;
    }
    SharedEngines& engines = sharedEngines();
    std::lock_guard lock(engines.mutex);
    // Creates an empty entry for a new device id. If engine creation then fails, the entry stays
    // empty and the next open tries again. The lock is held throughout, so two renderers opening
    // one device cannot both create an engine.
    EngineState& state = engines.byDevice[device];
    if (!state.xaudio) {
      HRESULT hr = createEngine(createEngine_, api28_, &state.xaudio);
      if (FAILED(hr)) {
        logFailure(kCreateSharedEngine, hr);
        return false;
      }
      hr = createMasteringVoice(state.xaudio, &state.master, devIdx, devId);
      if (FAILED(hr)) {
        logFailure(kCreateSharedMaster, hr);
        // An engine left here without a mastering voice would look complete to the next open,
        // which tests only xaudio. The reference state is dead after the erase.
        releaseEngine(state.xaudio);
        engines.byDevice.erase(device);
        return false;
      }
    }
    instState_ = state;
    return true;
  }

  VoiceCallback callback_;
  bool api28_ = true;
  SourceVoice source_;
  std::atomic<bool> started_{false};
  std::vector<std::unique_ptr<AlignedBytes>> buffers_;
  FreeBufferQueue<AlignedBytes> free_;
  CreateFn createEngine_ = nullptr;
  bool noSamplesPlayed_ = false;
  // The voice's played count at the last flush, or 0 after open. Atomic, like submitted_, because
  // delay reads it without the queue lock.
  std::atomic<uint64_t> playedBase_{0};
  // Frames handed to the voice since open or the last flush.
  std::atomic<int64_t> submitted_{0};
  EngineState instState_;
  bool shared_ = false;  // how the last open got its engine
};

}  // namespace

AudioBackend* newAudioBackendXAudio2() { return new AudioBackendXAudio2; }

bool probeXAudio2(AudioBackend& backend, XAudio2Probe* out) {
  // Gives null for any other back-end, including the unrelated ones registered under other names.
  auto* xaudio2 = dynamic_cast<AudioBackendXAudio2*>(&backend);
  if (!xaudio2 || !out) return false;
  xaudio2->probe(out);
  return true;
}

}  // namespace zel::audio
