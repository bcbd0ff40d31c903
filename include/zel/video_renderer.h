// VideoRenderer: the base of every video output. It keeps what does not depend on a graphics API: the
// registry of back-ends by render API type, a small ring of frames waiting to be shown, the frame on
// screen, the draw cycle that hands frames to the back-end, redraw requests, statistics and GPU timers,
// share groups, the geometry of the picture (surface, viewport, aspect, rotation, scale, point map),
// snapshots, the output colour space with HDR metadata, and picture effects.
//
// Threads: process() runs on the presenting thread; draw(), redraw() and every back-end hook except
// changed() run on the thread of the graphics context (the render thread); setters, getters, mapPoint
// and snapshot() may be called from any thread. Locks nest only in the order render, statistics, queue;
// geometry, colour, point map, effects, snapshots and callbacks have leaf locks of their own. The update
// callback runs with no lock of this renderer held and may replace or clear itself (onUpdate from inside
// it returns at once; from another thread, onUpdate waits for a call under way there); two threads may
// run it at once. process() waits for a draw only for stop and seek clears.
// Ownership: create() hands out the renderer; the presenter owns it. Frames are shared handles. A share
// group is shared by its members and lives until the last one leaves or is destroyed. Snapshot buffers
// are shared with the request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zel/buffer.h"
#include "zel/color_space.h"
#include "zel/export.h"
#include "zel/render_api.h"
#include "zel/sub_image_set.h"
#include "zel/video_format.h"
#include "zel/video_frame.h"

// GPU timer of a back-end, returned by VideoRenderer::newTimer.
// Threads: the render thread only. Ownership: the renderer that asked for it.
class ZEL_API HWTimer {
 public:
  virtual ~HWTimer();
  // Starts timing the GPU work that follows.
  virtual void begin() = 0;
  // Ends it; the GPU nanoseconds of an earlier, finished measurement, or 0 when none is ready yet.
  virtual uint64_t stop() = 0;
};

namespace zel::abi {

// Filled by VideoRenderer::process with the values of the previous draw.
struct RenderStatistics {
  double timestamp = 0;          // s, frame drawn last
  uint8_t queued = 0;            // frames waiting after the last draw, flush or drop
  int32_t dropped = 0;           // frames dropped because the ring was full, since the last flush
  int32_t updateLatency = 0;     // ms, mean delay from a redraw request to the next draw
  int32_t drawTime = 0;          // µs, mean back-end draw CPU time
  int32_t drawTimeMax = 0;       // µs, maximum of the last 16
  int32_t gpuTime = 0;           // µs, 0 without a GPU timer
  int32_t gpuTimeMax = 0;        // µs
  int32_t frameInterval = 0;     // µs between two new frames drawn
  int32_t frameIntervalMax = 0;  // µs
};

enum VideoEffect : int32_t {
  Brightness = 0,   // 1 value
  Contrast = 1,     // 1 value
  Hue = 2,          // 1 value
  Saturation = 3,   // 1 value
  ColorScale = 4,   // 3 values (red, green, blue); excludes ColorOffset
  ColorOffset = 5,  // 3 values; excludes ColorScale
};

enum MapDirection : int32_t { FrameToViewport = 0, ViewportToFrame = 1 };

// A picture of what a renderer shows. On input format is ignored; the callback receives the pixel
// format, buffer, size and stride used.
struct SnapshotRequest {
  int32_t format = PixelFormat::rgba;
  std::shared_ptr<Buffer2D> data;  // the caller's buffer, or empty: the renderer allocates one
  // Requested size. Both >= 0: that size (0 takes the frame's, or the point map's part of it); both < 0:
  // the frame scaled by width / height; exactly one < 0: the viewport as shown, at its pixel size.
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes per row; <= 0 means width x 4
  bool flag = false;   // handed back unchanged
};

class ZEL_API VideoRenderer {
 public:
  using SnapshotRequest = abi::SnapshotRequest;
  using SnapshotCallback = std::function<void(const SnapshotRequest*, double)>;
  // Renderers that draw one stream to several targets; opaque to applications.
  class Group;

