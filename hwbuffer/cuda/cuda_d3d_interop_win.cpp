// Methods returning structures take the result's address explicitly: the compiler's own form of such a
// return does not match the Direct3D runtime's.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS 1
#include "hwbuffer/cuda/cuda_d3d_interop.h"

#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/format_string.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d12_device.h"
#include "d3d/d3d_log.h"
#include "hwbuffer/cuda/cuda_context_scope.h"
#include "hwbuffer/cuda/cuda_graphics_mapping.h"
#include "hwbuffer/cuda/cuda_plane_copy.h"
#include "zel/log.h"
#include "zel/video_format.h"

namespace zel::abi {

using Microsoft::WRL::ComPtr;
using namespace cuda;

namespace {

// The driver's external-memory descriptors (64-bit layout).
struct ExternalMemoryHandleDesc {
  // Takes one of the kHandle constants and tells the driver how to read the union. Both constants
  // used here read win32.handle; win32.name stays null because the handle itself is given.
  int type;
  union {
    int fd;
    struct {
      void* handle;
      const void* name;
    } win32;
  } handle;
  unsigned long long size;
  unsigned flags;
  // The driver expects the reserved words to be zero, so every descriptor here is
  // value-initialized before its fields are set.
  unsigned reserved[16];
};
// Describes one linear range inside an import. ensureExtMem leaves offset at 0 and passes the size
// of the whole import, so the mapped pointer covers the complete plane.
struct ExternalMemoryBufferDesc {
  unsigned long long offset;
  unsigned long long size;
  unsigned flags;
  unsigned reserved[16];
};
// Passed to the driver by address inside the mipmapped descriptor, so field order and widths must
// stay as they are. Depth left at 0 makes the array two-dimensional.
struct Array3DDescriptor {
  size_t Width, Height, Depth;
  int Format;
  unsigned NumChannels;
  unsigned Flags;
};
struct ExternalMemoryMipmappedArrayDesc {
  unsigned long long offset;
  Array3DDescriptor arrayDesc;
  unsigned numLevels;
  unsigned reserved[16];
};
// The resource handle type goes together with the dedicated flag, the opaque type with no flag;
// ensureExtMem picks both from the same option so that they cannot disagree.
constexpr int kHandleOpaqueWin32 = 2, kHandleD3D12Resource = 5;
constexpr unsigned kExternalMemoryDedicated = 1;
constexpr int kArrayUnsigned8 = 0x01, kArrayUnsigned16 = 0x02;

// The pool's context current for a scope (tag: the operation in the check lines).
class Pushed : public CudaContextScope {
 public:
  // The same tag serves the push and the pop. The base keeps the pointer until the scope ends, so
  // the text must live at least that long.
  Pushed(CUcontext ctx, const char* tag) : CudaContextScope(ctx, tag, tag) {}
  bool ok() const { return pushed(); }
};

// Relies on the handles being filled from index 0 without gaps: a null first entry means nothing
// is registered, and the loop stops at the first null. The whole array is nulled afterwards, even
// when a call failed, so a handle is not unregistered twice.
void unregister(CUcontext ctx, CUgraphicsResource* resources, int count) {
  if (!ctx || !resources[0]) return;
  const Pushed pushed(ctx, "zel::abi::CUDABufferPool::resetCuGfxRes");
  for (int i = 0; i < count && resources[i]; ++i)
    CUDA_CHECK("zel::abi::CUDABufferPool::resetCuGfxRes", cuGraphicsUnregisterResource(resources[i]));
  std::fill(resources, resources + count, nullptr);
}

// True when one texture can hold the whole picture. RGB stored in three separate planes is
// excluded and takes the path with one texture per plane.
bool packedRGB(const VideoFormat& format) { return format.isRGB() && format.planeCount() <= 1; }

}  // namespace

// Keeps two independent sets of resources, one for each Direct3D version, and reuses them from
// picture to picture. Each map first runs an ensure step, which rebuilds the set when the device,
// size or format differs, and then a transfer step, which only copies. The recorded sizes act as
// validity marks: they are zeroed before a rebuild and set after its last step, so a half-built
// set cannot match the next request, whose size is at least 1.
class CudaD3DInterop::Private {
 public:
  // CUDA's hold on the memory is given up first, in the context it was made in. The Direct3D
  // objects and the context reference are members and go only after this body has run, so both
  // still exist for these calls.
  ~Private() {
    resetExtMem();
    for (HANDLE& h : nthandle_)
      if (h) CloseHandle(h);
    mapping11_.release(context_.get());
    unregister(context_.get(), gfxres_, 3);
  }

