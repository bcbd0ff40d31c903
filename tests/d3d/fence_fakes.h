// Stand-ins for the Direct3D 11 fence layer Wine lacks: a device answering ID3D11Device5, its immediate
// context answering ID3D11DeviceContext4, fences whose completed value follows the signals either at once
// or when a test thread (FakeGpu) advances them, and textures with private data. The device and the
// context carry the full vtables of their interfaces (slot numbers from d3d11_vtable_slots.h); methods not
// answered here return E_NOTIMPL and write nothing. Each object counts its references. Windows only.
//
// Threads: fences are signalled and waited for from any thread (their state is atomic or under their
// mutex); FakeGpu completes them on its own thread. Ownership: the test owns every fake (Release never
// frees); a device owns the fences made on it.
#pragma once

#include <windows.h>
#include <d3d11_4.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/d3d/d3d11_vtable_slots.h"
#include "tests/d3d/dxgi_fakes.h"

namespace zel::test {

class FakeDevice5;

// The shared handles of all fake fences, so that OpenSharedFence finds the fence a handle was made for.
class FakeFence;
// A static local in an inline function gives the whole program one mutex, whichever source file
// includes this header. Hold it around each use of sharedFences().
inline std::mutex& sharedFenceMutex() {
  static std::mutex m;
  return m;
}
// Holds plain pointers and owns nothing. Entries go away in the destructor of the device that made
// the fence, so a shared fence has to be in some device's list.
inline std::map<HANDLE, FakeFence*>& sharedFences() {
  static std::map<HANDLE, FakeFence*> handles;
  return handles;
}

template <typename Base>
class FakeDeviceChild : public Base {
 public:
  // Defined further down, because it needs FakeDevice5 to be a complete type.
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return DXGI_ERROR_NOT_FOUND; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  // Not counted as a reference. GetDevice uses it unchecked, so whoever makes the child sets it
  // first, as createFence and the FakeTexture constructor do.
  FakeDevice5* owner = nullptr;
};

class FakeFence : public FakeCom<FakeDeviceChild<ID3D11Fence>, ID3D11DeviceChild, ID3D11Fence> {
 public:
  // The handle is a real event, so its value is unique while it is open and the caller can close
  // it like any kernel handle. Sharing a fence twice gives two handles that lead to the same
  // fence.
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD, const WCHAR*, HANDLE* handle) override {
    *handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::lock_guard<std::mutex> lock(sharedFenceMutex());
    sharedFences()[*handle] = this;
    return S_OK;
  }
  UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return completed_.load(); }
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override {
    // Counted before the forced failure below, so refused calls are in the number too.
    ++cpuWaits;
    if (FAILED(setEventResult)) return setEventResult;
    // The comparison and the registration share one lock with complete(). Otherwise a completion
    // falling between them would find no waiter, and the event would stay unset.
    std::lock_guard<std::mutex> lock(mutex_);
    // A value already reached sets the event at once: with 5 completed, asking for 5 returns with
    // the event set, while asking for 6 waits for a complete(6) or higher.
    if (completed_.load() >= value)
      SetEvent(event);
    else
      waiters_.emplace_back(value, event);
    return S_OK;
  }

  // A context's Signal: completes at once unless a FakeGpu drives the device.
  void signal(uint64_t value, bool now) {
    // Raises pending_ to the larger of the two values without a lock. A failed exchange reloads
    // seen, so the loop ends once the stored value is at least as high: with 7 pending, signal(5)
    // leaves 7.
    uint64_t seen = pending_.load();
    while (seen < value && !pending_.compare_exchange_weak(seen, value)) {
    }
    if (now) complete(value);
  }
  void complete(uint64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Completion only moves forward here, so a late or repeated smaller value changes nothing.
    if (value > completed_.load()) completed_ = value;
    // One step can release several waiters: complete(10) after 7 sets the events registered for 8,
    // 9 and 10.
    auto reached = [this](const std::pair<uint64_t, HANDLE>& w) { return w.first <= completed_.load(); };
    for (auto& w : waiters_)
      if (reached(w)) SetEvent(w.second);
    // Runs after the events are set, since remove_if leaves the tail of the vector with
    // unspecified contents.
    waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(), reached), waiters_.end());
  }
  uint64_t pending() const { return pending_.load(); }
  // Sets both values alike, so that a new fence has nothing pending: a fence started at 5 does not
  // wake a FakeGpu. Unlike complete() it may also lower the value and wakes no waiter, so it
  // belongs before the fence is handed out.
  void start(uint64_t value) { completed_ = pending_ = value; }

  HRESULT setEventResult = S_OK;
  std::atomic<int> cpuWaits{0};  // SetEventOnCompletion calls

 private:
  std::atomic<uint64_t> completed_{0};
  std::atomic<uint64_t> pending_{0};
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, HANDLE>> waiters_;
};

