// The Direct3D 12 video renderer: host frames into plane textures through per-back-buffer copy lists, the
// generated HLSL in one root signature and pipeline state, the quad draw, read-back and the renderer
// registration.
#include "d3d/d3d12_video_renderer.h"

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d12_buffer.h"
#include "d3d/d3d12_device.h"
#include "d3d/d3d12_texture.h"
#include "d3d/d3d12_timer.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_format_table.h"
#include "d3d/hlsl_compiler.h"
#include "d3d/load_hooks.h"
#include "d3d/video_engine_helpers.h"
#include "render/shader/dolby_vision_record.h"
#include "render/shader/shader_generator.h"
#include "render/shader/uniform_node.h"
#include "zel/native_video_buffer.h"
#include "zel/render_api.h"

namespace zel::d3d {

using abi::LogLevel;
using abi::VideoFormat;
using abi::VideoFrame;
using Microsoft::WRL::ComPtr;

namespace {

// Besides being the default transform, its address counts: ensureVertConstBuffers compares matrix
// pointers as well as versions.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Passed to both the shader cache lookup and the compiler; the two must agree, or ensureShaders
// wouldn't find what it has just built.
constexpr uint32_t kLevel12_0 = 0xC000;
// Size of the shader-visible heap: one view for each plane plus one for the alpha layer.
// createShaderViews stops at this count, and ensureAlphaTexture refuses a layer whose slot would
// lie past it.
constexpr UINT kViewDescriptors = 6;

// Written by every engine's construction, read while drawing.
bool gBarrierBatch = false;
// Read by makeLists when lists are created, so a change doesn't reach lists that already exist.
std::atomic<D3D12CommandListWrap> gListWrap{nullptr};

void nameObject(ID3D12Object* object, const wchar_t* name) {
  if (object) object->SetName(name);
}

// Covers all subresources at once, so the whole resource must be in the state given as from.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = resource;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = from;
  b.Transition.StateAfter = to;
  return b;
}

// One back buffer's lists: the uploads go into the copy list, executed before the draw list.
struct FrameCommands {
  // Two pairs, because uploads and draw are recorded separately, and the copy list is needed even
  // when the draw goes into the application's list.
  ComPtr<ID3D12CommandAllocator> cmdAlloc, copyCmdAlloc;
  ComPtr<ID3D12GraphicsCommandList> cmdList, copyCmdList;
  // What the recording goes through: the lists themselves, or the tests' recording stand-ins over them.
  ComPtr<ID3D12GraphicsCommandList> drawRecorder, copyRecorder;
  // The fence value signalled after the lists last recorded with these allocators: they are reset only
  // once it has completed.
  uint64_t fenceValue = 0;
};

// Leaves the new list closed, as the recording paths begin with Reset and that needs a closed
// list. The recorder is the list itself unless a wrap is set and returns something; Reset, Close
// and execution still go to the list.
bool makeLists(ID3D12Device* dev, const wchar_t* allocName, const wchar_t* listName,
               ComPtr<ID3D12CommandAllocator>* alloc, ComPtr<ID3D12GraphicsCommandList>* list,
               ComPtr<ID3D12GraphicsCommandList>* recorder, const char* tag) {
  HRESULT hr = dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(alloc->ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dev->CreateCommandAllocator(DIRECT, &alloc)", hr);
    return false;
  }
  hr = dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc->Get(), nullptr,
                              IID_PPV_ARGS(list->ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dev->CreateCommandList(0, DIRECT, alloc, nullptr, &list)", hr);
    return false;
  }
  nameObject(alloc->Get(), allocName);
  nameObject(list->Get(), listName);
  (*list)->Close();
  const D3D12CommandListWrap wrap = gListWrap.load();
  *recorder = nullptr;
  // wrap hands over one reference, which is adopted here without adding another.
  if (wrap) *recorder = adoptReference(wrap(list->Get()));
  if (!*recorder) *recorder = *list;
  return true;
}

// Draws one frame as a textured quad. set binds device and queue, the setters store state and
// raise dirty flags, and render rebuilds what is dirty, records, submits and signals. Textures,
// constants and the view heap are shared by all back buffers, so whatever rewrites them first
// calls waitForSubmitted; only allocators and lists exist per back buffer.
class Engine {
 public:
  using RenderTargetSource = std::function<ID3D12Resource*(UINT* index, UINT* count, D3D12_RESOURCE_STATES* state)>;
  using CommandListSource = std::function<ID3D12GraphicsCommandList*()>;

  // Called by render with the frame's timestamp right after the lists are handed to the queue,
  // before the GPU has necessarily run them.
  std::function<void(double)> rendered;

  Engine() {
    // The switch is global to all engines. An unset variable leaves it as it is; a value that atoi
    // reads as 0, such as "off", turns it off.
    if (const char* s = std::getenv("D3D12_BARRIER_BATCH")) gBarrierBatch = std::atoi(s) > 0;
    std::memcpy(channelMatrix_, kIdentity, sizeof channelMatrix_);
  }
  // settleAfterLoss comes first because waitForFence doesn't wait while lost_ is set.
  // releaseResources then waits for the submitted frames, so the records can go last.
  ~Engine() {
    settleAfterLoss();
    releaseResources();
    records_.clear();
  }

  void set(ID3D12Device* device, ID3D12CommandQueue* queue, size_t rtvBase, RenderTargetSource target);
  // The format stands in for the target's own when render has a command list but no target
  // resource. A known format also keeps render from making render target views itself.
  void setCommandListSource(CommandListSource source, DXGI_FORMAT format, int32_t value) {
    commandList_ = std::move(source);
    apiFormat_ = format;
    apiValue_ = value;
  }
  void setFrame(const VideoFrame& frame, int linearFilter);
  void setViewport(float x, float y, float width, float height) { viewport_ = {x, y, width, height, 0, 1}; }
  // A component outside 0 to 1 turns clearing off, which is how drawOverlays keeps the picture
  // below. The negated test catches NaN too, since every comparison with NaN is false.
  void setBackgroundColor(float r, float g, float b, float a) {
    clear_ = true;
    for (float c : {r, g, b, a})
      if (!(c >= 0.0f && c <= 1.0f)) clear_ = false;
    if (clear_) clearColor_[0] = r, clearColor_[1] = g, clearColor_[2] = b, clearColor_[3] = a;
  }
  // Keeps the pointer, not a copy: the points must stay readable until updateGeometry has used
  // them. The previous pointer is returned so that grab can put it back.
  const float* setPointMap(const float* points) {
    const float* previous = pointMap_;
    pointMap_ = points;
    geometryDirty_ = true;
    return previous;
  }
  void setOutputColor(const ShaderColor& color) {
    generator_.setOutputColor(color);
    shadersDirty_ = true;
  }
  void setEffect(abi::VideoEffect effect, const float* v);
  // One frame with the transform; version tells a new transform (the base keeps one address).
  void render(const float* matrix, uint64_t version);
  bool grab(VideoFrame& frame, const float* matrix, uint64_t version);

  ID3D12CommandQueue* queue() const { return cmdQ_.Get(); }
  ID3D12Device* device() const { return dev_.Get(); }
  size_t recordCount() const { return records_.size(); }
  DXGI_FORMAT pipelineFormat() const { return pipelineFormat_; }

 private:
  bool ensureTextures(FrameCommands& record);
  bool bindNativeBuffer(ID3D12GraphicsCommandList* list);
  bool ensureAlphaTexture(ID3D12GraphicsCommandList* list);
  void bindHostMapped();
  bool uploadPlanes(ID3D12GraphicsCommandList* list, const VideoFrame& host, size_t first);
  bool createHostTextures(ID3D12GraphicsCommandList* list);
  void createShaderViews(const uint32_t* formats, int arraySlice);
  bool ensureShaders();
  bool ensurePipeline(DXGI_FORMAT format);
  bool ensureVertConstBuffers(const float* matrix, uint64_t version);
  bool ensureFragConstBuffers();
  bool updateGeometry();
  void releasePipeline();
  void releaseResources();
  void releaseRecords();
  // Waits until the GPU has passed every submitted frame: before the CPU rewrites upload memory they read.
  void waitForSubmitted();
  // Waits until the fence has reached value (a record's last submission, before its allocators reset).
  void waitForFence(uint64_t value);
  bool signal();
  // The draw of the last frame went into the application's list, which the application executes after
  // the frame: the first wait or frame after it signals on the queue behind that list.
  void coverApplicationList();
  // A removed, reset or hung device: the reason logged once and frames skipped until the next set, which
  // releases every device object and binds again. True when hr says so.
  bool deviceLost(HRESULT hr);
  // After a loss: waits (bounded) for the lists executed before the failing call, which no fence value
  // covers, before anything they use is released.
  void settleAfterLoss();

