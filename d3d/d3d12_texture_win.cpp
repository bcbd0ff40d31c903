// Direct3D 12 plane textures: heaps by memory architecture, hand-tracked states, host copies both ways and
// inputs of other components.
#include "d3d/d3d12_texture.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "core/format_string.h"
#include "d3d/d3d12_device.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_format_table.h"

namespace zel::D3D12 {

using abi::LogLevel;

namespace {

// Moves pixels between host memory, textures and resources of other components, deriving its
// barriers mostly from two tracked states: state_, the state after the commands recorded so far,
// and resting_, the state the texture's copies need. Once the size and format are set,
// createSource or createRenderTarget picks the heap; copyFromHost and copyToHost then reach the
// texture directly from the CPU or go through stage_, laid out by footprint_. For inputs made
// elsewhere ensureOnDevice comes first, because import follows the choice it leaves in copied,
// sharedFlags_ and sameAdapter_. state_ moves when a barrier is written, not when the GPU runs it,
// so barriers must be recorded in the order they were produced.
struct Environment {
  bool uploadOnDefault = false;
  bool downloadOnDefault = true;
};

const Environment& environment() {
  static const Environment e = [] {
    Environment v;
    // Unset leaves false. "0" gives true, and so does text that is no number, since atoi returns 0
    // for it; "1" gives false. createSource consults the result only on unified memory.
    if (const char* s = std::getenv("GPU_OPTIMAL_UPLOAD")) v.uploadOnDefault = std::atoi(s) == 0;
    // Only a positive number turns this off: "1" gives false, while unset, "0" and "-1" leave
    // true.
    if (const char* s = std::getenv("GPU_OPTIMAL_DOWNLOAD")) v.downloadOnDefault = !(std::atoi(s) > 0);
    return v;
  }();
  return e;
}

// One barrier covers all subresources, which fits the single state_ kept for the whole texture;
// array slices cannot be in different states here.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  b.Transition.pResource = resource;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = from;
  b.Transition.StateAfter = to;
  return b;
}

bool sameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

}  // namespace

Texture::Texture(ID3D12Device* device) : dev_(device) {
  D3D12_FEATURE_DATA_ARCHITECTURE architecture = {};
  const HRESULT hr = dev_ ? dev_->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &architecture, sizeof architecture)
                          : E_POINTER;
  if (FAILED(hr)) ZEL_D3D_FAILED("Texture", "dev->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &data, size)", hr);
  // When the query fails the adapter counts as discrete, which selects the default heap and a
  // stage buffer, a path that does not need CPU access to the texture.
  discrete_ = FAILED(hr) || !architecture.UMA;
  uploadOnDefault_ = environment().uploadOnDefault;
  downloadOnDefault_ = environment().downloadOnDefault;
}

Texture::~Texture() = default;

D3D12_RESOURCE_DESC Texture::description(D3D12_RESOURCE_FLAGS flags) const {
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  d.Width = static_cast<UINT64>(width);
  d.Height = static_cast<UINT>(height);
  d.DepthOrArraySize = arraySize ? arraySize : 1;
  d.MipLevels = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  d.Flags = flags;
  return d;
}

// Replaces the texture and any old stage buffer, so copyFromHost can call it again to change
// heaps. The stage must go too, because its footprint belonged to the former resource.
bool Texture::createSourceResource(bool customHeap) {
  res_.Reset();
  stage_.reset();
  if (arraySize == 0) arraySize = 1;
  D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  if (customHeap) {
    // Textures cannot be placed in a heap of type UPLOAD, so a custom heap is given that heap's
    // page property and memory pool instead.
    heap = dev_->GetCustomHeapProperties(0, D3D12_HEAP_TYPE_UPLOAD);
    heap.Type = D3D12_HEAP_TYPE_CUSTOM;
  }
  // The CPU may access such a texture only in COMMON. On the default heap, starting in COPY_DEST
  // spares the first upload its opening barrier.
  const D3D12_RESOURCE_STATES initial = customHeap ? D3D12_RESOURCE_STATE_COMMON : D3D12_RESOURCE_STATE_COPY_DEST;
  const D3D12_RESOURCE_DESC desc = description(D3D12_RESOURCE_FLAG_NONE);
  const HRESULT hr = dev_->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, initial, nullptr, IID_PPV_ARGS(&res_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("createSource", "dev->CreateCommittedResource(&heap, NONE, &desc, state, nullptr, &res)", hr);
    return false;
  }
  state_ = resting_ = initial;
  if (customHeap) return true;
  if (ensureStageBuffer(Buffer::kUploadStage)) return true;
  // A default-heap source cannot be filled without its stage buffer, so the texture is given up
  // too, and a failed call leaves res_ null.
  res_.Reset();
  return false;
}

