// Stand-ins for an HDR monitor under Wine, whose swap chains have no IDXGISwapChain3 and whose outputs no
// IDXGIOutput6: a swap chain over Wine's that answers the colour-space calls itself and names a fake
// output, and that output with the colour space of its DXGI_OUTPUT_DESC1. Windows only.
//
// Threads: the test's thread. Ownership: the swap chain holds one reference to Wine's and one to the
// output; both fakes free themselves at their last Release.
#pragma once

#include <windows.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace zel::test {

// An output showing the given colour space (DXGI_COLOR_SPACE_TYPE), or without IDXGIOutput6.
class FakeOutput6 final : public IDXGIOutput6 {
 public:
  // The count starts at one, so whoever calls new owns that reference and has to give it back with
  // Release, even after a swap chain has taken its own.
  FakeOutput6(DXGI_COLOR_SPACE_TYPE space, bool output6) : space_(space), output6_(output6) {}
  // The out pointer is cleared before the check, so a refused interface leaves null beside
  // E_NOINTERFACE. The accepted interfaces form one inheritance chain, which is why a single cast
  // to the newest serves the older ones too.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // With output6_ false even IDXGIOutput1 to IDXGIOutput5 are refused. The caller then has just
    // GetDesc, which has no colour space in it, and cannot reach GetDesc1 through a query.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDXGIObject) || iid == __uuidof(IDXGIOutput) ||
        (output6_ && (iid == __uuidof(IDXGIOutput1) || iid == __uuidof(IDXGIOutput2) ||
                      iid == __uuidof(IDXGIOutput3) || iid == __uuidof(IDXGIOutput4) ||
                      iid == __uuidof(IDXGIOutput5) || iid == __uuidof(IDXGIOutput6)))) {
      *out = static_cast<IDXGIOutput6*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The new count goes into a local because the member is gone once delete has run. Deleting
  // itself means the object must come from new; one on the stack would break at its last Release.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override {
    *desc = {};
    // sizeof a wide literal counts bytes and includes the terminator: eight characters and the
    // null make 18 bytes with Windows' two-byte wchar_t, well inside the 32 characters of
    // DeviceName.
    std::memcpy(desc->DeviceName, L"\\\\.\\HDR1", sizeof(L"\\\\.\\HDR1"));
    desc->DesktopCoordinates = {0, 0, 3840, 2160};
    desc->AttachedToDesktop = TRUE;
    return S_OK;
  }
  // Clearing the structure first leaves the fields not set below, such as the primaries and the
  // minimum luminance, at zero. Name and rectangle repeat those of GetDesc, so both calls describe
  // the same monitor.
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_OUTPUT_DESC1* desc) override {
    *desc = {};
    std::memcpy(desc->DeviceName, L"\\\\.\\HDR1", sizeof(L"\\\\.\\HDR1"));
    desc->DesktopCoordinates = {0, 0, 3840, 2160};
    desc->AttachedToDesktop = TRUE;
    desc->BitsPerColor = 10;
    // This is the one field that differs between fakes. An output built with an SDR colour space
    // still reports 10 bits and a peak of 1000, so a test can tell outputs apart by colour space
    // alone.
    desc->ColorSpace = space_;
    desc->MaxLuminance = 1000;
    desc->MaxFullFrameLuminance = 600;
    return S_OK;
  }
  // The calls from here on refuse and write nothing to their out parameters, so a caller has to
  // look at the result before it reads them.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT *, void *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayModeList(DXGI_FORMAT, UINT, UINT *, DXGI_MODE_DESC *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindClosestMatchingMode(const DXGI_MODE_DESC *, DXGI_MODE_DESC *, IUnknown *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WaitForVBlank() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TakeOwnership(IUnknown *, WINBOOL) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE ReleaseOwnership() override {}
  HRESULT STDMETHODCALLTYPE GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGammaControl(const DXGI_GAMMA_CONTROL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGammaControl(DXGI_GAMMA_CONTROL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDisplaySurface(IDXGISurface *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData(IDXGISurface *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayModeList1(DXGI_FORMAT, UINT, UINT *, DXGI_MODE_DESC1 *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindClosestMatchingMode1(const DXGI_MODE_DESC1 *, DXGI_MODE_DESC1 *, IUnknown *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData1(IDXGIResource *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown *, IDXGIOutputDuplication **) override { return E_NOTIMPL; }
  // An empty initializer gives zero, that is FALSE: no overlays.
  WINBOOL STDMETHODCALLTYPE SupportsOverlays() override { return {}; }
  HRESULT STDMETHODCALLTYPE CheckOverlaySupport(DXGI_FORMAT, IUnknown *, UINT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckOverlayColorSpaceSupport(DXGI_FORMAT, DXGI_COLOR_SPACE_TYPE, IUnknown *, UINT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DuplicateOutput1(IUnknown *, UINT, UINT, const DXGI_FORMAT *, IDXGIOutputDuplication **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckHardwareCompositionSupport(UINT *) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> references_{1};
  const DXGI_COLOR_SPACE_TYPE space_;
  const bool output6_;
};

// Wine's swap chain behind IDXGISwapChain4: the colour-space and metadata calls are answered and recorded
// here (every colour space in supported presents), GetContainingOutput names the output.
class HdrSwapChain final : public IDXGISwapChain4 {
 public:
  // The ComPtr members add references of their own to both raw pointers. The caller therefore
  // keeps the ones it came with and must release them if it has no further use for them.
  HdrSwapChain(IDXGISwapChain1* real, IDXGIOutput* output, std::vector<DXGI_COLOR_SPACE_TYPE> supported)
      : real_(real), output_(output), supported_(std::move(supported)) {}

  // Interfaces up to IDXGISwapChain4 are answered with this object, so calls made through them
  // reach the recording methods even where Wine's swap chain lacks the interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDXGIObject) || iid == __uuidof(IDXGIDeviceSubObject) ||
        iid == __uuidof(IDXGISwapChain) || iid == __uuidof(IDXGISwapChain1) || iid == __uuidof(IDXGISwapChain2) ||
        iid == __uuidof(IDXGISwapChain3) || iid == __uuidof(IDXGISwapChain4)) {
      *out = static_cast<IDXGISwapChain4*>(this);
      AddRef();
      return S_OK;
    }
    // What comes back here belongs to Wine's object, with that object's own reference count; calls
    // through it go past this wrapper and are not recorded.
    return real_->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Deleting also destroys the two ComPtr members, which gives back the references on Wine's swap
  // chain and on the output.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The answer is the output given at construction, wherever the window really stands. The added
  // reference is the caller's to release.
  HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override {
    *output = output_.Get();
    output_->AddRef();
    return S_OK;
  }
  // An unsupported colour space is still S_OK, with zero flags, so the caller must read the flags
  // and not just the result. With G22 P709 and G2084 P2020 in the list, asking for G2084 P2020
  // sets the present flag, while G10 P709 leaves 0.
  HRESULT STDMETHODCALLTYPE CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE space, UINT* support) override {
    *support = 0;
    for (DXGI_COLOR_SPACE_TYPE s : supported_)
      if (s == space) *support = DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT;
    return S_OK;
  }
  // The value is appended without a look at the supported list and without a call to Wine, so a
  // test sees the number and order of calls, including one for a colour space that was not
  // offered.
  HRESULT STDMETHODCALLTYPE SetColorSpace1(DXGI_COLOR_SPACE_TYPE space) override {
    colorSpaces.push_back(space);
    return S_OK;
  }
  // Type and size are noted before the check of the payload, so a call with a null or wrongly
  // sized payload still shows up in the records.
  HRESULT STDMETHODCALLTYPE SetHDRMetaData(DXGI_HDR_METADATA_TYPE type, UINT size, void* data) override {
    metadataTypes.push_back(type);
    metadataSize = size;
    // The size has to match exactly, since the copy uses the caller's size: a larger one would
    // write past hdr10. On a mismatch hdr10 keeps what an earlier call left, or zeros.
    if (type == DXGI_HDR_METADATA_TYPE_HDR10 && data && size == sizeof hdr10) std::memcpy(&hdr10, data, size);
    return S_OK;
  }
  // From here to GetRotation calls pass unchanged to Wine's swap chain, so back buffers, presents
  // and descriptions are real ones and rendering works as without the wrapper.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT data_size, const void *data) override { return real_->SetPrivateData(guid, data_size, data); }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *object) override { return real_->SetPrivateDataInterface(guid, object); }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *data_size, void *data) override { return real_->GetPrivateData(guid, data_size, data); }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void **parent) override { return real_->GetParent(riid, parent); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **device) override { return real_->GetDevice(riid, device); }
  HRESULT STDMETHODCALLTYPE Present(UINT sync_interval, UINT flags) override { return real_->Present(sync_interval, flags); }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT buffer_idx, REFIID riid, void **surface) override { return real_->GetBuffer(buffer_idx, riid, surface); }
  HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL fullscreen, IDXGIOutput *target) override { return real_->SetFullscreenState(fullscreen, target); }
  HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL *fullscreen, IDXGIOutput **target) override { return real_->GetFullscreenState(fullscreen, target); }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC *desc) override { return real_->GetDesc(desc); }
  // DXGI wants references to the old back buffers released before a resize, and that rule holds
  // here too, as the buffers are Wine's. The recorded colour spaces and metadata are left alone.
  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT buffer_count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override { return real_->ResizeBuffers(buffer_count, width, height, format, flags); }
  HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC *target_mode_desc) override { return real_->ResizeTarget(target_mode_desc); }
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS *stats) override { return real_->GetFrameStatistics(stats); }
  HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT *last_present_count) override { return real_->GetLastPresentCount(last_present_count); }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1 *pDesc) override { return real_->GetDesc1(pDesc); }
  HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC *pDesc) override { return real_->GetFullscreenDesc(pDesc); }
  HRESULT STDMETHODCALLTYPE GetHwnd(HWND *pHwnd) override { return real_->GetHwnd(pHwnd); }
  HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID refiid, void **ppUnk) override { return real_->GetCoreWindow(refiid, ppUnk); }
  HRESULT STDMETHODCALLTYPE Present1(UINT SyncInterval, UINT PresentFlags, const DXGI_PRESENT_PARAMETERS *pPresentParameters) override { return real_->Present1(SyncInterval, PresentFlags, pPresentParameters); }
  WINBOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() override { return real_->IsTemporaryMonoSupported(); }
  HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput **ppRestrictToOutput) override { return real_->GetRestrictToOutput(ppRestrictToOutput); }
  HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA *pColor) override { return real_->SetBackgroundColor(pColor); }
  HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA *pColor) override { return real_->GetBackgroundColor(pColor); }
  HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION Rotation) override { return real_->SetRotation(Rotation); }
  HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION *pRotation) override { return real_->GetRotation(pRotation); }
  // The remaining methods came with IDXGISwapChain2 and later, and real_ is held as an
  // IDXGISwapChain1, so there is nothing to forward them to.
  HRESULT STDMETHODCALLTYPE SetSourceSize(UINT, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSourceSize(UINT *, UINT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT *) override { return E_NOTIMPL; }
  HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() override { return 0; }
  HRESULT STDMETHODCALLTYPE SetMatrixTransform(const DXGI_MATRIX_3X2_F *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMatrixTransform(DXGI_MATRIX_3X2_F *) override { return E_NOTIMPL; }
  // A constant that does not follow Present, so it cannot be used to track buffer rotation.
  UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return 0; }
  HRESULT STDMETHODCALLTYPE ResizeBuffers1(UINT, UINT, UINT, DXGI_FORMAT, UINT, const UINT *, IUnknown *const *) override { return E_NOTIMPL; }

  // Public records for the test to read. They live inside the swap chain, so they must be read
  // before its last Release.
  std::vector<DXGI_COLOR_SPACE_TYPE> colorSpaces;
  std::vector<DXGI_HDR_METADATA_TYPE> metadataTypes;
  // Size given in the latest call, whatever its type; the vector above keeps the whole sequence of
  // types.
  UINT metadataSize = 0;
  DXGI_HDR_METADATA_HDR10 hdr10 = {};

 private:
  std::atomic<ULONG> references_{1};
  Microsoft::WRL::ComPtr<IDXGISwapChain1> real_;
  Microsoft::WRL::ComPtr<IDXGIOutput> output_;
  std::vector<DXGI_COLOR_SPACE_TYPE> supported_;
};

}  // namespace zel::test
