// The state behind one LibassSubtitleRenderer, shared between the renderer's callers and its render thread.
//
// Locks and what they guard (outer first where two are held, and no other nesting):
//   geometryMutex_  the sizes, the fit mode, sizeDirty_ and pixelAspect_; held through a whole setSize, so
//                   it is taken before threadMutex_, resultMutex_ and requestMutex_ there, and never inside
//                   another lock
//   threadMutex_    starting, stopping and joining thread_
//   requestMutex_   requests_, pendingTime_, stopRequested_
//   resultMutex_    the libass track and renderer, results_, current_, lastRendered_, bitmapSets_, eventPositions_,
//                   header_, nativeAss_, captionMode_, renderFrame*_ (the frame size libass draws into)
//   bitmapMutex_    bitmapFrames_
//   styleMutex_     the style settings (style_ and the values it is computed from, styleDirty_, blurChanged_)
// resultMutex_ may be held while requestMutex_ is taken (images looking at the queue) and while styleMutex_
// is taken (a render applying the style); bitmapMutex_ while resultMutex_ is taken. Atomics: running_,
// bitmapMode_, renderingTime_, rendersDone_, requestsMade_, scaleDirty_, scale_, regionsMax_, regionsDebug_,
// logBitmapConversion_.
// Ownership: the renderer holds the state by a shared handle, the render thread by a weak one that it
// turns strong while it runs. The libass handles are released by the destructor, after the thread ended.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "subtitle/libass_abi.h"
#include "subtitle/libass_image_set.h"
#include "zel/buffer.h"
#include "zel/sub_image_set.h"
#include "zel/subtitle_decoder.h"
#include "zel/subtitle_frame.h"

namespace zel {

// Times beyond this many ms are not whole milliseconds in a double any more; such times (and non-finite ones)
// come only from broken streams or callers and are refused before any integer conversion.
inline bool msInRange(double ms) { return std::isfinite(ms) && std::fabs(ms) <= 9007199254740992.0; }  // 2^53

struct LibassRendererState : std::enable_shared_from_this<LibassRendererState> {
  // pendingTime_ before the first requestRender.
  static constexpr double kNoPendingTime = DBL_MIN;
  // The libass duration of an event without end time.
  static constexpr long long kOpenEndMs = 2147483647;

  LibassRendererState();
  ~LibassRendererState();
  LibassRendererState(const LibassRendererState&) = delete;
  LibassRendererState& operator=(const LibassRendererState&) = delete;

  // ---- set-up and geometry (libass_renderer_state.cpp)
  void setSize(int videoWidth, int videoHeight, int outputWidth, int outputHeight);
  // Re-runs setSize with the stored sizes after a fit-mode change.
  void setFitMode(int mode);
  void setPixelAspect(double aspect);
  bool rendersAss() const { return renderer_ && track_; }

  // ---- input and text (libass_renderer_input.cpp)
  void addFrame(const abi::SubtitleFrame& frame);
  void decodeClosedCaptions(const uint8_t* data, size_t size, double seconds);
  void flush();
  // The text lines at a time; *start and *end receive the span of the events that gave a line (seconds).
  std::string text(double seconds, int mode, double* start, double* end);

  // ---- style settings (libass_renderer_style.cpp)
  // A property other than the geometry ones; a style change drops the stored sets and renders the last
  // requested time again. Values that do not convert are logged and ignored.
  void changeStyleProperty(uint32_t hash, const std::string& key, const std::string& value);

  // ---- render thread, requests and images (libass_render_thread.cpp)
  // Starts the render thread unless one runs (threadMutex_).
  void startThread();
  // Asks the thread to end and joins it (threadMutex_); a later startThread may start a new one.
  void stopThread();
  void requestRender(double seconds);
  std::shared_ptr<abi::SubImageSet> images(double seconds);

  // libass handles; null when libass (or one of its set-up steps) is missing.
  ASS_Library* library_ = nullptr;
  ASS_Renderer* renderer_ = nullptr;
  ASS_Track* track_ = nullptr;

  mutable std::mutex threadMutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};  // a render thread is started and has not ended