bool Texture::createSource() {
  if (!dev_) return false;
  return createSourceResource(!discrete_ && !uploadOnDefault_);
}

bool Texture::createRenderTarget() {
  if (!dev_) return false;
  res_.Reset();
  stage_.reset();
  if (arraySize == 0) arraySize = 1;
  // The readable heap needs both unified memory and a positive GPU_OPTIMAL_DOWNLOAD; otherwise
  // copyToHost makes a stage buffer on its first call.
  const bool customHeap = !discrete_ && !downloadOnDefault_;
  D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  if (customHeap) {
    heap = dev_->GetCustomHeapProperties(0, D3D12_HEAP_TYPE_READBACK);
    heap.Type = D3D12_HEAP_TYPE_CUSTOM;
  }
  // The colour stays at zero: clears to transparent black match this value and can take the
  // driver's fast path, other colours still work.
  D3D12_CLEAR_VALUE clear = {};
  clear.Format = format;
  const D3D12_RESOURCE_DESC desc = description(D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  const HRESULT hr = dev_->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                                   &clear, IID_PPV_ARGS(&res_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("createRenderTarget", "dev->CreateCommittedResource(&heap, NONE, &desc, RENDER_TARGET, &clear, &res)", hr);
    return false;
  }
  state_ = D3D12_RESOURCE_STATE_RENDER_TARGET;
  // The target is created ready for drawing, so state_ and resting_ differ from the start and the
  // first read back already needs a transition.
  resting_ = customHeap ? D3D12_RESOURCE_STATE_COMMON : D3D12_RESOURCE_STATE_COPY_SOURCE;
  return true;
}

// Makes the stage once and keeps it; a later call with another usage returns the existing buffer
// unchanged. The footprint, row count and row length stored here are what the host copies use
// afterwards.
bool Texture::ensureStageBuffer(uint32_t usage) {
  if (stage_) return true;
  if (!res_) return false;
  const D3D12_RESOURCE_DESC desc = res_->GetDesc();
  UINT64 total = 0;
  // Row pitches are rounded up to 256 bytes: a one-byte format 1920 wide has rowBytes_ 1920 but a
  // RowPitch of 2048.
  dev_->GetCopyableFootprints(&desc, 0, 1, 0, &footprint_, &rows_, &rowBytes_, &total);
  // Buffer::size is a 32-bit signed number, so anything above 2147483647 bytes is refused. A
  // description the device rejects reports all ones as its total and is caught here as well.
  if (total == 0 || total > 0x7fffffffu) return false;
  auto buffer = std::make_unique<Buffer>(dev_.Get());
  buffer->size = static_cast<int32_t>(total);
  buffer->usage = usage;
  buffer->access = Buffer::kHostVisible;
  if (!buffer->create()) return false;
  buffer->resource()->SetName(L"texStageBuffer");
  stage_ = std::move(buffer);
  return true;
}

// Opens a transfer scope and moves the texture to resting_. The scope opens even when false is
// returned and no barrier is written, so each call needs its endTransfer. For a source that was
// uploaded before, the barrier goes from PIXEL_SHADER_RESOURCE to COPY_DEST.
bool Texture::beginTransfer(D3D12_RESOURCE_BARRIER* out) {
  scope_ = true;
  if (state_ == resting_) return false;
  *out = transition(res_.Get(), state_, resting_);
  state_ = resting_;
  return true;
}

// Closes the scope whether or not a barrier is needed. When out is written, state_ already names
// the target, so the caller has to record that barrier before commands that rely on it.
bool Texture::endTransfer(D3D12_RESOURCE_BARRIER* out, D3D12_RESOURCE_STATES target) {
  scope_ = false;
  if (state_ == target) return false;
  *out = transition(res_.Get(), state_, target);
  state_ = target;
  return true;
}

void Texture::record(ID3D12GraphicsCommandList* list, const D3D12_RESOURCE_BARRIER& barrier, bool written) {
  if (written) list->ResourceBarrier(1, &barrier);
}

// Records the copy between texture and stage without executing it. The target state applies only
// when the scope is opened here; inside a caller's scope, the caller's endTransfer chooses the
// final state.
bool Texture::copyStage(ID3D12GraphicsCommandList* list, D3D12_RESOURCE_STATES target) {
  // Read before beginTransfer, which sets scope_ itself; afterwards the two cases could not be
  // told apart.
  const bool callerScope = scope_;
  D3D12_RESOURCE_BARRIER b;
  // b is passed by reference and beginTransfer runs before record's body, so record sees the
  // filled barrier, or ignores b when false came back.
  if (!callerScope) record(list, b, beginTransfer(&b));
  D3D12_TEXTURE_COPY_LOCATION texture = {};
  texture.pResource = res_.Get();
  texture.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  texture.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION staged = {};
  staged.pResource = stage_->resource();
  staged.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  staged.PlacedFootprint = footprint_;
  // The resting state gives the direction: COPY_DEST marks a source, filled from the stage;
  // otherwise the texture is read into the stage.
  if (resting_ == D3D12_RESOURCE_STATE_COPY_DEST)
    list->CopyTextureRegion(&texture, 0, 0, 0, &staged, nullptr);
  else
    list->CopyTextureRegion(&staged, 0, 0, 0, &texture, nullptr);
  if (!callerScope) record(list, b, endTransfer(&b, target));
  return true;
}

bool Texture::upload(ID3D12GraphicsCommandList* list, const void* data, int pitch, bool* mapFailed) {
  // The null data pointer asks for no address: the texture's layout is opaque, and the mapping
  // only enables WriteToSubresource, which does the arranging.
  HRESULT hr = res_->Map(0, nullptr, nullptr);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("upload", "res->Map(0, nullptr, nullptr)", hr);
    *mapFailed = true;
    return false;
  }
  const bool callerScope = scope_;
  D3D12_RESOURCE_BARRIER b;
  if (!callerScope) record(list, b, beginTransfer(&b));
  hr = res_->WriteToSubresource(0, nullptr, data, static_cast<UINT>(pitch), 0);
  if (FAILED(hr)) ZEL_D3D_FAILED("upload", "res->WriteToSubresource(0, nullptr, data, pitch, 0)", hr);
  // Runs after a failed write too, so scope_ does not stay set and state_ keeps matching the
  // recorded barriers.
  if (!callerScope) record(list, b, endTransfer(&b, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));
  res_->Unmap(0, nullptr);
  return SUCCEEDED(hr);
}