  ComPtr<ID3D12Device> dev_;
  ComPtr<ID3D12CommandQueue> cmdQ_;
  RenderTargetSource renderTarget_;
  CommandListSource commandList_;
  DXGI_FORMAT apiFormat_ = DXGI_FORMAT_UNKNOWN;
  int32_t apiValue_ = 0;
  // CPU handle of the first view in the application's render target heap; 0 means the engine makes
  // views in ownRtv_.
  size_t rtvBase_ = 0;
  UINT rtvSize_ = 0;
  // One heap with a single view per back buffer index, filled on first use. set drops them, so new
  // back buffers get new views through a new set.
  std::vector<ComPtr<ID3D12DescriptorHeap>> ownRtv_;
  std::vector<FrameCommands> records_;
  // Bound for every draw and not duplicated per back buffer, so its views may be rewritten only
  // when no submitted frame still reads them.
  ComPtr<ID3D12DescriptorHeap> csuHeap_;
  ComPtr<ID3D12RootSignature> rootSig_;
  ComPtr<ID3D12PipelineState> pipelineState_;
  DXGI_FORMAT pipelineFormat_ = DXGI_FORMAT_UNKNOWN;
  // What the current pipeline state was built with; ensurePipeline compares these with the frame's
  // needs.
  bool pipelineAlpha_ = false, pipelineBlend_ = false;
  int pipelineFilter_ = 1, pipelineViews_ = 0;
  ComPtr<ID3D12Fence> fence_;
  HANDLE fenceEvent_ = nullptr;
  // The last value signalled on the queue. It rises by one per signal, and a record stores the
  // value that covers its lists.
  uint64_t fenceValue_ = 0;
  bool applicationListPending_ = false;
  std::unique_ptr<D3D12::Buffer> mvp_, vbuf_, ubo_;
  D3D12_VERTEX_BUFFER_VIEW vbufView_ = {};
  std::vector<std::unique_ptr<D3D12::Texture>> textures_;
  std::string vertexCode_, pixelCode_;
  // Frame pixels per texel across: 2 for packed YUV with two pixels in each texel, else 1.
  int divisor_ = 1;
  VideoFrame frame_;
  // inputFormat_ is what the frame brought, textureFormat_ what the textures hold. They differ
  // when frames are converted before the upload, so a stream of unsupported frames isn't taken for
  // a format change each time.
  VideoFormat textureFormat_, inputFormat_;
  abi::MapParameter mapParam_;
  // Set when sharing the mapped resources failed. bindNativeBuffer then goes straight to host
  // memory until the frame size changes.
  bool hostMapped_ = false;
  // Set by deviceLost and cleared by settleAfterLoss. While it is set, render and grab return
  // early and waitForFence doesn't wait.
  bool lost_ = false;  // native buffers of the current size are drawn from their host maps
  float signalPeak_ = 0;
  // Each flag marks one thing to redo: the plane upload, the vertices, or the shaders with the
  // pipeline built from them.
  bool frameChanged_ = true, blendOn_ = false, geometryDirty_ = true, shadersDirty_ = true;
  bool convert_ = true;
  // The part of the texture the picture fills, as frame size over texture size: 1080 rows in a
  // texture of 1088 give about 0.993.
  float planeScale_[2] = {1, 1};
  float alphaScale_[2] = {1, 1};
  bool alphaLayer_ = false;  // the last texture holds the frame's alpha layer
  const float* pointMap_ = nullptr;
  int frameWidth_ = 0, frameHeight_ = 0;
  int viewCount_ = 0;
  unsigned textureArrays_ = 0;  // the views of an array slice, one bit each
  int linearFilter_ = 1;
  bool hasTransform_ = false;
  uint64_t transformVersion_ = 0;
  const float* transform_ = kIdentity;
  float channelMatrix_[16];
  ShaderGenerator generator_;
  // The current frame's colour and the one the shaders were built for; ensureShaders compares them
  // to decide on a rebuild.
  ShaderColor frameColor_, builtColor_;
  DolbyVisionDynamicMetadata dovi_;  // the generator's record of the current frame's RPU
  // CPU copy of the whole uniform block. Changed uniforms are written here first, then the block
  // is copied to the buffer.
  std::vector<uint8_t> uniformData_;
  D3D12_VIEWPORT viewport_ = {};
  bool clear_ = false;
  float clearColor_[4] = {};
  double timestamp_ = -1;
};

void Engine::releaseRecords() {
  waitForSubmitted();
  records_.clear();
}

// Binds the queue and target anew, but keeps textures, pipeline and records when the device stays
// the same. Every wait here runs before the thing it protects is dropped.
void Engine::set(ID3D12Device* device, ID3D12CommandQueue* queue, size_t rtvBase, RenderTargetSource target) {
  if (lost_) {  // before anything the last lists may use goes
    settleAfterLoss();
    releaseResources();
    releaseRecords();
    dev_.Reset();  // bound again from the start, the same device too
  }
  renderTarget_ = std::move(target);
  // The fence is signalled on the old queue, so its frames are waited for while that queue is
  // still bound.
  if (queue != cmdQ_.Get()) {
    waitForSubmitted();
    cmdQ_ = queue;
  }
  waitForSubmitted();  // submitted frames still use the views of the own heaps
  ownRtv_.clear();
  rtvBase_ = rtvBase;
  ComPtr<ID3D12Device> next = device;
  // Without a device in the call the queue's own device is used, so both belong together.
  if (!next && cmdQ_) cmdQ_->GetDevice(IID_PPV_ARGS(&next));
  if (next.Get() != dev_.Get()) {
    if (next) {
      next.Get()->AddRef();  // the reference DumpInfo consumes
      DumpInfo(next.Get(), "set d3d12 device.");
    }
    textureFormat_ = VideoFormat();
    releaseResources();
    releaseRecords();
    dev_ = next;
    if (!dev_) return;
    rtvSize_ = dev_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    // The source is asked once for the number of back buffers, and that many records are made.
    // render skips a frame whose index lies past them.
    UINT index = 0, count = 0;
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    if (renderTarget_) renderTarget_(&index, &count, &state);
    records_.resize(count);
    for (FrameCommands& r : records_) {
      // If one record fails, all are dropped. With no records left render skips each frame, so it
      // can't meet a half-built one.
      if (!makeLists(dev_.Get(), L"cmdAlloc", L"cmdList", &r.cmdAlloc, &r.cmdList, &r.drawRecorder, "set") ||
          !makeLists(dev_.Get(), L"copyCmdAlloc", L"copyCmdList", &r.copyCmdAlloc, &r.copyCmdList, &r.copyRecorder,
                     "set")) {
        records_.clear();
        return;
      }
    }
    const D3D12_DESCRIPTOR_HEAP_DESC heap = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kViewDescriptors,
                                             D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    HRESULT hr = dev_->CreateDescriptorHeap(&heap, IID_PPV_ARGS(&csuHeap_));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("set", "dev->CreateDescriptorHeap(&desc, &csuHeap)", hr);
      return;
    }
    nameObject(csuHeap_.Get(), L"CBV_SRV_UAV");
    hr = dev_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("set", "dev->CreateFence(0, NONE, &fence)", hr);
      return;
    }
    fenceEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    fenceValue_ = 0;
  }
  // The zeroed description asks for a direct queue of normal priority, matching the type of the
  // lists made above.
  if (dev_ && !cmdQ_) {
    D3D12_COMMAND_QUEUE_DESC desc = {};
    const HRESULT hr = dev_->CreateCommandQueue(&desc, IID_PPV_ARGS(&cmdQ_));
    if (FAILED(hr)) ZEL_D3D_FAILED("set", "dev->CreateCommandQueue(&desc, &cmdQ)", hr);
  }
}

// The application's list has to be covered first: it raises fenceValue_, and the wait must include
// that new value.
void Engine::waitForSubmitted() {
  coverApplicationList();
  waitForFence(fenceValue_);
}

void Engine::waitForFence(uint64_t value) {
  // Without the limit, a value of 7 after a last signal of 5 would block for good; here the wait
  // is for 5.
  value = std::min(value, fenceValue_);  // nothing past the last signal will come
  if (lost_ || !fence_ || fence_->GetCompletedValue() >= value) return;
  if (fenceEvent_ && SUCCEEDED(fence_->SetEventOnCompletion(value, fenceEvent_)))
    WaitForSingleObject(fenceEvent_, INFINITE);
}

// The flag is cleared before signal, so each application list gets one signal even if that call
// fails.
void Engine::coverApplicationList() {
  if (!applicationListPending_) return;
  applicationListPending_ = false;
  signal();
}

// Raises the counter and signals it behind everything already executed on the queue. A refused
// signal is taken back, or a later wait for fenceValue_ would not end.
bool Engine::signal() {
  if (!fence_ || !cmdQ_) return false;
  const HRESULT hr = cmdQ_->Signal(fence_.Get(), ++fenceValue_);
  if (FAILED(hr)) {
    --fenceValue_;  // nothing will reach it
    ZEL_D3D_FAILED("render", "cmdQ->Signal(fence, value)", hr);
    deviceLost(hr);
  }
  return SUCCEEDED(hr);
}

// Returns false for any other error, so callers can pass every failed result. A second report of
// the same loss returns true without another log line.
bool Engine::deviceLost(HRESULT hr) {
  if (hr != DXGI_ERROR_DEVICE_REMOVED && hr != DXGI_ERROR_DEVICE_RESET && hr != DXGI_ERROR_DEVICE_HUNG) return false;
  if (lost_) return true;
  const HRESULT reason = dev_ ? dev_->GetDeviceRemovedReason() : hr;
  std::clog << LogLevel::Warning
            << formatString("%ld Device loss. reason: %lx", static_cast<long>(hr), static_cast<unsigned long>(reason))
            << std::endl;
  lost_ = true;
  return true;
}

