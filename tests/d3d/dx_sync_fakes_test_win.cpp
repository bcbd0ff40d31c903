// The fence paths of D3D11ResourceSync and the per-texture fence protocol (IDXSync) on the stand-in fence
// layer of fence_fakes.h: Wine's Direct3D 11 has no fences.

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "d3d/com_adopt.h"
#include "d3d/d3d11_resource_sync.h"
#include "d3d/dx_sync.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/watchdog.h"
#include "tests/d3d/fence_fakes.h"
#include "tests/d3d/wine_d3d.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using test::FakeDevice5;
using test::FakeGpu;
using test::FakeTexture1D;
using test::FakeTexture2D;
using test::FakeTexture3D;
using test::LogCapture;

// The HRESULT form of the Win32 wait timeout. Its top bit is set, so FAILED() is true for it; the
// bare code 0x102 would pass as a success.
constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x80070102u);

// A 64x32 NV12 texture; the number of array slices is what the tests vary, since it decides how
// many slots the sync object gets.
D3D11_TEXTURE2D_DESC desc2D(UINT array) { return test::textureDesc(64, 32, array, DXGI_FORMAT_NV12, 0); }

// Takes over the reference that EnsureResourceSync returns, so each call's reference goes with its
// ComPtr and the counts at the end of a test can come back to 0.
ComPtr<D3D::IDXSync> ensure(ID3D11Resource* texture) { return adoptReference(D3D::EnsureResourceSync(texture)); }

