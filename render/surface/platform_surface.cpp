/*
 * Implements a linked event queue with many producers and one consumer, plus the default behaviour
 * that platform classes override. Handle changes, resizes and closing go through post, which links
 * a node at the tail and then runs the event callback on the posting thread; pop takes nodes from
 * the head without a lock.
 */
#include "render/surface/platform_surface.h"

namespace XRS {

PlatformSurface::PlatformSurface(uint8_t type) : type_(type) {
  head_ = new Node();
  tail_.store(head_, std::memory_order_relaxed);
}

PlatformSurface::~PlatformSurface() {
  for (Node* n = head_; n;) {
    Node* next = n->next.load(std::memory_order_acquire);
    delete n;
    n = next;
  }
}

void* PlatformSurface::nativeHandle() const { return handle_.load(std::memory_order_acquire); }
void* PlatformSurface::glWindowHandle() const { return nativeHandle(); }
void* PlatformSurface::extraResource() const { return nullptr; }
void PlatformSurface::afterPresent() {}
bool PlatformSurface::size(int*, int*) const { return false; }
void PlatformSurface::resize(int width, int height) { post(Event::resize(width, height)); }

void PlatformSurface::close() {
  // Close is queued before the flag is set, because post drops every event once closed() is true.
  post(Event::close());
  closed_.store(true, std::memory_order_release);
}

void PlatformSurface::processEvents() {}
bool PlatformSurface::readyToRender() const { return true; }
void PlatformSurface::afterRender() {}

void PlatformSurface::setNativeHandle(void* handle) {
  void* old = handle_.exchange(handle, std::memory_order_acq_rel);
  if (old == handle) return;
  if (const HandleChanged changed = handleChanged_.get()) changed(old);
  post(Event::nativeHandle(old, handle));
  int width = 0, height = 0;
  // The base size returns false, so a plain surface posts no Resize here.
  if (handle && size(&width, &height)) post(Event::resize(width, height));
}

void PlatformSurface::setHandleChanged(HandleChanged callback) { handleChanged_.set(std::move(callback)); }
void PlatformSurface::setEventCallback(EventCallback callback) { eventCallback_.set(std::move(callback)); }

void PlatformSurface::post(const Event& event) {
  if (closed()) return;
  Node* node = new Node();
  node->event = event;
  Node* previous = tail_.exchange(node, std::memory_order_acq_rel);
  // Release pairs with the acquire load in pop, so a consumer that sees the node also sees its
  // event.
  previous->next.store(node, std::memory_order_release);
  if (const EventCallback callback = eventCallback_.get()) callback(event);
}

bool PlatformSurface::pop(Event* event) {
  processEvents();
  if (head_ == tail_.load(std::memory_order_acquire)) return false;
  Node* next = head_->next.load(std::memory_order_acquire);
  if (!next) return false;  // a producer has taken the tail but not linked its node yet
  if (event) *event = next->event;
  // The old head can go because its next is linked, so no producer writes to it again; the node
  // just read becomes the new stub.
  delete head_;
  head_ = next;
  return true;
}

}  // namespace XRS