void Engine::settleAfterLoss() {
  if (!lost_) return;
  lost_ = false;
  // The next value is tried first and the counter moves only when the queue accepts it, so
  // fenceValue_ keeps naming a value that was really signalled.
  if (!fence_ || !cmdQ_ || FAILED(cmdQ_->Signal(fence_.Get(), fenceValue_ + 1))) return;
  ++fenceValue_;
  // A removed device completes its fences at once; bounded all the same (10 s), a hung one may never answer.
  if (fence_->GetCompletedValue() < fenceValue_ && fenceEvent_ &&
      SUCCEEDED(fence_->SetEventOnCompletion(fenceValue_, fenceEvent_)))
    WaitForSingleObject(fenceEvent_, 10000);
  fenceValue_ = 0;
  fence_.Reset();  // what it did not reach is not waited for again
}

// Lists in flight refer to the pipeline state and root signature without holding a reference, so
// the GPU must finish before they go.
void Engine::releasePipeline() {
  waitForSubmitted();
  pipelineState_.Reset();
  rootSig_.Reset();
}

// releasePipeline has to come first: it waits through the fence and event that are closed right
// after it. The device, queue and records stay; the callers deal with those.
void Engine::releaseResources() {
  releasePipeline();
  if (fenceEvent_) CloseHandle(fenceEvent_);
  fenceEvent_ = nullptr;
  fenceValue_ = 0;
  applicationListPending_ = false;
  fence_.Reset();
  vertexCode_.clear();
  pixelCode_.clear();
  textures_.clear();
  vbuf_.reset();
  mvp_.reset();
  ubo_.reset();
  ownRtv_.clear();
  csuHeap_.Reset();
  // Everything built from the released objects is marked for rebuilding, so the next render makes
  // it again.
  geometryDirty_ = true;
  shadersDirty_ = true;
  hasTransform_ = false;
  pipelineFormat_ = DXGI_FORMAT_UNKNOWN;
}

// A frame with the id of the current one counts as a redraw, and ensureTextures then uploads
// nothing. An invalid frame releases the previous one and turns blending off.
void Engine::setFrame(const VideoFrame& frame, int linearFilter) {
  frameChanged_ = !frame_.isValid() || frame.id() != frame_.id();
  frame_ = frame;
  blendOn_ = frame.isValid() && frame.format().hasAlpha();
  timestamp_ = frame.isValid() ? frame.timestamp() : -1;
  linearFilter_ = linearFilter;
}

void Engine::setEffect(abi::VideoEffect effect, const float* v) { applyVideoEffect(generator_, effect, v); }

// Every plane of host from texture first on; with batching the transitions of all planes go into two
// ResourceBarrier calls.
bool Engine::uploadPlanes(ID3D12GraphicsCommandList* list, const VideoFrame& host, size_t first) {
  // The alpha texture, last, has its own upload.
  const size_t end = std::min(textures_.size(), static_cast<size_t>(std::max(0, host.format().planeCount())));
  std::vector<D3D12_RESOURCE_BARRIER> barriers;
  // All planes move to the copy state before the first copy and to the shader state after the
  // last. A frame with three planes can so need two barrier calls instead of one pair per plane.
  if (gBarrierBatch) {
    for (size_t j = first; j < end; ++j) {
      D3D12_RESOURCE_BARRIER b;
      if (textures_[j]->beginTransfer(&b)) barriers.push_back(b);
    }
    if (!barriers.empty()) list->ResourceBarrier(static_cast<UINT>(barriers.size()), barriers.data());
  }
  bool ok = true;
  for (size_t j = first; j < end; ++j) {
    const auto buffer = host.buffer(static_cast<int>(j));
    // The copy stands before the && so that a failed plane doesn't keep the later ones from being
    // copied.
    ok = textures_[j]->copyFromHost(list, buffer->constData(), static_cast<int>(buffer->stride())) && ok;
  }
  if (gBarrierBatch) {
    barriers.clear();
    for (size_t j = first; j < end; ++j) {
      D3D12_RESOURCE_BARRIER b;
      // The draw list samples these textures in the pixel shader, so they must leave the copy list
      // in that state.
      if (textures_[j]->endTransfer(&b, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)) barriers.push_back(b);
    }
    if (!barriers.empty()) list->ResourceBarrier(static_cast<UINT>(barriers.size()), barriers.data());
  }
  return ok;
}

// Resets this back buffer's copy list, records the uploads of a new frame and closes it. An
// unchanged frame yields an empty but closed list, because render executes the copy list every
// time. False skips the draw.
bool Engine::ensureTextures(FrameCommands& record) {
  if (!frame_.isValid()) return false;
  waitForFence(record.fenceValue);  // the GPU may still run the lists recorded with these allocators
  HRESULT hr = record.copyCmdAlloc->Reset();
  if (SUCCEEDED(hr)) hr = record.copyCmdList->Reset(record.copyCmdAlloc.Get(), nullptr);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensureTextures", "copyCmdList->Reset(copyCmdAlloc, nullptr)", hr);
    return false;
  }
  // Commands go through the recorder, while Reset and Close are called on the list itself.
  ID3D12GraphicsCommandList* list = record.copyRecorder.Get();
  bool ok = true;
  if (frameChanged_) {
    frame_.colorSpace(&frameColor_.space, false);
    frame_.masteringMetadata(&frameColor_.hdr.mastering);
    frame_.contentLightMetadata(&frameColor_.hdr.contentLight);
    frameColor_.hdr.dynamic = frame_.hdrDynamicMetadata();  // valid while frame_ holds the frame
    frameColor_.dolbyVision = frameColor_.hdr.dynamic && doviRecordFromRpu(*frameColor_.hdr.dynamic, &dovi_)
                                  ? &dovi_.dovi
                                  : nullptr;
    waitForSubmitted();  // imports and uploads rewrite what frames in flight read
    // True means the frame's own GPU resources were dealt with and no upload follows. False leads
    // to the host path below, also for a native frame that bindHostMapped has just given planes.
    if (bindNativeBuffer(list)) {
      const HRESULT closed = record.copyCmdList->Close();
      if (FAILED(closed)) ZEL_D3D_FAILED("ensureTextures", "copyCmdList->Close()", closed);
      return SUCCEEDED(closed) && !textures_.empty();
    }
    const VideoFormat format = frame_.format();
    const bool newFormat =
        format.format() != inputFormat_.format() || !inputFormat_.isValid() || !textureFormat_.isValid();
    if (newFormat) inputFormat_ = textureFormat_ = format;
    // The texture width is multiplied back before comparing: a packed frame 1920 wide sits in a
    // texture of 960, and 960 * 2 matches. Without this each such frame would rebuild its
    // textures.
    const bool newSize = textures_.empty() || textures_[0]->width * divisor_ != frame_.width() ||
                         textures_[0]->height != frame_.height();
    if (newFormat || newSize) {
      if (newFormat) shadersDirty_ = true;
      frameWidth_ = frame_.width();
      frameHeight_ = frame_.height();
      ok = createHostTextures(list);
    } else if (textureFormat_.planeCount() > 0) {
      VideoFrame host = frame_;
      // Frames of a format converted when the textures were made need the same conversion each
      // time, as the textures keep the converted layout.
      if (textureFormat_.format() != format.format()) host = frame_.to(textureFormat_, frame_.width(), frame_.height());
      ok = host.isValid() && planesHoldTheirRows(host) && uploadPlanes(list, host, 0);
    }
    ok = ok && ensureAlphaTexture(list);
  }
  hr = record.copyCmdList->Close();
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensureTextures", "copyCmdList->Close()", hr);
    return false;
  }
  return ok && !textures_.empty();
}