  // Direct3D 11.
  ComPtr<ID3D11Texture2D> tex11_[3];
  // Filled from index 0 without gaps; the loops that count or unregister entries stop at the first
  // null.
  CUgraphicsResource gfxres_[3] = {};
  CudaGraphicsMapping mapping11_;                   // of gfxres_; kept across transfers with "persistent"
  std::vector<std::array<CUarray, 3>> sliceArrays_;  // what mapping11_ gave, per slice and plane
  // The slice last written with success, which map11 reports to the consumer. It does not move
  // when a transfer fails.
  int32_t array_idx_ = 0;
  // Both are 0 while no complete set of textures exists.
  int width11_ = 0, height11_ = 0;
  PixelFormat format11_ = PixelFormat::unknown;
  ID3D11Device* device11_ = nullptr;  // compared only; the textures hold the device

  // Direct3D 12.
  ComPtr<ID3D12Resource> res12_[3];
  // Owned here: importing a handle into CUDA does not take it over, so each one is closed on a
  // rebuild or in the destructor.
  HANDLE nthandle_[3] = {};
  // The row pitch and byte count the device gives for each plane; the pitch is the row step of the
  // copy, the byte count the size of the buffer and of its import.
  int32_t pitch_[3] = {};
  uint64_t totalBytes_[3] = {};
  CUexternalMemory extMem_[3] = {};
  // Set only with buffers; extMemMA_ and extMemA_ are set only with textures. The unused kind
  // stays null, so each plane has a single destination.
  CUdeviceptr extMemBuf_[3] = {};
  CUmipmappedArray extMemMA_[3] = {};
  CUarray extMemA_[3] = {};
  int width12_ = 0, height12_ = 0;
  PixelFormat format12_ = PixelFormat::unknown;
  ID3D12Device* device12_ = nullptr;
  bool buffers12_ = true;
  // The frame size the imports were made for, 0 while they are missing or incomplete.
  int extWidth_ = 0, extHeight_ = 0;

  std::shared_ptr<CUctx_st> context_;  // the context every registration and import was made in

  bool ensureD3D11(ID3D11Device* dev, const VideoFormat& format, int w, int h, const CudaD3DSettings& s);
  bool ensureD3D11SingleTexture(ID3D11Device* dev, const VideoFormat& format, int w, int h, const CudaD3DSettings& s);
  bool ensureD3D11Textures(ID3D11Device* dev, const VideoFormat& format, int w, int h, const CudaD3DSettings& s);
  bool transferToD3D11(const CUDAFrame& frame, const VideoFormat& format, int w, int h, const CudaD3DSettings& s);

  bool ensureD3D12(ID3D12Device* dev, const VideoFormat& format, int w, int h, const CudaD3DSettings& s);
  bool ensureExtMem(const VideoFormat& format, int w, int h, const CudaD3DSettings& s);
  void resetExtMem();
  bool transferToExtMem(const CUDAFrame& frame, const VideoFormat& format, int w, int h, const CudaD3DSettings& s);

