/*
 * Turns VA-API surfaces into buffers that map to a surface id, host memory or Direct3D objects. A
 * buffer keeps little state and hands the work to its pool, which finds or opens the display,
 * syncs the surface, then makes an image or an export. The pool owns a single host image, and
 * hostHolder_ points to the buffer whose plane pointers refer to it, so a new host map or an unmap
 * must clear that buffer under hostMutex_. Displays opened here are counted across pools through
 * SharedDisplay, and a process-wide weak slot lets a later pool adopt one.
 */
#include "hwbuffer/vaapi_buffer_pool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "core/platform/platform.h"
#include "hwbuffer/gpu_targets_disabled.h"
#include "hwbuffer/va_d3d_interop.h"
#include "hwbuffer/va_fourcc.h"
#include "zel/global_option.h"
#include "zel/log.h"

namespace zel::va {

using namespace abi;

void logVaFailure(int line, const char* expression, VAStatus status) {
  // Formatting into a local buffer leaves the hex flag of std::clog alone; the longest text,
  // "0xffffffff", needs 11 of the 16 bytes.
  char code[16];
  std::snprintf(code, sizeof code, "%#x", static_cast<unsigned>(status));
  std::clog << LogLevel::Debug << "VA-API error@" << line << ". " << expression << ": " << code << " "
            << vaErrorStr(status) << std::endl;
}

namespace {

// The fixed lines that failures of these calls are reported with.
constexpr VaSite kDestroyHostAtExit{"vaDestroyImage(display_, hostImg_.image_id)", 180};
constexpr VaSite kTerminate{"vaTerminate(display_)", 437};
constexpr VaSite kInitialize{"ret = vaInitialize(display_, &v[0], &v[1])", 633};
constexpr VaSite kQueryFormats{"va::vaQueryImageFormats(display_, &formats_[0], &nb_fmts)", 654};
constexpr VaSite kSyncD3D12{"ret = vaSyncSurface(display_, *pSurface)", 789};
constexpr VaSite kExportD3D12{"ret = va::vaExportSurfaceHandle(display_, *pSurface, 0x00020000, flags, &res)", 792};
// Same text as the Direct3D 12 sync, so only the number, 840 against 789, tells the two apart in
// the log.
constexpr VaSite kSyncD3D11{"ret = vaSyncSurface(display_, *pSurface)", 840};
constexpr VaSite kExportD3D11{"ret = va::vaExportSurfaceHandle(display_, *pSurface, 0x00010000, flags, &sh)", 843};
constexpr VaSite kSyncHost{"vaSyncSurface(display_, surface)", 1196};
constexpr VaSite kDestroyOldHost{"vaDestroyImage(display_, img.image_id)", 1200};
constexpr VaSite kGetImage{"vaGetImage(display_, surface, 0, 0, mp->width[0], mp->height[0], img.image_id)", 1207};
constexpr VaSite kMapBuffer{"vaMapBuffer(display_, img.buf, &host)", 1211};
constexpr VaSite kUnmapBuffer{"vaUnmapBuffer(display_, img.buf)", 1232};
constexpr VaSite kDestroyHost{"vaDestroyImage(display_, img.image_id)", 1237};
constexpr VaSite kDerive{"va::vaDeriveImage(display_, surface, img)", 1248};
constexpr VaSite kDestroyDerived{"vaDestroyImage(display_, img->image_id)", 1257};
constexpr VaSite kCreateImage{"va::vaCreateImage(display_, &vafmt, mp->width[0], mp->height[0], img)", 1272};

// True on success; a failure is logged with its site.
bool vaOk(VAStatus status, const VaSite& site) {
  if (status == kVaSuccess) return true;
  logVaFailure(site.line, site.expression, status);
  return false;
}

// Lengths must match too, so "x1" does not equal "X11". The casts keep bytes above 127 from
// reaching tolower as negative values, which is undefined.
bool sameTextIgnoringCase(const std::string& a, const char* b) {
  return std::equal(a.begin(), a.end(), b, b + std::char_traits<char>::length(b), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

const char* kindName(DisplayKind kind) { return kDisplayKindNames[static_cast<int>(kind)]; }

// The process-wide last opened display: pools with sharing on adopt it. Held only weakly, so the last
// pool using a display terminates it.
std::mutex& lastDisplayMutex() {
  // Allocated and never deleted, so a pool used during static destruction still finds a live
  // mutex; the slot below is kept the same way.
  static auto* m = new std::mutex;
  return *m;
}
std::weak_ptr<SharedDisplay>& lastDisplay() {
  static auto* d = new std::weak_ptr<SharedDisplay>;
  return *d;
}

// Brings an option to the text form that apply() parses: an int32_t of 1 becomes "1", a pointer
// becomes its address in decimal, and a value of another kind becomes an empty text.
std::string optionText(const GlobalOptionValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* p = std::get_if<void*>(&v)) return std::to_string(reinterpret_cast<uintptr_t>(*p));
  return {};
}
bool optionUsable(const GlobalOptionValue& v) {
  return std::holds_alternative<std::string>(v) || std::holds_alternative<int32_t>(v) ||
         std::holds_alternative<void*>(v);
}

// The pointer is a number in disguise and is not dereferenced: a resource of 0x7 is surface 7.
VASurfaceID surfaceOf(void* resource) { return static_cast<VASurfaceID>(reinterpret_cast<uintptr_t>(resource)); }

// nativeResource("names") returns this array without a count, so the closing null has to stay
// last.
const char* const kResourceNames[] = {"interop", "x11",   "X11Display", "Display*", "DRMDevice", "device",
                                      "hwdevice", "drm",   "DRMFd",      "vendor",   "display",   "wl_display*",
                                      "composed", "vpp",   "external",   "reuse",    "storage",   "shared",
                                      nullptr};

}  // namespace

// A display a pool opened, with what it was opened on; terminated when its last pool lets go.
class SharedDisplay {
 public:
  SharedDisplay(VADisplay display, std::function<void()> closeNative)
      : display(display), closeNative_(std::move(closeNative)) {}
  ~SharedDisplay() {
    // VA goes first, because its display still uses the native connection that closeNative_ shuts.
    vaOk(vaTerminate(display), kTerminate);
    if (closeNative_) closeNative_();
  }
  // A copy would terminate the same display a second time.
  SharedDisplay(const SharedDisplay&) = delete;
  SharedDisplay& operator=(const SharedDisplay&) = delete;