// Tries to draw from the frame's mapped D3D12 resources. When that fails it maps the buffer to
// host memory through bindHostMapped and returns false, so that ensureTextures uploads the planes
// like any other frame's.
bool Engine::bindNativeBuffer(ID3D12GraphicsCommandList* list) {
  const auto buffer = frame_.nativeBuffer();
  if (!buffer) return false;
  inputFormat_ = frame_.format();
  // Filled anew for each map because the call can change it: the format, plane sizes and colour
  // pointer are read back below.
  mapParam_ = abi::MapParameter();
  mapParam_.format = frame_.format().format();
  mapParam_.width[0] = frame_.width();
  mapParam_.height[0] = frame_.height();
  mapParam_.colorSpace = &frameColor_;
  // The device field carries the command queue here, not the device.
  mapParam_.device = cmdQ_.Get();
  if (hostMapped_) {
    if (frame_.width() == frameWidth_ && frame_.height() == frameHeight_) {
      bindHostMapped();
      return false;
    }
    hostMapped_ = false;  // another size tries the resources again
  }
  const auto* mapped = static_cast<const abi::D3D12MapResult*>(buffer->map(abi::NativeVideoBuffer::D3D12, &mapParam_));
  if (!mapParam_.colorSpace) {  // the pool made display RGB of it
    frameColor_.space = {abi::ColorSpace::Primary::BT709, abi::ColorSpace::Transfer::GAMMA22,
                         abi::ColorSpace::Matrix::BT709, abi::ColorSpace::Range::Full};
    signalPeak_ = -1;
  }
  // No usable resource came back, so this frame goes through host memory. hostMapped_ isn't set,
  // and the next frame tries the resources again.
  if (!mapped || !mapped->resources[0]) {
    bindHostMapped();
    return false;
  }
  const VideoFormat format(static_cast<abi::PixelFormat>(mapParam_.format));
  if (!format.isValid()) return true;
  int count = mapped->planeCount;
  // Without a plane count from the map, the leading non-null resources are counted, up to three.
  if (count < 1)
    for (count = 0; count < 3 && mapped->resources[count];) ++count;
  count = std::min(count, 3);
  uint32_t formats[4] = {};
  // Textures are kept while format, size and resource count stay the same; then only the import
  // and the views below are redone for the frame.
  if (format.format() != textureFormat_.format() || frame_.width() != frameWidth_ || frame_.height() != frameHeight_ ||
      textures_.size() != static_cast<size_t>(count)) {
    textures_.clear();
    alphaLayer_ = false;
    float matrix[16];
    std::memcpy(matrix, kIdentity, sizeof matrix);
    from(dev_.Get(), format, formats, matrix);
    for (int j = 0; j < count; ++j) {
      auto t = std::make_unique<D3D12::Texture>(dev_.Get());
      // The mapped size wins over the one computed from the frame, since a decoder's surface can
      // be larger than the picture. planeScale_ later trims the difference.
      const int w = mapParam_.width[j] > 0 ? mapParam_.width[j] : format.width(frame_.width(), j);
      const int h = mapParam_.height[j] > 0 ? mapParam_.height[j] : format.height(frame_.height(), j);
      if (!mapped->resources[j] || !t->ensureOnDevice(mapped->resources[j], static_cast<DXGI_FORMAT>(formats[j]), w, h)) {
        std::clog << LogLevel::Warning << "can't share with mapped texture, fallback to host map" << std::endl;
        // The frame size is stored with the flag, so the next frame of this size skips the attempt
        // and the warning. The D3D12 map is undone before the host map begins.
        hostMapped_ = true;
        textures_.clear();
        buffer->unmap(abi::NativeVideoBuffer::D3D12);
        frameWidth_ = frame_.width();
        frameHeight_ = frame_.height();
        bindHostMapped();
        return false;
      }
      textures_.push_back(std::move(t));
    }
    std::clog << LogLevel::Info << textureFormat_.name() << " => mapped " << format.name() << std::endl;
    frameWidth_ = frame_.width();
    frameHeight_ = frame_.height();
    if (format.format() != textureFormat_.format()) shadersDirty_ = true;
    textureFormat_ = format;
    // Views are counted by planes, not by resources: NV12 in one resource still needs two, and
    // createShaderViews spreads them.
    viewCount_ = format.planeCount();
    format.channelMap4x4(channelMatrix_);
    divisor_ = 1;
    planeScale_[0] = static_cast<float>(frameWidth_) / static_cast<float>(std::max(1, textures_[0]->width));
    planeScale_[1] = static_cast<float>(frameHeight_) / static_cast<float>(std::max(1, textures_[0]->height));
    geometryDirty_ = true;
    for (int j = 0; j < viewCount_; ++j)
      std::clog << LogLevel::Info << formatString("dxgi format %d: %s", j, dxgiFormatName(formats[j])) << std::endl;
  }
  for (size_t j = 0; j < textures_.size() && j < static_cast<size_t>(count); ++j)
    textures_[j]->import(list, mapped->resources[j], mapped->arrayIndex);
  // An RGB frame is viewed in the resource's actual format, so its channel order is the one the
  // resource was made with. Other formats need a separate view format per plane.
  if (format.isRGB())
    formats[0] = mapped->resources[0]->GetDesc().Format;
  else
    from(dev_.Get(), textureFormat_, formats, nullptr);
  createShaderViews(formats, mapped->arrayIndex);
  return true;
}

// Maps the native buffer to host memory and wraps the planes in a frame that keeps the buffer. On
// failure it returns with frame_ unchanged, which then has no mapped planes to upload.
void Engine::bindHostMapped() {
  const auto buffer = frame_.nativeBuffer();
  const auto* planes = buffer ? static_cast<uint8_t* const*>(buffer->map(abi::NativeVideoBuffer::HostMemory, &mapParam_))
                              : nullptr;
  if (!planes) return;
  const VideoFormat format(static_cast<abi::PixelFormat>(mapParam_.format));
  if (!format.isValid()) return;
  if (format.format() != textureFormat_.format()) {
    std::clog << LogLevel::Info << textureFormat_.name() << " => host mapped " << format.name() << std::endl;
    textureFormat_ = format;
    shadersDirty_ = true;
  }
  // A frame of our own: the application's frame shares its record with ours and stays without planes.
  VideoFrame replaced(frame_.width(), frame_.height(), format, buffer);
  replaced.setTimestamp(frame_.timestamp());
  abi::ColorSpace space;
  if (frame_.colorSpace(&space, false)) replaced.setColorSpace(space, false);
  frame_ = replaced;
  inputFormat_ = format;
  // The planes refer to the mapped memory without owning it; the buffer keeps it until its unmap.
  for (int j = 0; j < format.planeCount() && j < 4 && planes[j]; ++j) {
    // A mapped stride of 16 or less, or a height of 2 or less, isn't used and the frame's own
    // value applies. Stride 1984 with 1080 rows gives a plane of 2142720 bytes.
    const int pitch = mapParam_.stride[j] > 16 ? mapParam_.stride[j] : frame_.bytesPerLine(j);
    const int rows = mapParam_.height[j] > 2 ? mapParam_.height[j] : frame_.height(j);
    frame_.addBuffer(std::make_shared<ExternalBuffer2D>(planes[j], static_cast<size_t>(rows) * pitch,
                                                        static_cast<size_t>(pitch), nullptr, nullptr),
                     j);
  }
}

// Keeps the alpha layer as the last entry of textures_ and its view in the slot after the colour
// planes. With two planes it is view 2, and pop_back removes exactly it when the layer goes.
bool Engine::ensureAlphaTexture(ID3D12GraphicsCommandList* list) {
  const VideoFrame* layer = frame_.layer(VideoFrame::Alpha);
  const int planes = textureFormat_.planeCount();
  if (!layer || !layer->isValid() || !layer->buffer(0)) {
    if (alphaLayer_) {  // the frames before had one: its texture and view go
      textures_.pop_back();
      viewCount_ = planes;
      alphaLayer_ = false;
      shadersDirty_ = true;
    }
    generator_.setAlphaLayer(false);
    return true;
  }
  if (!alphaLayer_) {
    uint32_t formats[4] = {};
    // Refuses a layer without a matching texture format or without a free slot in the view heap.
    if (from(dev_.Get(), layer->format(), formats, nullptr) <= 0 || planes >= static_cast<int>(kViewDescriptors)) {
      generator_.setAlphaLayer(false);
      return false;
    }
    const auto format = static_cast<DXGI_FORMAT>(formats[0]);
    std::clog << LogLevel::Info
              << formatString("dxgi format %d: %s, size: %dx%d", planes, dxgiFormatName(format), layer->width(0),
                              layer->height(0))
              << std::endl;
    auto t = std::make_unique<D3D12::Texture>(dev_.Get());
    t->width = layer->width(0);
    t->height = layer->height(0);
    t->format = format;
    if (!t->createSource()) return false;
    D3D12_SHADER_RESOURCE_VIEW_DESC v = {};
    v.Format = format;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    v.Texture2D = {0, 1, 0, 0.0f};
    const UINT step = dev_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    // Only this slot is written, as the plane views before it are still valid. The caller has
    // already waited for the frames in flight.
    dev_->CreateShaderResourceView(t->resource(), &v,
                                   {csuHeap_->GetCPUDescriptorHandleForHeapStart().ptr + static_cast<size_t>(planes) * step});
    viewCount_ = planes + 1;
    alphaScale_[0] = static_cast<float>(layer->width()) / static_cast<float>(t->width);
    alphaScale_[1] = static_cast<float>(layer->height()) / static_cast<float>(t->height);
    textures_.push_back(std::move(t));
    alphaLayer_ = true;
    shadersDirty_ = true;  // another shader samples the layer
    geometryDirty_ = true;
  }
  generator_.setAlphaLayer(true);
  // The layer makes the picture translucent even when the frame's own format has no alpha.
  blendOn_ = true;
  const auto plane = layer->buffer(0);
  // The copy reads stride * rows bytes, so a shorter buffer is turned down before it is read.
  if (plane->size() < plane->stride() * static_cast<size_t>(layer->height(0))) return false;
  D3D12::Texture& t = *textures_.back();
  D3D12_RESOURCE_BARRIER b;
  if (t.beginTransfer(&b)) list->ResourceBarrier(1, &b);
  const bool ok = t.copyFromHost(list, plane->constData(), static_cast<int>(plane->stride()));
  if (t.endTransfer(&b, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)) list->ResourceBarrier(1, &b);
  return ok;
}

