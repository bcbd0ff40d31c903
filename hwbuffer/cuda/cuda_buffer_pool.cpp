/*
 * Serves CUDA frames as native buffers that map to host memory, GL or Direct3D. The context is
 * made lazily: each transfer first calls ensureCudaContext, which creates the context and perhaps
 * a stream under contextMutex_, so options meant to shape them must be set earlier. Host maps copy
 * into one pinned area owned by the pool and guarded by hostMutex_, with a holder number telling
 * whose picture it contains. GL and Direct3D maps hand a snapshot of the context, stream and
 * options to the interop objects. Buffers keep the pool alive through a shared pointer.
 */
#include "hwbuffer/cuda/cuda_buffer_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>

#include "core/fnv1a.h"
#include "core/format_string.h"
#include "core/platform/platform.h"
#include "hwbuffer/cuda/cuda_d3d_interop.h"
#include "hwbuffer/cuda/cuda_gl_interop.h"
#include "hwbuffer/gpu_targets_disabled.h"
#include "zel/global_option.h"
#include "zel/log.h"
#include "zel/video_format.h"

namespace zel::abi {

using namespace cuda;

namespace {

// An environment variable's value when it is set, else null.
const char* envValue(const char* name) {
  const char* v = platform::getEnv(name);
  return v && *v ? v : nullptr;
}

// Only a leading nonzero number counts as true: "1" is true, while "0" and "yes" are false.
bool flagOf(const char* text) { return std::atoi(text) != 0; }

// Pops the context made current by the caller when the scope ends.
class ContextScope {
 public:
  // Takes the outcome of the caller's push. After a failed push nothing is popped, since that
  // would remove a context someone else made current.
  explicit ContextScope(bool pushed) : pushed_(pushed) {}
  ~ContextScope() {
    if (!pushed_) return;
    CUcontext popped = nullptr;
    CUDA_CHECK("zel::abi::CUDABufferPool::ContextScope::~ContextScope", cuCtxPopCurrent(&popped));
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  bool pushed() const { return pushed_; }

 private:
  bool pushed_;
};

// Starts at 1, because hostHolder_ uses 0 for an area that holds no finished picture.
uint64_t nextHolderId() {
  static std::atomic<uint64_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace

class CUDABuffer final : public NativeVideoBuffer {
 public:
  CUDABuffer(const CUDAFrame& frame, std::shared_ptr<CUDABufferPool> pool, std::function<void()> release)
      : frame_(frame), pool_(std::move(pool)), release_(std::move(release)) {}
  // The Direct3D results are released first, while pool_ is still held, and the caller's release
  // callback comes last.
  ~CUDABuffer() override {
    CudaD3DInterop::releaseResult(&d3d11_);
    CudaD3DInterop::releaseResult(&d3d12_);
    if (release_) release_();
  }

  void* map(Type target, MapParameter* param) override {
    switch (target) {
      case Native:
        return &frame_;
      case HostMemory:
        // The host map reads the wanted size from param, so it cannot work without one; the other
        // targets pass param on as it is.
        if (!param) return nullptr;
        return pool_->transfer_to_host(frame_, host_.planes, param, holder_) ? host_.planes : nullptr;
      case GL:
        if (gpuTargetsDisabled()) return nullptr;
        return pool_->transfer_begin_gl(frame_, &gl_, param, holder_) ? &gl_ : nullptr;
      case D3D11:
        if (gpuTargetsDisabled()) return nullptr;
        return pool_->transfer_begin_d3d11(frame_, &d3d11_, param) ? &d3d11_ : nullptr;
      case D3D12:
        if (gpuTargetsDisabled()) return nullptr;
        return pool_->transfer_begin_d3d12(frame_, &d3d12_, param) ? &d3d12_ : nullptr;
      default:
        return nullptr;
    }
  }
  bool present() override { return false; }
  bool refCounted() const override { return true; }
  Type type() override { return CUDA; }

 private:
  CUDAFrame frame_;
  std::shared_ptr<CUDABufferPool> pool_;
  std::function<void()> release_;
  // Its planes point into the pool's pinned area, not into memory of this buffer. A host map of
  // another buffer of the pool overwrites what they show.
  HostMapResult host_;
  GLMapResult gl_;
  D3D11MapResult d3d11_;
  D3D12MapResult d3d12_;
  // A number is not reused after the buffer dies, whereas a new buffer could get the old one's
  // address and be taken for the owner of the host area.
  const uint64_t holder_ = nextHolderId();
};

// With a null context, the first call of ensureCudaContext makes one. A stream passed in stays the
// caller's, as ownStream_ is set only where the pool creates its own.
CUDABufferPool::CUDABufferPool(CUcontext context, CUstream stream)
    : stream_(stream), gl_(std::make_unique<CudaGLInterop>()), d3d_(std::make_unique<CudaD3DInterop>()) {
  // A given context is never destroyed by the pool.
  if (context) cuctx_ = std::shared_ptr<CUctx_st>(context, [](CUctx_st*) {});
}

// Without a context there is nothing to free. The stream and the pinned memory belong to the
// context, so it is made current for their release; the scope pops it at the end of this body,
// before the members, and with them cuctx_, are destroyed.
CUDABufferPool::~CUDABufferPool() {
  if (!cuctx_) return;
  const ContextScope scope(CUDA_CHECK("zel::abi::CUDABufferPool::~CUDABufferPool",
                                      cuCtxPushCurrent(cuctx_.get())) == kSuccess);
  std::clog << formatString("%p release cuda resources. stream: %p, pinned host memory: %p", static_cast<void*>(this),
                            static_cast<void*>(stream_), host_)
            << std::endl;
  if (ownStream_ && stream_) CUDA_CHECK("zel::abi::CUDABufferPool::~CUDABufferPool", cuStreamDestroy(stream_));
  if (host_) CUDA_CHECK("zel::abi::CUDABufferPool::~CUDABufferPool", cuMemFreeHost(host_));
}

// Parses the text as a number and stores it by key; unknown keys are ignored. "array" keeps the
// number, so "2" stays 2, while switches such as "pbo" turn any nonzero number into true.
void CUDABufferPool::setOption(const char* key, const char* text) {
  if (!key || !*key || !text) return;
  const int value = std::atoi(text);
  // The keys are hashed so that they can be switch cases; two names with the same hash would not
  // compile, being duplicate cases.
  switch (fnv1a32(key)) {
    case fnv1a32("device"):
    case fnv1a32("hwdevice"):
      options_.device = value;
      break;
    case fnv1a32("stream"):
      options_.stream = value != 0;
      break;
    case fnv1a32("host"):
      options_.host = value != 0;
      break;
    case fnv1a32("pbo"):
      options_.pbo = value != 0;
      break;
    case fnv1a32("array"):
      options_.array = value;
      break;
    case fnv1a32("persistent"):
      options_.persistent = value != 0;
      break;
    case fnv1a32("primaryCtx"):
      options_.primaryCtx = value != 0;
      break;
    case fnv1a32("miscFlags"):
      options_.miscFlags = value;
      break;
    case fnv1a32("extMem.dedicated"):
      options_.extMemDedicated = value != 0;
      break;
    default:
      break;
  }
}

// With a key, value must be a null-terminated string for that one option. With a null key, value
// is ignored and the listed process-wide options are applied instead.
void CUDABufferPool::setNativeResource(const char* key, const void* value) {
  if (key) {
    setOption(key, static_cast<const char*>(value));
    return;
  }
  static const char* const kGlobalOptions[] = {"cuda.device",     "cuda.hwdevice",   "cuda.stream",
                                               "cuda.pbo",        "cuda.array",      "cuda.persistent",
                                               "cuda.primaryCtx", "cuda.miscFlags",  "cuda.extMem.dedicated"};
  for (const char* name : kGlobalOptions) {
    const GlobalOptionValue option = GetGlobalOptionOr(name, GlobalOptionValue());
    std::string text;
    // Integers are turned into text so both kinds go through setOption; an option that is unset or
    // of another type leaves the current value alone.
    if (const auto* i = std::get_if<int32_t>(&option))
      text = std::to_string(*i);
    else if (const auto* s = std::get_if<std::string>(&option))
      text = *s;
    else
      continue;
    // sizeof counts the terminating null, so the step is 6 - 1 = 5 characters and "cuda.pbo"
    // becomes "pbo".
    setOption(name + sizeof("cuda.") - 1, text.c_str());
  }
}

// "names" returns the null-terminated key list without touching CUDA. Any other request creates
// the context if needed: "stream" gives the stream, and the remaining keys, or a null key, give
// the context.
void* CUDABufferPool::nativeResource(const char* key) {
  static const char* const kNames[] = {"stream", "device",     "hwdevice",   "host",      "pbo",
                                       "array",  "persistent", "primaryCtx", "miscFlags", nullptr};
  if (key && std::string(key) == "names") {
    std::clog << "cuda.nativeResource" << std::endl;
    return const_cast<char**>(kNames);
  }
  // Comes before stream_ is read, because a stream of the pool's own is made together with the
  // context.
  CUcontext context = ensureCudaContext();
  if (key && std::string(key) == "stream") return context ? stream_ : nullptr;
  return context;
}

// Runs on each ensureCudaContext call, so these two variables, when set, win over values given
// through setOption in between.
void CUDABufferPool::readEnvironmentFlags() {
  if (const char* v = envValue("CUDA_PBO")) options_.pbo = flagOf(v);
  if (const char* v = envValue("CUDA_PRIMARY_CTX")) options_.primaryCtx = flagOf(v);
}

// Returns the existing context or builds one, with the lock held throughout so that concurrent
// first maps cannot create two. A failure leaves cuctx_ empty, and the next call tries again. On
// return the new context is not left current; callers push it themselves.
CUcontext CUDABufferPool::ensureCudaContext() {
  const std::lock_guard<std::mutex> lock(contextMutex_);
  readEnvironmentFlags();
  if (cuctx_) return cuctx_.get();

  // The starting value of 1 keeps device 0 usable when the count query fails.
  int nb_devs = 1;
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDeviceGetCount(&nb_devs));
  std::clog << formatString("CUDA device count: %d", nb_devs) << std::endl;
  int index = options_.device;
  if (const char* v = envValue("CUDA_DEVICE")) index = std::atoi(v);
  // With two devices the valid indices are 0 and 1, so a request for 2 falls back to 0.
  if (index >= nb_devs) {
    std::clog << LogLevel::Warning
              << formatString("bad cuda device index %d, max: %d. reset to default", index, nb_devs - 1) << std::endl;
    index = 0;
  }
  CUdevice cudev = 0;
  if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDeviceGet(&cudev, index)) != kSuccess)
    return nullptr;