  const VADisplay display;

 private:
  std::function<void()> closeNative_;
};

class VAAPIBuffer final : public NativeVideoBuffer {
 public:
  VAAPIBuffer(VASurfaceID surface, std::shared_ptr<VAAPIBufferPool> pool, std::function<void()> release)
      : surface_(surface), pool_(std::move(pool)), release_(std::move(release)) {}
  // The release function runs last: until then the host image and the Direct3D records may still
  // refer to the surface. The pool is alive throughout because pool_ holds it.
  ~VAAPIBuffer() override {
    pool_->unmapHost(this);
    freeMapRecord(d3d11_);
    freeMapRecord(d3d12_);
    if (release_) release_();
  }

  void* map(Type target, MapParameter* param) override {
    switch (target) {
      // The address of the buffer's own member, so it is valid only while the buffer lives.
      case Native: return &surface_;
      case HostMemory: {
        if (!param) {
          MapParameter local;
          // Without a parameter record the format, sizes and strides that mapHost finds are
          // dropped, and the caller gets just the plane pointers.
          return pool_->mapHost(this, surface_, &local, host_.planes) ? &host_ : nullptr;
        }
        return pool_->mapHost(this, surface_, param, host_.planes) ? &host_ : nullptr;
      }
      case D3D11:
      case D3D12:
        if (gpuTargetsDisabled()) return nullptr;
        if (!d3dInteropAvailable()) {
          std::clog << LogLevel::Debug << "VA-API pool: no Direct3D on this system" << std::endl;
          return nullptr;
        }
        if (!param) {
          std::clog << LogLevel::Debug << "VA-API pool: a Direct3D map needs its parameters" << std::endl;
          return nullptr;
        }
        return target == D3D11 ? mapD3D11(param) : mapD3D12(param);
      default: return nullptr;
    }
  }
  // The host map ends whatever the target is, provided this buffer still holds the pool's image.
  // The records are set to null after freeing so that the destructor does not free them again.
  void unmap(Type target) override {
    pool_->unmapHost(this);
    if (target == D3D11) {
      freeMapRecord(d3d11_);
      d3d11_ = nullptr;
    } else if (target == D3D12) {
      freeMapRecord(d3d12_);
      d3d12_ = nullptr;
    }
  }
  bool refCounted() const override { return false; }
  bool present() override { return false; }
  Type type() override { return Native; }

