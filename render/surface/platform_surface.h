// PlatformSurface: one native drawing target of the library's own rendering (a window of ours or of the
// application, or a plain handle), reporting close, resize and new-handle events through a lock-free queue
// that the render loop drains on its rendering thread.
//
// Threads: post (and so resize/close of the base, and setNativeHandle) may run on any thread; pop only on the
// one rendering thread that drains this surface. The callback setters may run on any thread: a callback is
// copied under its own lock and run outside it, so it may post or replace itself. size, processEvents and
// the platform overrides run on the threads the derived class names.
// Ownership: the render loop's entry holds the only owning reference; others hold weak ones. Queued events
// are owned by the queue and freed with the surface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/guarded_value.h"

namespace XRS {

class PlatformSurface {
 public:
  struct Event {
    enum Type : int { Close = 0, Resize = 1, NativeHandle = 2 };
    Type type = Close;
    // Resize: width and height. NativeHandle: the old and the new handle.
    int64_t first = 0;
    int64_t second = 0;

    static Event close() { return {Close, 0, 0}; }
    static Event resize(int width, int height) { return {Resize, width, height}; }
    static Event nativeHandle(void* old, void* now) {
      return {NativeHandle, static_cast<int64_t>(reinterpret_cast<intptr_t>(old)),
              static_cast<int64_t>(reinterpret_cast<intptr_t>(now))};
    }
    int width() const { return static_cast<int>(first); }
    int height() const { return static_cast<int>(second); }
    void* oldHandle() const { return reinterpret_cast<void*>(static_cast<intptr_t>(first)); }
    void* newHandle() const { return reinterpret_cast<void*>(static_cast<intptr_t>(second)); }
  };
  using HandleChanged = std::function<void(void* oldHandle)>;
  using EventCallback = std::function<void(const Event&)>;

  // type: 0 for window surfaces; 1, 2 or 3 for a plain handle (the display kind of GL context creation).
  explicit PlatformSurface(uint8_t type = 0);
  PlatformSurface(const PlatformSurface&) = delete;
  PlatformSurface& operator=(const PlatformSurface&) = delete;
  virtual ~PlatformSurface();

  virtual void* nativeHandle() const;
  // The handle GL contexts draw to.
  virtual void* glWindowHandle() const;
  // A resource the surface's handle needs besides itself (an X11 Display*); null by default.
  virtual void* extraResource() const;
  virtual void afterPresent();
  // The drawable size; false when the surface cannot tell.
  virtual bool size(int* width, int* height) const;
  // Base: posts Resize {width, height}.
  virtual void resize(int width, int height);
  // Base: posts Close and marks the surface closed; later events are dropped.
  virtual void close();
  // Pumps the platform's events for this surface on the calling thread; nothing by default.
  virtual void processEvents();
  virtual bool readyToRender() const;
  virtual void afterRender();

  uint8_t type() const { return type_; }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // No change when equal to the stored handle. Else stores it, runs handleChanged with the old one, posts
  // NativeHandle {old, new}, and with a non-null handle of known size posts Resize with that size.
  void setNativeHandle(void* handle);
  void setHandleChanged(HandleChanged callback);
  void setEventCallback(EventCallback callback);

  // Ignored once closed; runs the event callback after queueing.
  void post(const Event& event);
  // Rendering thread: processEvents, then the oldest event. False when none is (yet) linked.
  bool pop(Event* event);

 private:
  struct Node {
    Event event;
    std::atomic<Node*> next{nullptr};
  };

  std::atomic<bool> closed_{false};
  const uint8_t type_;
  std::atomic<void*> handle_{nullptr};
  zel::GuardedValue<HandleChanged> handleChanged_;
  zel::GuardedValue<EventCallback> eventCallback_;
  // Producers exchange the tail and then link the node; the consumer owns head (a stub at first).
  std::atomic<Node*> tail_;
  Node* head_;
};

// The surface for a native handle and surface type: a window surface for a null handle or type 0 when the
// platform has windows (a null handle makes the surface its own window); on Windows a type-0 handle that is
// no window is taken for a Windows Runtime object (an IInspectable) and gets the WinRT surface. Else a plain
// surface of the type. A given handle reaches the surface later through setNativeHandle. Never null.
std::unique_ptr<PlatformSurface> createPlatformSurface(void* handle, uint8_t type);

}  // namespace XRS