  // Needs tex11_[i] to exist already. On failure the textures and registrations made so far stay
  // in place; the next ensureD3D11 finds the size still 0 and clears them.
  bool registerTexture(int i, const CudaD3DSettings& s) {
    const Pushed pushed(s.context.get(), "zel::abi::CUDABufferPool::ensureD3D11");
    if (!pushed.ok()) return false;
    return CUDA_CHECK("zel::abi::CUDABufferPool::ensureD3D11",
                      cuGraphicsD3D11RegisterResource(&gfxres_[i], tex11_[i].Get(), 0)) == kSuccess;
  }
};

bool CudaD3DInterop::Private::ensureD3D11(ID3D11Device* dev, const VideoFormat& format, int w, int h,
                                          const CudaD3DSettings& s) {
  // The last plane's registration is the one tested below: planes are registered in order, so its
  // presence implies the earlier ones.
  const int planes = std::min(format.planeCount(), 3);
  // The textures are kept for the same device, size and format (another format needs other textures).
  if (planes > 0 && gfxres_[planes - 1] && tex11_[0] && width11_ == w && height11_ == h &&
      format11_ == format.format()) {
    // GetDevice adds a reference, which the smart pointer drops again at the end of the block.
    ComPtr<ID3D11Device> owner;
    tex11_[0]->GetDevice(&owner);
    if (owner.Get() == dev) return true;
  }
  // The order matters: a resource has to be unmapped before it is unregistered, and both steps
  // need the context it was registered in, so context_ is replaced only after them.
  mapping11_.release(context_.get());
  unregister(context_.get(), gfxres_, 3);
  for (auto& t : tex11_) t.Reset();
  width11_ = height11_ = 0;
  device11_ = nullptr;
  context_ = s.context;
  const bool made = packedRGB(format) ? ensureD3D11SingleTexture(dev, format, w, h, s)
                                      : ensureD3D11Textures(dev, format, w, h, s);
  if (!made) return false;
  width11_ = w;
  height11_ = h;
  format11_ = format.format();
  device11_ = dev;
  // With more than one slice the first transfer therefore writes slice 1, and slice 0 is reached
  // when the ring wraps.
  array_idx_ = 0;
  return true;
}

bool CudaD3DInterop::Private::ensureD3D11SingleTexture(ID3D11Device* dev, const VideoFormat& format, int w, int h,
                                                       const CudaD3DSettings& s) {
  uint32_t formats[4] = {};
  // Only the first format is used, since the single texture holds all channels of a pixel at the
  // full frame size.
  if (zel::from(dev, format, formats, nullptr) < 1) return false;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(w);
  desc.Height = static_cast<UINT>(h);
  desc.MipLevels = 1;
  desc.ArraySize = static_cast<UINT>(std::max(s.array, 1));
  desc.Format = static_cast<DXGI_FORMAT>(formats[0]);
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // The option replaces the default as a whole and is not combined with it. A configured 0 counts
  // as set and gives a texture without sharing flags.
  desc.MiscFlags = s.miscFlags ? static_cast<UINT>(*s.miscFlags) : static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED);
  if (const HRESULT hr = dev->CreateTexture2D(&desc, nullptr, &tex11_[0]); FAILED(hr)) {
    ZEL_D3D_FAILED("ensureD3D11SingleTexture", "dev->CreateTexture2D(&desc, nullptr, &tex11_[0])", hr);
    return false;
  }
  return registerTexture(0, s);
}

