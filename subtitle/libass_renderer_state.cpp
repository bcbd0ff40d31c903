// The renderer state's set-up with libass, its release, the libass message forwarding and the geometry.
#include "subtitle/libass_renderer_state.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "core/config.h"
#include "core/format_string.h"
#include "core/platform/platform.h"
#include "subtitle/libass_runtime.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::LogLevel;
namespace ass = libass;

// libass message levels 0..8 as our log levels.
constexpr int kLevelOfAssLevel[9] = {1, 1, 2, 2, 3, 3, 4, 4, 5};

void assMessageCallback(int level, const char* format, va_list args, void*) {
  if (!format) return;
  const int clamped = level < 0 ? 0 : (level > 8 ? 8 : level);
  if (kLevelOfAssLevel[clamped] > globalConfig().assLogLevel.load()) return;
  std::clog << LogLevel::Debug << "[ass] " << formatStringV(format, args) << std::endl;
}

// A configured text, or null when it is empty (libass then uses its own default).
const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

int envInt(const char* name, int fallback) {
  const char* text = platform::getEnv(name);
  return text ? std::atoi(text) : fallback;
}

}  // namespace

LibassRendererState::LibassRendererState() {
  library_ = ass::ass_library_init();
  if (!library_) return;
  ass::ass_set_message_cb(library_, assMessageCallback, this);
  GlobalConfig& config = globalConfig();
  const std::string fontsDir = config.assFontsDir.get();
  ass::ass_set_fonts_dir(library_, orNull(fontsDir));
  ass::ass_set_extract_fonts(library_, 1);
  renderer_ = ass::ass_renderer_init(library_);
  if (!renderer_) return;
  track_ = ass::ass_new_track(library_);
  const std::string font = config.assDefaultFont.get();
  const std::string family = config.assDefaultFamily.get();
  const std::string fontconfig = config.assFontconfigConfig.get();
  ass::ass_set_fonts(renderer_, orNull(font), orNull(family), libass::kFontProviderAutodetect, orNull(fontconfig), 1);
  regionsMax_ = envInt("ASS_REGIONS_MAX", regionsMax_);
  regionsDebug_ = envInt("ASS_REGIONS_DEBUG", regionsDebug_);
}

LibassRendererState::~LibassRendererState() {
  // The renderer's destructor joined the thread; a thread left by a failed start cannot hold the state.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (track_) ass::ass_free_track(track_);
  if (renderer_) ass::ass_renderer_done(renderer_);
  if (library_) ass::ass_library_done(library_);
}

void LibassRendererState::setSize(int videoWidth, int videoHeight, int outputWidth, int outputHeight) {
  // Held to the end: two callers must not hand libass their sizes in the other order than they stored them.
  std::lock_guard geometry(geometryMutex_);
  const bool dirty = sizeDirty_;
  sizeDirty_ = false;
  // Without an output size the video's stands for it; compared as stored, so the same sizes again (every
  // video frame brings them) keep the results instead of rendering anew.
  if (outputWidth <= 0) outputWidth = videoWidth;
  if (outputHeight <= 0) outputHeight = videoHeight;
  if (!dirty && videoWidth == videoWidth_ && videoHeight == videoHeight_ && outputWidth == outputWidth_ &&
      outputHeight == outputHeight_) {
    return;
  }
  videoWidth_ = videoWidth;
  videoHeight_ = videoHeight;
  outputWidth_ = outputWidth;
  outputHeight_ = outputHeight;
  switch (fitMode_) {
    case 1:
      frameWidth_ = outputWidth_;
      frameHeight_ = outputHeight_;
      break;
    case 2:
      if (videoWidth_ != 0 && videoHeight_ != 0) {
        // 64-bit products: 16384 x 16384 sizes, or a caller's bad ones, overflow int.
        const int64_t w = int64_t{outputHeight_} * videoWidth_ / videoHeight_;
        if (w <= outputWidth_) {
          frameWidth_ = static_cast<int>(w);
          frameHeight_ = outputHeight_;
        } else {
          frameWidth_ = outputWidth_;
          frameHeight_ = static_cast<int>(int64_t{outputWidth_} * videoHeight_ / videoWidth_);
        }
      } else {
        frameWidth_ = outputWidth_;
        frameHeight_ = outputHeight_;
      }
      break;
    default:
      frameWidth_ = videoWidth_;
      frameHeight_ = videoHeight_;
      break;
  }
  if (!track_ || frameWidth_ <= 0 || frameHeight_ <= 0) return;
  startThread();
  {
    std::lock_guard results(resultMutex_);
    results_.clear();
    current_.reset();
    renderFrameWidth_ = frameWidth_;
    renderFrameHeight_ = frameHeight_;
    renderOutputCoordinates_ = fitMode_ == 1;
    ass::ass_set_storage_size(renderer_, videoWidth_, videoHeight_);
    ass::ass_set_frame_size(renderer_, frameWidth_, frameHeight_);
    ass::ass_set_pixel_aspect(renderer_, pixelAspect_);
  }
  double pending;
  {
    std::lock_guard requests(requestMutex_);
    pending = pendingTime_;
  }
  if (pending != kNoPendingTime) requestRender(pending);
}

void LibassRendererState::setFitMode(int mode) {
  int vw, vh, ow, oh;
  {
    std::lock_guard geometry(geometryMutex_);
    if (fitMode_ == mode) return;
    fitMode_ = mode;
    sizeDirty_ = true;
    vw = videoWidth_;
    vh = videoHeight_;
    ow = outputWidth_;
    oh = outputHeight_;
  }
  setSize(vw, vh, ow, oh);
}

void LibassRendererState::setPixelAspect(double aspect) {
  std::lock_guard geometry(geometryMutex_);
  pixelAspect_ = aspect;
}

}  // namespace zel
