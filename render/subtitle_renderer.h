// SubtitleRenderer: turns decoded subtitle events (and closed-caption bytes) into the text and images shown
// over the video at a time. The player's controller keeps one per media and feeds it from its frame paths;
// the renderer that draws styled text with fonts lives in a higher folder and is installed by the load
// sequence through setSubtitleRendererMaker. Until one is installed makeSubtitleRenderer gives the plain
// renderer of this folder, which keeps text events and answers text from them but draws no images.
//
// Threads: one renderer is used by the thread that feeds it (a decode thread) and the threads that ask for
// text and images (application, render thread) at once: implementations guard their own state. Property
// values (set) may come from any thread.
// Ownership: renderers are held through shared handles; a caller copies the handle before use, so a renderer
// replaced meanwhile lives until that use ends. The maker is a plain function pointer set in the load
// sequence or a test before any controller exists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zel/property.h"
#include "zel/sub_image_set.h"
#include "zel/subtitle_frame.h"

namespace zel {

class SubtitleRenderer : public abi::Property {
 public:
  // The text shown at a time: its start and end in seconds, and the lines joined by '\n'. Zero times and
  // an empty text when nothing is shown.
  struct Text {
    double start = 0;
    double end = 0;
    std::string text;
  };

  ~SubtitleRenderer() override = default;

  // A font attachment of the media (its file name and bytes).
  virtual void addFont(const std::string& name, const std::vector<uint8_t>& data) = 0;
  // The picture size of the video and the size of the surface the subtitles are drawn on.
  virtual void setSize(int videoWidth, int videoHeight, int outputWidth, int outputHeight) = 0;
  virtual void addFrame(const abi::SubtitleFrame& frame) = 0;
  // Closed-caption bytes (CEA-608/708 pairs) that came with a video frame at time seconds.
  virtual void decodeClosedCaptions(const uint8_t* data, size_t size, double seconds) = 0;
  // Forgets every event (after a seek or a track change).
  virtual void flush() = 0;
  // Prepares the images of a time ahead of the draw that asks for them.
  virtual void requestRender(double seconds) = 0;
  // The images to draw at a time; none when nothing is shown or the renderer draws no images.
  virtual std::optional<abi::SubImageSet> images(double seconds) = 0;
  // A negative time uses the last time asked for. flags: the plain renderer gives the text without markup
  // for bit 0; the libass renderer gives plain text for 0, whole "Dialogue:" lines for 2, the raw text else.
  virtual Text text(double seconds, int flags) = 0;

 protected:
  SubtitleRenderer() = default;
};

using SubtitleRendererMaker = std::shared_ptr<SubtitleRenderer> (*)();
// Null restores the plain renderer.
void setSubtitleRendererMaker(SubtitleRendererMaker maker);
// Never null.
std::shared_ptr<SubtitleRenderer> makeSubtitleRenderer();
// The plain renderer: keeps text and ASS events, answers text from them, draws no images.
std::shared_ptr<SubtitleRenderer> makePlainSubtitleRenderer();

}  // namespace zel
