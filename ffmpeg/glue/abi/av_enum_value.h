// One FFmpeg enumerator with its value in each release 4..9; FFmpeg renumbers some enums (pixel formats,
// codec ids, side-data types) between releases, so values are looked up for the loaded release.
#pragma once

#include <climits>
#include <cstdint>
#include <string_view>

#include "ffmpeg/glue/avrt.h"

namespace ffmpeg::abi {

inline constexpr int32_t kAbsent = INT32_MIN;

struct EnumValue {
  const char* name;
  int32_t values[6];  // releases 4..9

  // The value in a release; kAbsent when that release lacks the name or the release is not 4..9.
  constexpr int32_t in(int release) const { return release >= 4 && release <= 9 ? values[release - 4] : kAbsent; }
  // The value in the loaded release.
  int32_t value() const { return in(avrt::version()); }
};

// The enumerator of a table with this value in a release, or null.
template <size_t N>
const EnumValue* enumByValue(const EnumValue* const (&table)[N], int32_t value, int release) {
  if (value == kAbsent) return nullptr;
  for (const EnumValue* e : table)
    if (e->in(release) == value) return e;
  return nullptr;
}

// The enumerator of a table with this name, or null.
template <size_t N>
const EnumValue* enumByName(const EnumValue* const (&table)[N], std::string_view name) {
  for (const EnumValue* e : table)
    if (name == e->name) return e;
  return nullptr;
}

}  // namespace ffmpeg::abi
