// The adapters between library buffers and Media Foundation buffers, on real Media Foundation buffers.
#include <gtest/gtest.h>

#include <mfapi.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/mem_buffer.h"
#include "mf/com_ptr_win.h"
#include "mf/mf_buffer_win.h"
#include "support/fake_transform_win.h"
#include "support/start_gate.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;

// A media buffer (and 2D buffer, when the inner one is) that counts its locks and answers neither
// IMF2DBuffer2 nor anything else beyond IMFMediaBuffer and IMF2DBuffer.
class CountingBuffer final : public IMFMediaBuffer, public IMF2DBuffer {
 public:
  // If the inner buffer has no 2D interface, As leaves inner2d_ null, and QueryInterface then
  // refuses IMF2DBuffer.
  explicit CountingBuffer(ComPtr<IMFMediaBuffer> inner) : inner_(std::move(inner)) { inner_.As(&inner2d_); }

  // The counters are atomic because two threads may reach the locks at once. They count attempts,
  // whether or not the inner lock succeeds; unlocks are not counted.
  std::atomic<int> locks{0};
  std::atomic<int> locks2d{0};

  // Both bases derive from IUnknown, so a request for IUnknown is answered through the
  // IMFMediaBuffer side, which gives the object one COM identity. Refusing IMF2DBuffer2 is what
  // pushes makeMFBuffer2D onto the plain Lock2D path in the plane test.
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFMediaBuffer)) {
      *out = static_cast<IMFMediaBuffer*>(this);
    } else if (riid == __uuidof(IMF2DBuffer) && inner2d_) {
      *out = static_cast<IMF2DBuffer*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The decision to delete uses the value this decrement returned. Reading refs_ again could see
    // another thread's change, or memory already freed.
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  STDMETHODIMP Lock(BYTE** data, DWORD* max, DWORD* current) override {
    ++locks;
    // Widen the window in which a second first access could slip in.
    std::this_thread::yield();
    return inner_->Lock(data, max, current);
  }
  STDMETHODIMP Unlock() override { return inner_->Unlock(); }
  STDMETHODIMP GetCurrentLength(DWORD* l) override { return inner_->GetCurrentLength(l); }
  STDMETHODIMP SetCurrentLength(DWORD l) override { return inner_->SetCurrentLength(l); }
  STDMETHODIMP GetMaxLength(DWORD* l) override { return inner_->GetMaxLength(l); }
  // The 2D methods use inner2d_ unchecked; QueryInterface hands out IMF2DBuffer just when it is
  // set.
  STDMETHODIMP Lock2D(BYTE** data, LONG* pitch) override {
    ++locks2d;
    return inner2d_->Lock2D(data, pitch);
  }
  STDMETHODIMP Unlock2D() override { return inner2d_->Unlock2D(); }
  STDMETHODIMP GetScanline0AndPitch(BYTE** data, LONG* pitch) override {
    return inner2d_->GetScanline0AndPitch(data, pitch);
  }
  STDMETHODIMP IsContiguousFormat(BOOL* c) override { return inner2d_->IsContiguousFormat(c); }
  STDMETHODIMP GetContiguousLength(DWORD* l) override { return inner2d_->GetContiguousLength(l); }
  STDMETHODIMP ContiguousCopyTo(BYTE* d, DWORD l) override { return inner2d_->ContiguousCopyTo(d, l); }
  STDMETHODIMP ContiguousCopyFrom(const BYTE* s, DWORD l) override { return inner2d_->ContiguousCopyFrom(s, l); }

 private:
  // Private, so the object can't live on the stack or be deleted from outside; Release destroys
  // it.
  ~CountingBuffer() = default;
  // Starts at one: the creator already owns a reference, which is why new objects go through
  // adoptComPtr instead of a ComPtr constructor that would add another.
  std::atomic<ULONG> refs_{1};
  ComPtr<IMFMediaBuffer> inner_;
  ComPtr<IMF2DBuffer> inner2d_;
};

class MFBufferTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests may assume Media
  // Foundation is up.
  void SetUp() override { ASSERT_TRUE(test::startMediaFoundationForTests()); }
};

// A library buffer of size bytes whose address is offset bytes past a 64-byte boundary.
std::shared_ptr<abi::Buffer> bufferAt(int offset, int size) {
  // The temporary MemBuffer spans the whole block just to get a writable address. It is gone after
  // this statement, so the pointer relies on block still holding the bytes.
  AlignedBytes block = AlignedBytes::create(offset + size, 0);
  auto* bytes = static_cast<uint8_t*>(const_cast<void*>(static_cast<const void*>(
      std::make_shared<MemBuffer>(block, 0, offset + size)->constData())));
  // Byte i holds i modulo 256, so a view at offset 16 begins with 16 and a copy taken from the
  // wrong start fails the memcmp.
  for (int i = 0; i < offset + size; ++i) bytes[i] = static_cast<uint8_t>(i);
  return std::make_shared<MemBuffer>(block, offset, size);
}

