// Swap chains of Windows Runtime panels and of DXGI 1.1 factories, on stand-ins: Wine has neither panels nor
// composition swap chains, and its factories all speak DXGI 1.2. A forwarding factory over Wine's stands in
// for both: its composition swap chains are real ones made for a hidden window, and in its 1.1 form it
// answers IDXGIFactory and IDXGIFactory1 only. The panels are COM fakes answering one kind's interfaces,
// their UI thread a thread of the test's.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <thread>

#include "d3d/d3d11_device.h"
#include "d3d/dxgi_swap_chain.h"
#include "render/surface/winrt_surface.h"
#include "support/log_capture.h"
#include "tests/d3d/dxgi_fakes.h"
#include "tests/d3d/dxgi_hdr_fakes_win.h"
#include "tests/d3d/fake_dispatcher_win.h"
#include "tests/d3d/test_window_win.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using d3d::DXGISwapChain;
using d3d::SwapChainApi;
using namespace zel::test;

// Wine's factory behind a counting front; composition swap chains become window swap chains.
class ForwardingFactory final : public IDXGIFactory2 {
 public:
  // composition is the answer scripted for CreateSwapChainForComposition: a failure code is
  // returned as it is, a success code lets the call through. real is kept without a reference, so
  // the caller must keep it alive longer than this object.
  ForwardingFactory(IDXGIFactory2* real, bool dxgi12, HRESULT composition)
      : real_(real), dxgi12_(dxgi12), composition_(composition) {
    // The window lacks WS_VISIBLE and so stays hidden. STATIC is a class the system registers,
    // which spares registering one, and the window gives the composition swap chains the HWND they
    // need.
    hidden_ = CreateWindowExA(0, "STATIC", "composition", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                              nullptr, nullptr);
  }
  // Windows lets only the creating thread destroy a window, so the factory must be built and
  // destroyed on the same thread, after the swap chains made for the window are gone.
  ~ForwardingFactory() { DestroyWindow(hidden_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // With dxgi12_ false a query for IDXGIFactory2 fails although the class implements it, so a
    // caller that goes by QueryInterface is left with CreateSwapChain.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDXGIObject) || iid == __uuidof(IDXGIFactory) ||
        iid == __uuidof(IDXGIFactory1) || (dxgi12_ && iid == __uuidof(IDXGIFactory2))) {
      *out = static_cast<IDXGIFactory2*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Reaching zero frees nothing, because the factory lives on the test's stack. The tests compare
  // the count with 1 to see that each reference taken was given back.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, UINT n, const void* d) override {
    return real_->SetPrivateData(g, n, d);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID g, const IUnknown* u) override {
    return real_->SetPrivateDataInterface(g, u);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, UINT* n, void* d) override {
    return real_->GetPrivateData(g, n, d);
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** out) override { return real_->GetParent(iid, out); }
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT i, IDXGIAdapter** a) override { return real_->EnumAdapters(i, a); }
  // Counted before forwarding, so a failed attempt counts as well. The tests expect 0 for a panel
  // and 1 for a window.
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND w, UINT f) override {
    ++associations;
    return real_->MakeWindowAssociation(w, f);
  }
  HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* w) override { return real_->GetWindowAssociation(w); }
  // The path of a caller without DXGI 1.2. The swap chain returned is Wine's own; wrap is not
  // applied to it.
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc,
                                            IDXGISwapChain** chain) override {
    ++legacyChains;
    return real_->CreateSwapChain(device, desc, chain);
  }
  HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE m, IDXGIAdapter** a) override {
    return real_->CreateSoftwareAdapter(m, a);
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT i, IDXGIAdapter1** a) override { return real_->EnumAdapters1(i, a); }
  BOOL STDMETHODCALLTYPE IsCurrent() override { return real_->IsCurrent(); }
  BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, HWND w, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* full, IDXGIOutput* output,
                                                   IDXGISwapChain1** chain) override {
    const HRESULT hr = real_->CreateSwapChainForHwnd(device, w, desc, full, output, chain);
    // An empty std::function tests false, and calling one would throw, hence the check. On failure
    // the out pointer is left as Wine set it, since there is no swap chain to wrap.
    if (SUCCEEDED(hr) && wrap) *chain = wrap(*chain);
    return hr;
  }
  // Takes the new swap chain's reference and gives one of its own to the caller.
  std::function<IDXGISwapChain1*(IDXGISwapChain1*)> wrap;
  HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown*, IUnknown*, const DXGI_SWAP_CHAIN_DESC1*,
                                                         IDXGIOutput*, IDXGISwapChain1**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE, LUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND, UINT, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND, UINT, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD) override {}
  // The call and its description are recorded before the scripted failure, so a test can see that
  // composition was tried even when it is refused. Otherwise a swap chain for the hidden window
  // takes its place, made by Wine directly and so without wrap.
  HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown* device, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                          IDXGIOutput* output, IDXGISwapChain1** chain) override {
    ++compositionChains;
    compositionDesc = *desc;
    if (FAILED(composition_)) return composition_;
    return real_->CreateSwapChainForHwnd(device, hidden_, desc, nullptr, output, chain);
  }

  // The 1 stands for the test's own hold, so a balanced run ends at 1 and not at 0.
  long references = 1;
  int associations = 0, legacyChains = 0, compositionChains = 0;
  DXGI_SWAP_CHAIN_DESC1 compositionDesc = {};

 private:
  // A borrowed pointer; the fixture's ComPtr holds the reference.
  IDXGIFactory2* const real_;
  const bool dxgi12_;
  const HRESULT composition_;
  HWND hidden_ = nullptr;
};

