/*
 * A function-local static parses the variable once, even when several threads make the first call
 * together.
 */
#include "player/pacing/vo_drop.h"

#include <cstdlib>

namespace zel {

float voDropValue() {
  static const float value = [] {
    const char* text = std::getenv("VO_DROP");
    return text ? static_cast<float>(std::atof(text)) : 0.0f;
  }();
  return value;
}

}  // namespace zel