TEST_F(MFBufferTest, AlignedDataIsWrappedElseCopiedToTheWorkingAlignment) {
  struct Case {
    int offset;
    int alignment;
    bool wrapped;
    uintptr_t copyAlignment;
  };
  // With alignment 8, offset 16 divides evenly and is wrapped; with 64 it leaves 16 and is copied.
  // Alignment 33 becomes 64, which offset 32 misses. Alignment 0 still demands 16, so offset 8 is
  // copied. The wrapped rows carry copyAlignment 0, which must never reach the modulo below.
  const Case cases[] = {
      {0, 8, true, 0},    {16, 8, true, 0},   {16, 16, true, 0},  {16, 64, false, 64},
      {32, 64, false, 64}, {0, 64, true, 0},  {16, 24, false, 32},  // 24 is rounded up to 32
      {8, 0, false, 16},  {32, 33, false, 64}, {0, -5, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " alignment " << c.alignment);
    auto buffer = bufferAt(c.offset, 100);
    ComPtr<IMFMediaBuffer> media = from(buffer, c.alignment);
    ASSERT_TRUE(media);
    BYTE* data = nullptr;
    DWORD max = 0, current = 0;
    ASSERT_HRESULT_SUCCEEDED(media->Lock(&data, &max, &current));
    EXPECT_EQ(current, 100u);
    EXPECT_EQ(std::memcmp(data, buffer->constData(), 100), 0);
    // The same address means the bytes were wrapped; a different one means they were copied.
    EXPECT_EQ(data == buffer->constData(), c.wrapped);
    if (!c.wrapped) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % c.copyAlignment, 0u);
    }
    media->Unlock();
  }
}

TEST_F(MFBufferTest, PacketTimesDurationsAndKeyFrames) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The sample time expected when pts is not finite or doesn't fit. It is still set on the sample,
  // so GetSampleTime must succeed in these rows too.
  constexpr int64_t none = std::numeric_limits<int64_t>::min();
  struct Case {
    double pts, duration;
    bool key;
    int64_t time;
    int64_t sampleDuration;  // -1: not set
  };
  // Seconds become 100 ns units: 1.5 gives 15000000. 922337203686.0 would give
  // 9223372036860000000, above the int64 maximum of 9223372036854775807, so no time results, while
  // 922337203685.47 still fits. Durations that are zero, negative, infinite or too large leave the
  // sample duration unset.
  const Case cases[] = {
      {1.5, -1, true, 15000000, -1},  {1.5, 0, false, 15000000, -1},   {0.04, 0.04, false, 400000, 400000},
      {-1.5, 0.5, false, -15000000, 5000000}, {nan, 1, false, none, 10000000}, {inf, 1, false, none, 10000000},
      {-inf, -1, false, none, -1},    {1e300, inf, false, none, -1},     {922337203686.0, 1e12, false, none, -1},
      {922337203685.47, -1, false, 9223372036854700000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pts " << c.pts << " duration " << c.duration);
    abi::Packet p;
    p.buffer = bufferAt(0, 8);
    p.pts = c.pts;
    p.duration = c.duration;
    p.hasKeyFrame = c.key;
    ComPtr<IMFSample> sample = from(p, 0);
    ASSERT_TRUE(sample);
    LONGLONG time = 0;
    ASSERT_HRESULT_SUCCEEDED(sample->GetSampleTime(&time));
    // Neighbouring doubles at this size lie about 1200 units apart after scaling, so an exact
    // comparison would depend on rounding.
    if (c.time == 9223372036854700000) {
      EXPECT_GT(time, 9223372036854000000);  // near the top, representable
    } else {
      EXPECT_EQ(time, c.time);
    }
    LONGLONG duration = 0;
    const HRESULT hr = sample->GetSampleDuration(&duration);
    if (c.sampleDuration < 0) {
      EXPECT_TRUE(FAILED(hr));
    } else {
      ASSERT_HRESULT_SUCCEEDED(hr);
      EXPECT_EQ(duration, c.sampleDuration);
    }
    UINT32 clean = 0;
    // GetUINT32 fails when the attribute is absent, so a missing flag and a zero flag both count
    // as no key frame.
    EXPECT_EQ(SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean)) && clean == 1, c.key);
  }
  // A packet without a buffer and one with an empty buffer both give a null sample.
  abi::Packet empty;
  EXPECT_FALSE(from(empty, 0));
  empty.buffer = bufferAt(0, 0);
  EXPECT_FALSE(from(empty, 0));
}