// Makes one texture per plane and uploads the frame at once. The old textures can be dropped
// directly because ensureTextures has waited for submitted frames.
bool Engine::createHostTextures(ID3D12GraphicsCommandList* list) {
  textures_.clear();
  alphaLayer_ = false;
  std::memcpy(channelMatrix_, kIdentity, sizeof channelMatrix_);
  uint32_t formats[4] = {};
  int planes = from(dev_.Get(), textureFormat_, formats, channelMatrix_);
  VideoFrame host = frame_;
  if (planes <= 0) {
    if (!textureFormat_.isValid()) return false;
    std::clog << LogLevel::Warning << "unsupported pixel format for dxgi" << std::endl;
    if (!convert_) return false;
    // A format without matching textures is converted to RGBA on the CPU. textureFormat_ records
    // that, and ensureTextures converts the later frames too.
    textureFormat_ = VideoFormat(abi::rgba);
    host = frame_.to(textureFormat_, frame_.width(), frame_.height());
    if (!host.isValid()) {
      std::clog << LogLevel::Warning << "Failed to convert to rgba" << std::endl;
      return false;
    }
    std::memcpy(channelMatrix_, kIdentity, sizeof channelMatrix_);
    planes = from(dev_.Get(), textureFormat_, formats, channelMatrix_);
    if (planes <= 0) return false;
  }
  if (!planesHoldTheirRows(host)) return false;
  viewCount_ = textureFormat_.planeCount();
  // One plane of at least three channels, neither RGB nor XYZ, stored as R8G8B8A8, is packed YUV
  // with two pixels per texel. The texture is then half as wide: 1920 pixels become 960 texels.
  const bool genericPacked = viewCount_ == 1 && textureFormat_.channels() >= 3 && !textureFormat_.isRGB() &&
                             !textureFormat_.isXYZ() && formats[0] == DXGI_FORMAT_R8G8B8A8_UNORM;
  generator_.setGenericPackedYUV(genericPacked);
  divisor_ = genericPacked ? 2 : 1;
  for (int j = 0; j < viewCount_; ++j) {
    const auto format = static_cast<DXGI_FORMAT>(formats[j]);
    if (shadersDirty_)
      std::clog << LogLevel::Info << formatString("dxgi format %d: %s", j, dxgiFormatName(format)) << std::endl;
    // A single-channel plane in a two-channel R8G8 texture means that one sample is split over two
    // bytes; the generator is told through this flag.
    generator_.setTexture16(!(format == DXGI_FORMAT_R8G8_UNORM && textureFormat_.channels(j) == 1));
    auto t = std::make_unique<D3D12::Texture>(dev_.Get());
    t->height = host.height(j);
    t->width = host.width(j) / divisor_;
    t->arraySize = 0;
    t->format = format;
    if (!t->createSource()) {
      textures_.clear();
      return false;
    }
    textures_.push_back(std::move(t));
  }
  if (!uploadPlanes(list, host, 0)) return false;
  createShaderViews(formats, 0);
  // Uploaded textures have the size of their planes, so nothing has to be trimmed at the edges.
  planeScale_[0] = planeScale_[1] = 1;
  geometryDirty_ = true;
  return true;
}

// Writes one view per plane, starting at the heap's first slot. The heap is shared by all frames,
// so submitted ones must have finished.
void Engine::createShaderViews(const uint32_t* formats, int arraySlice) {
  if (!csuHeap_ || textures_.empty()) return;
  const UINT step = dev_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = csuHeap_->GetCPUDescriptorHandleForHeapStart();
  unsigned arrays = 0;
  for (int i = 0; i < viewCount_ && i < static_cast<int>(kViewDescriptors); ++i) {
    // With fewer textures than views the last texture serves the rest, and i - t picks the plane
    // inside it. NV12 in one resource gives view 0 plane 0 and view 1 plane 1.
    const int t = std::min(i, static_cast<int>(textures_.size()) - 1);
    D3D12_SHADER_RESOURCE_VIEW_DESC v = {};
    v.Format = formats ? static_cast<DXGI_FORMAT>(formats[i]) : textures_[static_cast<size_t>(t)]->format;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    ID3D12Resource* resource = textures_[static_cast<size_t>(t)]->resource();
    // A texture array (a decoder's, used as it is) is viewed at the frame's slice and sampled as an array;
    // a texture of one slice (uploaded, or the slice copied) as a plain 2D texture.
    if (resource->GetDesc().DepthOrArraySize > 1) {
      v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
      v.Texture2DArray = {0, 1, static_cast<UINT>(std::max(arraySlice, 0)), 1, static_cast<UINT>(i - t), 0.0f};
      arrays |= 1u << i;
    } else {
      v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      v.Texture2D = {0, 1, static_cast<UINT>(i - t), 0.0f};
    }
    dev_->CreateShaderResourceView(resource, &v, {handle.ptr + i * step});
  }
  // An array and a plain texture are declared differently in HLSL, so a change in which views are
  // arrays needs another shader.
  if (arrays != textureArrays_) {
    textureArrays_ = arrays;
    shadersDirty_ = true;
  }
}

// Hands the frame's values to the generator and rebuilds only when the shader source must differ.
// A failure leaves shadersDirty_ set, so the next render tries again.
bool Engine::ensureShaders() {
  generator_.setBayerSize(frameWidth_, frameHeight_);
  bool rawChanged = false;
  generator_.setRawMetadata(frame_.rawMetadata(), &rawChanged);
  if (rawChanged) shadersDirty_ = true;
  // A frame of another colour gets another pipeline (transfer, tone mapping); the rest are uniform values.
  if (!sameShaderColor(frameColor_, builtColor_)) shadersDirty_ = true;
  bool reshapingChanged = false;  // Dolby Vision reshaping came, went or changed its kind
  generator_.setFrameColor(frameColor_, &reshapingChanged);
  if (reshapingChanged) shadersDirty_ = true;
  if (!shadersDirty_) return true;
  if (!textureFormat_.isValid()) return false;
  std::clog << LogLevel::Debug << "frame format: " << textureFormat_.name() << std::endl;
  // The pipeline holds the old bytecode; without it ensurePipeline is forced to build one from the
  // new shaders.
  releasePipeline();
  generator_.setLanguage(ShaderLanguage::HLSL)
      .setFormat(textureFormat_)
      .setFrameColor(frameColor_)
      .setSignalPeak(signalPeak_)
      .setChannelMap(channelMatrix_)
      .setTextureArrays(textureArrays_);
  generator_.build();
  waitForSubmitted();
  // Another shader can have another uniform block, so the buffer is made again to the new size
  // instead of being rewritten.
  ubo_.reset();
  if (!ensureFragConstBuffers()) return false;
  // The bytecode is taken from the cache by generator id. On a miss buildHLSL compiles it, and it
  // is read through the same lookup.
  if (!cachedHLSL(generator_.id(), kLevel12_0, &vertexCode_, &pixelCode_)) {
    if (!buildHLSL(generator_.id(), generator_.source(), kLevel12_0)) return false;
    if (!cachedHLSL(generator_.id(), kLevel12_0, &vertexCode_, &pixelCode_)) return false;
  }
  geometryDirty_ = true;
  builtColor_ = frameColor_;
  shadersDirty_ = false;
  return true;
}

