// The "VAAPI" pool: buffers over VA-API surfaces (the surface id travels in the resource pointer, so a
// null resource is surface 0). A buffer maps to its surface id (Native) and to host memory through a VA
// image (HostMemory); on Windows also to a Direct3D 11 texture opened from the NT handle the driver
// exports (D3D11) and to the Direct3D 12 resource it exports (D3D12). OpenGL is not served.
//
// A pool without an application display opens one on first need (X11, then DRM on Linux; Win32 on
// Windows) and, with sharing on, hands it to later pools; a shared display is terminated when the last
// pool using it goes, an application's display never.
//
// Threads: getBuffer, nativeResource and setNativeResource may be called from any thread (the display
// and the host image have locks of their own). A pool has one host image: a buffer's host map stays valid
// until another buffer of the pool is mapped to host (which clears the older buffer's plane pointers),
// the buffer is unmapped, or it is destroyed.
// Ownership: buffers hold their pool; a buffer calls its release function once, when it is destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwbuffer/va_api.h"
#include "hwbuffer/va_display.h"
#include "hwbuffer/va_fourcc.h"
#include "zel/native_video_buffer.h"

namespace zel::va {

class VAAPIBuffer;
class SharedDisplay;

// The fixed text and line a failure of one libva call is reported with.
struct VaSite {
  const char* expression;
  int line;
};

class VAAPIBufferPool final : public abi::NativeVideoBufferPool {
 public:
  // display: the application's display (never terminated by the pool), or null to open one on need.
  explicit VAAPIBufferPool(VADisplay display = nullptr);
  ~VAAPIBufferPool() override;

  // Keys "display" (a kind name), "shared" (> 0 on) and "device" (the render node), values as texts; a
  // null key applies the options "vaapi.display" (else "display"), "vaapi.shared" and "vaapi.device".
  void setNativeResource(const char* key, const void* value) override;
  // Null: the display, opened on need; "names": the key list, opening nothing; any other: opens.
  void* nativeResource(const char* key) override;
  std::shared_ptr<abi::NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override;
  using abi::NativeVideoBufferPool::getBuffer;

  // For the pool's buffers: the host map of surface into holder's planes, and its release when holder
  // still holds the image.
  bool mapHost(VAAPIBuffer* holder, VASurfaceID surface, abi::MapParameter* param, uint8_t** planes);
  void unmapHost(const VAAPIBuffer* holder);
  // What the driver exports of surface as memoryType (an NT handle, an ID3D12Resource), after a sync;
  // null, logged with the sites given, on failure.
  void* exportSurface(VASurfaceID surface, uint32_t memoryType, const VaSite& sync, const VaSite& exporting);

  DisplayKind displayKind() const;
  size_t formatCount() const;

 private:
  VADisplay display();
  VADisplay openDisplay();
  bool initialise(VADisplay display, DisplayKind kind);
  void queryFormats(VADisplay display);
  bool deriveOrCreateImage(VASurfaceID surface, const abi::MapParameter& param, VAImage* image, bool* derived);
  bool releaseHostImage();
  void apply(const std::string& key, const std::string& value);

  // From the environment at construction, fixed afterwards.
  bool derive_ = true;
  abi::PixelFormat requested_ = abi::PixelFormat::unknown;

  mutable std::mutex displayMutex_;  // the opening of the display, its kind and the settings
  bool shared_ = true;
  DisplayKind kind_ = DisplayKind::Unknown;
  std::string device_;
  // Published once, after formats_ is filled: a reader that sees it set may read formats_ without a lock.
  std::atomic<VADisplay> display_{nullptr};
  std::shared_ptr<SharedDisplay> opened_;  // the display this pool opened or adopted; null for the application's
  std::vector<VAImageFormat> formats_;

  // What a host image of one fourcc and size lays out: kept for the next image of the same kind, which
  // then asks the format nothing.
  struct HostShape {
    uint32_t fourcc = 0;
    uint16_t width = 0, height = 0;
    VaFourccFormat format;
    int planes = 0;
    int32_t widths[3] = {}, heights[3] = {};
  };
  void layOutHostImage(const VAImage& img);

  std::mutex hostMutex_;  // the host image, its holder and its shape
  VAImage hostImg_;
  VAAPIBuffer* hostHolder_ = nullptr;
  HostShape hostShape_;
};

void registerVaapiBufferPool();

// "VA-API error@LINE. EXPRESSION: 0x.. TEXT" at Debug.
void logVaFailure(int line, const char* expression, VAStatus status);

}  // namespace zel::va
