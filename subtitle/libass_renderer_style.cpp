// The style settings of the renderer state: property values read into the settings, and the style override
// libass gets at the start of a render, scaled to the script's play resolution.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <type_traits>

#include "core/key_text.h"
#include "subtitle/libass_renderer_state.h"
#include "subtitle/libass_runtime.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::LogLevel;
namespace ass = libass;

constexpr int kOverrideBase = 0x1F0;  // colours, attributes, border, alignment and margins
constexpr int kOverrideFontName = 0x8;
constexpr int kOverrideBlur = 0x800;
constexpr int kOverrideFontSize = 0x4;
// Before this version libass takes no blur from the override: the default style carries it.
constexpr int kBlurOverrideVersion = 0x01703020;
// libass scales the override's sizes by the play height over this itself.
constexpr double kOverrideScriptHeight = 288;

// A property value as a number of type T; false (logged) when the whole text is not one.
template <typename T>
bool parseNumber(const std::string& key, const std::string& value, T* out) {
  const char* begin = value.c_str();
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_same_v<T, int>) {
    const long v = std::strtol(begin, &end, 10);
    if (v < INT32_MIN || v > INT32_MAX) errno = ERANGE;
    *out = static_cast<int>(v);
  } else if constexpr (std::is_same_v<T, float>) {
    *out = std::strtof(begin, &end);
  } else if constexpr (std::is_same_v<T, double>) {
    *out = std::strtod(begin, &end);
  } else {  // a colour: automatic base
    *out = static_cast<T>(std::strtoll(begin, &end, 0));
  }
  bool ok = end != begin && errno != ERANGE;
  while (ok && *end == ' ') ++end;
  ok = ok && *end == '\0';
  if constexpr (std::is_floating_point_v<T>) ok = ok && std::isfinite(*out);
  if (!ok)
    std::clog << LogLevel::Warning << "subtitle property " << key << " = " << value << " ignored: not a number"
              << std::endl;
  return ok;
}

// 0xRRGGBBAA with AA the opacity, as libass's colour with the transparency in its low byte.
uint32_t libassColour(long long value) {
  const uint32_t rgba = static_cast<uint32_t>(value);
  return (rgba & 0xFFFFFF00u) | (255 - (rgba & 0xFF));
}

ASS_Style defaultOverrideStyle() {
  ASS_Style s{};
  s.PrimaryColour = s.SecondaryColour = 0xFFFFFF00u;
  s.OutlineColour = 0x00000000u;
  s.BackColour = 0xF0F0F07Fu;
  s.ScaleX = s.ScaleY = 1.0;
  s.BorderStyle = 1;
  return s;
}

}  // namespace