  // Most of these values serve only the log line, so a failed query just leaves its zero and does
  // not stop the setup. The driver version also decides below whether a primary context may be
  // used.
  int alignment = 0, engines = 0, multiGpu = 0, uma = 0, concurrency = 0, clock = 0, major = 0, minor = 0;
  int driver = 0;
  size_t memory = 0;
  char name[256] = {};
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext",
             cuDeviceGetAttribute(&alignment, kAttrTextureAlignment, cudev));
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext",
             cuDeviceGetAttribute(&engines, kAttrAsyncEngineCount, cudev));
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext",
             cuDeviceGetAttribute(&multiGpu, kAttrMultiGpuBoard, cudev));
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext",
             cuDeviceGetAttribute(&uma, kAttrUnifiedAddressing, cudev));
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext",
             cuDeviceGetAttribute(&concurrency, kAttrConcurrentKernels, cudev));
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDeviceGetAttribute(&clock, kAttrClockRate, cudev));
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDeviceComputeCapability(&major, &minor, cudev));
  // One byte less than the zero-filled array is offered, so the name stays terminated.
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDeviceGetName(name, sizeof(name) - 1, cudev));
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDriverGetVersion(&driver));
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDeviceTotalMem(&memory, cudev));
  // The clock rate is reported in kHz, hence the division: 1500000 prints as 1500MHz.
  std::clog << formatString("CUDA device %d(%d/%d): %s, compute %d.%d %dMHz. Driver: %d. uma: %d, concurrency: %d, "
                            "texture alignment: %d. async engines: %d, multi-gpu: %d, mem: %llu",
                            cudev, index, nb_devs, name, major, minor, clock / 1000, driver, uma, concurrency,
                            alignment, engines, multiGpu, static_cast<unsigned long long>(memory))
            << std::endl;

  bool primary = options_.primaryCtx;
  // The version is major times 1000 plus minor times 10, so 7000 is 7.0. A failed version query
  // leaves 0 and also leads to cuCtxCreate.
  if (primary && driver < 7000) {
    std::clog << LogLevel::Warning << "CUDA driver < 7.0, primary context not supported, fallback to cuCtxCreate"
              << std::endl;
    primary = false;
  } else if (primary) {
    unsigned flags = 0;
    int active = 0;
    CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDevicePrimaryCtxGetState(cudev, &flags, &active));
    // The primary context is shared by the whole process. While inactive it can still be given
    // blocking synchronisation; once active with other flags it is left alone and the pool makes a
    // context of its own.
    if (!active) {
      CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext",
                 cuDevicePrimaryCtxSetFlags(cudev, kCtxSchedBlockingSync));
    } else if (!(flags & kCtxSchedBlockingSync)) {
      std::clog << LogLevel::Warning << "Primary context active with incompatible flags, fallback to cuCtxCreate"
                << std::endl;
      primary = false;
    }
  }
  options_.primaryCtx = primary;

  CUcontext ctx = nullptr;
  if (primary) {
    std::clog << "Using CUDA primary context" << std::endl;
    if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuDevicePrimaryCtxRetain(&ctx, cudev)) != kSuccess)
      return nullptr;
    // Retaining does not make the context current, while cuCtxCreate does. The push brings both
    // branches to the same state, so the single pop below fits either.
    CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuCtxPushCurrent(ctx));
  } else {
    std::clog << "Creating CUDA context" << std::endl;
    if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuCtxCreate(&ctx, kCtxSchedBlockingSync, cudev)) !=
        kSuccess)
      return nullptr;
  }
  unsigned api = 0;
  CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuCtxGetApiVersion(ctx, &api));
  std::clog << formatString("CUDA context api: %u", api) << std::endl;
  // The deleter remembers how the context was obtained.
  auto release = [primary, cudev](CUctx_st* c) {
    if (primary)
      CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext::<lambda_1>::operator ()",
                 cuDevicePrimaryCtxRelease(cudev));
    else
      CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext::<lambda_1>::operator ()", cuCtxDestroy(c));
  };
  CUcontext popped = nullptr;
  // Takes the new context off this thread so the caller's current context is back in place. If
  // that fails the context is given up by hand, as cuctx_ does not own it yet.
  if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuCtxPopCurrent(&popped)) != kSuccess) {
    release(ctx);
    return nullptr;
  }
  cuctx_ = std::shared_ptr<CUctx_st>(ctx, release);

  bool wantStream = options_.stream;
  // CUDA_STREAM, when set, overrides the option in both directions.
  if (const char* v = envValue("CUDA_STREAM")) wantStream = flagOf(v);
  if (wantStream) {
    const ContextScope scope(CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuCtxPushCurrent(ctx)) ==
                             kSuccess);
    CUstream made = nullptr;
    // A failed stream is not fatal: stream_ keeps its earlier value, and a null stream means
    // CUDA's default stream.
    if (scope.pushed() &&
        CUDA_CHECK("zel::abi::CUDABufferPool::ensureCudaContext", cuStreamCreate(&made, kStreamNonBlocking)) ==
            kSuccess) {
      stream_ = made;
      ownStream_ = true;
    }
    std::clog << formatString("%p cuda stream: %p", static_cast<void*>(this), static_cast<void*>(stream_))
              << std::endl;
  }
  // This variable can only switch the option on; "0" leaves it as it was.
  if (const char* v = envValue("CUDA_HOST"); v && flagOf(v)) options_.host = true;
  return ctx;
}

