/*
 * Connects library buffers and Media Foundation buffers in both directions. On the way out, the
 * makeMFBuffer functions wrap a Media Foundation buffer in an object that locks it at the first
 * read and unlocks it in its destructor, so the address stays fixed in between. On the way in, the
 * packet overload of from builds a sample around the result of the buffer overload, which is
 * either a thin view of the library buffer or an aligned copy of it.
 */
#include "mf/mf_buffer_win.h"

#include <mfapi.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "mf/com_object_win.h"
#include "mf/com_ptr_win.h"
#include "mf/mf_failure_win.h"
#include "mf/mf_platform_win.h"

namespace zel {

using Microsoft::WRL::ComPtr;

namespace {

// The maximum length past an offset; 0 when it cannot be read (logged under "size").
size_t maxLengthPast(IMFMediaBuffer* buffer, uint64_t offset) {
  DWORD length = 0;
  if (MF_FAILED(buffer->GetMaxLength(&length), "size")) return 0;
  // The comparison comes first because the subtraction is unsigned: a length of 100 with an offset
  // of 120 must give 0, not a huge number.
  return length > offset ? length - offset : 0;
}

// A Media Foundation buffer locked on first access until the object goes.
class MFBuffer final : public abi::Buffer {
 public:
  MFBuffer(ComPtr<IMFMediaBuffer> buffer, ComPtr<IUnknown> owner) : mfbuf_(std::move(buffer)), owner_(std::move(owner)) {}
  ~MFBuffer() override {
    // Every successful Lock needs one Unlock, and locked_ is set only after a success. The members
    // are released after this body, so mfbuf_ is still held here.
    if (locked_) MF_FAILED(mfbuf_->Unlock(), "~MFBuffer");
  }

  const uint8_t* constData() const override {
    std::lock_guard<std::mutex> lock(lock_mtx_);
    if (!locked_) {
      BYTE* data = nullptr;
      // A failed lock leaves locked_ null, so the next call tries again.
      if (MF_FAILED(mfbuf_->Lock(&data, nullptr, nullptr), "constData")) return nullptr;
      locked_ = data;
    }
    return locked_ + offset_;
  }

  size_t size() const override {
    // A size_ of zero or less, such as the initial -1, falls through to the buffer's maximum
    // length, which is read without locking.
    if (size_ > 0) return static_cast<size_t>(size_);
    return maxLengthPast(mfbuf_.Get(), offset_);
  }

 private:
  int32_t size_ = -1;
  uint64_t offset_ = 0;
  mutable std::mutex lock_mtx_;
  mutable uint8_t* locked_ = nullptr;
  ComPtr<IMFMediaBuffer> mfbuf_;
  ComPtr<IUnknown> owner_;  // the output sample: while it is held, the sample pool does not reuse it
};

// The address and the pitch come from the same lock, so whichever of constData and stride is
// called first takes it and the other reuses it.
class MFBuffer2D final : public abi::Buffer2D {
 public:
  MFBuffer2D(ComPtr<IMF2DBuffer> buffer, ComPtr<IUnknown> owner) : mfbuf_(std::move(buffer)), owner_(std::move(owner)) {}
  ~MFBuffer2D() override {
    if (locked_) MF_FAILED(mfbuf_->Unlock2D(), "~MFBuffer2D");
  }

  const uint8_t* constData() const override {
    std::lock_guard<std::mutex> lock(lock_mtx_);
    if (!ensureLock()) return nullptr;
    return locked_ + offset_;
  }

  size_t stride() const override {
    std::lock_guard<std::mutex> lock(lock_mtx_);
    if (!ensureLock()) return 0;
    return static_cast<size_t>(static_cast<ptrdiff_t>(stride_));
  }

  size_t size() const override {
    if (size_ > 0) return static_cast<size_t>(size_);
    ComPtr<IMFMediaBuffer> buffer;
    // GetMaxLength belongs to IMFMediaBuffer, so the buffer is asked for that interface first.
    if (MF_FAILED(mfbuf_.As(&buffer), "size")) return 0;
    return maxLengthPast(buffer.Get(), offset_);
  }

 private:
  // Under lock_mtx_.
  bool ensureLock() const {
    if (locked_) return true;
    BYTE* data = nullptr;
    LONG pitch = 0;
    ComPtr<IMF2DBuffer2> buffer2;
    HRESULT hr;
    // Lock2DSize is preferred because it can ask for read access only; Lock2D takes no flags.
    // start and length are filled because the call wants them, and are not used further.
    if (SUCCEEDED(mfbuf_.As(&buffer2))) {
      BYTE* start = nullptr;
      DWORD length = 0;
      hr = buffer2->Lock2DSize(MF2DBuffer_LockFlags_Read, &data, &pitch, &start, &length);
    } else {
      hr = mfbuf_->Lock2D(&data, &pitch);
    }
    if (MF_FAILED(hr, "ensureLock")) return false;
    // Address and pitch are stored together and only after success, so under the mutex a non-null
    // locked_ means that stride_ is valid too.
    locked_ = data;
    stride_ = pitch;
    return true;
  }

  int32_t size_ = -1;
  mutable int32_t stride_ = 0;
  uint64_t offset_ = 0;
  mutable std::mutex lock_mtx_;
  mutable uint8_t* locked_ = nullptr;
  ComPtr<IMF2DBuffer> mfbuf_;
  ComPtr<IUnknown> owner_;  // as in MFBuffer
};

// A library buffer as the input of a transform, without copying.
class MediaBufferOnBuffer final : public SingleInterfaceObject<IMFMediaBuffer> {
 public:
  explicit MediaBufferOnBuffer(std::shared_ptr<abi::Buffer> buffer) : buffer_(std::move(buffer)) {}