bool CudaD3DInterop::Private::ensureD3D11Textures(ID3D11Device* dev, const VideoFormat& format, int w, int h,
                                                  const CudaD3DSettings& s) {
  uint32_t dxgifmts[4] = {};
  const int planes = format.planeCount();
  // One texture format per plane is required; any other count means the picture cannot be
  // represented plane by plane.
  if (planes > 3 || zel::from(dev, format, dxgifmts, nullptr) != planes) return false;
  for (int i = 0; i < planes; ++i) {
    // Support is asked for each plane, because the planes of one picture can have different
    // formats, such as one channel for luma and two for interleaved chroma.
    UINT support = 0;
    if (const HRESULT hr = dev->CheckFormatSupport(static_cast<DXGI_FORMAT>(dxgifmts[i]), &support); FAILED(hr)) {
      ZEL_D3D_FAILED("ensureD3D11Textures", "dev->CheckFormatSupport(dxgifmts[i], &support)", hr);
      return false;
    }
    if (!(support & D3D11_FORMAT_SUPPORT_TEXTURE2D)) {
      std::clog << LogLevel::Warning << "unsupported pixel format for d3d11 texture 2d" << std::endl;
      return false;
    }
    if (!(support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE)) {
      std::clog << LogLevel::Warning << "unsupported pixel format for d3d11 linear filtering sampler" << std::endl;
      return false;
    }
    D3D11_TEXTURE2D_DESC desc{};
    // Each plane has its own size: for 4:2:0 at 1920x1080, plane 0 is 1920x1080 and an interleaved
    // chroma plane is 960x540.
    desc.Width = static_cast<UINT>(format.width(w, i));
    desc.Height = static_cast<UINT>(format.height(h, i));
    desc.MipLevels = 1;
    desc.ArraySize = static_cast<UINT>(std::max(s.array, 1));
    desc.Format = static_cast<DXGI_FORMAT>(dxgifmts[i]);
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // The default differs from the single texture's: these textures carry a keyed mutex unless the
    // option says otherwise.
    desc.MiscFlags = s.miscFlags ? static_cast<UINT>(*s.miscFlags) : static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX);
    tex11_[i].Reset();
    if (const HRESULT hr = dev->CreateTexture2D(&desc, nullptr, &tex11_[i]); FAILED(hr)) {
      ZEL_D3D_FAILED("ensureD3D11Textures", "dev->CreateTexture2D(&desc, nullptr, &tex11_[i])", hr);
      return false;
    }
    if (!registerTexture(i, s)) return false;
  }
  std::clog << formatString("CUDA interop with D3D11 textures %s persistent map array %d",
                            s.persistent ? "w/" : "w/o", s.array)
            << std::endl;
  return true;
}

bool CudaD3DInterop::Private::transferToD3D11(const CUDAFrame& frame, const VideoFormat& format, int w, int h,
                                              const CudaD3DSettings& s) {
  const Pushed pushed(s.context.get(), "zel::abi::CUDABufferPool::transfer_from_cuda");
  if (!pushed.ok()) return false;
  // Counts the registered textures, which are mapped together in one call: 1 for packed RGB,
  // otherwise one for each plane.
  unsigned n = 0;
  while (n < 3 && gfxres_[n]) ++n;
  if (n == 0) return false;
  // The next slice of the ring: a consumer may still sample the one written before.
  const int slices = std::max(s.array, 1);
  // With three slices and array_idx_ at 2, (2 + 1) % 3 gives slice 0. With a single slice the same
  // one is overwritten each time.
  const int slice = slices > 1 ? (array_idx_ + 1) % slices : 0;
  bool fresh = false;
  if (!mapping11_.begin(gfxres_, n, s.stream, &fresh)) return false;
  // Arrays belong to the mapping they were asked from, so a new mapping makes the stored ones
  // stale. They are also dropped when the number of slices changes. The reference below is taken
  // after this, because assign may move the storage.
  if (fresh || sliceArrays_.size() != static_cast<size_t>(slices)) sliceArrays_.assign(static_cast<size_t>(slices), {});
  std::array<CUarray, 3>& arrays = sliceArrays_[static_cast<size_t>(slice)];
  bool ok = true;
  CudaPlaneTarget targets[3];
  const int planes = std::min(format.planeCount(), 3);
  for (int i = 0; ok && i < planes; ++i) {
    // A single texture holds every plane (packed formats have one).
    CUgraphicsResource res = gfxres_[i] ? gfxres_[i] : gfxres_[0];
    // Under a kept mapping each slice asks for its arrays once and later rounds of the ring reuse
    // them.
    if (!arrays[i])
      ok = CUDA_CHECK("zel::abi::CUDABufferPool::transfer_from_cuda",
                      cuGraphicsSubResourceGetMappedArray(&arrays[i], res, static_cast<unsigned>(slice), 0)) ==
           kSuccess;
    targets[i].array = arrays[i];
  }
  ok = ok && copyPlanesFromCuda(frame, format, w, h, targets, planes, s.stream);
  // A failed transfer gives the mapping up: the next one maps and asks for its arrays afresh.
  mapping11_.finish(s.stream, s.persistent && ok);
  // Advanced only on success, so after a failure the same slice is tried again and the index still
  // names the last good picture.
  if (ok) array_idx_ = slice;
  return ok;
}