// Copies the frame's planes, tightly packed one after another, into the pinned area. param is both
// input and output: width[0] and height[0] give the wanted size, and the format, plane heights and
// strides are written back. The call waits for the copies, so the planes are readable on return.
bool CUDABufferPool::transfer_to_host(const CUDAFrame& frame, uint8_t* planes[4], MapParameter* param,
                                      uint64_t holder) {
  CUcontext ctx = ensureCudaContext();
  if (!ctx) return false;
  const VideoFormat format(static_cast<PixelFormat>(frame.format));
  const int w = param->width[0], h = param->height[0];
  // The limits are tested before bytesPerFrame, so that only sizes up to 65536 by 65536 reach its
  // multiplication.
  if (!format.isValid() || w < 1 || h < 1 || w > 65536 || h > 65536 || format.bytesPerFrame(w, h) < 1) {
    std::clog << LogLevel::Warning << "CUDA host map: no usable size or format (" << w << "x" << h << ", "
              << format.name() << ")" << std::endl;
    return false;
  }
  // Covers the area and its holder, width and height together, so another buffer cannot start
  // overwriting during the check or the copy.
  const std::lock_guard<std::mutex> lock(hostMutex_);
  const int planeCount = std::min(format.planeCount(), 3);
  // The area holds this buffer's picture still, copied at this size: its planes are as the last copy left
  // them. Another size copies again (the planes of a smaller copy end before a larger request's rows).
  if (planes[0] && hostHolder_ == holder && hostWidth_ == w && hostHeight_ == h) {
    param->format = frame.format;
    for (int i = 0; i < planeCount; ++i) {
      param->height[i] = format.height(h, i);
      param->stride[i] = format.bytesPerLine(w, i);
    }
    return true;
  }
  const ContextScope scope(CUDA_CHECK("zel::abi::CUDABufferPool::transfer_to_host", cuCtxPushCurrent(ctx)) ==
                           kSuccess);
  if (!scope.pushed()) return false;
  const size_t bytes = static_cast<size_t>(format.bytesPerFrame(w, h));
  // The area only grows. An NV12 picture of 1920x1080 needs 3110400 bytes; a following 3840x2160
  // one needs 12441600 and replaces the area, and smaller pictures then reuse it.
  if (!host_ || hostBytes_ < bytes) {
    if (host_) CUDA_CHECK("zel::abi::CUDABufferPool::transfer_to_host", cuMemFreeHost(host_));
    // The pointer, size and holder are cleared before the new allocation, so a failure leaves a
    // consistent empty area for the next call.
    host_ = nullptr;
    hostBytes_ = 0;
    hostHolder_ = 0;
    if (CUDA_CHECK("zel::abi::CUDABufferPool::transfer_to_host", cuMemAllocHost(&host_, bytes)) != kSuccess) {
      host_ = nullptr;
      return false;
    }
    hostBytes_ = bytes;
    std::clog << formatString("%p CUDA interop with pinned host memory %p", static_cast<void*>(this), host_)
              << std::endl;
  }
  hostHolder_ = 0;  // the area is being overwritten
  for (int i = 0; i < 4; ++i) planes[i] = nullptr;
  uint8_t* next = static_cast<uint8_t*>(host_);
  size_t rowOffset = 0;  // rows of the planes before, in one allocation shared by every plane
  // Stops at the first null device pointer, so the planes after it stay null.
  for (int i = 0; i < planeCount && frame.cuptr[i]; ++i) {
    const int rows = format.height(h, i);
    const int lineBytes = format.bytesPerLine(w, i);
    // A 2D copy needs a source pitch at least as wide as the copied row.
    if (frame.stride[i] < lineBytes) {
      std::clog << LogLevel::Warning << "CUDA host map: plane " << i << " has " << frame.stride[i]
                << " bytes per row, below " << lineBytes << std::endl;
      return false;
    }
    param->height[i] = rows;
    param->stride[i] = lineBytes;
    planes[i] = next;
    CUDA_MEMCPY2D copy{};
    copy.srcMemoryType = kMemoryDevice;
    copy.srcDevice = frame.cuptr[i];
    copy.srcPitch = static_cast<size_t>(frame.stride[i]);
    // Planes given by the same device pointer lie below one another in one allocation. For NV12 at
    // height 1080, plane 1 then starts at row 1080; a plane with its own pointer starts at row 0.
    copy.srcY = frame.cuptr[i] == frame.cuptr[0] ? rowOffset : 0;
    copy.dstMemoryType = kMemoryHost;
    copy.dstHost = next;
    // The destination has no row padding, so its pitch equals the stride reported in param.
    copy.dstPitch = static_cast<size_t>(lineBytes);
    copy.WidthInBytes = static_cast<size_t>(lineBytes);
    copy.Height = static_cast<size_t>(rows);
    if (CUDA_CHECK("zel::abi::CUDABufferPool::transfer_to_host", cuMemcpy2DAsync(&copy, stream_)) != kSuccess) {
      // Clearing the planes keeps the next call from taking the reuse path after a partial copy.
      for (int p = 0; p < 4; ++p) planes[p] = nullptr;
      return false;
    }
    rowOffset += static_cast<size_t>(rows);
    next += static_cast<size_t>(lineBytes) * static_cast<size_t>(rows);
  }
  param->format = frame.format;
  // The copies are only queued until this returns; without the wait the caller could read rows not
  // yet written.
  CUDA_CHECK("zel::abi::CUDABufferPool::transfer_to_host", cuStreamSynchronize(stream_));
  // Recorded after the copies, so an earlier return leaves 0 and the next request copies again.
  hostHolder_ = holder;
  hostWidth_ = w;
  hostHeight_ = h;
  return true;
}

