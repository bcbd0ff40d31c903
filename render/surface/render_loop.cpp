/*
 * Runs each surface's life on one rendering thread, fed by a task queue. A surface event only
 * posts a task naming the entry's id; process then looks the entry up, drains the events waiting
 * in the surface, and draws with whatever context is left. Contexts are made and dropped inside
 * that drain, so they stay on the rendering thread. The thread leaves once a stop is requested and
 * the list is empty, and a process-wide list of running loops lets the exit handler stop them and
 * wait.
 */
#include "render/surface/render_loop.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

#include "core/clock.h"
#include "render/surface/process_exit.h"
#include "zel/log.h"

namespace XRS {

using zel::abi::LogLevel;

namespace {

// The loops whose rendering thread runs. Never destroyed: the exit handler reads it.
struct RunningLoops {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RenderLoop*> loops;
};
RunningLoops& runningLoops() {
  static auto* r = new RunningLoops;
  return *r;
}

constexpr auto kExitWait = std::chrono::seconds(2);

}  // namespace

// At process exit, before the graphics libraries' own exit handlers free their displays and contexts (and
// the statics go): every rendering thread closes its surfaces, destroys its contexts and ends. Bounded: a
// thread that cannot end (blocked by the thread that exits) is left.
void RenderLoop::endRenderingThreadsAtExit() {
  RunningLoops& r = runningLoops();
  // exit() may have been called from a rendering thread. That thread cannot end while it runs this
  // handler, so its loop is neither stopped nor waited for.
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(r.mutex);
  for (RenderLoop* loop : r.loops)
    if (loop->threadId_ != self) loop->stop();
  // The wait releases the mutex, which the ending threads need to take themselves off the list.
  // With two loops on other threads, the second removal empties the list and the wait returns at
  // once; otherwise it gives up after 2 seconds.
  r.changed.wait_for(lock, kExitWait, [&] {
    return std::all_of(r.loops.begin(), r.loops.end(), [self](const RenderLoop* l) { return l->threadId_ == self; });
  });
}

// Registered once a context exists: the handlers the graphics libraries registered while it was made then
// run after this one.
void RenderLoop::registerExitHandler() {
  // One registration serves every loop in the process, since the handler walks the shared list.
  static std::once_flag once;
  std::call_once(once, [] { runAtProcessExit(&RenderLoop::endRenderingThreadsAtExit); });
}

RenderLoop::RenderLoop() = default;

RenderLoop::~RenderLoop() {
  // An owner that did not stop and run the loop: do it here, so that the rendering thread has ended (and
  // touches nothing of this object) before the members go.
  if (running_) {
    stop();
    run();
  } else if (thread_.joinable()) {
    // The loop ended by itself, for instance after its last surface closed. Destroying a joinable
    // std::thread would terminate the process.
    thread_.join();
  }
}

void RenderLoop::onResize(ResizeCallback callback) { onResize_.set(std::move(callback)); }
void RenderLoop::onDraw(DrawCallback callback) { onDraw_.set(std::move(callback)); }
void RenderLoop::onContextCreated(ContextCallback callback) { onContextCreated_.set(std::move(callback)); }
void RenderLoop::onDestroyContext(ContextCallback callback) { onDestroyContext_.set(std::move(callback)); }

void RenderLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMutex_);
    tasks_.push_back(std::move(task));
  }
  tasksAvailable_.notify_one();
}

bool RenderLoop::start() {
  // The flag is raised before the thread exists: of several callers only one creates it, and a
  // run() that follows start() at once does not find the loop stopped and return.
  if (running_.exchange(true)) return true;
  stopWhenNoSurfaces_ = true;
  // Clears the request left by an earlier run; it must happen before the new thread starts, which
  // would otherwise leave after its first task with no surfaces.
  stopRequested_ = false;
  if (thread_.joinable()) thread_.join();  // a thread of an earlier run that has ended
  try {
    thread_ = std::thread([this] { renderThread(); });
  } catch (const std::exception& e) {
    running_ = false;
    std::clog << LogLevel::Warning << "RenderLoop: cannot start the rendering thread: " << e.what() << std::endl;
    return false;
  }
  return true;
}

void RenderLoop::stop() {
  if (!running_) return;
  // Set before the surfaces close, so that the task removing the last one already finds the
  // request.
  stopRequested_ = true;
  std::vector<std::shared_ptr<PlatformSurface>> surfaces;
  {
    std::lock_guard lock(surfacesMutex_);
    for (const auto& e : surfaces_) surfaces.push_back(e->surface);
  }
  // Closing posts each surface's Close event, whose callback posts a task: neither may run under the lock.
  for (const auto& s : surfaces) s->close();
  post([] {});  // wakes the thread when there was no surface to close
}