  STDMETHODIMP Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
    if (!data) return E_POINTER;
    *data = buffer_->data();
    // Maximum and current length are the same number: the view is always a full buffer without
    // spare room.
    const DWORD size = static_cast<DWORD>(buffer_->size());
    if (maxLength) *maxLength = size;
    if (currentLength) *currentLength = size;
    return S_OK;
  }
  // Lock hands out the library buffer's own address and takes nothing, so there is nothing to
  // undo.
  STDMETHODIMP Unlock() override { return S_OK; }
  STDMETHODIMP GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<DWORD>(buffer_->size());
    return S_OK;
  }
  // The length always follows the library buffer, so the value passed in is ignored.
  STDMETHODIMP SetCurrentLength(DWORD) override { return S_OK; }
  STDMETHODIMP GetMaxLength(DWORD* length) override { return GetCurrentLength(length); }

 private:
  // Private, so the object cannot live on the stack: it ends through Release, which deletes it by
  // the base's virtual destructor.
  ~MediaBufferOnBuffer() override = default;

  std::shared_ptr<abi::Buffer> buffer_;
};

// The alignment a buffer is wrapped or copied with: at least 16, a power of two.
uint32_t workingAlignment(int alignment) {
  // Doubling from 16 rounds up: 24 gives 32, 64 stays 64, and zero or a negative value leaves 16.
  // The bound in the loop caps the result at 2^30.
  uint32_t a = 16;
  while (alignment > 0 && a < static_cast<uint32_t>(alignment) && a < (1u << 30)) a <<= 1;
  return a;
}

// 100 ns units of seconds, or INT64_MIN when they do not fit.
bool hundredNanoseconds(double seconds, int64_t* out) {
  // 1.5 seconds become 15000000 units. When the value does not fit, the result is false and out is
  // not written; sampleTimeOf is what turns that into INT64_MIN.
  const double units = seconds * 1e7;
  // 2^63 is exactly representable; anything at or beyond it (and NaN, infinities) does not fit.
  if (!(units > -9223372036854775808.0 && units < 9223372036854775808.0)) return false;
  *out = static_cast<int64_t>(units);
  return true;
}

}  // namespace

std::shared_ptr<abi::Buffer> makeMFBuffer(const ComPtr<IMFMediaBuffer>& buffer, const ComPtr<IUnknown>& owner) {
  if (!buffer) return nullptr;
  return std::make_shared<MFBuffer>(buffer, owner);
}

std::shared_ptr<abi::Buffer2D> makeMFBuffer2D(const ComPtr<IMF2DBuffer>& buffer, const ComPtr<IUnknown>& owner) {
  if (!buffer) return nullptr;
  return std::make_shared<MFBuffer2D>(buffer, owner);
}

int64_t sampleTimeOf(double seconds) {
  int64_t units = 0;
  return hundredNanoseconds(seconds, &units) ? units : std::numeric_limits<int64_t>::min();
}

ComPtr<IMFMediaBuffer> from(const std::shared_ptr<abi::Buffer>& buffer, int alignment) {
  const MFPlatformFunctions* fn = mfPlatform();
  if (!buffer || !fn) return nullptr;
  const uint32_t align = workingAlignment(alignment);
  const uint8_t* data = buffer->constData();
  // An address of 0x1010 is wrapped for alignment 16, but copied for alignment 32, where the
  // remainder is 16.
  if (reinterpret_cast<uintptr_t>(data) % align == 0) {
    return adoptComPtr<IMFMediaBuffer>(new MediaBufferOnBuffer(buffer));
  }
  const DWORD size = static_cast<DWORD>(buffer->size());
  ComPtr<IMFMediaBuffer> copy;
  // Media Foundation takes the alignment as a mask, one less than the byte count: 16 is passed as
  // 15. That works only because align is a power of two.
  if (MF_FAILED(fn->MFCreateAlignedMemoryBuffer(size, align - 1, &copy), "from")) return nullptr;
  BYTE* dst = nullptr;
  if (MF_FAILED(copy->Lock(&dst, nullptr, nullptr), "from")) return nullptr;
  if (size) std::memcpy(dst, data, size);
  // A new memory buffer has a current length of 0, so without this call the copy would look empty.
  // The result is kept in hr so that Unlock runs before any return.
  const HRESULT hr = copy->SetCurrentLength(size);
  copy->Unlock();
  if (MF_FAILED(hr, "from")) return nullptr;
  return copy;
}

ComPtr<IMFSample> from(const abi::Packet& packet, int alignment) {
  const MFPlatformFunctions* fn = mfPlatform();
  if (!packet.buffer || packet.buffer->size() == 0 || !fn) return nullptr;
  ComPtr<IMFSample> sample;
  if (MF_FAILED(fn->MFCreateSample(&sample), "from")) return nullptr;
  ComPtr<IMFMediaBuffer> buffer = from(packet.buffer, alignment);
  if (!buffer) return nullptr;
  if (MF_FAILED(sample->AddBuffer(buffer.Get()), "from")) return nullptr;
  sample->SetSampleTime(sampleTimeOf(packet.pts));
  int64_t duration = 0;
  // Unlike the time, which is set in every case, a duration that is missing or does not fit is
  // left off the sample.
  if (packet.duration > 0 && hundredNanoseconds(packet.duration, &duration)) sample->SetSampleDuration(duration);
  if (packet.hasKeyFrame) sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
  return sample;
}

}  // namespace zel