void LibassRendererState::changeStyleProperty(uint32_t hash, const std::string& key, const std::string& value) {
  using namespace key;
  // The settings the render thread reads without the style lock.
  if (hash == kSubtitleBitmapLog.hash || hash == kSubtitleRegionsDebug.hash || hash == kSubtitleRegionsMax.hash) {
    int v = 0;
    if (!parseNumber(key, value, &v)) return;
    if (hash == kSubtitleBitmapLog.hash) logBitmapConversion_ = v != 0;
    if (hash == kSubtitleRegionsDebug.hash) regionsDebug_ = v;
    if (hash == kSubtitleRegionsMax.hash) regionsMax_ = v;
    return;
  }
  if (hash == kSubtitleScale.hash) {
    float v = 0;
    if (!parseNumber(key, value, &v)) return;
    if (v <= 0) {
      std::clog << LogLevel::Warning << "subtitle scale " << value << " ignored: not positive" << std::endl;
      return;
    }
    scale_ = v;
    scaleDirty_ = true;
  } else {
    std::lock_guard style(styleMutex_);
    if (style_.ScaleX == 0) style_ = defaultOverrideStyle();
    float f = 0;
    int i = 0;
    double d = 0;
    long long c = 0;
    bool changed = true;
    if (hash == kSubtitleFontSize.hash) {
      changed = parseNumber(key, value, &f) && (fontSize_ = f, true);
    } else if (hash == kSubtitleOutline.hash) {
      changed = parseNumber(key, value, &f) && (outline_ = f, true);
    } else if (hash == kSubtitleShadow.hash || hash == kSubtitleBox.hash) {
      changed = parseNumber(key, value, &f);
      if (changed) {
        const bool box = hash == kSubtitleBox.hash;
        if (f >= 0) shadow_ = f;
        style_.BorderStyle = (f >= 0) == box ? 4 : 1;
      }
    } else if (hash == kSubtitleSpacing.hash) {
      changed = parseNumber(key, value, &f) && (spacing_ = f, true);
    } else if (hash == kSubtitleMarginH.hash) {
      changed = parseNumber(key, value, &i) && (marginH_ = static_cast<float>(i), true);
    } else if (hash == kSubtitleMarginV.hash) {
      changed = parseNumber(key, value, &i) && (marginV_ = static_cast<float>(i), true);
    } else if (hash == kSubtitleAlignH.hash) {
      changed = parseNumber(key, value, &i) && (hAlign_ = std::clamp(i, -1, 1), true);
    } else if (hash == kSubtitleAlignV.hash) {
      changed = parseNumber(key, value, &i) && (vAlign_ = std::clamp(i, -1, 1), true);
    } else if (hash == kSubtitleFont.hash || hash == kSubtitleFontName.hash) {
      fontName_ = value;
    } else if (hash == kSubtitleColor.hash) {
      changed = parseNumber(key, value, &c) && (style_.PrimaryColour = style_.SecondaryColour = libassColour(c), true);
    } else if (hash == kSubtitleOutlineColor.hash || hash == kSubtitleBorderColor.hash) {
      changed = parseNumber(key, value, &c) && (style_.OutlineColour = libassColour(c), true);
    } else if (hash == kSubtitleBackColor.hash) {
      changed = parseNumber(key, value, &c) && (style_.BackColour = libassColour(c), true);
    } else if (hash == kSubtitleBold.hash || hash == kSubtitleBoldShort.hash) {
      changed = parseNumber(key, value, &i) && (style_.Bold = i, true);
    } else if (hash == kSubtitleItalic.hash || hash == kSubtitleItalicShort.hash) {
      changed = parseNumber(key, value, &i) && (style_.Italic = i, true);
    } else if (hash == kSubtitleUnderline.hash || hash == kSubtitleUnderlineShort.hash) {
      changed = parseNumber(key, value, &i) && (style_.Underline = i, true);
    } else if (hash == kSubtitleStrikeOut.hash || hash == kSubtitleStrikeOutShort.hash) {
      changed = parseNumber(key, value, &i) && (style_.StrikeOut = i, true);
    } else if (hash == kSubtitleBlur.hash) {
      changed = parseNumber(key, value, &d);
      if (changed) {
        blurChanged_ = d != style_.Blur;
        style_.Blur = d;
      }
    } else {
      changed = false;  // not a key of ours
    }
    if (!changed) return;
    styleDirty_ = true;
  }
  {
    std::lock_guard results(resultMutex_);
    results_.clear();
    current_.reset();
    bitmapSets_.clear();
  }
  double pending;
  {
    std::lock_guard requests(requestMutex_);
    pending = pendingTime_;
  }
  if (pending != kNoPendingTime) requestRender(pending);
}

void LibassRendererState::applyStyle() {
  if (!track_ || track_->n_events == 0) return;
  if (scaleDirty_.exchange(false)) ass::ass_set_font_scale(renderer_, scale_);
  if (nativeAss_) return;
  std::lock_guard style(styleMutex_);
  if (!styleDirty_) return;
  styleDirty_ = false;
  if (style_.ScaleX == 0) style_ = defaultOverrideStyle();
  if (blurChanged_) {
    blurChanged_ = false;
    if (ass::ass_library_version() < kBlurOverrideVersion && track_->default_style >= 0 &&
        track_->default_style < track_->n_styles)
      track_->styles[track_->default_style].Blur = style_.Blur;
  }
  if (track_->PlayResY <= 0) {
    std::clog << LogLevel::Debug << "PlayResY is not set, defaulting to 288" << std::endl;
    track_->PlayResY = 288;
  }
  // Margins follow the script's lines; libass itself scales the sizes by the play height over 288, so
  // they are given in units of a 288-line script.
  const double margins = track_->PlayResY / 720.0;
  const double sizes = kOverrideScriptHeight / 720.0;
  style_.Spacing = spacing_ * sizes;
  style_.MarginL = style_.MarginR = static_cast<int>(marginH_ * margins);
  style_.Outline = outline_ * sizes;
  style_.Shadow = shadow_ * sizes;
  style_.FontSize = fontSize_ * sizes;
  style_.MarginV = static_cast<int>(marginV_ * margins);
  style_.Alignment = ((vAlign_ + 2) % 3) * 4 + hAlign_ + 2;
  style_.FontName = fontName_.data();  // libass copies the text; an empty one when no font is set
  int bits = kOverrideBase;
  if (!fontName_.empty()) bits |= kOverrideFontName;
  if (style_.Blur > 0) bits |= kOverrideBlur;
  if (style_.FontSize > 0) bits |= kOverrideFontSize;
  ass::ass_set_selective_style_override_enabled(renderer_, bits);
  ass::ass_set_selective_style_override(renderer_, &style_);
}

}  // namespace zel