bool CudaD3DInterop::Private::ensureD3D12(ID3D12Device* dev, const VideoFormat& format, int w, int h,
                                          const CudaD3DSettings& s) {
  const int planes = std::min(format.planeCount(), 3);
  // Comparing plain device pointers is enough: the resources keep their device alive, so its
  // address cannot pass to another device while they exist. Switching between buffers and textures
  // also forces a rebuild.
  if (planes > 0 && res12_[planes - 1] && device12_ == dev && width12_ == w && height12_ == h &&
      format12_ == format.format() && buffers12_ == s.pbo)
    return true;
  // The imports go first, while the resources behind them still exist and context_ is still the
  // one they were made in.
  resetExtMem();
  for (auto& r : res12_) r.Reset();
  for (HANDLE& handle : nthandle_) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
  }
  width12_ = height12_ = 0;
  device12_ = nullptr;
  context_ = s.context;
  uint32_t formats[4] = {};
  // Runs before anything is created, so an unsupported format leaves the set empty.
  if (format.planeCount() > 3 || zel::from(dev, format, formats, nullptr) != format.planeCount()) return false;
  for (int i = 0; i < planes; ++i) {
    const int pw = format.width(w, i), ph = format.height(h, i);
    D3D12_RESOURCE_DESC td{};
    td.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    td.Width = static_cast<UINT64>(pw);
    td.Height = static_cast<UINT>(ph);
    td.DepthOrArraySize = 1;
    td.MipLevels = 1;
    td.Format = static_cast<DXGI_FORMAT>(formats[i]);
    td.SampleDesc.Count = 1;
    td.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    td.Flags = D3D12_RESOURCE_FLAG_NONE;
    D3D12_RESOURCE_ALLOCATION_INFO ai{};
    dev->GetResourceAllocationInfo(&ai, 0, 1, &td);
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    UINT rows = 0;
    UINT64 rowSize = 0, totalBytes = 0;
    // The layout is asked for the texture description even when a buffer will be made, since the
    // buffer holds rows in exactly this layout. An 8-bit single-channel plane of 1920x1080 has
    // rows of 1920 bytes, padded to a pitch of 2048 because Direct3D 12 aligns rows to 256; the
    // last row is not padded, so the total is 2048 * 1079 + 1920 = 2211712 bytes.
    dev->GetCopyableFootprints(&td, 0, 1, 0, &footprint, &rows, &rowSize, &totalBytes);
    std::ostringstream line;
    line << "d3d12 buffer for cuda offset: " << footprint.Offset << ", pitch: " << footprint.Footprint.RowPitch << "/"
         << rowSize << " h: " << ph << "rows: " << rows << " totalBytes: " << totalBytes
         << ", ai.SizeInBytes: " << ai.SizeInBytes << ", Align" << ai.Alignment;
    std::clog << line.str() << std::endl;
    pitch_[i] = static_cast<int32_t>(footprint.Footprint.RowPitch);
    totalBytes_[i] = totalBytes;
    // Direct3D 12 describes a buffer as one row of bytes without a format, in row-major layout.
    // The fields not changed here are valid for both kinds.
    if (s.pbo) {
      td.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
      td.Width = totalBytes;
      td.Height = 1;
      td.Format = DXGI_FORMAT_UNKNOWN;
      td.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    }
    D3D12_HEAP_PROPERTIES hp{};
    hp.Type = D3D12_HEAP_TYPE_DEFAULT;
    // Without the shared heap flag CreateSharedHandle below would fail, and CUDA would have
    // nothing to import.
    const D3D12_HEAP_FLAGS hf = D3D12_HEAP_FLAG_SHARED;
    if (const HRESULT hr = dev->CreateCommittedResource(&hp, hf, &td, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                        IID_PPV_ARGS(&res12_[i]));
        FAILED(hr)) {
      ZEL_D3D_FAILED("ensureD3D12",
                     "dev->CreateCommittedResource(&hp, hf, &td , D3D12_RESOURCE_STATE_COMMON, nullptr, "
                     "__uuidof(**(&res12_[i])), IID_PPV_ARGS_Helper(&res12_[i]))",
                     hr);
      return false;
    }
    if (const HRESULT hr = dev->CreateSharedHandle(res12_[i].Get(), nullptr, GENERIC_ALL, nullptr, &nthandle_[i]);
        FAILED(hr)) {
      ZEL_D3D_FAILED("ensureD3D12",
                     "dev->CreateSharedHandle(res12_[i].Get(), nullptr, (0x10000000L), nullptr, &nthandle_[i])", hr);
      // Keeps a failed call from leaving a value that the cleanup would later try to close.
      nthandle_[i] = nullptr;
      return false;
    }
  }
  std::clog << formatString("CUDA-D3D12 %s external mem interop via %s", s.extMemDedicated ? "dedicated" : "",
                            s.pbo ? "buffer" : "texture")
            << std::endl;
  // Recorded only now that every plane has its resource and handle; an earlier return leaves 0
  // here and the next call starts over.
  width12_ = w;
  height12_ = h;
  format12_ = format.format();
  device12_ = dev;
  buffers12_ = s.pbo;
  return true;
}