void RenderLoop::run() {
  while (running_) {
    {
      // Pumping can post tasks, which takes tasksMutex_ inside this lock. Code that holds
      // tasksMutex_ must therefore not take surfacesMutex_.
      std::lock_guard lock(surfacesMutex_);
      for (const auto& e : surfaces_) e->surface->processEvents();
    }
    zel::sleepForMs(10);
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

size_t RenderLoop::surfaceCount() const {
  std::lock_guard lock(surfacesMutex_);
  return surfaces_.size();
}

void RenderLoop::update() {
  post([this] {
    // Only ids are copied, because process and removeEntry lock the list themselves and the mutex
    // is not recursive. A removal ends the pass: with ids 1, 2, 3 and surface 2 closing, 3 is not
    // processed by this task.
    std::vector<uint64_t> ids;
    {
      std::lock_guard lock(surfacesMutex_);
      for (const auto& e : surfaces_) ids.push_back(e->id);
    }
    for (const uint64_t id : ids) {
      if (process(id) == Outcome::Removed) {
        std::clog << LogLevel::Debug << "surface removed, skip current update" << std::endl;
        break;
      }
    }
  });
}

std::weak_ptr<PlatformSurface> RenderLoop::addSurface(std::unique_ptr<PlatformSurface> surface) {
  if (!surface) return {};
  auto entry = std::make_shared<Entry>();
  entry->surface = std::shared_ptr<PlatformSurface>(std::move(surface));
  std::weak_ptr<PlatformSurface> weak = entry->surface;
  uint64_t id = 0;
  {
    std::lock_guard lock(surfacesMutex_);
    id = entry->id = nextId_++;
    surfaces_.push_back(entry);
  }
  // Events that were queued before the callback was set raised no task of their own; the task
  // posted next drains them.
  watchSurface(*entry);
  postProcess(id, nullptr);
  return weak;
}

// The callback carries the id, not the entry, so an event that arrives after the removal finds
// nothing. Its argument is ignored because drainEvents takes the event from the surface's own
// queue.
void RenderLoop::watchSurface(Entry& entry) {
  const uint64_t id = entry.id;
  entry.surface->setEventCallback(
      [this, id](const PlatformSurface::Event&) { postProcess(id, "surface removed by event callback..."); });
}

void RenderLoop::postProcess(uint64_t id, const char* goneMessage) {
  post([this, id, goneMessage] {
    if (process(id) == Outcome::Gone && goneMessage)
      std::clog << LogLevel::Debug << goneMessage << std::endl;
  });
}

void RenderLoop::renderThread() {
  {
    std::ostringstream tid;
    tid << std::this_thread::get_id();
    std::clog << LogLevel::Debug << "Rendering thread @" << tid.str() << std::endl;
  }
  running_ = true;
  {
    RunningLoops& r = runningLoops();
    std::lock_guard lock(r.mutex);
    // Written under the running loops' lock because the exit handler compares it from another
    // thread.
    threadId_ = std::this_thread::get_id();
    r.loops.push_back(this);
  }
  std::clog << LogLevel::Debug << static_cast<const void*>(this) << " start RenderLoop" << std::endl;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(tasksMutex_);
      tasksAvailable_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    // Releases what the task captured before the thread decides whether to end.
    task = nullptr;
    // A stop alone is not enough: the contexts must still be destroyed here by the Close events.
    // With two surfaces, the first Close leaves a count of 1 and the loop goes on; the second
    // leaves 0 and it ends. Tasks still queued then are not run by this thread.
    if (stopRequested_ && surfaceCount() == 0) break;
  }
  RunningLoops& r = runningLoops();
  std::lock_guard lock(r.mutex);
  r.loops.erase(std::remove(r.loops.begin(), r.loops.end(), this), r.loops.end());
  // Cleared last, since run() stops pumping and goes on to join as soon as it reads false.
  running_ = false;
  r.changed.notify_all();
}

void RenderLoop::removeEntry(uint64_t id) {
  std::shared_ptr<PlatformSurface> last;  // the surface goes after the lock is released
  std::lock_guard lock(surfacesMutex_);
  std::clog << LogLevel::Debug << "removing closed surface..." << std::endl;
  auto it = std::find_if(surfaces_.begin(), surfaces_.end(), [id](const auto& e) { return e->id == id; });
  if (it == surfaces_.end()) return;
  (*it)->surface->setEventCallback(nullptr);
  // process still holds the entry, whose surface is null from here on, so the callers must return
  // without using it.
  last = std::move((*it)->surface);
  surfaces_.erase(it);
  // Closing the last surface ends the loop even when nobody called stop.
  if (stopWhenNoSurfaces_ && surfaces_.empty()) stopRequested_ = true;
}

RenderLoop::Outcome RenderLoop::process(uint64_t id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(surfacesMutex_);
    auto it = std::find_if(surfaces_.begin(), surfaces_.end(), [id](const auto& e) { return e->id == id; });
    if (it == surfaces_.end()) return Outcome::Gone;
    // The shared pointer keeps the entry alive once the lock is released.
    entry = *it;
  }
  PlatformSurface* surface = entry->surface.get();
  // The events stay queued in the surface until a later task finds it ready.
  if (!surface->readyToRender()) return Outcome::Kept;
  // The context is null until a NativeHandle event has been drained, so the host's begin is also
  // called with null.
  begin(surface, entry->context);
  if (!drainEvents(*entry)) return Outcome::Removed;
  if (entry->context) {
    const auto draw = onDraw_.get();
    if (draw && draw(surface, entry->context)) {
      int resizeNeeded = 0;
      end(surface, entry->context, &resizeNeeded);
      surface->afterPresent();
      // The size is that of the last Resize event, and zero before the first. After one of
      // 800x600, a non-zero resizeNeeded queues 800x600 again, to be handled when the events are
      // next drained.
      if (resizeNeeded && entry->width > 0 && entry->height > 0)
        surface->post(PlatformSurface::Event::resize(entry->width, entry->height));
    }
  } else {
    std::clog << LogLevel::Debug << "no gfx context. skip rendering..." << std::endl;
  }
  surface->afterRender();
  return Outcome::Kept;
}