// Builds root signature and pipeline state together for one target format. The static sampler and
// the number of views lie in the root signature, so a new filter or plane count needs both again.
bool Engine::ensurePipeline(DXGI_FORMAT format) {
  if (format != pipelineFormat_) {
    std::clog << LogLevel::Info
              << formatString("render target format changed: %s => %s", dxgiFormatName(pipelineFormat_),
                              dxgiFormatName(format))
              << std::endl;
    releasePipeline();
    pipelineFormat_ = format;
  }
  // The blend flag, filter and view count are part of the pipeline: a change builds it again.
  if (pipelineState_ && (pipelineAlpha_ != alphaLayer_ || pipelineBlend_ != blendOn_ || pipelineFilter_ != (linearFilter_ != 0) ||
                         pipelineViews_ != viewCount_))
    releasePipeline();
  if (pipelineState_) return true;
  D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, static_cast<UINT>(std::max(viewCount_, 1)), 0, 0,
                                  D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  // The positions are fixed by render, which binds by index: 0 the matrix at b0, 1 the uniforms at
  // b1, 2 the table of plane views from t0.
  D3D12_ROOT_PARAMETER params[3] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[0].Descriptor = {0, 0};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[1].Descriptor = {1, 0};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[2].DescriptorTable = {1, &range};
  params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_STATIC_SAMPLER_DESC sampler = {};
  sampler.Filter = linearFilter_ ? D3D12_FILTER_MIN_MAG_MIP_LINEAR : D3D12_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
  sampler.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
  sampler.MaxLOD = FLT_MAX;
  sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  const D3D12_ROOT_SIGNATURE_DESC rootDesc = {3, params, 1, &sampler,
                                              D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
  using Serialize = HRESULT(WINAPI*)(const D3D12_ROOT_SIGNATURE_DESC*, D3D_ROOT_SIGNATURE_VERSION, ID3DBlob**, ID3DBlob**);
  // The function is looked up at run time in the d3d12.dll already loaded, so this code needs no
  // link-time import of it.
  HMODULE module = GetModuleHandleA("d3d12.dll");
  auto serialize = module ? reinterpret_cast<Serialize>(
                                reinterpret_cast<void*>(GetProcAddress(module, "D3D12SerializeRootSignature")))
                          : nullptr;
  if (!serialize) {
    std::clog << LogLevel::Warning << "ensurePipeline: D3D12SerializeRootSignature is missing in d3d12.dll" << std::endl;
    return false;
  }
  ComPtr<ID3DBlob> blob, error;
  HRESULT hr = serialize(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensurePipeline", "D3D12SerializeRootSignature(&desc, VERSION_1, &blob, &error)", hr);
    if (error && error->GetBufferSize())
      std::clog << LogLevel::Warning
                << std::string(static_cast<const char*>(error->GetBufferPointer()), error->GetBufferSize()) << std::endl;
    return false;
  }
  hr = dev_->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&rootSig_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensurePipeline", "dev->CreateRootSignature(0, blob, size, &rootSig)", hr);
    return false;
  }
  nameObject(rootSig_.Get(), L"rootSig");
  // One vertex is six floats in 24 bytes: position at 0, picture coordinates at 8, alpha layer
  // coordinates at 16. The stride in vbufView_ and the 24 floats of updateGeometry must match
  // this.
  const D3D12_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
  };
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso = {};
  pso.pRootSignature = rootSig_.Get();
  pso.VS = {vertexCode_.data(), vertexCode_.size()};
  pso.PS = {pixelCode_.data(), pixelCode_.size()};
  D3D12_RENDER_TARGET_BLEND_DESC& blend = pso.BlendState.RenderTarget[0];
  // Colour is source * a + target * (1 - a). Alpha is a * (1 - target alpha) + target alpha, so
  // 0.5 over 0.5 gives 0.75 and an opaque target stays opaque.
  blend.BlendEnable = blendOn_ ? TRUE : FALSE;
  blend.SrcBlend = D3D12_BLEND_SRC_ALPHA;
  blend.DestBlend = D3D12_BLEND_INV_SRC_ALPHA;
  blend.BlendOp = D3D12_BLEND_OP_ADD;
  blend.SrcBlendAlpha = D3D12_BLEND_INV_DEST_ALPHA;
  blend.DestBlendAlpha = D3D12_BLEND_ONE;
  blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
  blend.LogicOp = D3D12_LOGIC_OP_NOOP;
  blend.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  pso.SampleMask = 0xFFFFFFFF;
  pso.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  pso.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  // A transform may push the quad's depth out of 0 to 1; without depth clipping it is still drawn.
  pso.RasterizerState.DepthClipEnable = FALSE;
  pso.InputLayout = {elements, alphaLayer_ ? 3u : 2u};  // the alpha layer's coordinates
  pso.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pso.NumRenderTargets = 1;
  pso.RTVFormats[0] = format;
  pso.SampleDesc = {1, 0};
  hr = dev_->CreateGraphicsPipelineState(&pso, IID_PPV_ARGS(&pipelineState_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensurePipeline", "dev->CreateGraphicsPipelineState(&desc, &pso)", hr);
    // Both go together, so that a null pipelineState_ means nothing is left of a failed build.
    rootSig_.Reset();
    return false;
  }
  nameObject(pipelineState_.Get(), L"PSO");
  pipelineAlpha_ = alphaLayer_;
  pipelineBlend_ = blendOn_;
  pipelineFilter_ = linearFilter_ != 0;
  pipelineViews_ = viewCount_;
  return true;
}

bool Engine::ensureVertConstBuffers(const float* matrix, uint64_t version) {
  // The base keeps one matrix address for the renderer's life: its version tells a new transform.
  if (mvp_ && hasTransform_ && version == transformVersion_ && matrix == transform_) return true;
  if (!mvp_) {
    mvp_ = std::make_unique<D3D12::Buffer>(dev_.Get());
    // Sixteen floats of four bytes, one 4x4 matrix.
    mvp_->size = 64;
    mvp_->usage = D3D12::Buffer::kConstant;
    if (!mvp_->create()) {
      mvp_.reset();
      return false;
    }
    nameObject(mvp_->resource(), L"mvp");
  }
  waitForSubmitted();  // submitted frames read the constants from this memory
  if (!mvp_->write(matrix, 64, 0)) return false;
  // The pointer is kept along with the version. grab draws with it again when it is given no
  // matrix, so the memory must stay valid.
  transform_ = matrix;
  transformVersion_ = version;
  hasTransform_ = true;
  return true;
}

// Creates the pixel shader's constant buffer from the generator's full block after ensureShaders
// has dropped the old one. Later changes go through updateUniforms in render.
bool Engine::ensureFragConstBuffers() {
  if (ubo_) return true;
  uniformData_ = generator_.uniformData(UniformLayout::HLSL);
  // The root signature expects a buffer at b1 in every draw, so a shader without uniforms still
  // gets 16 bytes.
  if (uniformData_.empty()) uniformData_.resize(16);
  auto ubo = std::make_unique<D3D12::Buffer>(dev_.Get());
  ubo->size = static_cast<int32_t>(uniformData_.size());
  ubo->usage = D3D12::Buffer::kConstant;
  if (!ubo->create() || !ubo->write(uniformData_.data(), -1, 0)) return false;
  nameObject(ubo->resource(), L"ubo");
  ubo_ = std::move(ubo);
  generator_.updateUniforms({});  // the block was written whole
  return true;
}

// Four vertices of 24 bytes make 96 bytes. The buffer is made once and then rewritten when the
// scales or the point map change; a failed write leaves the flag set.
bool Engine::updateGeometry() {
  if (!geometryDirty_ && vbuf_) return true;
  float v[24];
  quadVertices(planeScale_[0], planeScale_[1], alphaScale_[0], alphaScale_[1], pointMap_, v);
  if (!vbuf_) {
    auto vbuf = std::make_unique<D3D12::Buffer>(dev_.Get());
    vbuf->size = sizeof v;
    vbuf->usage = D3D12::Buffer::kVertex;
    if (!vbuf->create()) return false;
    nameObject(vbuf->resource(), L"vbuf");
    vbufView_ = {vbuf->resource()->GetGPUVirtualAddress(), sizeof v, 24};
    vbuf_ = std::move(vbuf);
  } else {
    waitForSubmitted();  // submitted frames read the vertices from this memory
  }
  if (!vbuf_->write(v, sizeof v, 0)) return false;
  geometryDirty_ = false;
  return true;
}

