// RenderLoop: drives the surfaces the library owns. A rendering thread runs tasks from an unbounded FIFO;
// each task brings one surface up to date: drains its events (close, resize, new native handle), creates or
// destroys its RenderContext as the handle comes and goes, and draws and presents a frame through the
// callbacks. The thread that owns the windows calls run, which pumps the surfaces' platform events every
// 10 ms until the rendering thread ends. The four context operations belong to the host (the presenter's
// loop).
//
// Threads: the rendering thread runs every task, every context operation and every callback. addSurface,
// start, stop, update, post and run are called from the application's threads. tasksMutex_ guards only the
// queue; surfacesMutex_ guards the list, the copy update takes, stop and run's pumping. Only the rendering
// thread removes entries, and it never holds surfacesMutex_ while processing one.
// Ownership: the loop owns its surfaces (through their entries); addSurface hands out a weak reference. Tasks
// name entries by a stable id, so a task for a removed entry finds nothing even when a new entry reuses the
// address. The owner stops the loop and runs it to completion before destroying it; the destructor does so
// itself when the owner did not. A process that exits with loops running (a presenter never destroyed, or
// destroyed among the statics) has them stopped by an exit handler (process_exit.h), registered once the
// first context exists, which waits a bounded time for their rendering threads to end: the contexts go
// before the graphics libraries' own exit handlers free what they use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/guarded_value.h"
#include "render/surface/platform_surface.h"
#include "render/surface/render_context.h"

namespace XRS {

class RenderLoop {
 public:
  using ResizeCallback = std::function<void(PlatformSurface*, int width, int height, RenderContext*)>;
  using DrawCallback = std::function<bool(PlatformSurface*, RenderContext*)>;  // true: present the frame
  using ContextCallback = std::function<void(PlatformSurface*, RenderContext*)>;

  RenderLoop();
  RenderLoop(const RenderLoop&) = delete;
  RenderLoop& operator=(const RenderLoop&) = delete;
  virtual ~RenderLoop();

  // The host's context operations, on the rendering thread. createRenderContext: null on failure.
  virtual RenderContext* createRenderContext(PlatformSurface* surface) = 0;
  virtual bool destroyRenderContext(PlatformSurface* surface, RenderContext* context) = 0;
  virtual bool begin(PlatformSurface* surface, RenderContext* context) = 0;
  virtual bool end(PlatformSurface* surface, RenderContext* context, int* resizeNeeded) = 0;

  // Appends a task for the rendering thread; never blocks.
  void post(std::function<void()> task);
  // Starts the rendering thread (true when it runs, also already); false when no thread can be made.
  bool start();
  // Requests the end and closes every surface (their Close events end them); nothing when not running.
  void stop();
  // Pumps the surfaces' platform events every 10 ms while the loop runs, then joins the rendering thread.
  void run();
  bool isRunning() const { return running_.load(); }
  // Processes every registered surface once, in the order they were added.
  void update();
  // Takes the surface; its first task is posted at once.
  std::weak_ptr<PlatformSurface> addSurface(std::unique_ptr<PlatformSurface> surface);

  void onResize(ResizeCallback callback);
  void onDraw(DrawCallback callback);
  void onContextCreated(ContextCallback callback);
  void onDestroyContext(ContextCallback callback);

  size_t surfaceCount() const;

 private:
  struct Entry {
    uint64_t id = 0;
    std::shared_ptr<PlatformSurface> surface;
    RenderContext* context = nullptr;
    int width = 0;
    int height = 0;
  };
  enum class Outcome { Kept, Removed, Gone };

  void renderThread();
  void postProcess(uint64_t id, const char* goneMessage);
  // Rendering thread only.
  Outcome process(uint64_t id);
  bool drainEvents(Entry& entry);  // false when the entry was removed
  void dropContext(Entry& entry);  // onDestroyContext, then destroyRenderContext
  void removeEntry(uint64_t id);
  void watchSurface(Entry& entry);
  static void registerExitHandler();
  static void endRenderingThreadsAtExit();

  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopWhenNoSurfaces_{true};
  mutable std::mutex surfacesMutex_;
  std::vector<std::shared_ptr<Entry>> surfaces_;
  uint64_t nextId_ = 1;
  std::thread thread_;
  std::thread::id threadId_;  // the running rendering thread's, under the running loops' lock
  zel::GuardedValue<ResizeCallback> onResize_;
  zel::GuardedValue<DrawCallback> onDraw_;
  zel::GuardedValue<ContextCallback> onContextCreated_;
  zel::GuardedValue<ContextCallback> onDestroyContext_;
  std::mutex tasksMutex_;
  std::condition_variable tasksAvailable_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace XRS