TEST_F(MFBufferTest, LibraryBufferAsMediaBuffer) {
  auto buffer = bufferAt(0, 40);
  const uint8_t* address = buffer->constData();
  ComPtr<IMFMediaBuffer> media = from(buffer, 16);
  std::weak_ptr<abi::Buffer> watch = buffer;
  // Dropping the local reference first leaves the media buffer as the owner that watch can detect.
  buffer.reset();
  EXPECT_FALSE(watch.expired()) << "the media buffer keeps the bytes alive";
  ComPtr<IMFMediaBuffer> again;
  EXPECT_HRESULT_SUCCEEDED(media.As(&again));
  ComPtr<IUnknown> unknown;
  EXPECT_HRESULT_SUCCEEDED(media.As(&unknown));
  ComPtr<IMF2DBuffer> twoD;
  EXPECT_EQ(media.As(&twoD), E_NOINTERFACE);
  BYTE* data = nullptr;
  // Both length pointers of Lock are optional, so null must be accepted.
  EXPECT_HRESULT_SUCCEEDED(media->Lock(&data, nullptr, nullptr));
  EXPECT_EQ(data, address);
  EXPECT_HRESULT_SUCCEEDED(media->Unlock());
  DWORD length = 0;
  // The call reports success but changes nothing: after asking for 5, the length is still 40.
  EXPECT_HRESULT_SUCCEEDED(media->SetCurrentLength(5));
  EXPECT_HRESULT_SUCCEEDED(media->GetCurrentLength(&length));
  EXPECT_EQ(length, 40u);
  EXPECT_HRESULT_SUCCEEDED(media->GetMaxLength(&length));
  EXPECT_EQ(length, 40u);
  // All three pointers hold references to the one COM object, so the library buffer is freed when
  // the last of them goes.
  again.Reset();
  unknown.Reset();
  media.Reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(MFBufferTest, OutputBufferSizeIsTheMaximumLength) {
  ComPtr<IMFMediaBuffer> media;
  ASSERT_HRESULT_SUCCEEDED(MFCreateMemoryBuffer(100, &media));
  // Current length 10 and maximum 100 differ on purpose, so the size check shows which one the
  // view reports.
  ASSERT_HRESULT_SUCCEEDED(media->SetCurrentLength(10));
  auto view = makeMFBuffer(media);
  EXPECT_EQ(view->size(), 100u);
  EXPECT_NE(view->constData(), nullptr);
  EXPECT_EQ(makeMFBuffer(nullptr), nullptr);
  EXPECT_EQ(makeMFBuffer2D(nullptr), nullptr);
}

TEST_F(MFBufferTest, TwoFirstAccessesLockOnce) {
  // A view has just one first access, so every round needs a new buffer and view to try the race
  // again.
  for (int round = 0; round < 50; ++round) {
    ComPtr<IMFMediaBuffer> inner;
    ASSERT_HRESULT_SUCCEEDED(MFCreateMemoryBuffer(64, &inner));
    ComPtr<CountingBuffer> counting;
    counting = adoptComPtr(new CountingBuffer(inner));
    // This ComPtr constructor adds a reference, so counting stays valid for reading locks
    // afterwards.
    auto view = makeMFBuffer(ComPtr<IMFMediaBuffer>(counting.Get()));
    test::StartGate gate(2);
    const uint8_t* seen[2] = {};
    std::thread a([&] {
      // The gate holds both threads until the other has arrived, so their first accesses come
      // close together. Each writes its own element of seen, which is read after the joins.
      gate.arriveAndWait();
      seen[0] = view->constData();
    });
    std::thread b([&] {
      gate.arriveAndWait();
      seen[1] = view->constData();
    });
    a.join();
    b.join();
    EXPECT_EQ(counting->locks.load(), 1);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0], nullptr);
  }
}

TEST_F(MFBufferTest, PlaneBuffersReportTheirPitchWithEitherLock) {
  ComPtr<IMFMediaBuffer> planes;
  ASSERT_HRESULT_SUCCEEDED(MFCreate2DMediaBuffer(64, 16, MAKEFOURCC('N', 'V', '1', '2'), FALSE, &planes));
  ComPtr<IMF2DBuffer> real;
  ASSERT_HRESULT_SUCCEEDED(planes.As(&real));
  {
    auto view = makeMFBuffer2D(real);  // answers IMF2DBuffer2
    // The stride may be padded beyond the 64 pixel width, so these are lower bounds; 64 by 16
    // gives at least 1024 bytes for the first plane.
    EXPECT_GE(view->stride(), 64u);
    EXPECT_NE(view->constData(), nullptr);
    EXPECT_GE(view->size(), 64u * 16u);
  }
  ComPtr<CountingBuffer> counting;
  // The same planes again, now behind a wrapper that hides IMF2DBuffer2. The earlier view has
  // already gone out of scope.
  counting = adoptComPtr(new CountingBuffer(planes));
  ComPtr<IMF2DBuffer> only2d;
  ASSERT_HRESULT_SUCCEEDED(counting.As(&only2d));
  auto view = makeMFBuffer2D(only2d);
  EXPECT_GE(view->stride(), 64u);
  EXPECT_NE(view->constData(), nullptr);
  // Reading both the stride and the data must share a single lock.
  EXPECT_EQ(counting->locks2d.load(), 1);
  EXPECT_GE(view->size(), 64u * 16u);
}

}  // namespace
}  // namespace zel