  // Called by the pool under its host lock when this buffer's image goes.
  void clearHost() { host_ = HostMapResult(); }

 private:
  // A new map replaces the record of the previous one (its references go).
  void* mapD3D11(MapParameter* param) {
    void* handle = pool_->exportSurface(surface_, kExportNtHandle, kSyncD3D11, kExportD3D11);
    if (!handle) return nullptr;
    D3D11MapResult* record = d3d11MapFromSharedHandle(handle, param);
    if (!record) return nullptr;
    // The old record goes only once the new one exists, so a failed map leaves the earlier result
    // usable. freeMapRecord has to accept null, which it gets on the first map.
    freeMapRecord(d3d11_);
    d3d11_ = record;
    return record;
  }
  void* mapD3D12(MapParameter* param) {
    void* resource = pool_->exportSurface(surface_, kExportD3D12Resource, kSyncD3D12, kExportD3D12);
    D3D12MapResult* record = d3d12MapFromExportedResource(resource, param);
    if (!record) return nullptr;
    freeMapRecord(d3d12_);
    d3d12_ = record;
    return record;
  }

  VASurfaceID surface_;
  std::shared_ptr<VAAPIBufferPool> pool_;
  std::function<void()> release_;
  // Handed out by address from map(). The pool writes its planes in mapHost and empties it through
  // clearHost() when the image goes to another buffer.
  HostMapResult host_;
  D3D11MapResult* d3d11_ = nullptr;
  D3D12MapResult* d3d12_ = nullptr;
};

VAAPIBufferPool::VAAPIBufferPool(VADisplay display) : display_(display) {
  // Unset keeps deriving on. A value is read as a number, so "1" keeps it on, while "0" and a word
  // such as "yes", which parses as 0, turn it off.
  if (const char* v = platform::getEnv("VAIMAGE_DERIVE")) derive_ = std::atoi(v) >= 1;
  if (const char* v = platform::getEnv("VAIMAGE_FORMAT")) requested_ = VideoFormat::fromName(v);
}

// The image must be destroyed before opened_ is let go, since that may terminate the display the
// image belongs to. Buffers from getBuffer hold the pool, so none of them is left by now.
VAAPIBufferPool::~VAAPIBufferPool() {
  {
    std::lock_guard<std::mutex> lock(hostMutex_);
    if (hostImg_.image_id != kVaInvalidId) vaOk(vaDestroyImage(display_, hostImg_.image_id), kDestroyHostAtExit);
  }
  // The shared display ends with its last pool.
  opened_.reset();
}

// Settings matter until the display is opened; display_ is not cleared afterwards, so
// openDisplay() does not run again.
void VAAPIBufferPool::apply(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(displayMutex_);
  if (key == "display") {
    // A name that matches no kind leaves kind_ as it was.
    for (int i = 0; i < 5; ++i) {
      if (sameTextIgnoringCase(value, kDisplayKindNames[i])) kind_ = static_cast<DisplayKind>(i);
    }
  } else if (key == "shared") {
    // Only a number above 0 turns sharing on: "1" does, while "0", an empty text and "true"
    // (parsed as 0) turn it off.
    shared_ = std::atoi(value.c_str()) > 0;
  } else if (key == "device") {
    device_ = value;
  }
}

void VAAPIBufferPool::setNativeResource(const char* key, const void* value) {
  if (key) {
    // A value given with a key must be null-terminated text; null counts as empty, and an empty
    // key is ignored.
    if (*key) apply(key, value ? static_cast<const char*>(value) : "");
    return;
  }
  GlobalOptionValue display = GetGlobalOptionOr("vaapi.display", {});
  if (optionText(display).empty()) display = GetGlobalOptionOr("display", {});
  const std::pair<const char*, GlobalOptionValue> options[] = {
      {"display", display}, {"shared", GetGlobalOptionOr("vaapi.shared", {})}, {"device", GetGlobalOptionOr("vaapi.device", {})}};
  for (const auto& [name, v] : options) {
    // An option holding none of the three usable kinds is skipped, which keeps the current setting
    // instead of overwriting it with an empty text.
    if (optionUsable(v)) apply(name, optionText(v));
  }
}

void* VAAPIBufferPool::nativeResource(const char* key) {
  if (key && std::string(key) == "names") return const_cast<char**>(kResourceNames);
  return display();
}

VADisplay VAAPIBufferPool::display() {
  if (VADisplay d = display_.load(std::memory_order_acquire)) return d;
  std::lock_guard<std::mutex> lock(displayMutex_);
  // Loaded again under the lock, because another thread may have opened the display while this one
  // waited.
  VADisplay d = display_.load(std::memory_order_acquire);
  return d ? d : openDisplay();
}

// Runs as the callback of openPlatformDisplay while openDisplay's caller holds displayMutex_, so
// it writes kind_ directly; locking here would deadlock.
bool VAAPIBufferPool::initialise(VADisplay display, DisplayKind kind) {
  vaSetInfoCallback(display, this);
  vaSetErrorCallback(display, this);
  int v[2] = {0, 0};
  const VAStatus ret = vaInitialize(display, &v[0], &v[1]);
  // Success alone is not enough: v starts at 0.0, and a driver that leaves it so is refused.
  // Version 1.20 passes, and so does 0.40.
  if (ret == kVaSuccess && (v[0] > 0 || v[1] > 0)) {
    kind_ = kind;
    const char* vendor = vaQueryVendorString(display);
    char line[512];
    std::snprintf(line, sizeof line, "libva version: %d.%d. Vendor: %s. display: %s", v[0], v[1],
                  vendor ? vendor : "", kindName(kind));
    std::clog << LogLevel::Debug << line << std::endl;
    return true;
  }
  if (ret != kVaSuccess) logVaFailure(kInitialize.line, kInitialize.expression, ret);
  // A refused display is already terminated when false is returned, so the caller must not
  // terminate it again.
  vaOk(vaTerminate(display), kTerminate);
  return false;
}

// Under displayMutex_.
VADisplay VAAPIBufferPool::openDisplay() {
  std::unique_lock<std::mutex> shared;
  if (shared_) {
    // Held until the new display is in the slot, so of two sharing pools that start together the
    // second waits and then adopts the first one's display. The lock order is displayMutex_, then
    // this one.
    shared = std::unique_lock<std::mutex>(lastDisplayMutex());
    if (std::shared_ptr<SharedDisplay> last = lastDisplay().lock()) {
      opened_ = last;
      display_.store(last->display, std::memory_order_release);
      return last->display;
    }
  }
  PlatformDisplay opened = openPlatformDisplay(
      kind_, device_, [this](VADisplay d, DisplayKind kind) { return initialise(d, kind); });
  // display_ stays null, so the next call that needs a display tries to open one again.
  if (!opened.display) return nullptr;
  opened_ = std::make_shared<SharedDisplay>(opened.display, std::move(opened.closeNative));
  {
    // Only a display that opened replaces the slot: pools still using the older one keep it.
    std::unique_lock<std::mutex> slot = shared.owns_lock() ? std::move(shared) : std::unique_lock(lastDisplayMutex());
    // This happens with sharing off too: that setting stops a pool from adopting, not from
    // offering its display to later pools.
    lastDisplay() = opened_;
  }
  queryFormats(opened.display);
  display_.store(opened.display, std::memory_order_release);
  return opened.display;
}

void VAAPIBufferPool::queryFormats(VADisplay display) {
  const int max = vaMaxNumImageFormats(display);
  // Leaving early also protects &formats_[0] below, which needs at least one element.
  if (max <= 0) return;
  formats_.assign(static_cast<size_t>(max), VAImageFormat());
  int count = max;
  if (!vaOk(vaQueryImageFormats(display, &formats_[0], &count), kQueryFormats)) count = 0;
  // Drops the entries the driver did not fill: with max 10 and count 7 the last three go. The
  // clamp keeps an odd count from growing the list or turning into a huge size.
  formats_.resize(static_cast<size_t>(std::clamp(count, 0, max)));
  for (const VAImageFormat& f : formats_) {
    char line[256];
    std::snprintf(line, sizeof line, "VAImageFormat.fcc: %#x %s, lsb: %d, bpp: %d, depth: %d, mask: %u,%u,%u,%u",
                  f.fourcc, vaFourccText(f.fourcc).c_str(), f.byte_order == kVaLsbFirst ? 1 : 0,
                  int(f.bits_per_pixel), int(f.depth), f.red_mask, f.green_mask, f.blue_mask, f.alpha_mask);
    std::clog << LogLevel::Debug << line << std::endl;
  }
}

DisplayKind VAAPIBufferPool::displayKind() const {
  std::lock_guard<std::mutex> lock(displayMutex_);
  return kind_;
}

size_t VAAPIBufferPool::formatCount() const {
  // Zero until the display is published, so the vector is not read while another thread fills it.
  return display_.load(std::memory_order_acquire) ? formats_.size() : 0;
}

std::shared_ptr<NativeVideoBuffer> VAAPIBufferPool::getBuffer(void* resource, std::function<void()> release) {
  std::shared_ptr<VAAPIBufferPool> self;
  try {
    // Throws std::bad_weak_ptr when no shared_ptr owns the pool. The release function is then not
    // called, so the surface stays the caller's concern.
    self = std::static_pointer_cast<VAAPIBufferPool>(shared_from_this());
  } catch (const std::bad_weak_ptr&) {
    std::clog << LogLevel::Warning << "VA-API pool: a pool not held by a shared pointer makes no buffers" << std::endl;
    return {};
  }
  return std::make_shared<VAAPIBuffer>(surfaceOf(resource), std::move(self), std::move(release));
}

// Tries the surface's own memory first, then a separate image. With *derived true the image
// already shows the picture; with false it is blank and mapHost must copy the surface into it.
bool VAAPIBufferPool::deriveOrCreateImage(VASurfaceID surface, const MapParameter& param, VAImage* img,
                                          bool* derived) {
  // Called after display() has seen the display published, so formats_ is complete.
  const VADisplay display = display_.load(std::memory_order_relaxed);
  const PixelFormat requested = requested_;
  auto wanted = [requested](uint32_t fourcc) {
    const PixelFormat f = vaFourccFormat(fourcc).format;
    // A fourcc without a row is refused even when no format was requested, since its planes could
    // not be described.
    return f != PixelFormat::unknown && (requested == PixelFormat::unknown || f == requested);
  };
  // The driver fills the whole record on success; only the ids say what is held on failure.
  img->image_id = img->buf = kVaInvalidId;
  if (derive_) {
    if (vaOk(vaDeriveImage(display, surface, img), kDerive)) {
      if (wanted(img->format.fourcc)) {
        *derived = true;
        return true;
      }
      vaOk(vaDestroyImage(display, img->image_id), kDestroyDerived);
    }
    *img = VAImage();
  }
  *derived = false;
  // Only a created image needs the caller's size; a derived one takes its size from the surface.
  if (param.width[0] < 1 || param.height[0] < 1) {
    std::clog << LogLevel::Debug << "MUST set request frame width & height to create VAImage" << std::endl;
    return false;
  }
  // Taken by copy because vaCreateImage wants a non-const pointer, and formats_ is shared without
  // a lock. The first wanted format that the driver can create wins.
  for (VAImageFormat f : formats_) {
    if (!wanted(f.fourcc)) continue;
    if (vaOk(vaCreateImage(display, &f, param.width[0], param.height[0], img), kCreateImage)) return true;
    *img = VAImage();
  }
  return false;
}

// Under hostMutex_.
bool VAAPIBufferPool::releaseHostImage() {
  bool destroyed = false;
  // The buffer is unmapped before its image is destroyed. Each id is then set to invalid, so a
  // second call finds nothing to do.
  if (hostImg_.buf != kVaInvalidId) {
    vaOk(vaUnmapBuffer(display_, hostImg_.buf), kUnmapBuffer);
    hostImg_.buf = kVaInvalidId;
  }
  if (hostImg_.image_id != kVaInvalidId) {
    vaOk(vaDestroyImage(display_, hostImg_.image_id), kDestroyHost);
    hostImg_.image_id = kVaInvalidId;
    destroyed = true;
  }
  if (hostHolder_) hostHolder_->clearHost();
  hostHolder_ = nullptr;
  return destroyed;
}

void VAAPIBufferPool::unmapHost(const VAAPIBuffer* holder) {
  std::lock_guard<std::mutex> lock(hostMutex_);
  // If A was mapped and then B, the image is B's, and unmapping or destroying A must not take it
  // away. This check from the buffer's destructor also keeps hostHolder_ from dangling.
  if (hostHolder_ == holder) releaseHostImage();
}

bool VAAPIBufferPool::mapHost(VAAPIBuffer* holder, VASurfaceID surface, MapParameter* param, uint8_t** planes) {
  // Fetched before hostMutex_ is taken, so the two locks are not nested.
  const VADisplay display = this->display();
  if (!display) return false;
  std::lock_guard<std::mutex> lock(hostMutex_);
  // A failed sync returns before the old image is touched, so the earlier holder's map stays
  // valid.
  if (!vaOk(vaSyncSurface(display, surface), kSyncHost)) return false;
  // One image per pool: the older holder's pointers go with it.
  if (hostImg_.image_id != kVaInvalidId) {
    if (hostImg_.buf != kVaInvalidId) vaOk(vaUnmapBuffer(display, hostImg_.buf), kUnmapBuffer);
    vaOk(vaDestroyImage(display, hostImg_.image_id), kDestroyOldHost);
  }
  if (hostHolder_) hostHolder_->clearHost();
  hostHolder_ = nullptr;

  // The image is made straight into the pool's record (no copies of it on the way); a failure leaves the
  // record holding nothing.
  VAImage& img = hostImg_;
  bool derived = false;
  if (!deriveOrCreateImage(surface, *param, &img, &derived)) {
    img.image_id = img.buf = kVaInvalidId;
    return false;
  }
  void* host = nullptr;
  // A derived image skips the copy. On failure the image is destroyed at once and no holder is
  // recorded.
  if ((!derived && !vaOk(vaGetImage(display, surface, unsigned(param->width[0]), unsigned(param->height[0]),
                                    img.image_id), kGetImage)) ||
      !vaOk(vaMapBuffer(display, img.buf, &host), kMapBuffer) || !host) {
    vaOk(vaDestroyImage(display, img.image_id), kDestroyHost);
    img.image_id = img.buf = kVaInvalidId;
    return false;
  }
  hostHolder_ = holder;

  // The layout is worked out again only when fourcc or size changes, so mapping frames of one
  // stream reuses it.
  if (hostShape_.fourcc != img.format.fourcc || hostShape_.width != img.width || hostShape_.height != img.height)
    layOutHostImage(img);
  const HostShape& shape = hostShape_;
  param->format = shape.format.format;
  const int planeCount = std::min(shape.planes, int(img.num_planes));
  for (int i = 0; i < 4; ++i) planes[i] = nullptr;
  for (int i = 0; i < planeCount; ++i) {
    planes[i] = static_cast<uint8_t*>(host) + img.offsets[i];
    // The record is both input and output: the requested size is replaced here by the image's own,
    // which may differ.
    param->width[i] = shape.widths[i];
    param->height[i] = shape.heights[i];
    param->stride[i] = int32_t(img.pitches[i]);
  }
  // For a V, U image such as YV12 the exchange makes planes[1] U, in line with the reported
  // format.
  if (shape.format.swapUV) {
    std::swap(planes[1], planes[2]);
    std::swap(param->stride[1], param->stride[2]);
  }
  return true;
}

// Under hostMutex_.
void VAAPIBufferPool::layOutHostImage(const VAImage& img) {
  HostShape shape;
  shape.fourcc = img.format.fourcc;
  shape.width = img.width;
  shape.height = img.height;
  shape.format = vaFourccFormat(img.format.fourcc);
  const VideoFormat format(shape.format.format);
  // Capped at 3, the length of the widths and heights arrays.
  shape.planes = std::min(format.planeCount(), 3);
  for (int i = 0; i < shape.planes; ++i) {
    shape.widths[i] = format.width(img.width, i);
    shape.heights[i] = format.height(img.height, i);
  }
  hostShape_ = shape;
}

void* VAAPIBufferPool::exportSurface(VASurfaceID surface, uint32_t memoryType, const VaSite& sync,
                                     const VaSite& exporting) {
  const VADisplay display = this->display();
  if (!display) return nullptr;
  // A failed sync is reported, and the map goes on: the driver orders its own export.
  vaOk(vaSyncSurface(display, surface), sync);
  // Starts null so that a driver reporting success without a result is noticed and logged below.
  void* exported = nullptr;
  if (!vaOk(vaExportSurfaceHandle(display, surface, memoryType, kExportFlags, &exported), exporting)) return nullptr;
  if (!exported) {
    std::clog << LogLevel::Debug << "VA-API pool: the driver exported nothing for surface " << surface << std::endl;
  }
  return exported;
}

void registerVaapiBufferPool() {
  // Registration opens nothing; each pool made this way starts without a display.
  NativeVideoBufferPool::registerOnce("VAAPI", [] { return std::make_shared<VAAPIBufferPool>(); });
}

}  // namespace zel::va
