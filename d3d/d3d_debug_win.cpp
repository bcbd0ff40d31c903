// Debug names, tracers and debug-layer reports.
#include "d3d/d3d_debug.h"

#include <d3d11.h>
#include <d3d12.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>

#include "core/config.h"
#include "core/format_string.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d_log.h"
#include "d3d/debug_to_log.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;

// WKPDID_D3DDebugObjectName.
constexpr GUID kDebugObjectName = {0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};

// ID3D12DebugDevice, which mingw-w64 does not declare: the documented methods in their vtable order.
constexpr GUID kIID_ID3D12DebugDevice = {0x3febd6dd, 0x4973, 0x4787, {0x81, 0x94, 0xe4, 0x5f, 0x9e, 0x28, 0x92, 0x3e}};
// Calls go by vtable slot, so order and signatures must stay as they are. After the three IUnknown
// methods in slots 0 to 2, ReportLiveDeviceObjects is in slot 5; the two methods before it are
// here to hold their places.
struct ID3D12DebugDeviceLayout : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFeatureMask(UINT mask) = 0;
  virtual UINT STDMETHODCALLTYPE GetFeatureMask() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportLiveDeviceObjects(UINT flags) = 0;
};
// Both constants share one type because report deduces a single Flags type from its two arguments.
constexpr UINT kD3D12ReportSummary = 0x1;
constexpr UINT kD3D12ReportDetail = 0x2;

// Logs its own making and destruction; answers IUnknown only.
class DXTracer final : public IUnknown {
 public:
  explicit DXTracer(const char* name) : name_(name) { log("DXTracer"); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, __uuidof(IUnknown))) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    // The destructor is private, so a tracer can only live on the heap and ends here, when the
    // last reference goes.
    if (left == 0) delete this;
    return left;
  }

 private:
  ~DXTracer() { log("~DXTracer"); }
  void log(const char* what) {
    std::clog << abi::LogLevel::Info << formatString("%s %p (%s)", what, static_cast<void*>(this), name_.c_str())
              << std::endl;
  }
  // Starts at 1 for the creator: attaching raises it to 2, the creator's Release brings it back to
  // 1, and the traced object's destruction takes it to 0.
  std::atomic<ULONG> count_{1};
  std::string name_;
};

// Calls use(interface) for the first of the interfaces I... that object offers; false when none.
template <typename F>
bool withFirst(IUnknown*, F&&) {
  // Ends the recursion once the list of interfaces is used up.
  return false;
}
// The order of the list decides: an object offering both ID3D11DeviceChild and IDXGIObject is
// handled as the former. True means an interface was found, not that the call inside use
// succeeded, and later interfaces are then not tried.
template <typename I, typename... Rest, typename F>
bool withFirst(IUnknown* object, F&& use) {
  ComPtr<I> found;
  if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&found)))) {
    use(found.Get());
    return true;
  }
  return withFirst<Rest...>(object, use);
}

// The private-data holders in the order names and tracers look for them.
#define ZEL_PRIVATE_DATA_HOLDERS ID3D11DeviceChild, ID3D11Device, IDXGIObject, ID3D12Object

bool hasTracer(IUnknown* object) {
  bool found = false;
  auto ask = [&](auto* holder) {
    if (found) return;
    IUnknown* tracer = nullptr;
    // GetPrivateData reads this as the room available in bytes, here that of one pointer.
    UINT size = sizeof tracer;
    if (SUCCEEDED(holder->GetPrivateData(kDXTracerKey, &size, &tracer)) && tracer) {
      // GetPrivateData adds a reference to an interface it returns; unless it is given back, the
      // tracer would outlive its object and never log its end.
      tracer->Release();
      found = true;
    }
  };
  // Each holder the object offers is asked in turn until one has the tracer.
  ComPtr<ID3D11DeviceChild> child;
  ComPtr<ID3D11Device> device;
  ComPtr<IDXGIObject> dxgi;
  ComPtr<ID3D12Object> d3d12;
  if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&child)))) ask(child.Get());
  if (!found && SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&device)))) ask(device.Get());
  if (!found && SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&dxgi)))) ask(dxgi.Get());
  if (!found && SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&d3d12)))) ask(d3d12.Get());
  return found;
}

// When no holder is offered or the attach fails, the Release at the end drops the only reference,
// so "~DXTracer" is logged at once although the object is still alive.
void attachTracer(IUnknown* object, const char* name) {
  auto* tracer = new DXTracer(name ? name : "?");
  const bool offered = withFirst<ZEL_PRIVATE_DATA_HOLDERS>(object, [&](auto* holder) {
    const HRESULT hr = holder->SetPrivateDataInterface(kDXTracerKey, tracer);
    if (FAILED(hr)) ZEL_D3D_FAILED("trace", "object->SetPrivateDataInterface(DXTracer)", hr);
  });
  if (!offered) std::clog << abi::LogLevel::Warning << "trace: the object holds no private data" << std::endl;
  tracer->Release();  // the object keeps its own reference
}