// Draws frame_ into the current target or the application's list. The order is fixed: textures set
// the format and view count, shaders depend on those, and the pipeline on the shaders. All of it
// is ready before the first draw command is recorded.
void Engine::render(const float* matrix, uint64_t version) {
  UINT index = 0, count = 0;
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
  ID3D12Resource* target = renderTarget_ ? renderTarget_(&index, &count, &state) : nullptr;
  ID3D12GraphicsCommandList* appList = commandList_ ? commandList_() : nullptr;
  if (!target && !appList) {
    std::clog << LogLevel::Warning << "Must set a render target or gfx command list for current render pass"
              << std::endl;
    return;
  }
  if (lost_ || !dev_ || !cmdQ_ || !csuHeap_ || !fence_) return;
  if (index >= records_.size()) {
    std::clog << LogLevel::Warning
              << formatString("back buffer %u is past the %u frame command records: frame skipped", index,
                              static_cast<unsigned>(records_.size()))
              << std::endl;
    return;
  }
  FrameCommands& record = records_[index];
  // The list of the previous frame has been executed by now, so a signal behind it makes the waits
  // below include it.
  coverApplicationList();
  if (!ensureTextures(record)) return;
  // Another render of the same frame then records an empty copy list.
  frameChanged_ = false;
  if (!ensureShaders()) return;
  const DXGI_FORMAT format = target ? target->GetDesc().Format : apiFormat_;
  if (!ensurePipeline(format) || !ensureVertConstBuffers(matrix, version) || !ensureFragConstBuffers()) return;
  // The generator passes the changed uniforms, which are written into the CPU copy. The wait and
  // the buffer write are skipped when none changed.
  bool any = false;
  generator_.updateUniforms([&](const UniformNode* nodes, int n) {
    for (int i = 0; i < n; ++i) nodes[i].write(uniformData_.data());
    any = any || n > 0;
    return true;
  });
  if (any) {
    waitForSubmitted();  // submitted frames read the uniform block from this memory
    ubo_->write(uniformData_.data(), -1, 0);
  }
  // At least index + 1 entries, so ownRtv_[index] exists even if the source reports too small a
  // count.
  const size_t rtvHeaps = std::max<size_t>(count, index + 1);
  if (rtvHeaps < ownRtv_.size()) waitForSubmitted();  // the heaps dropped hold views of submitted frames
  ownRtv_.resize(rtvHeaps);
  // The engine makes its own view only when the application gave neither a view heap nor a colour
  // format.
  if (target && !rtvBase_ && apiFormat_ == DXGI_FORMAT_UNKNOWN && !ownRtv_[index]) {
    const D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    const HRESULT hr = dev_->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&ownRtv_[index]));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("render", "dev->CreateDescriptorHeap(&desc, &rtvHeap)", hr);
      return;
    }
    dev_->CreateRenderTargetView(target, nullptr, ownRtv_[index]->GetCPUDescriptorHandleForHeapStart());
  }
  D3D12_CPU_DESCRIPTOR_HANDLE view = {};
  if (rtvBase_)
    view.ptr = rtvBase_ + static_cast<size_t>(index) * rtvSize_;
  else if (ownRtv_[index])
    view = ownRtv_[index]->GetCPUDescriptorHandleForHeapStart();
  ID3D12GraphicsCommandList* list = appList;
  // The application's list is already open, so only the pipeline is set on it; it is neither reset
  // nor closed here. The state set below stays on that list after the call.
  if (appList) {
    appList->SetPipelineState(pipelineState_.Get());
  } else {
    // The allocator is free because ensureTextures has waited for this record's fence value.
    HRESULT hr = record.cmdAlloc->Reset();
    if (SUCCEEDED(hr)) hr = record.cmdList->Reset(record.cmdAlloc.Get(), pipelineState_.Get());
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("render", "cmdList->Reset(cmdAlloc, pipelineState)", hr);
      deviceLost(hr);
      return;
    }
    list = record.drawRecorder.Get();
  }
  list->SetGraphicsRootSignature(rootSig_.Get());
  ID3D12DescriptorHeap* heaps[] = {csuHeap_.Get()};
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootDescriptorTable(2, csuHeap_->GetGPUDescriptorHandleForHeapStart());
  list->SetGraphicsRootConstantBufferView(0, mvp_->resource()->GetGPUVirtualAddress());
  list->SetGraphicsRootConstantBufferView(1, ubo_->resource()->GetGPUVirtualAddress());
  list->RSSetViewports(1, &viewport_);
  // Direct3D 12 always applies the scissor, so it has to cover the viewport: one at 480, 0 of
  // 960x540 gives the rectangle 480, 0 to 1440, 540.
  const LONG left = static_cast<LONG>(viewport_.TopLeftX), top = static_cast<LONG>(viewport_.TopLeftY);
  const D3D12_RECT scissor = {left, top, static_cast<LONG>(left + viewport_.Width),
                              static_cast<LONG>(top + viewport_.Height)};
  list->RSSetScissorRects(1, &scissor);
  if (!updateGeometry()) {
    // The list is closed although it won't be executed, because the next Reset fails on an open
    // list.
    if (!appList) record.cmdList->Close();
    return;
  }
  // The target is moved to the render target state for the draw and returned to the state its
  // source reported, so the application finds it unchanged.
  const bool barrier = target && state != D3D12_RESOURCE_STATE_RENDER_TARGET;
  if (barrier) {
    const D3D12_RESOURCE_BARRIER b = transition(target, state, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->ResourceBarrier(1, &b);
  }
  // Without a view nothing is bound or cleared, and the application's list must already have its
  // render target set.
  if (view.ptr) {
    list->OMSetRenderTargets(1, &view, FALSE, nullptr);
    if (clear_) list->ClearRenderTargetView(view, clearColor_, 0, nullptr);
  }
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  list->IASetVertexBuffers(0, 1, &vbufView_);
  list->DrawInstanced(4, 1, 0, 0);
  if (barrier) {
    const D3D12_RESOURCE_BARRIER b = transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, state);
    list->ResourceBarrier(1, &b);
  }
  if (!appList) {
    const HRESULT hr = record.cmdList->Close();
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("render", "cmdList->Close()", hr);
      deviceLost(hr);
      return;
    }
  }
  // The uploads stand before the draw that samples them. With an application list only the copy
  // list is executed, so the application must execute its own list after this call.
  ID3D12CommandList* lists[] = {record.copyCmdList.Get(), record.cmdList.Get()};
  cmdQ_->ExecuteCommandLists(appList ? 1 : 2, lists);
  if (rendered) rendered(timestamp_);
  // If the signal fails, the record keeps its earlier value, since no new one would ever complete.
  if (signal()) record.fenceValue = fenceValue_;
  applicationListPending_ = appList != nullptr;
  // The mapped resources are released only after the lists that use them are on the queue.
  if (const auto buffer = frame_.nativeBuffer()) buffer->unmap(abi::NativeVideoBuffer::D3D12);
}

// Draws the current frame into a temporary RGBA texture by swapping target, list source, viewport
// and output colour, then copies it to the host. What was swapped is put back before returning, so
// the next render draws as before.
bool Engine::grab(VideoFrame& frame, const float* matrix, uint64_t version) {
  if (lost_ || !dev_ || !cmdQ_ || !fence_) return false;
  // A size below 1 in the caller's frame means the size of the picture itself.
  const int w = frame.width() >= 1 ? frame.width() : frameWidth_;
  const int h = frame.height() >= 1 ? frame.height() : frameHeight_;
  if (w < 1 || h < 1) return false;
  // The caller's plane 0 is written as w x h RGBA rows: anything else gets a frame of our own.
  auto plane = frame.isValid() && frame.format().format() == abi::rgba ? frame.buffer(0) : nullptr;
  if (!plane || !plane->data() || plane->stride() < static_cast<size_t>(w) * 4 ||
      plane->size() < plane->stride() * static_cast<size_t>(h) || frame.width() != w || frame.height() != h) {
    // Rows without padding: a width of 1920 gives 7680 bytes.
    int stride = w * 4;
    frame = VideoFrame(w, h, VideoFormat(abi::rgba), &stride);
    plane = frame.buffer(0);
  }
  if (!plane || !plane->data()) return false;
  D3D12::Texture texture(dev_.Get());
  texture.width = w;
  texture.height = h;
  texture.format = DXGI_FORMAT_R8G8B8A8_UNORM;
  if (!texture.createRenderTarget()) return false;
  ComPtr<ID3D12DescriptorHeap> heap;
  const D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  HRESULT hr = dev_->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&heap));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("grab", "dev->CreateDescriptorHeap(&desc, &rtvHeap)", hr);
    return false;
  }
  const D3D12_VIEWPORT savedViewport = viewport_;
  RenderTargetSource savedTarget = renderTarget_;
  CommandListSource savedList = commandList_;
  const size_t savedBase = rtvBase_;
  // The output is switched to full range RGB for the read-back, so the display's colour settings
  // don't end up in the grabbed picture.
  const ShaderColor savedColor = generator_.outputColor();
  ShaderColor rgb;
  rgb.space = {abi::ColorSpace::Primary::BT709, abi::ColorSpace::Transfer::UNSPECIFIED, abi::ColorSpace::Matrix::RGB,
               abi::ColorSpace::Range::Full};
  setOutputColor(rgb);
  ID3D12Resource* res = texture.resource();
  renderTarget_ = [res](UINT* index, UINT* count, D3D12_RESOURCE_STATES* state) {
    *index = 0;
    *count = 1;
    *state = D3D12_RESOURCE_STATE_RENDER_TARGET;
    return res;
  };
  // Without a list source render uses its own draw list and executes it, so the copy below runs
  // behind the finished draw on the same queue.
  commandList_ = nullptr;
  dev_->CreateRenderTargetView(res, nullptr, heap->GetCPUDescriptorHandleForHeapStart());
  // Any nonzero base makes render take its view from here, and as the index is 0 the base itself
  // is the view.
  rtvBase_ = heap->GetCPUDescriptorHandleForHeapStart().ptr;
  viewport_ = {0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1};
  waitForSubmitted();
  const bool released = pipelineFormat_ != DXGI_FORMAT_R8G8B8A8_UNORM;
  if (released) releasePipeline();
  // Forces the matrix to be written even if pointer and version match the last draw's.
  hasTransform_ = false;
  // A given matrix draws the plain picture without the point map, which is restored after it. Null
  // keeps the current transform and point map, as on screen.
  if (matrix) {
    const float* points = setPointMap(nullptr);
    render(matrix, version);
    setPointMap(points);
  } else {
    render(transform_, transformVersion_);
  }
  // Read back through a copy list of its own when the records give no second one.
  ComPtr<ID3D12CommandAllocator> ownAlloc;
  ComPtr<ID3D12GraphicsCommandList> ownList, ownRecorder;
  ID3D12CommandAllocator* alloc = nullptr;
  ID3D12GraphicsCommandList* list = nullptr;
  FrameCommands* grabRecord = nullptr;
  // render has just submitted the lists of record 0, so the copy uses record 1 after waiting for
  // its last use. With a single record temporary lists are made.
  if (records_.size() >= 2) {
    grabRecord = &records_[1];
    waitForFence(grabRecord->fenceValue);
    alloc = grabRecord->copyCmdAlloc.Get();
    list = grabRecord->copyCmdList.Get();
  } else if (makeLists(dev_.Get(), L"grabCmdAlloc", L"grabCmdList", &ownAlloc, &ownList, &ownRecorder, "grab")) {
    alloc = ownAlloc.Get();
    list = ownList.Get();
  }
  bool ok = false;
  if (list) {
    hr = alloc->Reset();
    if (SUCCEEDED(hr)) hr = list->Reset(alloc, nullptr);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("grab", "copyCmdList->Reset(copyCmdAlloc, nullptr)", hr);
    } else {
      // The callback closes and executes the list and then waits for the GPU, so the copied data
      // has arrived when it returns. The fence value is kept because record 1's allocator was
      // used.
      ok = texture.copyToHost(list, plane->data(), static_cast<int>(plane->stride()), [this, grabRecord](ID3D12GraphicsCommandList* l) {
        if (l && SUCCEEDED(l->Close())) {
          ID3D12CommandList* lists[] = {l};
          cmdQ_->ExecuteCommandLists(1, lists);
          if (signal() && grabRecord) grabRecord->fenceValue = fenceValue_;
        }
        waitForSubmitted();
      });
    }
  }
  if (released) releasePipeline();
  viewport_ = savedViewport;
  rtvBase_ = savedBase;
  renderTarget_ = std::move(savedTarget);
  commandList_ = std::move(savedList);
  // Marks the shaders dirty again, so the next draw is built for the display's colour.
  setOutputColor(savedColor);
  hasTransform_ = false;
  return ok;
}

}  // namespace