void CudaD3DInterop::Private::resetExtMem() {
  // Planes are imported in order, so an empty first entry means there are no imports at all.
  if (!context_ || !extMem_[0]) return;
  const Pushed pushed(context_.get(), "zel::abi::CUDABufferPool::resetExtMem");
  // The arrays are views into the imported memory and have to be destroyed before it. The level
  // arrays in extMemA_ belong to these and are only forgotten.
  for (CUmipmappedArray& a : extMemMA_)
    if (a) CUDA_CHECK("zel::abi::CUDABufferPool::resetExtMem", cuMipmappedArrayDestroy(a));
  for (CUexternalMemory& m : extMem_)
    if (m) CUDA_CHECK("zel::abi::CUDABufferPool::resetExtMem", cuDestroyExternalMemory(m));
  std::fill(std::begin(extMem_), std::end(extMem_), nullptr);
  std::fill(std::begin(extMemBuf_), std::end(extMemBuf_), 0);
  std::fill(std::begin(extMemMA_), std::end(extMemMA_), nullptr);
  std::fill(std::begin(extMemA_), std::end(extMemA_), nullptr);
  extWidth_ = extHeight_ = 0;
}

bool CudaD3DInterop::Private::ensureExtMem(const VideoFormat& format, int w, int h, const CudaD3DSettings& s) {
  // ensureD3D12 drops the imports whenever it makes new resources, so size alone keys them here.
  if (extMem_[0] && extWidth_ == w && extHeight_ == h) return true;
  // Also clears what an earlier attempt left when it failed partway: the size is still 0 then, so
  // the test above did not accept it.
  resetExtMem();
  const Pushed pushed(s.context.get(), "zel::abi::CUDABufferPool::ensureExtMem");
  if (!pushed.ok()) return false;
  int imported = 0;
  // Handles are filled from plane 0 upwards, so the first null marks the end of the planes.
  for (int i = 0; i < 3 && nthandle_[i]; ++i) {
    ExternalMemoryHandleDesc desc{};
    desc.type = s.extMemDedicated ? kHandleD3D12Resource : kHandleOpaqueWin32;
    desc.flags = s.extMemDedicated ? kExternalMemoryDedicated : 0;
    desc.handle.win32.handle = nthandle_[i];
    desc.size = totalBytes_[i];
    if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureExtMem", cuImportExternalMemory(&extMem_[i], &desc)) != kSuccess)
      return false;
    if (s.pbo) {
      ExternalMemoryBufferDesc buffer{};
      buffer.size = totalBytes_[i];
      if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureExtMem",
                     cuExternalMemoryGetMappedBuffer(&extMemBuf_[i], extMem_[i], &buffer)) != kSuccess)
        return false;
    } else {
      ExternalMemoryMipmappedArrayDesc array{};
      array.arrayDesc.Width = static_cast<size_t>(format.width(w, i));
      array.arrayDesc.Height = static_cast<size_t>(format.height(h, i));
      // Samples deeper than 8 bits take 16-bit elements, so a 10-bit format uses the second type.
      // The channel count is that of the plane, for example 2 for interleaved chroma.
      array.arrayDesc.Format = format.bitsPerChannel() <= 8 ? kArrayUnsigned8 : kArrayUnsigned16;
      array.arrayDesc.NumChannels = static_cast<unsigned>(format.channels(i));
      array.numLevels = 1;
      if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureExtMem",
                     cuExternalMemoryGetMappedMipmappedArray(&extMemMA_[i], extMem_[i], &array)) != kSuccess ||
          CUDA_CHECK("zel::abi::CUDABufferPool::ensureExtMem", cuMipmappedArrayGetLevel(&extMemA_[i], extMemMA_[i], 0)) !=
              kSuccess)
        return false;
    }
    ++imported;
  }
  if (imported == 0) return false;
  // Set last, so that only a complete set of imports is reused.
  extWidth_ = w;
  extHeight_ = h;
  return true;
}