// Each wait signals the next value of one fence that is kept between waits. The fence starts at 1,
// so the first signal has to be 2: a wait for 1 would be met before the GPU had done anything. Two
// waits give the signals 2 and 3 and leave fenceValue() at 3.
TEST(D3D11ResourceSyncFence, WaitsUseTheNextFenceValues) {
  // With another strategy chosen no fence would be made, and the accesses to device.fences[0]
  // below would have no element to name.
  if (!d3dSyncSwitches().fence) GTEST_SKIP() << "D3D_SYNC chooses another strategy";
  FakeDevice5 device;
  FakeTexture2D texture(&device, desc2D(1));
  {
    D3D11ResourceSync sync;
    LogCapture log;
    // wait() gives back one reference to the texture, so each call is preceded by an AddRef; the
    // count of 0 after the block depends on the pairs matching.
    texture.AddRef();
    EXPECT_TRUE(sync.wait(&texture));
    EXPECT_EQ(sync.fenceValue(), 2u);
    texture.AddRef();
    EXPECT_TRUE(sync.wait(&texture));
    EXPECT_EQ(sync.fenceValue(), 3u);
    ASSERT_EQ(device.fences.size(), 1u);
    EXPECT_EQ(device.initialValues[0], 1u);
    EXPECT_EQ(device.context.signals, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(log.containing("d3d11 sync by fence").size(), 1u);
    EXPECT_EQ(log.containing("d3d11 sync by map").size(), 0u);
  }
  // Read only after the block has ended the sync object's life, so that a count above 0 means a
  // reference it failed to give back.
  EXPECT_EQ(device.references(), 0);
  EXPECT_EQ(device.context.references(), 0);
  EXPECT_EQ(texture.references(), 0);
  EXPECT_EQ(device.fences[0]->references(), 0);
}

TEST(D3D11ResourceSyncFence, AFailingEventDropsTheFenceForTheDevice) {
  if (!d3dSyncSwitches().fence) GTEST_SKIP() << "D3D_SYNC chooses another strategy";
  FakeDevice5 device;
  FakeTexture2D texture(&device, desc2D(1));
  {
    D3D11ResourceSync sync;
    ASSERT_TRUE(sync.tryFence() == false);  // no device yet
    texture.AddRef();
    // This first wait makes the fence, so that there is one whose event can be made to fail. The
    // log capture starts after it, which keeps its "sync by fence" line out of the count of 0
    // below.
    sync.wait(&texture);
    device.fences[0]->setEventResult = E_FAIL;
    LogCapture log;
    texture.AddRef();
    // The map needs a staging texture the fake cannot make, the query a query: both fail.
    EXPECT_FALSE(sync.wait(&texture));
    EXPECT_EQ(log.containing("D3D11ResourceSync::wait:").size(), 1u);
    EXPECT_EQ(log.containing("d3d11 sync by map").size(), 1u);
    EXPECT_EQ(log.containing("D3D11ResourceSync::waitByQuery").size(), 1u);
    // The result is left unchecked because the map and query waits fail on the fakes anyway. What
    // counts is that neither a second fence nor a second "sync by fence" line appears.
    texture.AddRef();
    sync.wait(&texture);
    EXPECT_EQ(device.fences.size(), 1u);  // never made again
    EXPECT_EQ(log.containing("d3d11 sync by fence").size(), 0u);
  }
  EXPECT_EQ(device.references(), 0);
  EXPECT_EQ(device.fences[0]->references(), 0);
}

// A Signal the context refuses is never reached: the wait fails over to the map and query waits with a
// log line instead of waiting for the event for ever, and the fence is not used again on that device.
TEST(D3D11ResourceSyncFence, AFailingSignalDropsTheFenceInsteadOfWaitingForEver) {
  if (!d3dSyncSwitches().fence) GTEST_SKIP() << "D3D_SYNC chooses another strategy";
  // Run in a child because a wait that never returns would hold up the whole test program; here it
  // shows as an exit code other than 0, with the child's output. The DISABLED_ prefix keeps the
  // child's test out of ordinary runs.
  const test::ChildResult r = test::runTestInChild("D3D11ResourceSyncFenceChild.DISABLED_FailingSignal", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(D3D11ResourceSyncFenceChild, DISABLED_FailingSignal) {
  test::Watchdog watchdog(std::chrono::seconds(60), "a wait after a failed Signal");
  FakeDevice5 device;
  FakeTexture2D texture(&device, desc2D(1));
  {
    D3D11ResourceSync sync;
    texture.AddRef();
    EXPECT_TRUE(sync.wait(&texture));
    device.context.signalResult = E_FAIL;
    LogCapture log;
    texture.AddRef();
    // The map needs a staging texture the fake cannot make, the query a query: both fail.
    EXPECT_FALSE(sync.wait(&texture));
    EXPECT_EQ(log.containing("ctx4_->Signal(fence_, fenceId_)").size(), 1u);
    EXPECT_EQ(log.containing("d3d11 sync by map").size(), 1u);
    // The context accepts signals again before the third wait. The list still holding just 2
    // therefore shows that the fence was given up, not that a signal of 3 was tried and refused
    // once more.
    device.context.signalResult = S_OK;
    texture.AddRef();
    sync.wait(&texture);
    EXPECT_EQ(device.fences.size(), 1u);  // never made again
    EXPECT_EQ(device.context.signals, (std::vector<uint64_t>{2})) << "no fence signal after the failure";
  }
  EXPECT_EQ(device.references(), 0);
  EXPECT_EQ(device.fences[0]->references(), 0);
}

// The producer's context signals the next value and the consumer's context queues a wait for the
// same one, hence 2 and 3 on both sides. The opened fence is kept per consumer device: two calls
// open it once, and another device adds one more opening.
TEST(D3D11ResourceSyncFence, WaitOnOpensTheFenceOncePerConsumer) {
  FakeDevice5 producer, consumer, other;
  {
    D3D11ResourceSync sync;
    sync.init(producer.get());
    LogCapture log;
    for (int i = 0; i < 2; ++i) {
      consumer.AddRef();  // hand-over
      EXPECT_TRUE(sync.waitOn(consumer.get(), false));
    }
    EXPECT_EQ(log.containing("open fence from context").size(), 1u);
    EXPECT_EQ(consumer.opens.load(), 1);
    EXPECT_EQ(producer.context.signals, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(consumer.context.waits, (std::vector<uint64_t>{2, 3}));
    other.AddRef();
    EXPECT_TRUE(sync.waitOn(other.get(), false));
    EXPECT_EQ(log.containing("open fence from context").size(), 2u);
    // The producer cannot be its own consumer: the call returns false and queues no wait. The
    // reference handed over is still given back, as the count of 0 below requires.
    producer.AddRef();
    EXPECT_FALSE(sync.waitOn(producer.get(), false));
    EXPECT_EQ(producer.context.waits.size(), 0u);
  }
  for (FakeDevice5* d : {&producer, &consumer, &other}) {
    EXPECT_EQ(d->references(), 0);
    EXPECT_EQ(d->context.references(), 0);
  }
  EXPECT_EQ(producer.fences[0]->references(), 0);
}

// Both failures make waitOn return false with one log line carrying the HRESULT: E_NOINTERFACE
// when the consumer lacks the interface, E_FAIL when the producer's Signal is refused. The
// consumer's reference is released on these paths too.
TEST(D3D11ResourceSyncFence, WaitOnFailuresFallBackToTheCpu) {
  struct Case {
    const char* name;
    bool consumerHasDevice5;
    HRESULT signal;
    const char* line;
  };
  const Case cases[] = {{"no Device5", false, S_OK, "D3D11ResourceSync::waitOn: (0X80004002)"},
                        {"signal fails", true, E_FAIL, "D3D11ResourceSync::waitOn: (0X80004005)"}};
  for (const Case& c : cases) {
    FakeDevice5 producer, consumer;
    consumer.hasDevice5 = c.consumerHasDevice5;
    producer.context.signalResult = c.signal;
    {
      D3D11ResourceSync sync;
      sync.init(producer.get());
      LogCapture log;
      consumer.AddRef();
      EXPECT_FALSE(sync.waitOn(consumer.get(), false)) << c.name;
      EXPECT_EQ(log.containing(c.line).size(), 1u) << c.name;
    }
    EXPECT_EQ(producer.references(), 0) << c.name;
    EXPECT_EQ(consumer.references(), 0) << c.name;
    EXPECT_EQ(consumer.context.references(), 0) << c.name;
  }
}

// The slot count comes from the texture's kind: array slices for 1D and 2D textures (3 and 4
// here), depth for a volume (8).
TEST(DX11SyncFakes, SlotsFollowTheTexture) {
  FakeDevice5 device;
  FakeTexture2D array(&device, desc2D(4));
  D3D11_TEXTURE3D_DESC d3{};
  d3.Width = d3.Height = 8;
  d3.Depth = 8;
  FakeTexture3D volume(&device, d3);
  D3D11_TEXTURE1D_DESC d1{};
  d1.Width = 64;
  d1.ArraySize = 3;
  FakeTexture1D line(&device, d1);
  {
    ComPtr<D3D::IDXSync> a = ensure(&array);
    ASSERT_TRUE(a);
    auto* sync = static_cast<D3D::DX11Sync*>(a.Get());
    EXPECT_EQ(sync->produced()->slotCount(), 4u);
    EXPECT_EQ(sync->consumed()->slotCount(), 4u);
    // A second request for the same texture finds the object already attached to it instead of
    // making another with fences of its own.
    EXPECT_EQ(ensure(&array).Get(), a.Get());
    ComPtr<D3D::IDXSync> v = ensure(&volume);
    ASSERT_TRUE(v);
    EXPECT_EQ(static_cast<D3D::DX11Sync*>(v.Get())->produced()->slotCount(), 8u);
    ComPtr<D3D::IDXSync> l = ensure(&line);
    ASSERT_TRUE(l);
    EXPECT_EQ(static_cast<D3D::DX11Sync*>(l.Get())->consumed()->slotCount(), 3u);
    // Written and read sets are separate fences; a never-signalled slot needs no wait.
    EXPECT_EQ(device.fences.size(), 6u);
    EXPECT_EQ(a->WaitRead(3, 0), S_OK);
    EXPECT_EQ(a->WaitRead(3, 10), S_OK);
    EXPECT_EQ(a->SignalWritten(0), S_OK);
    EXPECT_EQ(a->SignalWritten(1), S_OK);
    // The slots of a set share one rising counter: slot 0 is signalled first and gets 1, slot 1
    // gets 2. The read set has its own counter, so its slot 0 stays at 0.
    EXPECT_EQ(sync->produced()->slotValue(0), 1u);
    EXPECT_EQ(sync->produced()->slotValue(1), 2u);
    EXPECT_EQ(sync->consumed()->slotValue(0), 0u);
  }
  // The texture's private data holds the sync object, which would otherwise keep its fences and
  // device references beyond the block. It has to be dropped before the counts are read.
  array.dropPrivateData();
  volume.dropPrivateData();
  line.dropPrivateData();
  EXPECT_EQ(device.references(), 0);
  EXPECT_EQ(device.context.references(), 0);
  for (auto& f : device.fences) EXPECT_EQ(f->references(), 0);
}

TEST(DX11SyncFakes, SlotsOutOfRangeAndTimeoutsAreFailures) {
  FakeDevice5 device;
  device.completeAtOnce = false;  // signals stay pending until the test completes them
  FakeTexture2D array(&device, desc2D(4));
  {
    ComPtr<D3D::IDXSync> s = ensure(&array);
    ASSERT_TRUE(s);
    ID3D11DeviceContext* ctx = reinterpret_cast<ID3D11DeviceContext*>(&device.context);
    LogCapture log;
    EXPECT_EQ(s->SignalWritten(4), E_INVALIDARG);
    EXPECT_EQ(s->WaitWritten(ctx, 4, 0), E_INVALIDARG);
    EXPECT_EQ(s->WaitWritten(ctx, 4, 1), E_INVALIDARG);
    EXPECT_EQ(s->SignalRead(ctx, 7), E_INVALIDARG);
    EXPECT_EQ(s->WaitRead(4, 0), E_INVALIDARG);
    // Slots 0 to 3 are valid. Four of the five calls name slot 4; the SignalRead of slot 7 does
    // not match this text.
    EXPECT_EQ(log.containing("slot 4 of 4").size(), 4u);

    EXPECT_EQ(s->SignalWritten(3), S_OK);
    const HRESULT timedOut = s->WaitWritten(nullptr, 3, 1);
    EXPECT_EQ(timedOut, kTimedOut);
    EXPECT_TRUE(FAILED(timedOut));
    // A GPU wait is queued instead of waiting.
    EXPECT_EQ(s->WaitWritten(ctx, 3, 0), S_OK);
    EXPECT_EQ(device.context.waits, (std::vector<uint64_t>{1}));
    device.fences[0]->complete(1);
    EXPECT_EQ(s->WaitWritten(nullptr, 3, 1), S_OK);
    // Slot 2 gets the value 2, which is still pending, so the wait needs the event and meets the
    // failure. Slot 3 would not do: its value 1 is already complete.
    device.fences[0]->setEventResult = E_FAIL;
    EXPECT_EQ(s->SignalWritten(2), S_OK);
    EXPECT_EQ(s->WaitWritten(nullptr, 2, 1), E_FAIL);
    EXPECT_EQ(log.containing("D3D::D3D11TextureSync::WaitOnCpu: (0X80004005)").size(), 1u);
  }
  array.dropPrivateData();
  EXPECT_EQ(device.references(), 0);
}

// Unlike D3D11ResourceSync::waitOn, nothing is kept per foreign device here: two signals mean two
// openings. The values still rise by one, 1 and then 2, on the consumer's own context.
TEST(DX11SyncFakes, SignalsFromAnotherDeviceOpenTheFenceEachTime) {
  FakeDevice5 producer, consumer;
  FakeTexture2D array(&producer, desc2D(2));
  {
    ComPtr<D3D::IDXSync> s = ensure(&array);
    ASSERT_TRUE(s);
    ID3D11DeviceContext* theirs = reinterpret_cast<ID3D11DeviceContext*>(&consumer.context);
    EXPECT_EQ(s->SignalRead(theirs, 1), S_OK);
    EXPECT_EQ(s->SignalRead(theirs, 1), S_OK);
    EXPECT_EQ(consumer.opens.load(), 2);
    EXPECT_EQ(consumer.context.signals, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(s->WaitRead(1, 0), S_OK);  // both completed at once
  }
  array.dropPrivateData();
  EXPECT_EQ(producer.references(), 0);
  EXPECT_EQ(consumer.references(), 0);
  EXPECT_EQ(consumer.context.references(), 0);
}

// A failed initialisation still yields an object, not null, and its calls answer E_NOTIMPL, so
// callers must check the results of the calls and not just the pointer.
TEST(DX11SyncFakes, InitFailuresLeaveAnObjectWithoutFences) {
  struct Case {
    const char* name;
    bool hasDevice5;
    HRESULT createFence;
  };
  for (const Case& c : {Case{"no Device5", false, S_OK}, Case{"CreateFence fails", true, E_OUTOFMEMORY}}) {
    FakeDevice5 device;
    device.hasDevice5 = c.hasDevice5;
    device.createFenceResult = c.createFence;
    FakeTexture2D texture(&device, desc2D(1));
    {
      LogCapture log;
      ComPtr<D3D::IDXSync> s = ensure(&texture);
      ASSERT_TRUE(s) << c.name;
      EXPECT_EQ(log.containing("D3D::D3D11TextureSync::Init").size(), 1u) << c.name;
      EXPECT_EQ(log.containing("D3D::DX11Sync::Init").size(), 1u) << c.name;
      EXPECT_EQ(log.containing("ts->Init(res)").size(), 1u) << c.name;
      EXPECT_EQ(s->SignalWritten(0), E_NOTIMPL) << c.name;
      EXPECT_EQ(s->WaitWritten(nullptr, 0, 0), E_NOTIMPL) << c.name;
      EXPECT_EQ(s->WaitRead(0, 5), E_NOTIMPL) << c.name;
    }
    texture.dropPrivateData();
    EXPECT_EQ(device.references(), 0) << c.name;
    EXPECT_EQ(device.context.references(), 0) << c.name;
  }
}

TEST(DX11SyncFakes, ATextureRefusingPrivateDataGetsNoObject) {
  FakeDevice5 device;
  FakeTexture2D texture(&device, desc2D(1));
  texture.setPrivateDataResult = E_OUTOFMEMORY;
  LogCapture log;
  EXPECT_EQ(D3D::EnsureResourceSync(&texture), nullptr);
  EXPECT_EQ(log.containing("D3D::EnsureResourceSync: (0X8007000E)").size(), 1u);
  EXPECT_EQ(device.references(), 0);
  // No fence was made, so attaching the object to the texture comes before the fences are created.
  EXPECT_EQ(device.fences.size(), 0u);
}

// A producer and a consumer thread pass 4 slots round and round; the GPU completes the signals late. No
// side may go on before the other's signal for its slot has completed.
TEST(DX11SyncFakes, ProducerAndConsumerNeverUseAnUnsignalledSlot) {
  FakeDevice5 device;
  FakeTexture2D array(&device, desc2D(4));
  constexpr int kRounds = 10000;
  constexpr UINT kSlots = 4;
  {
    ComPtr<D3D::IDXSync> s = ensure(&array);
    ASSERT_TRUE(s);
    auto* sync = static_cast<D3D::DX11Sync*>(s.Get());
    ID3D11DeviceContext* ctx = reinterpret_cast<ID3D11DeviceContext*>(&device.context);
    FakeGpu gpu(device);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> written;  // rounds handed to the consumer
    int released = -1;        // last round the consumer gave back
    // Both threads count their faults here, and the total is checked once after the join.
    std::atomic<int> faults{0};
    std::thread consumer([&] {
      for (int r = 0; r < kRounds; ++r) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return !written.empty(); });
          // The value itself is not needed: both sides walk the same rounds in the same order, so
          // the entry only says that one more round is ready.
          written.pop_front();
        }
        const UINT slot = r % kSlots;
        if (s->WaitWritten(nullptr, slot, 5000) != S_OK) ++faults;
        // The slot's value cannot change during this check, because the producer signals the slot
        // again only once this round has been released. fences[0] is the written set, fences[1]
        // the read set.
        if (device.fences[0]->GetCompletedValue() < sync->produced()->slotValue(slot)) ++faults;
        // Has to come before the release below; otherwise the producer could wait for the slot's
        // previous read value and go on too early.
        if (s->SignalRead(ctx, slot) != S_OK) ++faults;
        {
          std::lock_guard<std::mutex> lock(mutex);
          released = r;
        }
        changed.notify_all();
      }
    });
    for (int r = 0; r < kRounds; ++r) {
      const UINT slot = r % kSlots;
      {
        // The pool reuses a slot only after the consumer gave it back.
        std::unique_lock<std::mutex> lock(mutex);
        // Round 5 uses slot 1, last used in round 1, so it needs released >= 1. Rounds 0 to 3 pass
        // at once, as released starts at -1. Without the cast the comparison would be unsigned,
        // and in round 4 the -1 would count as a huge number and let the producer through.
        changed.wait(lock, [&] { return released >= r - static_cast<int>(kSlots); });
      }
      if (s->WaitRead(slot, 5000) != S_OK) ++faults;
      if (device.fences[1]->GetCompletedValue() < sync->consumed()->slotValue(slot)) ++faults;
      // Signalled before the round is queued, so the consumer finds the new value in the slot and
      // not that of four rounds ago.
      if (s->SignalWritten(slot) != S_OK) ++faults;
      {
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(r);
      }
      changed.notify_all();
    }
    consumer.join();
    EXPECT_EQ(faults.load(), 0);
    // One signal per round means round r leaves r + 1: the last round, 9999, uses slot 3 and
    // leaves 10000 there.
    EXPECT_EQ(sync->produced()->slotValue((kRounds - 1) % kSlots), static_cast<uint64_t>(kRounds));
  }
  array.dropPrivateData();
  EXPECT_EQ(device.references(), 0);
}

}  // namespace
}  // namespace zel
