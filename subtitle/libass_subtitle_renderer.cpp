/*
 * Forwards the SubtitleRenderer interface to a shared LibassRendererState, which does the
 * rendering and owns the queues and mutexes. Most calls pass straight through, while the geometry,
 * frame time and queue accessors lock the mutex of the data they read and return copies, so no
 * reference into the state gets out. Property changes are matched by the hash of their key and
 * become a fit mode, a pixel aspect or, for the remaining keys, a style change. The maker function
 * at the end lets the library create this renderer.
 */
#include "subtitle/libass_subtitle_renderer.h"

#include <climits>
#include <cmath>
#include <iostream>

#include "core/fnv1a.h"
#include "core/key_text.h"
#include "subtitle/libass_renderer_state.h"
#include "subtitle/libass_runtime.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::LogLevel;

std::shared_ptr<SubtitleRenderer> makeLibassSubtitleRenderer() { return std::make_shared<LibassSubtitleRenderer>(); }

}  // namespace

LibassSubtitleRenderer::LibassSubtitleRenderer() : d_(std::make_shared<LibassRendererState>()) {}

// The thread is stopped explicitly, because releasing d_ need not destroy the state: the render
// thread may still hold a reference to it.
LibassSubtitleRenderer::~LibassSubtitleRenderer() { d_->stopThread(); }

void LibassSubtitleRenderer::addFont(const std::string& name, const std::vector<uint8_t>& data) {
  // The size goes to libass as an int, so a larger block is refused rather than narrowed to a
  // wrong length. Without a library handle the font is dropped as well.
  if (!d_->library_ || data.size() > INT_MAX) return;
  libass::ass_add_font(d_->library_, name.c_str(), reinterpret_cast<const char*>(data.data()),
                       static_cast<int>(data.size()));
}

void LibassSubtitleRenderer::setSize(int videoWidth, int videoHeight, int outputWidth, int outputHeight) {
  d_->setSize(videoWidth, videoHeight, outputWidth, outputHeight);
}

void LibassSubtitleRenderer::addFrame(const abi::SubtitleFrame& frame) { d_->addFrame(frame); }

void LibassSubtitleRenderer::decodeClosedCaptions(const uint8_t* data, size_t size, double seconds) {
  d_->decodeClosedCaptions(data, size, seconds);
}

void LibassSubtitleRenderer::flush() { d_->flush(); }

void LibassSubtitleRenderer::requestRender(double seconds) { d_->requestRender(seconds); }

std::optional<abi::SubImageSet> LibassSubtitleRenderer::images(double seconds) {
  std::shared_ptr<abi::SubImageSet> found = d_->images(seconds);
  if (!found) return std::nullopt;
  return *found;
}

SubtitleRenderer::Text LibassSubtitleRenderer::text(double seconds, int flags) {
  Text shown;
  shown.text = d_->text(seconds, flags, &shown.start, &shown.end);
  return shown;
}

LibassSubtitleRenderer::Geometry LibassSubtitleRenderer::geometry() const {
  // All seven values are copied under one lock, so the result cannot mix two sizes. They are
  // matched by position with the fields of Geometry.
  std::lock_guard geometry(d_->geometryMutex_);
  return Geometry{d_->videoWidth_,  d_->videoHeight_, d_->outputWidth_, d_->outputHeight_,
                  d_->frameWidth_, d_->frameHeight_, d_->fitMode_};
}

std::vector<std::pair<double, double>> LibassSubtitleRenderer::bitmapFrameTimes() const {
  std::lock_guard bitmaps(d_->bitmapMutex_);
  std::vector<std::pair<double, double>> times;
  for (const abi::SubtitleFrame& f : d_->bitmapFrames_) times.emplace_back(f.timestamp(), f.duration());
  return times;
}

bool LibassSubtitleRenderer::rendersAss() const { return d_->rendersAss(); }

bool LibassSubtitleRenderer::renderThreadRunning() const { return d_->running_; }

size_t LibassSubtitleRenderer::queuedRequests() const {
  std::lock_guard requests(d_->requestMutex_);
  return d_->requests_.size();
}

size_t LibassSubtitleRenderer::storedResults() const {
  std::lock_guard results(d_->resultMutex_);
  return d_->results_.size();
}

void LibassSubtitleRenderer::onPropertyChanged(const std::string& key, const std::string& value) {
  std::clog << LogLevel::Debug << "onPropertyChanged " << key << " = " << value << std::endl;
  const uint32_t hash = fnv1a32(key);
  if (hash == key::kSubtitleFitMode.hash) {
    // "video" gives 0, "fit" gives 2 and any other value, the empty one included, gives 1.
    d_->setFitMode(value == "video" ? 0 : (value == "fit" ? 2 : 1));
  } else if (hash == key::kSubtitlePixelAspect.hash) {
    char* end = nullptr;
    const double aspect = std::strtod(value.c_str(), &end);
    // strtod leaves end at the start when it read no number. "inf" and "nan" do parse, so isfinite
    // has to reject them; 0 and negative values fail the last test.
    if (end == value.c_str() || !std::isfinite(aspect) || aspect <= 0) {
      std::clog << LogLevel::Warning << "subtitle pixel aspect " << value << " ignored: not a positive number"
                << std::endl;
      return;
    }
    d_->setPixelAspect(aspect);
  } else {
    d_->changeStyleProperty(hash, key, value);
  }
}

void installLibassSubtitleRenderer() { setSubtitleRendererMaker(makeLibassSubtitleRenderer); }

}  // namespace zel