  // Aspect settings: fit the frame's display aspect, or fill the viewport with it (cropping). Any other
  // positive value r shows aspect r fitted, a negative one |r| filled, 0 fills ignoring the aspect.
  static constexpr float kFrameAspect = 1.1920929e-07f;
  static constexpr float kFrameAspectCrop = -1.1920929e-07f;

  // A new type gives true; a known one gets the new factory and gives false. A null api registers
  // nothing (false, logged).
  static bool registerOnce(RenderAPI* api, std::function<VideoRenderer*()>&& factory);
  static bool registerOnce(const RenderAPI& api, std::function<VideoRenderer*()>&& factory);
  // The first call registers the built-in back-ends. A null api means OpenGL. Empty for a type without
  // a factory (logged); set(api) is called on the renderer when api is not null.
  static std::unique_ptr<VideoRenderer> create(RenderAPI* api);

  VideoRenderer();
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;

  // Queues a frame (the oldest waiting one is dropped when the ring is full) or, for frames that carry
  // no picture, stops, flushes or marks a seek. statistics (may be null) gets the previous draw's values.
  // Returns 0.
  virtual double process(const VideoFrame& frame, RenderStatistics* statistics);
  virtual ~VideoRenderer();
  // Back-ends bind to the application's graphics objects; null releases the GPU objects.
  virtual void set(RenderAPI* api);

  // Takes the next queued frame (if any) and draws; the timestamp drawn, or -1.0.
  double draw();
  // Draws the current frame again; the timestamp drawn, or -1.0.
  double redraw();
  // Asks for a draw through the update callback (nothing without one).
  void update();
  void onUpdate(const std::function<void()>& callback);
  VideoRenderer& setAutoUpdate(bool on);
  bool autoUpdate() const;
  VideoFrame currentFrame() const;
  // A copy of the record process() hands out.
  RenderStatistics statistics() const;
  // Called on the render thread by back-ends after a frame was drawn (see rendered()).
  VideoRenderer& onRendered(std::function<void(double)>&& callback);

  // The joined group, else the renderer's own.
  Group* shareGroup() const;
  // Joins g (null leaves the joined group). g must be a live group of a live renderer or member.
  void setShareGroup(Group* g);
  void removeFromShareGroup(Group* g);
  // The group's designated renderer: always null in this library.
  VideoRenderer* shareGroupRenderer() const;
  // Members of g (1 at creation); 0 for null.
  static int shareGroupMembers(const Group* g);

  // Geometry. Setters compare exactly; a change marks the transform and asks for a redraw while auto
  // update is on. Non-finite values, negative or huge sizes and a zero scale are refused (logged).
  VideoRenderer& setSurfaceSize(float width, float height);
  float surfaceWidth() const;
  float surfaceHeight() const;
  // Fractions of the surface; values beyond ±1024 are refused (logged).
  VideoRenderer& setViewport(float x, float y, float width, float height);
  float x() const;
  float y() const;
  float width() const;
  float height() const;
  VideoRenderer& setAspectRatio(float value);
  float aspectRatio() const;
  // Multiples of 90 only (others are ignored), kept as 0, 90, 180 or 270.
  VideoRenderer& setOrientation(int degrees);
  int orientation() const;
  VideoRenderer& scale(float x, float y);
  // Stored without comparison and without a redraw request. Null pointers are skipped.
  void setBackgroundColor(float r, float g, float b, float a);
  void backgroundColor(float* r, float* g, float* b, float* a) const;
  // Fractions (0..1, y downwards) of the frame to the viewport (FrameToViewport) or back; z may be
  // null. Uses the transform of the last draw. Null x or y, or a transform that cannot be inverted,
  // leaves the point as it is (logged).
  void mapPoint(MapDirection direction, float* x, float* y, float* z = nullptr) const;
  // Two points of the frame mapped onto two points of the viewport (x0, y0, x1, y1 each; null stands for
  // 0, 0, 1, 1); the map replaces the transform. Both null or count 0 clears it; other counts and equal
  // frame points are refused (logged) and the map stays.
  void setPointMap(const float* videoPoints, const float* viewportPoints, int count);
  // Draws subtitle images over the video through drawOverlays (render thread).
  void draw(const SubImageSet& images);

