// AudioBackendDSound: one looping DirectSound secondary buffer of bufferCount segments of bufferBytes;
// a notification at the last byte of every segment tells the notification thread that the play cursor
// has passed it. dsound.dll is opened at run time.
#include "audio/audio_backend_dsound.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/wave_format.h"
#include "core/log.h"
#include "core/module_loader.h"
#include "zel/log.h"

namespace zel::audio {

using abi::LogLevel;
using Microsoft::WRL::ComPtr;

namespace {

// Every failed call is reported with its own fixed text, line and operation.
constexpr FailureSite kCreateDevice{"DirectSoundCreate(nullptr , &ds_, nullptr)", 72, "AudioBackendDSound"};
constexpr FailureSite kCooperativeLevel{"ds_->SetCooperativeLevel(GetDesktopWindow(), 0x00000003)", 73,
                                        "AudioBackendDSound"};
constexpr FailureSite kDeviceCaps{"ds_->GetCaps(&caps)", 76, "AudioBackendDSound"};
constexpr FailureSite kCreateBuffer{"ds_->CreateSoundBuffer(&desc, &buf2_, nullptr)", 99, "open"};
constexpr FailureSite kQueryNotify{"buf2_.As(&notify_)", 101, "open"};
constexpr FailureSite kNotifyPositions{
    "notify_->SetNotificationPositions((DWORD)notification.size(), &notification[0])", 110, "open"};
constexpr FailureSite kWait{"ret", 121, "operator ()"};
constexpr FailureSite kUnderrunStop{"buf2_->Stop()", 127, "operator ()"};
constexpr FailureSite kSignalClose{"SetEvent(close_event_.get())", 156, "close"};
constexpr FailureSite kRestore{"buf2_->Restore()", 175, "write"};
constexpr FailureSite kLock{"buf2_->Lock(write_pos_, (DWORD)size, &dst1, &size1, &dst2, &size2, 0)", 176, "write"};
constexpr FailureSite kUnlock{"buf2_->Unlock(dst1, size1, dst2, size2)", 184, "write"};
constexpr FailureSite kPlay{"buf2_->Play(0, 0, 0x00000001)", 190, "play"};
constexpr FailureSite kPauseStop{"buf2_->Stop()", 199, "pause"};
constexpr FailureSite kPauseResume{"buf2_->Play(0, 0, 0x00000001)", 201, "pause"};
constexpr FailureSite kSetVolume{"buf2_->SetVolume(vol)", 257, "setVolume"};
constexpr FailureSite kGetVolume{"buf2_->GetVolume(&vol)", 264, "getVolume"};

void logFailure(const FailureSite& site, HRESULT hr) {
  logSystemFailure(LogLevel::Warning, site, static_cast<uint32_t>(hr));
}

// Not in every dsound.h.
constexpr DWORD kTruePlayPosition = 0x80000;
constexpr DWORD kBufferFlags = DSBCAPS_LOCHARDWARE | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY |
                               DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2 | kTruePlayPosition;
static_assert(kBufferFlags == 0x98184);
constexpr DWORD kDeviceCapsSize = 96;
static_assert(sizeof(DSCAPS) == kDeviceCapsSize);
static_assert(sizeof(DSBUFFERDESC) == 40);
// IID_IDirectSoundNotify, so that no GUID library is linked.
constexpr GUID kIidNotify{0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};

using DirectSoundCreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

DirectSoundCreateFn directSoundCreate() {
  static DirectSoundCreateFn create = nullptr;
  static RuntimeLibrary library("DirectSound", {"dsound.dll"}, {symbolSlot("DirectSoundCreate", create)});
  return library.load() ? create : nullptr;
}

HANDLE newAutoResetEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

void closeHandle(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

class AudioBackendDSound final : public AudioBackend {
 public:
  AudioBackendDSound() {
    available = false;
    DirectSoundCreateFn create = directSoundCreate();
    if (!create) return;
    HRESULT hr = create(nullptr, &ds_, nullptr);
    if (FAILED(hr)) {
      logFailure(kCreateDevice, hr);
      return;
    }
    hr = ds_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_EXCLUSIVE);
    if (FAILED(hr)) {
      logFailure(kCooperativeLevel, hr);
      return;
    }
    DSCAPS caps{};
    caps.dwSize = kDeviceCapsSize;
    hr = ds_->GetCaps(&caps);
    if (FAILED(hr)) {
      logFailure(kDeviceCaps, hr);
      return;
    }
    if (caps.dwFlags & DSCAPS_EMULDRIVER) std::clog << LogLevel::Info << "DirectSound is emulated" << std::endl;
    available = true;
  }

  ~AudioBackendDSound() override { close(); }

  const char* name() const override { return "DirectSound"; }

  bool open() override {
    // Opening again without a close would release the buffer under the running thread.
    if (thread_.joinable()) close();
    if (!ds_) return false;
    WaveFormatExtensible wave;
    if (!toWaveFormatExtensible(format, &wave) || bufferBytes <= 0 || bufferCount <= 0) {
      std::clog << LogLevel::Warning << "AudioBackendDSound: cannot open " << bufferCount << " buffers of "
                << bufferBytes << " bytes of " << format << std::endl;
      return false;
    }
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = kBufferFlags;
    desc.dwBufferBytes = static_cast<DWORD>(bufferCount) * static_cast<DWORD>(bufferBytes);
    desc.lpwfxFormat = &wave.Format;
    buf2_.Reset();
    HRESULT hr = ds_->CreateSoundBuffer(&desc, &buf2_, nullptr);
    if (FAILED(hr)) {
      desc.dwFlags &= ~DSBCAPS_LOCHARDWARE;
      hr = ds_->CreateSoundBuffer(&desc, &buf2_, nullptr);
    }
    if (FAILED(hr)) {
      logFailure(kCreateBuffer, hr);
      return false;
    }
    // A new buffer plays from its start, so writing starts there too: a position left from the last
    // buffer would put every write on the segment under the play cursor.
    write_pos_ = 0;
    hr = buf2_->QueryInterface(kIidNotify, reinterpret_cast<void**>(notify_.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
      logFailure(kQueryNotify, hr);
      return closeAfterFailure();
    }
    closeHandle(notify_event_);
    closeHandle(close_event_);
    notify_event_ = newAutoResetEvent();
    close_event_ = newAutoResetEvent();
    if (!notify_event_ || !close_event_) {
      std::clog << LogLevel::Warning << "AudioBackendDSound: no event: " << systemErrorText(GetLastError())
                << std::endl;
      return closeAfterFailure();
    }
    notifyAt_.assign(static_cast<size_t>(bufferCount), 0);
    std::vector<DSBPOSITIONNOTIFY> notification(static_cast<size_t>(bufferCount));
    for (int32_t i = 0; i < bufferCount; ++i) {
      notifyAt_[i] = static_cast<DWORD>(i + 1) * static_cast<DWORD>(bufferBytes) - 1;
      notification[i].dwOffset = notifyAt_[i];
      notification[i].hEventNotify = notify_event_;
    }
    hr = notify_->SetNotificationPositions(static_cast<DWORD>(notification.size()), &notification[0]);
    if (FAILED(hr)) {
      logFailure(kNotifyPositions, hr);
      return closeAfterFailure();
    }
    cursorSegment_ = 0;
    running_.store(true);
    try {
      thread_ = std::thread([this] { notifyThread(); });
    } catch (const std::system_error& e) {
      std::clog << LogLevel::Warning << "AudioBackendDSound: no notification thread: " << e.what() << std::endl;
      return closeAfterFailure();
    }
    return true;
  }

  // A half-made buffer is not left for write and play.
  bool closeAfterFailure() {
    close();
    return false;
  }


  bool close() override {
    // The thread's keep-running flag, cleared before it is woken: the thread never looks at the COM
    // objects this releases.
    running_.store(false);
    notify_.Reset();
    if (close_event_ && !SetEvent(close_event_)) logFailure(kSignalClose, HRESULT_FROM_WIN32(GetLastError()));
    if (thread_.joinable()) thread_.join();
    buf2_.Reset();
    closeHandle(notify_event_);
    closeHandle(close_event_);
    return true;
  }

  bool write(const uint8_t* data, size_t size) override {
    if (size == 0) return true;
    if (!buf2_ || !data) {
      std::clog << LogLevel::Warning << "AudioBackendDSound: write of " << size << " bytes "
                << (buf2_ ? "without data" : "before open") << std::endl;
      return false;
    }
    const int32_t ring = bufferCount * bufferBytes;
    if (write_pos_ >= ring) write_pos_ = 0;
    void* dst1 = nullptr;
    void* dst2 = nullptr;
    DWORD size1 = 0;
    DWORD size2 = 0;
    HRESULT hr = buf2_->Lock(static_cast<DWORD>(write_pos_), static_cast<DWORD>(size), &dst1, &size1, &dst2, &size2, 0);
    if (hr == DSERR_BUFFERLOST) {
      std::clog << LogLevel::Warning << "DirectSound buffer lost" << std::endl;
      hr = buf2_->Restore();
      if (FAILED(hr)) {
        logFailure(kRestore, hr);
        return false;
      }
      hr = buf2_->Lock(static_cast<DWORD>(write_pos_), static_cast<DWORD>(size), &dst1, &size1, &dst2, &size2, 0);
    }
    if (FAILED(hr)) {
      logFailure(kLock, hr);
      return false;
    }
    size1 = std::min<DWORD>(size1, static_cast<DWORD>(size));
    std::memcpy(dst1, data, size1);
    if (dst2) {
      size2 = std::min<DWORD>(size2, static_cast<DWORD>(size - size1));
      std::memcpy(dst2, data + size1, size2);
    } else {
      size2 = 0;
    }
    write_pos_ += static_cast<int32_t>(size1 + size2);
    if (write_pos_ >= ring) write_pos_ = static_cast<int32_t>(size2);
    hr = buf2_->Unlock(dst1, size1, dst2, size2);
    if (FAILED(hr)) {
      logFailure(kUnlock, hr);
      return false;
    }
    return true;
  }

  bool play() override {
    if (!buf2_) return false;
    const HRESULT hr = buf2_->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) {
      logFailure(kPlay, hr);
      return false;
    }
    return true;
  }

  void pause(bool p) override {
    if (!buf2_) return;
    if (p) {
      if (const HRESULT hr = buf2_->Stop(); FAILED(hr)) logFailure(kPauseStop, hr);
    } else {
      if (const HRESULT hr = buf2_->Play(0, 0, DSBPLAY_LOOPING); FAILED(hr)) logFailure(kPauseResume, hr);
    }
  }

  // The looping buffer keeps what was written; the renderer takes the finished buffers back itself.
  bool flush() override { return true; }

  bool setVolume(float v) override {
    if (!buf2_) return false;
    const LONG vol = dsoundVolumeFromGain(v);
    const HRESULT hr = buf2_->SetVolume(vol);
    if (FAILED(hr)) {
      logFailure(kSetVolume, hr);
      return false;
    }
    return true;
  }

  float getVolume() override {
    if (!buf2_) return 1.0f;
    LONG vol = 0;
    const HRESULT hr = buf2_->GetVolume(&vol);
    if (FAILED(hr)) {
      logFailure(kGetVolume, hr);
      return 1.0f;
    }
    return dsoundGainFromVolume(vol);
  }

  bool probe(DSoundProbe* out) {
    if (!buf2_ || !out) return false;
    out->writePos = write_pos_;
    out->notifyAt = notifyAt_;
    DSBCAPS caps{};
    caps.dwSize = sizeof(caps);
    if (FAILED(buf2_->GetCaps(&caps))) return false;
    out->ringBytes = caps.dwBufferBytes;
    DWORD status = 0;
    if (FAILED(buf2_->GetStatus(&status))) return false;
    out->playing = (status & DSBSTATUS_PLAYING) != 0;
    LONG vol = 0;
    if (FAILED(buf2_->GetVolume(&vol))) return false;
    out->volume = vol;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    if (FAILED(buf2_->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) return false;
    out->ring.assign(static_cast<const uint8_t*>(p1), static_cast<const uint8_t*>(p1) + n1);
    buf2_->Unlock(p1, n1, p2, n2);
    return true;
  }

 private:
  void notifyThread() {
    const HANDLE events[2] = {notify_event_, close_event_};
    while (running_.load()) {
      const DWORD ret = WaitForMultipleObjectsEx(2, events, FALSE, INFINITE, FALSE);
      if (ret == WAIT_OBJECT_0 + 1) break;
      if (ret != WAIT_OBJECT_0) {
        logFailure(kWait, HRESULT_FROM_WIN32(GetLastError()));
        continue;
      }
      // One notification wakes the thread, but DirectSound may pass several positions before it runs
      // (Wine signals them in bursts, and an auto-reset event keeps only one signal): the cursor says how
      // many segments went by. Never more than bufferCount are finished and not taken back.
      // Every segment played and none taken back: the renderer has stopped writing.
      if (freeBuffers->releaseUpTo(passedSegments(), bufferCount) >= bufferCount) {
        if (const HRESULT hr = buf2_->Stop(); FAILED(hr)) {
          logFailure(kUnderrunStop, hr);
          return;
        }
      }
    }
  }

  // Segment boundaries the play cursor has crossed since the last call; one when the cursor cannot be read.
  int32_t passedSegments() {
    DWORD play = 0;
    DWORD writeCursor = 0;
    if (FAILED(buf2_->GetCurrentPosition(&play, &writeCursor))) return 1;
    const int32_t segment = static_cast<int32_t>(play / static_cast<DWORD>(bufferBytes)) % bufferCount;
    const int32_t passed = (segment - cursorSegment_ + bufferCount) % bufferCount;
    cursorSegment_ = segment;
    return passed;
  }

  int32_t write_pos_ = 0;
  ComPtr<IDirectSound> ds_;
  ComPtr<IDirectSoundBuffer> buf2_;
  ComPtr<IDirectSoundNotify> notify_;
  HANDLE notify_event_ = nullptr;
  HANDLE close_event_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::vector<uint32_t> notifyAt_;  // the notification offsets of the open buffer
  int32_t cursorSegment_ = 0;       // the notification thread's: the segment under the play cursor
};

}  // namespace

AudioBackend* newAudioBackendDSound() { return new AudioBackendDSound; }

bool probeDSound(AudioBackend& backend, DSoundProbe* out) {
  auto* dsound = dynamic_cast<AudioBackendDSound*>(&backend);
  return dsound && dsound->probe(out);
}

}  // namespace zel::audio