// Copies the settings under the lock and maps after releasing it, so a slow upload does not block
// other threads that need the context.
bool CUDABufferPool::transfer_begin_gl(const CUDAFrame& frame, GLMapResult* result, MapParameter* param,
                                       uint64_t holder) {
  if (!ensureCudaContext()) return false;
  CudaGLSettings settings;
  {
    const std::lock_guard<std::mutex> lock(contextMutex_);
    settings.context = cuctx_;
    settings.stream = stream_;
    settings.pbo = options_.pbo;
    settings.persistent = options_.persistent;
    settings.host = options_.host;
  }
  return gl_->map(frame, holder, settings, result, param);
}

// The Direct3D resources are shared by the pool's buffers; their maps come from one rendering thread.
CudaD3DSettings CUDABufferPool::d3dSettings() {
  // Takes contextMutex_, which is not recursive, so it must not be called with that lock held.
  CudaD3DSettings settings;
  const std::lock_guard<std::mutex> lock(contextMutex_);
  settings.context = cuctx_;
  settings.stream = stream_;
  settings.pbo = options_.pbo;
  settings.array = options_.array;
  settings.persistent = options_.persistent;
  settings.miscFlags = options_.miscFlags;
  settings.extMemDedicated = options_.extMemDedicated;
  return settings;
}