void RenderLoop::dropContext(Entry& entry) {
  if (!entry.context) return;
  // The callback runs while the context still exists, so it can release what it made with it.
  if (const auto destroying = onDestroyContext_.get()) destroying(entry.surface.get(), entry.context);
  destroyRenderContext(entry.surface.get(), entry.context);
  entry.context = nullptr;
}

bool RenderLoop::drainEvents(Entry& entry) {
  PlatformSurface* surface = entry.surface.get();
  PlatformSurface::Event e;
  while (surface->pop(&e)) {
    switch (e.type) {
      case PlatformSurface::Event::Close: {
        std::clog << LogLevel::Debug << static_cast<const void*>(surface) << "->PlatformSurface::Event::Close"
                  << std::endl;
        // The context goes before removeEntry, which may release the last reference to its
        // surface. Events behind the Close are not drained.
        dropContext(entry);
        surface->afterRender();
        removeEntry(entry.id);
        return false;
      }
      case PlatformSurface::Event::Resize: {
        entry.width = e.width();
        entry.height = e.height();
        std::clog << LogLevel::Debug << "PlatformSurface::Event::Resize " << e.width() << "x" << e.height()
                  << std::endl;
        // The context is null when the size arrives before the first native handle; the size is
        // recorded all the same.
        if (const auto resized = onResize_.get()) resized(surface, e.width(), e.height(), entry.context);
        break;
      }
      case PlatformSurface::Event::NativeHandle: {
        std::clog << LogLevel::Debug << static_cast<const void*>(surface)
                  << "->PlatformSurface::Event::NativeHandle: " << e.oldHandle() << ">>>" << e.newHandle()
                  << std::endl;
        // The old handle's context goes first (a context without an old handle would otherwise leak).
        dropContext(entry);
        surface->afterRender();
        // A null handle leaves the surface in the list without a context until another handle
        // arrives.
        if (!e.newHandle()) break;
        RenderContext* context = createRenderContext(surface);
        if (!context) {
          std::clog << LogLevel::Warning
                    << "ERROR! Failed to create rendering context! platform surface handle: "
                    << surface->nativeHandle() << std::endl;
          break;
        }
        registerExitHandler();
        if (const auto created = onContextCreated_.get()) created(surface, context);
        entry.context = context;
        watchSurface(entry);
        // The begin in process ran with the previous context or none, and the draw after the drain
        // needs this one current.
        if (surface->readyToRender()) begin(surface, context);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace XRS