bool CudaD3DInterop::Private::transferToExtMem(const CUDAFrame& frame, const VideoFormat& format, int w, int h,
                                               const CudaD3DSettings& s) {
  const Pushed pushed(s.context.get(), "zel::abi::CUDABufferPool::transfer_from_cuda");
  if (!pushed.ok()) return false;
  CudaPlaneTarget targets[3];
  for (int i = 0; i < 3; ++i) {
    // All three entries are filled whatever the plane count; in each, either the array or the
    // device pointer is null, depending on the kind of resource made.
    targets[i].array = extMemA_[i];
    targets[i].device = extMemBuf_[i];
    targets[i].pitch = static_cast<size_t>(pitch_[i]);
  }
  const bool ok = copyPlanesFromCuda(frame, format, w, h, targets, std::min(format.planeCount(), 3), s.stream);
  // Waits even when a copy failed, since earlier planes may already be queued on the stream. The
  // Direct3D 12 result carries no fence the consumer could wait on, so the picture has to be
  // complete here.
  CUDA_CHECK("zel::abi::CUDABufferPool::transfer_from_cuda", cuStreamSynchronize(s.stream));
  return ok;
}

CudaD3DInterop::CudaD3DInterop() : d_(std::make_unique<Private>()) {}
CudaD3DInterop::~CudaD3DInterop() = default;