// The parts of a COM object built on a vtable of the given slot count.
struct FakeVtableObject {
  // Has to stay the first member, and neither this struct nor those derived from it may gain
  // virtual functions: a COM caller reads the table pointer from the very start of the object.
  void** vtable;
  // Starts at 1 for the test's own hold, which references() subtracts. After one AddRef the count
  // is 2 and references() is 1; 0 means that callers gave everything back.
  std::atomic<long> count{1};
  void AddRef() { ++count; }
  long references() const { return count.load() - 1; }
};

// Fills slots of any signature: it reads no argument, and under the x64 calling convention the
// caller cleans them up. Output pointers stay as the caller set them.
inline HRESULT STDMETHODCALLTYPE fakeNotImplemented(void*) { return E_NOTIMPL; }
inline ULONG STDMETHODCALLTYPE fakeAddRef(FakeVtableObject* self) { return ++self->count; }
inline ULONG STDMETHODCALLTYPE fakeRelease(FakeVtableObject* self) { return --self->count; }

// Does not derive from the D3D11 interface, which would demand an override for each of its
// methods. Instead the object starts with a hand-filled table, and a virtual call through get()
// lands in one of the static functions below with the object as self.
class FakeContext4 : public FakeVtableObject {
 public:
  explicit FakeContext4(FakeDevice5* device) : device_(device) { vtable = table(); }
  ID3D11DeviceContext4* get() { return reinterpret_cast<ID3D11DeviceContext4*>(this); }
  FakeDevice5* device() const { return device_; }

  // Guards signals and waits. The map records and the plain counters are written without it, so
  // calls that touch those must not overlap.
  std::mutex mutex;
  std::vector<uint64_t> signals, waits;
  std::atomic<int> flushes{0};
  // A failing value makes Signal return before anything is recorded or the fence is touched.
  HRESULT signalResult = S_OK;
  // The next failingMaps maps answer E_INVALIDARG; a map with an output gets mapped (its pitch in
  // mappedPitch). The map types asked for, and the counts of unmaps, UpdateSubresource and
  // CopySubresourceRegion calls.
  int failingMaps = 0;
  std::vector<D3D11_MAP> maps;
  // The test gives it its size before mapping, and must not resize it while a mapped pointer is in
  // use, as that can move the bytes.
  std::vector<uint8_t> mapped;
  UINT mappedPitch = 0;
  IUnknown* videoContext = nullptr;  // answered for ID3D11VideoContext when set (Wine has none)
  int unmaps = 0, updates = 0, regionCopies = 0;