bool Texture::copyFromHost(ID3D12GraphicsCommandList* list, const void* data, int pitch) {
  if (!res_ || !list || !data || pitch <= 0) return false;
  if (!stage_) {
    bool mapFailed = false;
    if (upload(list, data, pitch, &mapFailed)) return true;
    // Only a failed Map leads to the stage buffer. A failed write is reported to the caller, and
    // the texture stays on its heap.
    if (!mapFailed) return false;
    // Some drivers give CPU-writable textures that cannot be mapped: stage the uploads instead, for good.
    std::clog << LogLevel::Warning
              << "D3D12::Texture: the CPU-writable texture cannot be mapped, uploads go through a stage buffer"
              << std::endl;
    // Inside a caller's scope the scope flag stays set: the new texture starts at rest, the caller's end
    // moves it on.
    if (!createSourceResource(false)) return false;
  }
  // A stage made by copyToHost is for reading back and cannot feed an upload.
  if (!(stage_->usage & Buffer::kUploadStage)) return false;
  // Block-compressed formats have fewer rows than pixels in height: with 4x4 blocks, a height of
  // 1080 gives rows_ 270, and 270 rows are copied.
  const int rows = static_cast<int>(std::min<UINT>(static_cast<UINT>(height), rows_));
  if (!stage_->write(data, static_cast<int>(footprint_.Footprint.RowPitch), pitch, rows,
                     static_cast<int>(footprint_.Offset), static_cast<int>(rowBytes_)))
    return false;
  return copyStage(list, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

bool Texture::download(void* dst, int dstPitch) {
  HRESULT hr = res_->Map(0, nullptr, nullptr);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("download", "res->Map(0, nullptr, nullptr)", hr);
    return false;
  }
  hr = res_->ReadFromSubresource(dst, static_cast<UINT>(dstPitch), 0, 0, nullptr);
  if (FAILED(hr)) ZEL_D3D_FAILED("download", "res->ReadFromSubresource(dst, pitch, 0, 0, nullptr)", hr);
  res_->Unmap(0, nullptr);
  return SUCCEEDED(hr);
}

bool Texture::copyToHost(ID3D12GraphicsCommandList* list, void* dst, int dstPitch, const Submit& submit) {
  if (!res_ || !list || !dst || dstPitch <= 0) return false;
  D3D12_HEAP_PROPERTIES heap = {};
  D3D12_HEAP_FLAGS flags = D3D12_HEAP_FLAG_NONE;
  const HRESULT hr = res_->GetHeapProperties(&heap, &flags);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("copyToHost", "res->GetHeapProperties(&heap, &flags)", hr);
    return false;
  }
  if (heap.Type == D3D12_HEAP_TYPE_DEFAULT) {
    if (!ensureStageBuffer(Buffer::kReadbackStage)) return false;
    // state_ is passed by value before the copy changes it, so a render target goes to COPY_SOURCE
    // and back to RENDER_TARGET, ready for the next drawing.
    copyStage(list, state_);
    // The stage holds the pixels only after the list has run, so submit has to execute it and wait
    // before the read below.
    if (submit) submit(list);
    const int rows = static_cast<int>(std::min<UINT>(static_cast<UINT>(height), rows_));
    return stage_->read(dst, dstPitch, static_cast<int>(footprint_.Footprint.RowPitch), rows,
                        static_cast<int>(footprint_.Offset), static_cast<int>(rowBytes_));
  }
  // The CPU reads this texture directly, so drawing submitted earlier must have finished first;
  // null asks only for that wait.
  if (submit) submit(nullptr);
  const D3D12_RESOURCE_STATES entry = state_;
  D3D12_RESOURCE_BARRIER b;
  record(list, b, beginTransfer(&b));
  const bool ok = download(dst, dstPitch);
  record(list, b, endTransfer(&b, entry));
  if (submit) submit(list);
  return ok;
}