bool CudaD3DInterop::map11(const CUDAFrame& frame, const CudaD3DSettings& s, D3D11MapResult* result,
                           MapParameter* param) {
  // A null param gives a null device and sizes of -1, which the check below turns down before
  // param is written to.
  auto* dev = static_cast<ID3D11Device*>(param ? param->device : nullptr);
  const VideoFormat format(static_cast<PixelFormat>(frame.format));
  const int w = param ? param->width[0] : -1, h = param ? param->height[0] : -1;
  if (!dev || !s.context || !format.isValid() || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  if (!d_->ensureD3D11(dev, format, w, h, s) || !d_->transferToD3D11(frame, format, w, h, s)) return false;
  param->format = frame.format;
  // The old references are dropped only after the new picture is in place, so a failing call
  // leaves the result untouched. The result must be initialized, because whatever its owned
  // entries hold is released.
  releaseResult(result);
  int last = -1;
  for (int i = 0; i < 3; ++i) {
    ID3D11Texture2D* t = d_->tex11_[i].Get();
    if (!t || i >= format.planeCount()) continue;
    // One reference is taken for each texture although the pointer is stored twice: ownedTextures
    // carries the reference, textures is the plain view. It keeps the texture alive for the
    // consumer even if the next map builds a new set.
    t->AddRef();
    result->textures[i] = t;
    result->ownedTextures[i] = t;
    last = i;
  }
  // With textures in entries 0 and 1, last ends at 1 and the count is 2.
  result->planeCount = last + 1;
  result->arrayIndex = d_->array_idx_;
  result->fence = nullptr;
  result->fenceValue = 0;
  return true;
}

bool CudaD3DInterop::map12(const CUDAFrame& frame, const CudaD3DSettings& s, D3D12MapResult* result,
                           MapParameter* param) {
  auto* object = static_cast<IUnknown*>(param ? param->device : nullptr);
  const VideoFormat format(static_cast<PixelFormat>(frame.format));
  const int w = param ? param->width[0] : -1, h = param ? param->height[0] : -1;
  if (!object || !s.context || !format.isValid() || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  ComPtr<ID3D12Device> dev;
  ComPtr<ID3D12DeviceChild> cmdBuf;
  // The device itself answers the first query. Objects such as a command list or queue do not, and
  // are asked for the device that made them.
  if (FAILED(object->QueryInterface(IID_PPV_ARGS(&dev)))) {
    HRESULT hr = object->QueryInterface(IID_PPV_ARGS(&cmdBuf));
    if (SUCCEEDED(hr)) hr = cmdBuf->GetDevice(IID_PPV_ARGS(&dev));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("transfer_begin_d3d12", "cmdBuf->GetDevice(__uuidof(**(&dev)), IID_PPV_ARGS_Helper(&dev))", hr);
      return false;
    }
  }
  // The order is fixed: the resources supply the handles and sizes for the import, and the import
  // supplies the destinations for the copy. A failure at any step stops the rest.
  if (!d_->ensureD3D12(dev.Get(), format, w, h, s) || !d_->ensureExtMem(format, w, h, s) ||
      !d_->transferToExtMem(frame, format, w, h, s))
    return false;
  param->format = frame.format;
  releaseResult(result);
  int last = -1;
  for (int i = 0; i < 3; ++i) {
    ID3D12Resource* r = d_->res12_[i].Get();
    if (!r || i >= format.planeCount()) continue;
    // As in map11, the reference belongs to the ownedResources entry and is given back by
    // releaseResult.
    r->AddRef();
    result->resources[i] = r;
    result->ownedResources[i] = r;
    last = i;
  }
  result->planeCount = last + 1;
  result->arrayIndex = 0;
  result->sharedHandle = nullptr;
  return true;
}

// Releases through the owned entries only, since textures repeats the same pointers. The cleared
// result can be passed in again without effect.
void CudaD3DInterop::releaseResult(D3D11MapResult* result) {
  for (ID3D11Texture2D*& t : result->ownedTextures)
    if (t) {
      t->Release();
      t = nullptr;
    }
  *result = D3D11MapResult{};
}

void CudaD3DInterop::releaseResult(D3D12MapResult* result) {
  for (ID3D12Resource*& r : result->ownedResources)
    if (r) {
      r->Release();
      r = nullptr;
    }
  // map12 leaves this handle null; one found here is treated as owned by the result and closed
  // with it.
  if (result->sharedHandle) CloseHandle(result->sharedHandle);
  *result = D3D12MapResult{};
}

}  // namespace zel::abi