 private:
  // One pointer serves all the listed interfaces, because each derives from the one before it by
  // single inheritance and the table covers the longest.
  static HRESULT STDMETHODCALLTYPE queryInterface(FakeContext4* self, REFIID iid, void** object) {
    const GUID* answered[] = {&__uuidof(IUnknown), &__uuidof(ID3D11DeviceChild), &__uuidof(ID3D11DeviceContext),
                              &__uuidof(ID3D11DeviceContext1), &__uuidof(ID3D11DeviceContext2),
                              &__uuidof(ID3D11DeviceContext3), &__uuidof(ID3D11DeviceContext4)};
    for (const GUID* g : answered)
      if (IsEqualGUID(iid, *g)) {
        *object = self;
        ++self->count;
        return S_OK;
      }
    if (self->videoContext && IsEqualGUID(iid, __uuidof(ID3D11VideoContext))) {
      // The reference is counted on the video context, a separate object, and not on this one.
      self->videoContext->AddRef();
      *object = self->videoContext;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static void STDMETHODCALLTYPE getDevice(FakeContext4* self, ID3D11Device** device);
  static void STDMETHODCALLTYPE flush(FakeContext4* self) { ++self->flushes; }
  static HRESULT STDMETHODCALLTYPE signal(FakeContext4* self, ID3D11Fence* fence, UINT64 value);
  // Only records the value and returns. Nothing is held back until the fence gets there, so a test
  // checks the order of work through the lists.
  static HRESULT STDMETHODCALLTYPE wait(FakeContext4* self, ID3D11Fence*, UINT64 value) {
    std::lock_guard<std::mutex> lock(self->mutex);
    self->waits.push_back(value);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE map(FakeContext4* self, ID3D11Resource*, UINT, D3D11_MAP type, UINT,
                                       D3D11_MAPPED_SUBRESOURCE* out) {
    // Recorded before the failure is decided. With failingMaps at 2, three calls leave three
    // entries: two were refused and the third succeeded.
    self->maps.push_back(type);
    if (self->failingMaps > 0) {
      --self->failingMaps;
      return E_INVALIDARG;
    }
    // Hands out the test's own buffer, so bytes written through the mapping can be read back from
    // mapped. The depth pitch is 0, which leaves only the row pitch usable.
    if (out) *out = {self->mapped.data(), self->mappedPitch, 0};
    return S_OK;
  }
  static void STDMETHODCALLTYPE unmap(FakeContext4* self, ID3D11Resource*, UINT) { ++self->unmaps; }
  static void STDMETHODCALLTYPE updateSubresource(FakeContext4* self, ID3D11Resource*, UINT, const D3D11_BOX*,
                                                  const void*, UINT, UINT) {
    // No bytes are copied; a test can tell only that this path was taken and how often.
    ++self->updates;
  }
  static void STDMETHODCALLTYPE copySubresourceRegion(FakeContext4* self, ID3D11Resource*, UINT, UINT, UINT, UINT,
                                                      ID3D11Resource*, UINT, const D3D11_BOX*) {
    ++self->regionCopies;
  }
  static void** table() {
    // Built on first use and shared by all contexts. The vector is not resized after that, so the
    // pointer from data() holds for the rest of the run.
    static std::vector<void*> slots = [] {
      // Every slot gets a callable function first, so a method without an answer returns E_NOTIMPL
      // instead of jumping through a null pointer. A new answer needs the interface method's exact
      // parameters after self, the same calling convention, and its slot set below.
      std::vector<void*> t(zelContextSlotCount, reinterpret_cast<void*>(&fakeNotImplemented));
      t[zelContextSlotMap] = reinterpret_cast<void*>(&map);
      t[zelContextSlotUnmap] = reinterpret_cast<void*>(&unmap);
      t[zelContextSlotUpdateSubresource] = reinterpret_cast<void*>(&updateSubresource);
      t[zelContextSlotCopySubresourceRegion] = reinterpret_cast<void*>(&copySubresourceRegion);
      // COM fixes the first three slots of any interface: QueryInterface, AddRef, Release.
      t[0] = reinterpret_cast<void*>(&queryInterface);
      t[1] = reinterpret_cast<void*>(&fakeAddRef);
      t[2] = reinterpret_cast<void*>(&fakeRelease);
      t[zelContextSlotGetDevice] = reinterpret_cast<void*>(&getDevice);
      t[zelContextSlotFlush] = reinterpret_cast<void*>(&flush);
      t[zelContextSlotSignal] = reinterpret_cast<void*>(&signal);
      t[zelContextSlotWait] = reinterpret_cast<void*>(&wait);
      return t;
    }();
    return slots.data();
  }
  FakeDevice5* device_;
};

class FakeDevice5 : public FakeVtableObject {
 public:
  // The context only stores this pointer here, which is fine while the device is still under
  // construction.
  FakeDevice5() : context(this) { vtable = table(); }
  // Runs before the members are destroyed, so the shared map loses its pointers while the fences
  // still exist. Handles of other devices' fences stay.
  ~FakeDevice5() {
    std::lock_guard<std::mutex> lock(sharedFenceMutex());
    // Walks the whole map, since one fence can have several handles.
    for (auto it = sharedFences().begin(); it != sharedFences().end();) {
      bool ours = false;
      for (auto& f : fences) ours = ours || it->second == f.get();
      // The handle itself belongs to whoever asked for it.
      it = ours ? sharedFences().erase(it) : std::next(it);
    }
  }
  ID3D11Device* get() { return reinterpret_cast<ID3D11Device*>(this); }
  // Counts in order of creation and gives null past the end. The pointer stays good when the list
  // grows, because the vector moves the unique_ptrs and not the fences.
  FakeFence* fence(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return i < fences.size() ? fences[i].get() : nullptr;
  }

  FakeContext4 context;
  bool hasDevice5 = true;
  IUnknown* videoDevice = nullptr;  // answered for ID3D11VideoDevice when set (Wine has none)
  // A plain bool that signal() reads without a lock, so create and destroy a FakeGpu while no
  // other thread is signalling.
  bool completeAtOnce = true;  // false: a FakeGpu completes the signals
  HRESULT createFenceResult = S_OK;
  // Counts successful OpenSharedFence calls only; an unknown handle leaves it alone.
  std::atomic<int> opens{0};
  // Guards fences and initialValues. A FakeGpu holds it while it walks the fences, so a new fence
  // cannot move the list under it.
  std::mutex mutex;
  std::vector<std::unique_ptr<FakeFence>> fences;
  // Parallel to fences: entry i is the value that fence i was created with.
  std::vector<uint64_t> initialValues;
  std::condition_variable signalled;  // with mutex: a signal is pending
  // What OpenSharedResource and OpenSharedResource1 hand out (null: E_INVALIDARG), the handles each was
  // given, and the views asked for.
  IUnknown* openedTexture = nullptr;
  std::vector<HANDLE> openedHandles, openedNtHandles;
  std::vector<D3D11_SHADER_RESOURCE_VIEW_DESC> views;
  // What CreateTexture2D hands out (null: E_NOTIMPL), and the descriptions asked for.
  // Descriptions with any of refusedMisc are answered E_INVALIDARG.
  IUnknown* madeTexture = nullptr;
  std::vector<D3D11_TEXTURE2D_DESC> made;
  UINT refusedMisc = 0;
  // WriteToSubresource: the source and its pitch; ReadFromSubresource fills the destination's rows with
  // readByte.
  std::vector<std::pair<const void*, UINT>> writes;
  int reads = 0;
  uint8_t readByte = 0x5c;

 private:
  static HRESULT STDMETHODCALLTYPE queryInterface(FakeDevice5* self, REFIID iid, void** object) {
    const GUID* answered[] = {&__uuidof(IUnknown), &__uuidof(ID3D11Device), &__uuidof(ID3D11Device1),
                              &__uuidof(ID3D11Device2), &__uuidof(ID3D11Device3), &__uuidof(ID3D11Device4),
                              &__uuidof(ID3D11Device5)};
    // Without Device5 only the first two entries count, IUnknown and ID3D11Device. The device then
    // looks like a plain 11.0 one that refuses ID3D11Device1 as well.
    const size_t n = self->hasDevice5 ? 7 : 2;
    for (size_t i = 0; i < n; ++i)
      if (IsEqualGUID(iid, *answered[i])) {
        *object = self;
        ++self->count;
        return S_OK;
      }
    if (self->videoDevice && IsEqualGUID(iid, __uuidof(ID3D11VideoDevice))) {
      self->videoDevice->AddRef();
      *object = self->videoDevice;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static void STDMETHODCALLTYPE getImmediateContext(FakeDevice5* self, ID3D11DeviceContext** context) {
    // The context is part of the device, but the caller gets a counted reference to release, as
    // with the real call.
    ++self->context.count;
    *context = reinterpret_cast<ID3D11DeviceContext*>(&self->context);
  }
  static HRESULT STDMETHODCALLTYPE createFence(FakeDevice5* self, UINT64 initial, D3D11_FENCE_FLAG, REFIID,
                                               void** fence) {
    // A forced failure leaves both lists and the output untouched.
    if (FAILED(self->createFenceResult)) return self->createFenceResult;
    std::lock_guard<std::mutex> lock(self->mutex);
    self->fences.push_back(std::make_unique<FakeFence>());
    self->initialValues.push_back(initial);
    FakeFence* f = self->fences.back().get();
    f->owner = self;
    // Owner and start value are set before the caller gets the pointer. The list keeps ownership,
    // and the AddRef below is only the caller's count.
    f->start(initial);
    f->AddRef();
    *fence = static_cast<ID3D11Fence*>(f);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE openSharedFence(FakeDevice5* self, HANDLE handle, REFIID, void** fence) {
    // Held until the reference is taken, so a device being destroyed on another thread cannot
    // remove the fence in between.
    std::lock_guard<std::mutex> lock(sharedFenceMutex());
    // The lookup goes by handle value across all devices, so a duplicated handle is not found. An
    // opened fence is the same object as the original and keeps its maker as owner.
    auto it = sharedFences().find(handle);
    if (it == sharedFences().end()) return E_INVALIDARG;
    ++self->opens;
    it->second->AddRef();
    *fence = static_cast<ID3D11Fence*>(it->second);
    return S_OK;
  }
  HRESULT open(std::vector<HANDLE>& handles, HANDLE handle, void** out) {
    // Noted before the null check, so failed attempts show up in the list too.
    handles.push_back(handle);
    if (!openedTexture) return E_INVALIDARG;
    // The requested interface is not looked at: the stored pointer goes out as it is. It must
    // therefore already be of the interface the caller asks for.
    openedTexture->AddRef();
    *out = openedTexture;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE openSharedResource(FakeDevice5* self, HANDLE handle, REFIID, void** out) {
    return self->open(self->openedHandles, handle, out);
  }
  static HRESULT STDMETHODCALLTYPE openSharedResource1(FakeDevice5* self, HANDLE handle, REFIID, void** out) {
    return self->open(self->openedNtHandles, handle, out);
  }
  static void STDMETHODCALLTYPE writeToSubresource(FakeDevice5* self, ID3D11Resource*, UINT, const D3D11_BOX*,
                                                   const void* data, UINT rowPitch, UINT) {
    // Keeps the address and the pitch but not the bytes, so a test may compare the pointer but
    // should not read through it once the source is gone.
    self->writes.emplace_back(data, rowPitch);
  }
  static void STDMETHODCALLTYPE readFromSubresource(FakeDevice5* self, void* dst, UINT rowPitch, UINT,
                                                    ID3D11Resource* resource, UINT, const D3D11_BOX*) {
    ++self->reads;
    // The height comes from the texture itself, so the resource has to be a 2D texture; the box is
    // ignored.
    D3D11_TEXTURE2D_DESC d{};
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&d);
    // Fills whole rows including padding: a pitch of 256 and a height of 4 write 1024 bytes, and
    // the destination must hold all of them. The cast comes before the multiplication so that the
    // product cannot wrap at 32 bits.
    std::memset(dst, self->readByte, static_cast<size_t>(rowPitch) * d.Height);
  }
  static HRESULT STDMETHODCALLTYPE createShaderResourceView(FakeDevice5* self, ID3D11Resource*,
                                                            const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                            ID3D11ShaderResourceView** view);
  static HRESULT STDMETHODCALLTYPE createTexture2D(FakeDevice5* self, const D3D11_TEXTURE2D_DESC* desc,
                                                   const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D** out) {
    // Recorded before any refusal, so a test can follow a caller that retries with other flags.
    self->made.push_back(*desc);
    // One shared bit is enough. With only the NT-handle flag refused, a description with NT handle
    // and keyed mutex fails, and one with the keyed mutex alone passes.
    if (desc->MiscFlags & self->refusedMisc) return E_INVALIDARG;
    if (!self->madeTexture) return E_NOTIMPL;
    // Hands out the prepared texture whatever was asked for, so its GetDesc reports its own
    // description; the requested one is in made.
    return self->madeTexture->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(out));
  }
  static void** table() {
    static std::vector<void*> slots = [] {
      // Same scheme as the context's table: a default in every slot, then the answered ones.
      std::vector<void*> t(zelDeviceSlotCount, reinterpret_cast<void*>(&fakeNotImplemented));
      t[0] = reinterpret_cast<void*>(&queryInterface);
      t[1] = reinterpret_cast<void*>(&fakeAddRef);
      t[2] = reinterpret_cast<void*>(&fakeRelease);
      t[zelDeviceSlotGetImmediateContext] = reinterpret_cast<void*>(&getImmediateContext);
      t[zelDeviceSlotCreateFence] = reinterpret_cast<void*>(&createFence);
      t[zelDeviceSlotOpenSharedFence] = reinterpret_cast<void*>(&openSharedFence);
      t[zelDeviceSlotOpenSharedResource] = reinterpret_cast<void*>(&openSharedResource);
      t[zelDeviceSlotOpenSharedResource1] = reinterpret_cast<void*>(&openSharedResource1);
      t[zelDeviceSlotWriteToSubresource] = reinterpret_cast<void*>(&writeToSubresource);
      t[zelDeviceSlotReadFromSubresource] = reinterpret_cast<void*>(&readFromSubresource);
      t[zelDeviceSlotCreateTexture2D] = reinterpret_cast<void*>(&createTexture2D);
      t[zelDeviceSlotCreateShaderResourceView] = reinterpret_cast<void*>(&createShaderResourceView);
      return t;
    }();
    return slots.data();
  }
};

template <typename Base>
void FakeDeviceChild<Base>::GetDevice(ID3D11Device** device) {
  ++owner->count;
  *device = owner->get();
}

inline void FakeContext4::getDevice(FakeContext4* self, ID3D11Device** device) {
  ++self->device_->count;
  *device = self->device_->get();
}

inline HRESULT FakeContext4::signal(FakeContext4* self, ID3D11Fence* fence, UINT64 value) {
  // Comes first, so a refused signal appears neither in the list nor in the fence.
  if (FAILED(self->signalResult)) return self->signalResult;
  {
    std::lock_guard<std::mutex> lock(self->mutex);
    self->signals.push_back(value);
  }
  FakeDevice5* device = self->device_;
  // The cast is unchecked: only fences made by these fakes may be passed.
  static_cast<FakeFence*>(fence)->signal(value, device->completeAtOnce);
  {
    // The empty lock prevents a lost wake-up. A FakeGpu holds this mutex from testing for pending
    // work until it sleeps, so once the lock is obtained the thread either sees the new value or
    // is asleep and gets the notification.
    std::lock_guard<std::mutex> lock(device->mutex);
  }
  device->signalled.notify_all();
  return S_OK;
}

// A view that only counts: its description lives in the device's list.
class FakeView : public FakeCom<FakeDeviceChild<ID3D11ShaderResourceView>, ID3D11DeviceChild, ID3D11View,
                                ID3D11ShaderResourceView> {
 public:
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override { *resource = nullptr; }
  void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override { *desc = desc_; }
  D3D11_SHADER_RESOURCE_VIEW_DESC desc_{};
};

inline HRESULT FakeDevice5::createShaderResourceView(FakeDevice5* self, ID3D11Resource*,
                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                     ID3D11ShaderResourceView** view) {
  // One object serves all calls and devices, so a second call also changes what GetDesc reports
  // through the first pointer. Compare the device's views list instead.
  static FakeView shared;  // the counts of views are not what these tests look at
  self->views.push_back(*desc);
  shared.desc_ = *desc;
  shared.AddRef();
  *view = &shared;
  return S_OK;
}

// Completes the pending signals of a device's fences on its own thread, a little later than they were
// queued, as a GPU would.
class FakeGpu {
 public:
  explicit FakeGpu(FakeDevice5& device) : device_(device) {
    // Switched off before the thread starts, so later signals only become pending.
    device_.completeAtOnce = false;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeGpu() {
    {
      std::lock_guard<std::mutex> lock(device_.mutex);
      // Set under the mutex the thread waits with, so it cannot slip between the thread's check
      // and its sleep.
      stop_ = true;
    }
    device_.signalled.notify_all();
    thread_.join();
    device_.completeAtOnce = true;
  }

 private:
  // Call with the device's mutex held; the wait in run() does so whenever it tests its condition.
  bool anyPending() const {
    for (auto& f : device_.fences)
      if (f->pending() > f->GetCompletedValue()) return true;
    return false;
  }
  void run() {
    std::unique_lock<std::mutex> lock(device_.mutex);
    while (true) {
      device_.signalled.wait(lock, [this] { return stop_ || anyPending(); });
      // Stopping wins over pending work, so values still queued stay incomplete. With 9 pending
      // and 5 completed, the fence remains at 5 until a later signal completes.
      if (stop_) return;
      // The device's mutex is held for the whole pass and complete() takes the fence's inside it.
      // Keep that order: code holding a fence's mutex must not ask for the device's.
      for (auto& f : device_.fences) {
        std::this_thread::yield();
        // Jumps to the highest pending value: signals 6, 7 and 8 may finish as one step to 8,
        // which also wakes a waiter for 7.
        f->complete(f->pending());
      }
    }
  }
  FakeDevice5& device_;
  // Started in the constructor's body, when all members are initialised, including stop_ declared
  // after it. The device must outlive this object.
  std::thread thread_;
  bool stop_ = false;
};

// A texture of a fake device, with an IDXSync slot in its private data.
template <typename Interface, typename Desc>
class FakeTexture : public FakeCom<FakeDeviceChild<Interface>, ID3D11DeviceChild, ID3D11Resource, Interface> {
 public:
  FakeTexture(FakeDevice5* device, Desc desc) : desc_(desc) { this->owner = device; }
  ~FakeTexture() { dropPrivateData(); }
  void dropPrivateData() {
    if (stored_) stored_->Release();
    stored_ = nullptr;
  }
  // There is one slot whatever GUID is asked for. The caller receives its own reference, and must
  // pass a buffer with room for a pointer; a query for the size alone is refused.
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void* data) override {
    if (!stored_) return DXGI_ERROR_NOT_FOUND;
    if (!data || *size < sizeof(IUnknown*)) return E_INVALIDARG;
    stored_->AddRef();
    *static_cast<IUnknown**>(data) = stored_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown* object) override {
    if (FAILED(setPrivateDataResult)) return setPrivateDataResult;
    // The new object is counted before the old one is released. If both are the same and this slot
    // held the last reference, the other order would destroy it. Null just empties the slot.
    if (object) const_cast<IUnknown*>(object)->AddRef();
    dropPrivateData();
    stored_ = const_cast<IUnknown*>(object);
    return S_OK;
  }
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* type) override { *type = D3D11_RESOURCE_DIMENSION_UNKNOWN; }
  void STDMETHODCALLTYPE SetEvictionPriority(UINT) override {}
  UINT STDMETHODCALLTYPE GetEvictionPriority() override { return 0; }
  void STDMETHODCALLTYPE GetDesc(Desc* desc) override { *desc = desc_; }

  HRESULT setPrivateDataResult = S_OK;

 private:
  Desc desc_;
  IUnknown* stored_ = nullptr;
};

using FakeTexture2D = FakeTexture<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>;
using FakeTexture3D = FakeTexture<ID3D11Texture3D, D3D11_TEXTURE3D_DESC>;
using FakeTexture1D = FakeTexture<ID3D11Texture1D, D3D11_TEXTURE1D_DESC>;

// A 2D texture shared through a legacy handle (IDXGIResource::GetSharedHandle).
class FakeSharedTexture2D : public FakeTexture2D {
 public:
  // A separate object with its own reference count, so references taken on it do not appear on the
  // texture.
  class Resource : public FakeDXGIObject<IDXGIResource, IDXGIDeviceSubObject, IDXGIResource> {
   public:
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override {
      *device = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* handle) override {
      *handle = reinterpret_cast<HANDLE>(0x5a4e);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE* usage) override {
      *usage = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT* p) override {
      *p = 0;
      return S_OK;
    }
  };
  // Answered when the texture was made with D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX; records the keys.
  class KeyedMutex : public FakeDXGIObject<IDXGIKeyedMutex, IDXGIDeviceSubObject, IDXGIKeyedMutex> {
   public:
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override {
      *device = nullptr;
      return E_NOTIMPL;
    }
    // Succeeds at once and ignores the timeout, whatever key was released before. A test checks
    // the protocol by comparing the two lists.
    HRESULT STDMETHODCALLTYPE AcquireSync(UINT64 key, DWORD) override {
      acquired.push_back(key);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseSync(UINT64 key) override {
      released.push_back(key);
      return S_OK;
    }
    std::vector<UINT64> acquired, released;
  };
  // Answered when the texture was made with D3D11_RESOURCE_MISC_SHARED_NTHANDLE: each handle is a fresh
  // event, which the caller closes.
  class Resource1 : public FakeDXGIObject<IDXGIResource1, IDXGIDeviceSubObject, IDXGIResource, IDXGIResource1> {
   public:
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override {
      *device = nullptr;
      return E_NOTIMPL;
    }
    // A texture shared by NT handle gives no legacy handle, so a caller has to go through
    // CreateSharedHandle.
    HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* handle) override {
      *handle = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE* usage) override {
      *usage = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT* p) override {
      *p = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateSubresourceSurface(UINT, IDXGISurface2** surface) override {
      *surface = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD access, LPCWSTR,
                                                 HANDLE* handle) override {
      // Recorded before the forced failure, so the requested access can be checked even then.
      accesses.push_back(access);
      if (FAILED(createResult)) return createResult;
      *handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      // A copy of the value for comparison; closing the handle is still up to the caller.
      handles.push_back(*handle);
      return S_OK;
    }
    HRESULT createResult = S_OK;
    std::vector<DWORD> accesses;
    std::vector<HANDLE> handles;
  };
  FakeSharedTexture2D(FakeDevice5* device, D3D11_TEXTURE2D_DESC desc) : FakeTexture2D(device, desc), desc_(desc) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // The NT case is tested first, so that such a texture answers IDXGIResource with resource1 and
    // refuses a legacy handle. Without the flag, IDXGIResource1 goes to the base class. The keyed
    // mutex depends on its own flag and can go with either.
    const bool nt = (desc_.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) != 0;
    if (nt && (IsEqualGUID(iid, __uuidof(IDXGIResource1)) || IsEqualGUID(iid, __uuidof(IDXGIResource))))
      return resource1.QueryInterface(iid, object);
    if (IsEqualGUID(iid, __uuidof(IDXGIResource))) return resource.QueryInterface(iid, object);
    if (IsEqualGUID(iid, __uuidof(IDXGIKeyedMutex)) && (desc_.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX))
      return mutex.QueryInterface(iid, object);
    return FakeTexture2D::QueryInterface(iid, object);
  }
  Resource resource;
  Resource1 resource1;
  KeyedMutex mutex;

 private:
  // A second copy, because the one in FakeTexture is private and QueryInterface needs the flags.
  D3D11_TEXTURE2D_DESC desc_;
};

}  // namespace zel::test