// Serves both APIs, since the debug and queue types share the method names used here. A null
// message is printed as " ?".
template <typename Debug, typename Queue, typename Flags>
void report(IUnknown* device, Debug* debug, Queue* queue, const char* message, Flags detail, Flags summary) {
  const char* text = message ? message : " ?";
  auto line = [&](const char* what) {
    std::clog << abi::LogLevel::Info
              << formatString("------------debug report %s. device %p. %s------------", what,
                              static_cast<void*>(device), text)
              << std::endl;
  };
  line("detail begin");
  debug->ReportLiveDeviceObjects(detail);
  // The report arrives as messages in the queue; emptying it here keeps the detailed entries ahead
  // of the "summary begin" line.
  debug_to_log(queue);
  line("summary begin");
  debug->ReportLiveDeviceObjects(summary);
  debug_to_log(queue);
  line("end");
}

}  // namespace

const GUID kDXTracerKey = {0x50581513, 0xc9a0, 0x454a, {0xb7, 0x8f, 0x3a, 0x31, 0x56, 0xd0, 0x6a, 0xc4}};

void SetDebugName(IUnknown* object, const char* name) {
  if (!object) return;
  // Adopted before name is checked, so the reference is released even when there is no name to
  // set.
  ComPtr<IUnknown> owned = adoptReference(object);
  if (!name) return;
  // The length is in bytes without the terminator: "abc" is stored with size 3.
  const UINT size = static_cast<UINT>(std::strlen(name));
  bool failed = false;
  withFirst<ID3D11DeviceChild, ID3D11Device, IDXGIObject>(object, [&](auto* holder) {
    const HRESULT hr = holder->SetPrivateData(kDebugObjectName, size, name);
    if (FAILED(hr)) failed = true, ZEL_D3D_FAILED("SetDebugName", "object->SetPrivateData(name)", hr);
  });
  // A failure in the first group ends the naming; an object that offers none of those interfaces
  // is not a failure and goes on to ID3D12Object.
  if (failed) return;
  withFirst<ID3D12Object>(object, [&](ID3D12Object* holder) {
    const HRESULT hr = holder->SetPrivateData(kDebugObjectName, size, name);
    if (FAILED(hr)) ZEL_D3D_FAILED("SetDebugName", "object->SetPrivateData(name) of ID3D12Object", hr);
  });
}

// Naming comes before the switch is read, so objects get their names even with tracing off. A
// second call renames the object but leaves the tracer, which keeps the name it was made with.
void trace(IUnknown* object, const char* name) {
  if (!object) return;
  ComPtr<IUnknown> owned = adoptReference(object);
  if (name) {
    // SetDebugName uses up one reference, so this one is added to keep owned valid for the steps
    // after it.
    object->AddRef();
    SetDebugName(object, name);
  }
  const OptionalBool& on = globalConfig().d3dDebugTrace;
  // The switch counts as on only when it has been set and its value is true.
  if (!on.isSet.load() || !on.value.load()) return;
  if (hasTracer(object)) return;
  attachTracer(object, name);
}

unsigned long dumpDebugReport(IUnknown* device, const char* message) {
  if (!device) return 0;
  // Pairs with the Release at the end, whose result is the count left to the other holders: with
  // two outside references it returns 2.
  device->AddRef();
  {
    // The inner block releases these pointers before the final Release, so they are not counted in
    // its result.
    ComPtr<ID3D11Device> d3d11;
    ComPtr<ID3D12Device> d3d12;
    if (SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&d3d11)))) {
      ComPtr<ID3D11Debug> debug;
      ComPtr<ID3D11InfoQueue> queue;
      if (SUCCEEDED(d3d11.As(&debug)) && SUCCEEDED(d3d11.As(&queue))) {
        ComPtr<ID3D11DeviceContext> context;
        d3d11->GetImmediateContext(&context);
        if (context) {
          context->ClearState();  // objects only bound to the pipeline go now
          // Direct3D 11 may put off destroying objects; flushing lets those released by ClearState
          // go before the report is taken.
          context->Flush();
        }
        report(device, debug.Get(), queue.Get(), message, D3D11_RLDO_DETAIL, D3D11_RLDO_SUMMARY);
      }
    } else if (SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&d3d12)))) {
      ComPtr<ID3D12DebugDeviceLayout> debug;
      ComPtr<ID3D12InfoQueue> queue;
      // The local layout has no UUID bound to it, so the identifier is passed by hand instead of
      // through As.
      if (SUCCEEDED(d3d12->QueryInterface(kIID_ID3D12DebugDevice, reinterpret_cast<void**>(debug.GetAddressOf()))) &&
          SUCCEEDED(d3d12.As(&queue)))
        report(device, debug.Get(), queue.Get(), message, kD3D12ReportDetail, kD3D12ReportSummary);
    }
  }
  return device->Release();
}

// The message type is named because it cannot be deduced from the queue argument.
void debug_to_log(ID3D11InfoQueue* queue) { debugMessagesToLog<D3D11_MESSAGE>(queue); }
void debug_to_log(ID3D12InfoQueue* queue) { debugMessagesToLog<D3D12_MESSAGE>(queue); }

}  // namespace zel