  // Snapshots: queued from any thread (at most 10 wait; an eleventh pushes the oldest out, which is answered
  // at once with a null request and timestamp -1), served one per redraw once a frame was drawn, answered
  // (with a null request when the grab fails) in the order served, one at a time, on a thread of their own
  // with no lock of this renderer held. Requests still queued when the renderer is destroyed get no answer.
  void snapshot(const SnapshotRequest* request, const SnapshotCallback& callback);

  // Output colour space: a change asks for a redraw while auto update is on.
  VideoRenderer& set(const ColorSpace& cs);
  ColorSpace colorSpace() const;
  // Called on the render thread when the output colour should follow the frame: may change the colour
  // space (and metadata, when given) and returns whether the output accepts it. Empty removes it.
  VideoRenderer& onColorSpaceChanged(std::function<bool(ColorSpace*, HDRMetadata*)>&& callback);

  // Effects: values holds 1 value (effects 0 to 3) or 3 (4 and 5). Null values, an unknown effect or a
  // non-finite value (logged) change nothing; an equal list changes nothing; a change reaches changed()
  // on the calling thread.
  VideoRenderer& set(VideoEffect effect, const float* values);
  // The stored values, or null when none. The pointer stays valid for the renderer's life, but another
  // thread may change what it points to: get(effect, out) copies under the lock.
  const float* get(VideoEffect effect) const;
  // Copies up to 3 values into out (may be null); the number stored (0 when none).
  int get(VideoEffect effect, float* out) const;

 protected:
  // Back-end hooks. draw(frame): an empty frame means the background only; it returns the frame drawn,
  // or an empty frame when it could not draw a picture (no context current, no device), and draw() then
  // answers -1 (nothing drawn). A back-end that overrides draw(frame) or set(api) adds
  // "using VideoRenderer::draw;" / "using VideoRenderer::set;" to keep the other overloads visible.
  virtual VideoFrame draw(const VideoFrame& frame) = 0;
  virtual void* ensureOffscreenSurface(float width, float height);
  virtual HWTimer* newTimer();
  // points: count groups of 8 floats (image corner 0, its canvas point, image corner 1, its canvas point).
  virtual void drawOverlays(const VideoFrame& image, const float* const points, const float* transform, int count);
  virtual void beforeNewFrameRendering(const VideoFrame& frame);
  // Renders the current frame into plane 0 of out (RGBA, out's size and stride); viewport: as shown.
  virtual bool grabFromOffscreenSurface(VideoFrame* out, bool viewport);
  // Runs on the thread that set the effect, which may be any thread: back-ends take it under a lock of
  // their own and apply it on the render thread.
  virtual void changed(VideoEffect effect, const float* values, int count);
  virtual void setColorSpace(const ColorSpace& output, const HDRMetadata& metadata);

  // Render thread. Calls the onRendered callback.
  void rendered(double timestamp);
  void resetGPUTimers();
  // The column-major 4x4 transform of the video quad, or the identity while a point map is active. The
  // address is stable for the renderer's life and its content changes at each transform update:
  // back-ends decide by transformVersion(), never by the address. Render thread.
  const float* transform2d() const;
  uint64_t transformVersion() const;
  // The point map (8 floats: frame point 0, viewport point 0, frame point 1, viewport point 1) or null;
  // *changed (when given and false) becomes whether it changed since the back-end last took it.
  const float* getPointMap(bool* changed);

 private:
  double redrawLocked();
  class Private;
  Private* d_;
};

}  // namespace zel::abi
