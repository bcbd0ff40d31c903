// VideoPresenter: shows video on one or more output surfaces. It keeps one VideoRenderer per surface key
// (an opaque pointer chosen by the application; null is the default surface) with a copy of the RenderAPI
// record for that surface, hands every presented frame to all renderers that have a surface size, draws a
// surface when asked, forwards view settings to the renderer of the named surface while remembering them
// for renderers made later, and can own a native window or panel itself, drawing it on a rendering thread
// of its own.
//
// Threads: present() runs on the presenting thread; renderVideo() on the thread of the surface's graphics
// context; setters, snapshot() and the owned-surface calls on any application thread; showSurface() on the
// thread that owns the windows. The surface map has a recursive lock held while frames are delivered and
// while renderers are made or released; outputSizeChanged() and the event callback run without it. The
// render callback runs on whichever thread asks a renderer for a redraw (while presenting, with the map
// lock held); it may call setRenderCallback, which otherwise waits for a call under way on another thread.
// Ownership: the presenter owns its renderers, its record copies and its rendering thread's surfaces;
// renderAPI() hands out the stored copy, valid until the surface's record is set again or released.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zel/color_space.h"
#include "zel/export.h"
#include "zel/media_types.h"
#include "zel/render_api.h"
#include "zel/sub_image_set.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel::abi {

class ZEL_API VideoPresenter {
 public:
  // The display a plain native handle belongs to; anything else counts as Auto.
  enum SurfaceType : int32_t { Auto = 0, X11 = 1, GBM = 2, Wayland = 3 };
  using SnapshotPathCallback = std::function<std::string(const SnapshotRequest*, double)>;

  VideoPresenter();
  VideoPresenter(const VideoPresenter&) = delete;
  VideoPresenter& operator=(const VideoPresenter&) = delete;
  virtual ~VideoPresenter();

  // Draws the surface's renderer: the timestamp drawn, or -1.0 (also without a renderer; see createSurface
  // for the null key while the presenter draws a window of its own).
  virtual double renderVideo(void* surface = nullptr);

  // Queues a frame on the renderer of surface only.
  void enqueue(const VideoFrame& frame, void* surface = nullptr);
  void getVideoFrame(VideoFrame* frame, void* surface = nullptr);
  // Called with the surface key when a renderer wants a redraw; empty removes it.
  void setRenderCallback(const std::function<void(void*)>& callback);
  // The presenter's one event callback (snapshot outcomes).
  void onEvent(const std::function<void(const MediaEvent&)>& callback);
  void autoUpdate(bool on);
  void update();

  // Stores a copy of api for surface (null changes nothing); a new API type makes a new renderer.
  VideoPresenter& setRenderAPI(const RenderAPI* api, void* surface = nullptr);
  // The stored copy (an OpenGL record until one is set).
  RenderAPI* renderAPI(void* surface = nullptr) const;

  // View settings. A negative size releases the surface's renderer (and, for a key other than null, its
  // record).
  void setVideoSurfaceSize(int width, int height, void* surface = nullptr);
  void setVideoViewport(float x, float y, float width, float height, void* surface = nullptr);
  void setAspectRatio(float value, void* surface = nullptr);
  void rotate(int degrees, void* surface = nullptr);
  void scale(float x, float y, void* surface = nullptr);
  void setBackgroundColor(float r, float g, float b, float a, void* surface = nullptr);
  // One value: effects 4 and 5 take it for all three channels.
  VideoPresenter& set(VideoEffect effect, const float& value, void* surface = nullptr);
  // count values (1 for effects 0 to 3, 3 for 4 and 5); fewer, or null values, change nothing (logged).
  VideoPresenter& set(VideoEffect effect, const float* values, int count, void* surface = nullptr);
  VideoPresenter& set(const ColorSpace& cs, void* surface = nullptr);
  // count 0 means 2.
  void setPointMap(const float* videoPoints, const float* viewportPoints, int count, void* surface = nullptr);
  void mapPoint(MapDirection direction, float* x, float* y, float* z = nullptr, void* surface = nullptr);

  // The callback names the file to write the picture to (empty: none); the outcome reaches onEvent.
  void snapshot(const SnapshotRequest* request, const SnapshotPathCallback& callback, void* surface = nullptr);

  // Surfaces the presenter owns and draws on its own rendering thread. A null handle makes a window of
  // the presenter's own where the platform has windows; the application never sees its handle, so from the
  // window's first context on, the null surface key of the other calls (snapshot, enqueue, view settings)
  // names that window's renderer. renderVideo draws the surface named only (the rendering thread draws
  // that window), and then makes no renderer for the null key.
  void updateNativeSurface(void* handle, int width = -1, int height = -1, SurfaceType type = Auto);
  void createSurface(void* handle = nullptr, SurfaceType type = Auto);
  // Both negative: stops the rendering thread and waits for it.
  void resizeSurface(int width, int height);
  // Pumps the owned windows' events on the calling thread until the rendering thread ends.
  void showSurface();

  // The application's current GL context (on the calling thread) is about to be destroyed.
  static void foreignGLContextDestroyed();

 protected:
  // Hands the frame to every renderer with a surface size; the largest result, 0.0 when none. A frame
  // whose native buffer shows itself gives 0.0 and reaches no renderer.
  double present(const VideoFrame& frame, RenderStatistics* statistics);

 private:
  virtual bool getSubtitleImages(SubImageSet* images, double timestamp) const;
  virtual void outputSizeChanged(int width, int height, int maxWidth, int maxHeight);

  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