bool Texture::ensureOnDevice(ID3D12Resource* input, DXGI_FORMAT wanted, int wantedWidth, int wantedHeight) {
  if (!input || !dev_) return false;
  const D3D12_RESOURCE_DESC in = input->GetDesc();
  // The public fields describe the input from here on, replacing what the caller had set; the
  // copying case below overrides format and sometimes the size.
  width = static_cast<int>(in.Width);
  height = static_cast<int>(in.Height);
  format = in.Format;
  arraySize = 0;
  ComPtr<ID3D12Device> inputDevice;
  HRESULT hr = input->GetDevice(IID_PPV_ARGS(&inputDevice));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensureOnDevice", "input->GetDevice(&dev)", hr);
    return false;
  }
  inputDevice.Get()->AddRef();  // the reference DumpInfo consumes
  DumpInfo(inputDevice.Get(), "D3D12::Texture::ensureOnDevice from input. ");
  D3D12_HEAP_PROPERTIES heap = {};
  D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
  hr = input->GetHeapProperties(&heap, &heapFlags);
  if (FAILED(hr)) ZEL_D3D_FAILED("ensureOnDevice", "input->GetHeapProperties(&heap, &flags)", hr);
  std::clog << LogLevel::Info
            << formatString("input D3D12_RESOURCE_DESC.Width: %u, Height: %u, MipLevels: %u, DepthOrArraySize: %u, "
                            "Format: %s(%u), SampleDesc{%u, %u}, Layout: %d, Flags: %X; Heap.Type: %u, "
                            "CPUPageProperty: %u, MemoryPoolPreference: %u, heap flags: %X. desired resource "
                            "Flags: %X, heap Flags: %X",
                            static_cast<unsigned>(in.Width), in.Height, in.MipLevels, in.DepthOrArraySize,
                            dxgiFormatName(in.Format), static_cast<unsigned>(in.Format), in.SampleDesc.Count,
                            in.SampleDesc.Quality, static_cast<int>(in.Layout), static_cast<unsigned>(in.Flags),
                            static_cast<unsigned>(heap.Type), static_cast<unsigned>(heap.CPUPageProperty),
                            static_cast<unsigned>(heap.MemoryPoolPreference), static_cast<unsigned>(heapFlags), 0u, 0u)
            << std::endl;
  // Within a process, Direct3D 12 returns one device per adapter, so equal LUIDs mean the input
  // can be used without sharing.
  sameAdapter_ = sameLuid(dev_->GetAdapterLuid(), inputDevice->GetAdapterLuid());
  const bool texture2D = in.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  if (texture2D && sameAdapter_) {
    std::clog << LogLevel::Info << "same device, no copy, no share required, use input texture" << std::endl;
    return true;
  }
  // Reached by 2D textures of another adapter and by inputs that are not 2D textures. Either
  // sharing flag is enough for import to open the texture by handle.
  sharedFlags_ = heapFlags & (D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER);
  if (texture2D && sharedFlags_) {
    std::clog << LogLevel::Info << "no copy, share from input texture" << std::endl;
    return true;
  }
  std::clog << LogLevel::Info << "create a shared texture for input to copy input resource" << std::endl;
  copied = true;
  format = wanted;
  // A buffer reports its byte length as Width and 1 as Height, so the picture size must come from
  // the caller.
  if (in.Height == 1) {
    width = wantedWidth;
    height = wantedHeight;
  }
  D3D12_RESOURCE_DESC desc = in;
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = static_cast<UINT64>(width);
  desc.Height = static_cast<UINT>(height);
  desc.Format = wanted;
  desc.DepthOrArraySize = 1;
  // The description started as the input's, and a buffer's row-major layout would not suit this
  // texture; the driver picks the layout instead.
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = D3D12_RESOURCE_FLAG_NONE;
  desc.Alignment = 0;
  if (desc.MipLevels == 0) desc.MipLevels = 1;
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  heap.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
  heap.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
  res_.Reset();
  // The shared flag is needed only across adapters, where import creates a handle for this
  // texture.
  hr = dev_->CreateCommittedResource(&heap, sameAdapter_ ? D3D12_HEAP_FLAG_NONE : D3D12_HEAP_FLAG_SHARED, &desc,
                                     D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&res_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensureOnDevice", "dev->CreateCommittedResource(&heap, flags, &desc, COPY_DEST, nullptr, &res)", hr);
    return false;
  }
  state_ = resting_ = D3D12_RESOURCE_STATE_COPY_DEST;
  UINT64 total = 0;
  const D3D12_RESOURCE_DESC made = res_->GetDesc();
  // Keeps the layout import uses to read a buffer input. No stage buffer is made on this path.
  dev_->GetCopyableFootprints(&made, 0, 1, 0, &footprint_, &rows_, &rowBytes_, &total);
  return true;
}