  mutable std::mutex requestMutex_;
  std::condition_variable requestCond_;
  std::deque<double> requests_;  // requested times, oldest first
  double pendingTime_ = kNoPendingTime;
  bool stopRequested_ = false;  // set (never by the thread) to end it; tested before every wait
  std::atomic<double> renderingTime_{-1.0};  // the time being rendered, -1 when idle
  std::atomic<uint64_t> rendersDone_{0};     // renders finished; written under resultMutex_
  std::atomic<uint64_t> requestsMade_{0};    // requests queued; written under requestMutex_

  std::mutex resultMutex_;
  std::condition_variable resultCond_;
  std::deque<std::shared_ptr<abi::SubImageSet>> results_;  // rendered, not yet consumed, in time order
  std::shared_ptr<abi::SubImageSet> lastRendered_;
  std::shared_ptr<abi::SubImageSet> current_;  // last handed out by images
  std::vector<std::shared_ptr<abi::SubImageSet>> bitmapSets_;  // converted bitmap frames, by timestamp, unique
  std::shared_ptr<abi::Buffer> header_;        // the ASS header given to libass
  std::vector<int64_t> eventPositions_;  // byte positions of events given to libass, sorted
  bool nativeAss_ = false;
  bool captionMode_ = false;  // a caption without end time was seen
  int renderFrameWidth_ = -1, renderFrameHeight_ = -1;
  bool renderOutputCoordinates_ = false;

  mutable std::mutex geometryMutex_;
  int videoWidth_ = -1, videoHeight_ = -1;
  int outputWidth_ = -1, outputHeight_ = -1;
  int frameWidth_ = -1, frameHeight_ = -1;
  int fitMode_ = 0;  // 0 video size, 1 output size, 2 video aspect fitted into the output
  bool sizeDirty_ = false;
  double pixelAspect_ = 1.0;

  // Read by the render thread and the decode threads, set by property changes.
  std::atomic<int> regionsMax_{1};
  std::atomic<int> regionsDebug_{0};
  std::atomic<bool> logBitmapConversion_{false};
  std::atomic<float> scale_{1.0f};  // bitmap subtitles' scale (and libass's font scale)

  mutable std::mutex bitmapMutex_;
  std::vector<abi::SubtitleFrame> bitmapFrames_;  // ordered by timestamp
  std::atomic<bool> bitmapMode_{false};           // the last frame added was a bitmap frame

  std::mutex styleMutex_;
  std::atomic<bool> scaleDirty_{false};
  bool styleDirty_ = true;
  bool blurChanged_ = false;
  std::string fontName_;
  int hAlign_ = 0;  // -1 left, 0 centre, 1 right
  int vAlign_ = 1;  // -1 top, 0 middle, 1 bottom
  // In units of a 720-line script.
  float fontSize_ = 38, outline_ = 1.65f, shadow_ = 0, spacing_ = 0, marginH_ = 19, marginV_ = 34;
  ASS_Style style_{};

  // The caption path runs on the video decode thread only.
  bool captionsEnabled_ = true;
  abi::SubtitleDecoder::Ptr captionDecoder_;

 private:
  // Gives libass the font scale and the style override when they changed (resultMutex_ held).
  void applyStyle();
  void renderLoop();
  void renderRequests();
  // One libass render of a time as a set (resultMutex_ held); null when nothing is shown.
  std::shared_ptr<abi::SubImageSet> render(double seconds);
  // Appends a rendered set to results_, replacing one of the same time and dropping the oldest beyond a
  // few. Called with resultMutex_ held.
  void storeResult(std::shared_ptr<abi::SubImageSet> rendered);
  std::shared_ptr<abi::SubImageSet> waitImages(double seconds);
  // The previous render's pictures under a new time (resultMutex_ held); null when they do not fit.
  std::shared_ptr<abi::SubImageSet> reuseLastRendered(const ASS_Image* list, int changed, double seconds);
  std::shared_ptr<abi::SubImageSet> bitmapImages(double seconds);
  void convertBitmapAt(double seconds);
  void pruneEndedCaptions(double seconds);
  void addBitmapFrame(const abi::SubtitleFrame& frame);
  void addAssFrame(const abi::SubtitleFrame& frame);
  // Adds an event's position (resultMutex_ held); false when it was there already.
  bool rememberPosition(int64_t position);
  static void renderThreadEntry(std::weak_ptr<LibassRendererState> weak, const void* address);
};

}  // namespace zel
