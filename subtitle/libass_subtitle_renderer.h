// LibassSubtitleRenderer: the SubtitleRenderer that draws ASS events (text subtitles and decoded closed
// captions) with libass on a render thread of its own and keeps bitmap subtitles for conversion. The load
// sequence installs it as the renderer maker (installLibassSubtitleRenderer). Without libass it stays a
// working object that renders nothing and answers empty texts.
//
// Threads: setSize, addFrame, decodeClosedCaptions, flush and requestRender come from the controller's
// decode threads and the application's thread; images from the graphics thread; text and property changes
// from the application's thread. Each call takes the locks it needs (see libass_renderer_state.h); none is
// held on return. The render thread is started by the first usable setSize and joined by the destructor.
// Ownership: the state is shared with the render thread, which holds it only while it runs; the renderer
// owns the libass library, renderer and track handles (released with the state).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "render/subtitle_renderer.h"

namespace zel {

struct LibassRendererState;

class LibassSubtitleRenderer final : public SubtitleRenderer {
 public:
  // What setSize computed; for diagnostics and tests.
  struct Geometry {
    int videoWidth = -1, videoHeight = -1;
    int outputWidth = -1, outputHeight = -1;
    int frameWidth = -1, frameHeight = -1;
    int fitMode = 0;
  };

  LibassSubtitleRenderer();
  ~LibassSubtitleRenderer() override;

  void addFont(const std::string& name, const std::vector<uint8_t>& data) override;
  void setSize(int videoWidth, int videoHeight, int outputWidth, int outputHeight) override;
  void addFrame(const abi::SubtitleFrame& frame) override;
  void decodeClosedCaptions(const uint8_t* data, size_t size, double seconds) override;
  void flush() override;
  void requestRender(double seconds) override;
  std::optional<abi::SubImageSet> images(double seconds) override;
  // The lines of the events shown at a time (a negative time: the time of the images last returned), joined
  // by '\n'; lines of blanks are left out. flags 0: plain text; 2: whole "Dialogue:" lines; other values:
  // the raw event text. start and end span the events that gave a line.
  Text text(double seconds, int flags) override;

  Geometry geometry() const;
  // The stored bitmap frames as (timestamp, duration), in their order.
  std::vector<std::pair<double, double>> bitmapFrameTimes() const;
  // True when libass loaded and gave a renderer and a track.
  bool rendersAss() const;
  // True while a render thread runs (started and not yet ended).
  bool renderThreadRunning() const;
  // The requested times not yet taken by the render thread.
  size_t queuedRequests() const;
  // The rendered sets stored for images() to take.
  size_t storedResults() const;

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override;

 private:
  std::shared_ptr<LibassRendererState> d_;
};

// Installs LibassSubtitleRenderer as the maker of makeSubtitleRenderer (a load step).
void installLibassSubtitleRenderer();

}  // namespace zel