bool CUDABufferPool::transfer_begin_d3d11(const CUDAFrame& frame, D3D11MapResult* result, MapParameter* param) {
  // The order matters: ensureCudaContext must finish first, both to release the mutex and to fill
  // in the context and stream that d3dSettings copies.
  return ensureCudaContext() && d3d_->map11(frame, d3dSettings(), result, param);
}

bool CUDABufferPool::transfer_begin_d3d12(const CUDAFrame& frame, D3D12MapResult* result, MapParameter* param) {
  return ensureCudaContext() && d3d_->map12(frame, d3dSettings(), result, param);
}

std::shared_ptr<NativeVideoBuffer> CUDABufferPool::getBuffer(void* resource, std::function<void()> release) {
  // Locking the weak pointer gives null for a pool not owned by a shared pointer, where
  // shared_from_this would throw; that case is logged and refused like a missing frame.
  std::shared_ptr<CUDABufferPool> self = std::static_pointer_cast<CUDABufferPool>(weak_from_this().lock());
  if (!self || !resource) {
    std::clog << LogLevel::Warning
              << (self ? "CUDA buffer pool: no picture given" : "CUDA buffer pool: not owned by a shared pointer")
              << std::endl;
    return nullptr;
  }
  // The frame description is copied, but the device memory it points to is not; the release
  // callback tells the caller when the buffer is done with it.
  return std::make_shared<CUDABuffer>(*static_cast<const CUDAFrame*>(resource), std::move(self), std::move(release));
}

void registerCudaBufferPool() {
  NativeVideoBufferPool::registerOnce("CUDA", []() -> std::shared_ptr<NativeVideoBufferPool> {
    // CUDA requires cuInit before its other calls. When it fails the factory returns no pool, so
    // later code never works with an uninitialised driver.
    if (CUDA_CHECK("zel::abi::register_native_buffer_pool_cuda::<lambda_1>::operator ()", cuInit(0)) != kSuccess)
      return nullptr;
    // Null arguments defer the context and stream to the first use, which leaves time to set
    // options.
    return std::make_shared<CUDABufferPool>(nullptr, nullptr);
  });
}

}  // namespace zel::abi