bool Texture::import(ID3D12GraphicsCommandList* list, ID3D12Resource* input, int subresource) {
  if (!input) return false;
  if (!copied) {
    if (!sharedFlags_) {
      // Records no commands. The assignment takes a reference, so the input stays alive until res_
      // is replaced or the texture is destroyed.
      res_ = input;
      return true;
    }
    if (!fromShared(input)) return false;
    const D3D12_RESOURCE_BARRIER b =
        transition(res_.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    list->ResourceBarrier(1, &b);
    state_ = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    return true;
  }
  if (!res_) return false;
  if (sameAdapter_) {
    D3D12_TEXTURE_COPY_LOCATION from = {};
    from.pResource = input;
    if (input->GetDesc().Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
      from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      // The buffer's rows must follow the footprint computed from this texture, starting at offset
      // 0: for one-byte pixels 1920 wide they lie 2048 bytes apart, not 1920.
      from.PlacedFootprint = footprint_;
    } else {
      from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      from.SubresourceIndex = static_cast<UINT>(subresource);
    }
    D3D12_TEXTURE_COPY_LOCATION to = {};
    to.pResource = res_.Get();
    to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    to.SubresourceIndex = 0;
    // The first import finds the texture in COPY_DEST, as it was created, and records only the
    // barrier after the copy. Later ones find it in PIXEL_SHADER_RESOURCE and record both.
    if (state_ != D3D12_RESOURCE_STATE_COPY_DEST) {
      const D3D12_RESOURCE_BARRIER b = transition(res_.Get(), state_, D3D12_RESOURCE_STATE_COPY_DEST);
      list->ResourceBarrier(1, &b);
    }
    list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    const D3D12_RESOURCE_BARRIER b =
        transition(res_.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    list->ResourceBarrier(1, &b);
    state_ = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    return true;
  }
  // Another adapter: the shareable copy target is opened on the input's device, but no copy path across
  // adapters exists yet.
  HANDLE handle = nullptr;
  HRESULT hr = dev_->CreateSharedHandle(res_.Get(), nullptr, GENERIC_ALL, nullptr, &handle);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("import", "dev->CreateSharedHandle(res, nullptr, GENERIC_ALL, nullptr, &handle)", hr);
    return false;
  }
  ComPtr<ID3D12Device> inputDevice;
  hr = input->GetDevice(IID_PPV_ARGS(&inputDevice));
  ComPtr<ID3D12Resource> opened;
  if (SUCCEEDED(hr)) hr = inputDevice->OpenSharedHandle(handle, IID_PPV_ARGS(&opened));
  if (FAILED(hr)) ZEL_D3D_FAILED("import", "inputDevice->OpenSharedHandle(handle, &res)", hr);
  CloseHandle(handle);
  return false;
}

// Opens the input on this texture's device. res_ is replaced only at the end, so a failure leaves
// the former resource in place.
bool Texture::fromShared(ID3D12Resource* input) {
  ComPtr<ID3D12Device> inputDevice;
  HRESULT hr = input->GetDevice(IID_PPV_ARGS(&inputDevice));
  HANDLE handle = nullptr;
  // The handle must come from the device that owns the input, so it is made there and opened on
  // dev_.
  if (SUCCEEDED(hr)) hr = inputDevice->CreateSharedHandle(input, nullptr, GENERIC_ALL, nullptr, &handle);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("fromShared", "inputDevice->CreateSharedHandle(input, nullptr, GENERIC_ALL, nullptr, &handle)", hr);
    return false;
  }
  ComPtr<ID3D12Resource> opened;
  hr = dev_->OpenSharedHandle(handle, IID_PPV_ARGS(&opened));
  // The opened resource holds its own reference, so the handle can go whether or not opening
  // worked; since import comes through here for each shared input, keeping handles would leak one
  // per call.
  CloseHandle(handle);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("fromShared", "dev->OpenSharedHandle(handle, &res)", hr);
    return false;
  }
  res_ = opened;
  return true;
}

}  // namespace zel::D3D12