// An adapter whose parent is the forwarding factory.
class ChildAdapter final : public FakeAdapter {
 public:
  // The base class refuses GetParent. Overriding it leads code that is handed this adapter to the
  // forwarding factory, where its calls are counted, and not to one of Wine's.
  explicit ChildAdapter(ForwardingFactory& factory) : FakeAdapter(0x10de, L"stand-in", 1), factory_(factory) {}
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    // The query adds a reference to the factory that the caller must release, and it applies the
    // factory's version limit: in the 1.1 form asking for IDXGIFactory2 here gives E_NOINTERFACE
    // and null.
    return factory_.QueryInterface(iid, parent);
  }

 private:
  ForwardingFactory& factory_;
};

// A Windows.UI.Xaml or WinUI 3 swap-chain panel: the panel, its native interface and its dependency object
// with the dispatcher. SetSwapChain keeps the swap chain (one reference) and the thread it ran on.
class FakePanel final : public wr::ISwapChainPanel,
                        public wr::ISwapChainPanelNative,
                        public wr::IXamlDependencyObject,
                        public wr::IWinUIDependencyObject {
 public:
  // The dispatcher is stored without a reference, so it has to outlive the panel.
  FakePanel(bool winui, IInspectable* dispatcher, HRESULT setResult)
      : winui_(winui), dispatcher_(dispatcher), setResult_(setResult) {}
  // Covers a panel destroyed while it still holds a swap chain; after dropChain there is nothing
  // left to release.
  ~FakePanel() {
    if (chain_) chain_->Release();
  }
  // Each of the three roles has one identifier for Xaml and another for WinUI, and winui_ decides
  // which is accepted; the other kind's is refused, so code that mistakes the kind gets no
  // interface. IUnknown and IInspectable come from the same base each time, as COM identity
  // requires, and the casts are needed because each base has its own address within the object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == kDispatcherInspectableIid ||
        iid == (winui_ ? wr::kWinUISwapChainPanelIid : wr::kXamlSwapChainPanelIid))
      *out = static_cast<wr::ISwapChainPanel*>(this);
    else if (iid == (winui_ ? wr::kWinUISwapChainPanelNativeIid : wr::kXamlSwapChainPanelNativeIid))
      *out = static_cast<wr::ISwapChainPanelNative*>(this);
    else if (iid == (winui_ ? wr::kWinUIDependencyObjectIid : wr::kXamlDependencyObjectIid))
      *out = winui_ ? static_cast<void*>(static_cast<wr::IWinUIDependencyObject*>(this))
                    : static_cast<void*>(static_cast<wr::IXamlDependencyObject*>(this));
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  // Thread and count are recorded before the scripted failure, so a refused call is still visible.
  // A refusal leaves the swap chain held before in place.
  HRESULT STDMETHODCALLTYPE SetSwapChain(IDXGISwapChain* chain) override {
    setOn = std::this_thread::get_id();
    ++sets;
    if (FAILED(setResult_)) return setResult_;
    // The new reference is taken before the old one is dropped. If the same swap chain were set
    // twice, releasing first could free it just before it is stored again.
    if (chain) chain->AddRef();
    if (chain_) chain_->Release();
    chain_ = chain;
    return S_OK;
  }
  // Both getters hand out the same fake. Which of them a caller reaches depends on the dependency
  // object interface that QueryInterface granted.
  HRESULT STDMETHODCALLTYPE get_Dispatcher(IInspectable** d) override { return hand(d); }
  HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** d) override { return hand(d); }
  // Adds no reference; the pointer is good for as long as the panel lives.
  IInspectable* asInspectable() { return static_cast<wr::ISwapChainPanel*>(this); }
  IDXGISwapChain* chain() const { return chain_; }
  // Gives the swap chain back, as a panel does when it is unloaded.
  void dropChain() {
    if (chain_) chain_->Release();
    // Cleared so that the destructor or a second call does not release the same reference again.
    chain_ = nullptr;
  }

  long references = 1;
  int sets = 0;
  // Until the first SetSwapChain this is the default id, which matches no running thread.
  std::thread::id setOn;

 private:
  HRESULT hand(IInspectable** d) {
    // The reference belongs to the caller. One that is not given back shows as a dispatcher count
    // above 1 at the end of the test.
    dispatcher_->AddRef();
    *d = dispatcher_;
    return S_OK;
  }
  const bool winui_;
  IInspectable* const dispatcher_;
  const HRESULT setResult_;
  IDXGISwapChain* chain_ = nullptr;
};

