// The test controls of the stand-in libass (fake_libass.cpp), a shared library that exports the libass
// functions the subtitle renderer uses over tracks it parses itself and images it makes from the events
// shown. Tests load it as libass by pointing ZEL_LIBASS_DIR at its directory (fakeLibassDirectory) in a
// child process (tests/support/child_process.h); the controls are found in the loaded module.
//
// What the stand-in does: codec private data gives styles ("Style: NAME,...") and "PlayResY: N"; each chunk
// "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text" is one event; ass_render_frame gives one
// 8 x 4 image per event shown at the time (at x = 10 x its index, y = 20), or the scripted list, with change
// 2 when the events shown differ from the previous call, else 0 (or the scripted change).
//
// Threads: the controls may be called from any thread; the stand-in guards its counters and script with
// one mutex. A blocked ass_render_frame waits on a condition until released (releaseRender or a new
// blockRender(false)).
// Ownership: the module stays loaded for the process.
#pragma once

#include <string>
#include <type_traits>

#include "core/platform/platform.h"
#include "subtitle/libass_runtime.h"
#include "support/child_process.h"

namespace zel::test {

struct FakeLibass {
  // Calls made of a libass function since load (or since resetCounts).
  int (*calls)(const char* function) = nullptr;
  void (*resetCounts)() = nullptr;
  // The last ass_set_frame_size / ass_set_storage_size sizes and ass_set_pixel_aspect value.
  void (*frameSize)(int* w, int* h) = nullptr;
  void (*storageSize)(int* w, int* h) = nullptr;
  double (*pixelAspect)() = nullptr;
  // Scripted images: count images of w x h with colour 0xRRGGBBTT from ass_render_frame (count < 0: back to
  // one image per event shown); change >= 0 reported by every later call (< 0: computed).
  void (*scriptImages)(int count, int w, int h, unsigned color) = nullptr;
  void (*scriptChange)(int change) = nullptr;
  // Blocking ass_render_frame: while blocked, a call waits until released; renderWaiting is the number
  // of calls waiting now.
  void (*blockRender)(int block) = nullptr;
  void (*releaseRender)() = nullptr;
  int (*renderWaiting)() = nullptr;
  // The times (ms) of the ass_render_frame calls, oldest first, as a comma list, copied into out (size bytes
  // with the ending NUL); their length. renderTimes() gives them whole.
  int (*renderTimesInto)(char* out, int size) = nullptr;
  // Calls the message callback that ass_set_message_cb installed, with level and text.
  void (*sendMessage)(int level, const char* text) = nullptr;
  // The last style override (its font name into font), the override bits and the font scale (0 unset).
  void (*override)(ASS_Style* style, char* font, int fontSize, int* bits, double* scale) = nullptr;

  bool loaded() const { return calls != nullptr; }
  std::string renderTimes() const {
    std::string times;
    for (int length = renderTimesInto ? renderTimesInto(nullptr, 0) : 0; length > 0;) {
      times.assign(static_cast<size_t>(length), '\0');
      const int now = renderTimesInto(times.data(), length + 1);
      if (now <= length) {
        times.resize(static_cast<size_t>(now));
        break;
      }
      length = now;  // more times came meanwhile
    }
    return times;
  }
};

// The controls of the loaded libass when it is the stand-in; every member null otherwise.
inline FakeLibass fakeLibass() {
  FakeLibass f;
  void* module = libass::libassHandle();
  if (!module) return f;
  auto find = [module](auto*& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(platform::findSymbol(module, name));
  };
  find(f.calls, "fake_ass_calls");
  find(f.resetCounts, "fake_ass_reset_counts");
  find(f.frameSize, "fake_ass_frame_size");
  find(f.storageSize, "fake_ass_storage_size");
  find(f.pixelAspect, "fake_ass_pixel_aspect");
  find(f.scriptImages, "fake_ass_script_images");
  find(f.scriptChange, "fake_ass_script_change");
  find(f.blockRender, "fake_ass_block_render");
  find(f.releaseRender, "fake_ass_release_render");
  find(f.renderWaiting, "fake_ass_render_waiting");
  find(f.renderTimesInto, "fake_ass_render_times");
  find(f.sendMessage, "fake_ass_send_message");
  find(f.override, "fake_ass_override");
  return f;
}

// The directory of the stand-in's file under the name libass is looked for ("libass-9.dll" /
// libass.so.9), beside the test programs; variant "-old" lacks ass_set_selective_style_override_enabled.
inline std::string fakeLibassDirectory(const std::string& variant = "") {
  return testProgramDirectory() + "fake-libass" + variant;
}

}  // namespace zel::test