// Two separate engines, so an overlay's frame, textures and pipeline don't disturb the video's.
// The fields below the mutex are shared with other threads and are touched under it.
class D3D12VideoRenderer::Private {
 public:
  Engine video, overlay;
  bool configured = false;
  Engine::CommandListSource commandList;
  // Values from other threads, applied at the next draw.
  std::mutex mutex;
  // One entry per effect: of several changes between two draws only the last is applied.
  std::map<abi::VideoEffect, std::vector<float>> effects;
  bool colorChanged = false;
  ShaderColor outputColor;

  // Runs on the drawing thread before a draw or grab. Effects go to the video alone, the output
  // colour to both engines, so overlays match the picture.
  void applyPending() {
    std::map<abi::VideoEffect, std::vector<float>> pending;
    std::lock_guard lock(mutex);
    pending.swap(effects);
    for (auto& [effect, values] : pending) video.setEffect(effect, values.data());
    if (colorChanged) {
      video.setOutputColor(outputColor);
      overlay.setOutputColor(outputColor);
    }
    colorChanged = false;
  }
};

D3D12VideoRenderer::D3D12VideoRenderer() : d_(new Private()) {
  d_->video.rendered = [this](double timestamp) { rendered(timestamp); };
}

D3D12VideoRenderer::~D3D12VideoRenderer() { delete d_; }

void D3D12VideoRenderer::set(abi::RenderAPI* api) {
  abi::VideoRenderer::set(api);
  if (!api) {
    resetGPUTimers();
    return;
  }
  if (api->type() != abi::RenderAPI::D3D12) {
    std::clog << LogLevel::Warning << "INTERNAL ERROR: wrong render api type, d3d12 is expected" << std::endl;
    return;
  }
  // Timers from newTimer hold the previous queue and list callback, so they are reset before new
  // ones are bound.
  resetGPUTimers();
  const auto* r = static_cast<const abi::D3D12RenderAPI*>(api);
  d_->commandList = nullptr;
  if (r->currentCommandList) {
    const auto fn = r->currentCommandList;
    const void* opaque = r->opaque;
    d_->commandList = [fn, opaque] { return fn(opaque); };
  }
  ComPtr<ID3D12Device> device = r->device;
  // A record without a device but with a fixed target still tells it, since a resource knows its
  // device.
  if (!device && r->renderTarget) r->renderTarget->GetDevice(IID_PPV_ARGS(&device));
  // Without a command queue in the record, draw and grab return with nothing done.
  d_->configured = r->commandQueue != nullptr;
  Engine::RenderTargetSource target;
  if (r->currentRenderTarget) {
    const auto fn = r->currentRenderTarget;
    const void* opaque = r->opaque;
    target = [fn, opaque](UINT* index, UINT* count, D3D12_RESOURCE_STATES* state) {
      uint32_t i = 0, n = 0;
      int32_t s = 0;
      ID3D12Resource* res = fn(opaque, &i, &n, &s);
      *index = i;
      *count = n;
      *state = static_cast<D3D12_RESOURCE_STATES>(s);
      return res;
    };
  } else {
    // A fixed target counts as a single back buffer. It is taken to be in the pixel shader state,
    // and render returns it to that state. The pointer is held without a reference.
    ID3D12Resource* fixed = r->renderTarget;
    target = [fixed](UINT* index, UINT* count, D3D12_RESOURCE_STATES* state) {
      *index = 0;
      *count = 1;
      *state = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
      return fixed;
    };
  }
  for (Engine* e : {&d_->video, &d_->overlay}) {
    e->set(device.Get(), r->commandQueue, r->rtvHeapStart, target);
    e->setCommandListSource(d_->commandList, static_cast<DXGI_FORMAT>(r->colorFormat), r->reserved0);
  }
}

// Passes the renderer's state to the video engine and draws. An invalid frame is still set, which
// releases the one before, but nothing is rendered.
abi::VideoFrame D3D12VideoRenderer::draw(const abi::VideoFrame& frame) {
  if (!d_->configured) return {};  // nothing drawn
  d_->applyPending();
  Engine& v = d_->video;
  const float sw = surfaceWidth(), sh = surfaceHeight();
  // Position and size are fractions of the surface: x 0.25 on a surface 1920 wide starts at 480.
  v.setViewport(x() * sw, y() * sh, width() * sw, height() * sh);
  float bg[4] = {0, 0, 0, 0};
  backgroundColor(&bg[0], &bg[1], &bg[2], &bg[3]);
  v.setBackgroundColor(bg[0], bg[1], bg[2], bg[3]);
  v.setFrame(frame, 1);
  bool pointMapChanged = false;
  const float* points = getPointMap(&pointMapChanged);
  // Passed on only when changed, because each setPointMap has the vertices written again, with a
  // wait for the GPU.
  if (pointMapChanged) v.setPointMap(points);
  if (frame.isValid()) v.render(transform2d(), transformVersion());
  return frame;
}

void D3D12VideoRenderer::drawOverlays(const abi::VideoFrame& image, const float* const points, const float* transform,
                                      int count) {
  if (!image.isValid() || count < 1) return;
  Engine& o = d_->overlay;
  // Values outside 0 to 1 turn clearing off, so the overlay is drawn over the video.
  o.setBackgroundColor(-1, -1, -1, -1);
  const float sw = surfaceWidth(), sh = surfaceHeight();
  o.setViewport(x() * sw, y() * sh, width() * sw, height() * sh);
  o.setFrame(image, 1);
  o.setPointMap(points);
  // Each overlay call brings its own matrix: the address of the caller's, written every time.
  static std::atomic<uint64_t> overlayVersion{0};
  o.render(transform ? transform : kIdentity, ++overlayVersion);
}

// With viewport the picture is read back with the current transform and point map; without it,
// plain with the identity matrix.
bool D3D12VideoRenderer::grabFromOffscreenSurface(abi::VideoFrame* out, bool viewport) {
  if (!d_->configured || !out) return false;
  d_->applyPending();
  return viewport ? d_->video.grab(*out, nullptr, 0) : d_->video.grab(*out, kIdentity, ~uint64_t{0});
}

// The caller owns the timer. Null means there is no queue yet or its construction failed.
HWTimer* D3D12VideoRenderer::newTimer() {
  if (!d_->video.queue()) return nullptr;
  auto* timer = new D3D12Timer(d_->video.queue(), d_->commandList);
  if (timer->usable()) return timer;
  delete timer;
  return nullptr;
}

// May run on any thread: the values are copied, so the caller's array isn't needed after the call.
void D3D12VideoRenderer::changed(abi::VideoEffect effect, const float* values, int count) {
  if (!values || count < 1) return;
  std::lock_guard lock(d_->mutex);
  std::vector<float> copied(values, values + count);
  copied.resize(std::max<size_t>(copied.size(), 3), 0.0f);  // setEffect reads three for effects 4 and 5
  d_->effects[effect] = std::move(copied);
}

void D3D12VideoRenderer::setColorSpace(const abi::ColorSpace& output, const abi::HDRMetadata& metadata) {
  std::lock_guard lock(d_->mutex);
  d_->outputColor.space = output;
  d_->outputColor.hdr = metadata;
  // The dynamic part is a pointer. This copy is kept for later draws, so it must not refer to
  // memory that may be gone by then.
  d_->outputColor.hdr.dynamic = nullptr;
  d_->colorChanged = true;
}

// The default record supplies the API type for which the factory is registered.
void registerD3D12Renderer() {
  abi::D3D12RenderAPI record;
  abi::VideoRenderer::registerOnce(record, [] { return static_cast<abi::VideoRenderer*>(new D3D12VideoRenderer()); });
}

// Returns the registration function without calling it; the registration happens when the receiver
// calls it.
void (*d3d12RendererRegistration())() { return registerD3D12Renderer; }

void setD3D12CommandListWrap(D3D12CommandListWrap wrap) { gListWrap.store(wrap); }

}  // namespace zel::d3d