// Gives each test a real Direct3D 11 device and Wine's DXGI 1.2 factory, over which the tests then
// build their own forwarding factories.
class DXGISwapChainStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = createD3D11Device(nullptr, 0, 0xb000, 0);
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without a
    // device reports a skip and not a failure.
    if (!device_) GTEST_SKIP() << "no Direct3D 11 device";
    ComPtr<IDXGIFactory1> factory;
    ASSERT_TRUE(SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))));
    // The forwarding factory creates its window swap chains through IDXGIFactory2, even when it
    // plays a 1.1 factory, so the real one must offer that interface.
    ASSERT_TRUE(SUCCEEDED(factory.As(&real_)));
  }
  ComPtr<ID3D11Device> device_;
  ComPtr<IDXGIFactory2> real_;
};

// Runs one createSwapChain per row and checks its result, one log line and, on success, what
// reached the panel. The reference counts are compared at the end of both successful and failing
// rows.
TEST_F(DXGISwapChainStandIns, PanelsGetACompositionSwapChainSetOnTheirUIThread) {
  struct Case {
    const char* what;
    bool winui;
    bool dxgi12;
    HRESULT composition;
    Post post;
    HRESULT setResult;
    // The expected result of createSwapChain, followed by text that exactly one captured log
    // message must contain.
    bool made;
    const char* line;
  };
  // The first two rows are the working paths of the two panel kinds. Each later row breaks a
  // single step, such as the posted call, the composition call or the factory version, and names
  // the message that tells this failure from the others.
  const Case cases[] = {
      {"Xaml panel", false, true, S_OK, Post::Run, S_OK, true, "native surface is a SwapChainPanel"},
      {"WinUI panel", true, true, S_OK, Post::Run, S_OK, true, "native surface is a WinUI SwapChainPanel"},
      {"SetSwapChain fails", false, true, S_OK, Post::Run, E_FAIL, false, "panelNative->SetSwapChain"},
      {"the dispatcher drops the call", true, true, S_OK, Post::Drop, S_OK, false, "GetOnUIThread"},
      {"no composition", false, true, E_NOTIMPL, Post::Run, S_OK, false, "CreateSwapChainForComposition"},
      {"DXGI 1.1 only", false, false, S_OK, Post::Run, S_OK, false, "needs DXGI 1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declaration order matters: locals are destroyed in reverse, so the adapter goes before the
    // factory it refers to, the panel before its dispatcher, and the UI thread last.
    UIThread ui;
    FakeDispatcher dispatcher(c.winui ? DispatcherKind::WinUI : DispatcherKind::Core, ui, c.post);
    FakePanel panel(c.winui, inspectable(dispatcher), c.setResult);
    ForwardingFactory factory(real_.Get(), c.dxgi12, c.composition);
    ChildAdapter adapter(factory);
    {
      // The inner block ends the swap chain and the surface before the counts are compared below;
      // references they still held would otherwise look like leaks.
      test::LogCapture log;
      auto surface = std::make_unique<XRS::WinRTSurface>();
      surface->setNativeHandle(panel.asInspectable());
      DXGISwapChain chain(SwapChainApi::D3D11);
      // EXPECT and not ASSERT, so a wrong result still lets this row reach its reference checks
      // and the later rows run.
      EXPECT_EQ(chain.createSwapChain(surface.get(), 2, &adapter, device_.Get()), c.made);
      EXPECT_EQ(log.containing(c.line).size(), 1u);
      EXPECT_EQ(chain.swapChain() != nullptr, c.made);
      if (c.made) {
        EXPECT_EQ(panel.sets, 1);
        EXPECT_EQ(panel.setOn, ui.id());  // the panel's UI thread, not the caller's
        ASSERT_NE(panel.chain(), nullptr);
        ComPtr<IDXGISwapChain> set;
        // COM pointers are comparable only when they are the same interface, so the panel's swap
        // chain is queried for IDXGISwapChain before the comparison.
        ASSERT_TRUE(SUCCEEDED(panel.chain()->QueryInterface(IID_PPV_ARGS(&set))));
        EXPECT_EQ(set.Get(), chain.swapChain());
        // compositionDesc is a copy of what the code under test passed in, taken before Wine saw
        // it, so 64 is the size it asked for and not one read back from the hidden window, which
        // happens to be created with the same numbers.
        EXPECT_EQ(factory.compositionDesc.Width, 64u);  // a Runtime object has no client rectangle
        EXPECT_EQ(factory.compositionDesc.Height, 64u);
        EXPECT_EQ(factory.compositionDesc.BufferCount, 2u);
        EXPECT_TRUE(SUCCEEDED(chain.present()));
        EXPECT_EQ(factory.associations, 0);  // no window to associate
      }
      // Without this the panel would hold its swap chain until its own destructor, which runs
      // after the factory has destroyed the window the swap chain draws to. In rows where none was
      // set it does nothing.
      panel.dropChain();
    }
    // Everything taken from the panel, the dispatcher and the factory went back.
    EXPECT_EQ(panel.references, 1);
    EXPECT_EQ(dispatcher.references.load(), 1u);
    EXPECT_EQ(factory.references, 1);
  }
}

// The factory refuses IDXGIFactory2, so creation must go through the older CreateSwapChain. Three
// buffers are asked for and the real swap chain is then read back to see one buffer with the
// discard effect.
TEST_F(DXGISwapChainStandIns, AWindowOnDXGI11GetsOneDiscardingBuffer) {
  ForwardingFactory factory(real_.Get(), false, S_OK);
  ChildAdapter adapter(factory);
  test::TestWindow window;
  ASSERT_NE(window.window, nullptr);
  // Shows the window without giving it the focus.
  ShowWindow(window.window, SW_SHOWNOACTIVATE);
  {
    DXGISwapChain chain(SwapChainApi::D3D11);
    ASSERT_TRUE(chain.createSwapChain(window.surface.get(), 3, &adapter, device_.Get()));
    // One legacy call proves which path was taken; the properties below could not show that by
    // themselves.
    EXPECT_EQ(factory.legacyChains, 1);
    EXPECT_EQ(factory.associations, 1);
    DXGI_SWAP_CHAIN_DESC desc = {};
    ASSERT_TRUE(SUCCEEDED(chain.swapChain()->GetDesc(&desc)));
    EXPECT_EQ(desc.BufferCount, 1u);
    EXPECT_EQ(desc.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
    EXPECT_EQ(desc.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(desc.OutputWindow, window.window);
    EXPECT_TRUE(desc.Windowed);
    EXPECT_EQ(chain.format(), DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_FALSE(chain.formatChanged());
    // Presents more often than there are buffers, to see that the single buffer can be reused; the
    // index names the failing round.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(SUCCEEDED(chain.present())) << i;
    EXPECT_TRUE(SUCCEEDED(chain.resizeSwapChainBuffers(320, 240)));
  }
  // The swap chain ended with the block above, so a count other than 1 here means it kept a
  // factory reference or released one too many.
  EXPECT_EQ(factory.references, 1);
}

// The colour pipeline's output choice on an HDR monitor: the swap chain's colour space, back-buffer format
// and HDR10 metadata for each kind of request and output, and the colour space the caller converts into.
TEST_F(DXGISwapChainStandIns, HintChoosesTheOutputsColourSpaceForHdrRequests) {
  using CS = abi::ColorSpace;
  abi::HDRMetadata mastered;
  // Two of these inputs are followed to the end: 0.3127 must come back as WhitePoint[0], and the
  // MaxCLL of 1000 as MaxContentLightLevel.
  mastered.mastering = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f, 1000.0f, 0.005f};
  mastered.contentLight.MaxCLL = 1000;
  // asked, hdr, output and output6 are the inputs; the fields after them are expectations.
  struct Case {
    const char* what;
    CS asked;
    abi::HDRMetadata hdr;
    DXGI_COLOR_SPACE_TYPE output;
    bool output6;
    DXGI_FORMAT format;
    DXGI_COLOR_SPACE_TYPE chosen;
    // The exact sequence of SetHDRMetaData types. An empty list means the call must not be made,
    // while a single NONE means it must be made once to clear the metadata.
    std::vector<DXGI_HDR_METADATA_TYPE> metadata;
    CS rewritten;
  };
  // The requests are limited-range video, whereas the expected results are full range, because the
  // swap chain's colour spaces are full-range RGB.
  const CS pq{CS::Primary::BT2100, CS::Transfer::PQ, CS::Matrix::BT2020_NCL, CS::Range::Limited};
  const CS hlg{CS::Primary::BT2100, CS::Transfer::HLG, CS::Matrix::BT2020_NCL, CS::Range::Limited};
  const CS sdr{CS::Primary::BT709, CS::Transfer::GAMMA22, CS::Matrix::BT709, CS::Range::Limited};
  const CS sdrOut{CS::Primary::BT709, CS::Transfer::GAMMA22, CS::Matrix::UNSPECIFIED, CS::Range::Full};
  // HLG is expected to become PQ, as the HDR10 output takes it, and without metadata because none
  // was given. SDR keeps its own colour space even on an HDR output, and PQ falls back to SDR on
  // an SDR one. In the last row the output's colour space cannot be read, so the PQ request stands
  // although the fake was built with an SDR value.
  const Case cases[] = {
      {"PQ with mastering on an HDR10 output", pq, mastered, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, true,
       DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, {DXGI_HDR_METADATA_TYPE_HDR10},
       {CS::Primary::BT2100, CS::Transfer::PQ, CS::Matrix::BT2020_NCL, CS::Range::Full}},
      {"HLG on an HDR10 output", hlg, {}, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, true,
       DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, {},
       {CS::Primary::BT2100, CS::Transfer::PQ, CS::Matrix::BT2020_NCL, CS::Range::Full}},
      {"SDR on an HDR10 output", sdr, {}, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, true,
       DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709, {DXGI_HDR_METADATA_TYPE_NONE}, sdrOut},
      {"PQ on an SDR output", pq, mastered, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709, true,
       DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709, {DXGI_HDR_METADATA_TYPE_NONE}, sdrOut},
      {"PQ on an output without IDXGIOutput6", pq, mastered, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709, false,
       DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, {DXGI_HDR_METADATA_TYPE_HDR10},
       {CS::Primary::BT2100, CS::Transfer::PQ, CS::Matrix::BT2020_NCL, CS::Range::Full}},
  };
  // One window serves all rows. Each row's swap chain is destroyed at the end of its pass, before
  // the next is made; DXGI allows a window only one flip-model swap chain at a time.
  test::TestWindow window;
  ASSERT_NE(window.window, nullptr);
  ShowWindow(window.window, SW_SHOWNOACTIVATE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardingFactory factory(real_.Get(), true, S_OK);
    // Borrowed: the wrapper's reference belongs to the DXGISwapChain below, so this pointer is
    // good only while that object holds it.
    test::HdrSwapChain* made = nullptr;
    factory.wrap = [&](IDXGISwapChain1* chain) {
      auto* output = new test::FakeOutput6(c.output, c.output6);
      made = new test::HdrSwapChain(chain, output,
                                    {DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020});
      // The wrapper has taken its own references by now, so the creation reference of the output
      // and the one received on Wine's swap chain are dropped. Wine's goes from 1 to 2 in the
      // constructor and back to 1 here; releasing before the constructor would free it too early.
      output->Release();
      chain->Release();
      // The wrapper was born with a count of one, and that reference passes to the caller of
      // CreateSwapChainForHwnd.
      return static_cast<IDXGISwapChain1*>(made);
    };
    ChildAdapter adapter(factory);
    DXGISwapChain chain(SwapChainApi::D3D11);
    ASSERT_TRUE(chain.createSwapChain(window.surface.get(), 2, &adapter, device_.Get()));
    ASSERT_NE(made, nullptr);
    // Starts as a copy of the request, so a field that hintOutput should change but leaves alone
    // shows up: for PQ the range would stay Limited where Full is expected.
    CS chosen = c.asked;
    // Started after createSwapChain, so that only messages logged from the hint onwards are
    // counted.
    test::LogCapture log;
    ASSERT_TRUE(chain.hintOutput(c.asked, c.hdr, &chosen));
    // No resize comes between the hint and this check, so the format is the one the chain object
    // has chosen, not one read from the back buffers.
    EXPECT_EQ(chain.pendingFormat(), c.format);
    // ASSERT, because the next line reads the first element. Exactly one entry also means the
    // colour space was not set during creation and then again by the hint.
    ASSERT_EQ(made->colorSpaces.size(), 1u);
    EXPECT_EQ(made->colorSpaces[0], c.chosen);
    EXPECT_EQ(made->metadataTypes, c.metadata);
    // The empty list is tested first, which keeps the HLG row from reading an element that is not
    // there.
    if (!c.metadata.empty() && c.metadata[0] == DXGI_HDR_METADATA_TYPE_HDR10) {
      // 28 bytes are eight 16-bit coordinates (16), two 32-bit luminances (8) and two 16-bit light
      // levels (4). The fake fills hdr10 only at this size, so the two checks below depend on it.
      EXPECT_EQ(made->metadataSize, 28u);
      EXPECT_EQ(made->hdr10.MaxContentLightLevel, 1000);
      EXPECT_EQ(made->hdr10.WhitePoint[0], 15635);  // 0.3127 in units of 0.00002
    }
    // Compared field by field, so that a failure names the part that differs.
    EXPECT_EQ(chosen.primaries, c.rewritten.primaries);
    EXPECT_EQ(chosen.transfer, c.rewritten.transfer);
    EXPECT_EQ(chosen.matrix, c.rewritten.matrix);
    EXPECT_EQ(chosen.range, c.rewritten.range);
    EXPECT_EQ(log.containing("SetColorSpace1(").size(), 1u);
  }
}

}  // namespace
}  // namespace zel
