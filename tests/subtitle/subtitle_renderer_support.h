// Helpers of the subtitle renderer tests: ASS frames as the FFmpeg subtitle decoder delivers them, bitmap
// frames, and child runs on the stand-in libass.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "support/child_process.h"
#include "tests/subtitle/fake_libass/fake_libass_control.h"
#include "zel/subtitle_frame.h"

namespace zel::test {

// A script header with one style per name (the first is the default) and a 288-line play resolution.
inline std::string assHeader(const std::vector<std::string>& styles = {"Default"}) {
  std::string h =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
      "MarginR, MarginV, Encoding\n";
  for (const std::string& s : styles) {
    h += "Style: " + s + ",DejaVu Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n";
  }
  h += "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  return h;
}

inline std::shared_ptr<abi::Buffer> textBuffer(const std::string& text) {
  return MemBuffer::create(static_cast<int64_t>(text.size()), text.data());
}

// One ASS event line "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text" at a time; a header
// when given; position -1 unless given.
inline abi::SubtitleFrame assFrame(double start, double duration, const std::string& line, int64_t position = -1,
                                   const std::shared_ptr<abi::Buffer>& header = nullptr) {
  abi::SubtitleFrame f;
  f.setFormat(abi::SubtitleFrame::ASS, true);
  f.setTimestamp(start).setDuration(duration).setPosition(position).setSize(384, 288);
  if (header) f.setHeader(header);
  f.add(line.c_str());
  return f;
}

inline std::string eventLine(const std::string& text, const std::string& style = "Default", int order = 0) {
  return std::to_string(order) + ",0," + style + ",,0,0,0,," + text;
}

// A bitmap frame of one w x h image (no image when w is 0).
inline abi::SubtitleFrame bitmapFrame(double start, double duration, int w = 4, int h = 2) {
  abi::SubtitleFrame f(abi::SubtitleFrame::Bitmaps);
  f.setFormat(abi::SubtitleFrame::Bitmaps);
  f.setTimestamp(start).setDuration(duration);
  if (w > 0) {
    abi::SubtitleFrame::Bitmap b;
    const uint32_t palette[2] = {0, 0xFFFFFFFFu};
    b.palette = MemBuffer::create(sizeof(palette), palette);
    std::vector<uint8_t> indices(static_cast<size_t>(w) * h, 1);
    b.image = MemBuffer2D::create(w, h, indices.data());
    b.w = w;
    b.h = h;
    f.add(b);
  }
  return f;
}

// Runs a DISABLED_ child test with the stand-in libass (variant "" or "-old") and expects it to pass.
inline ChildResult runOnFakeLibass(const std::string& filter, const std::string& variant = "",
                                   std::vector<EnvSetting> env = {}) {
  env.push_back({"ZEL_LIBASS_DIR", fakeLibassDirectory(variant)});
  ChildResult r = runTestInChild(filter, env);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r;
}

}  // namespace zel::test

// A test whose body runs in a child process on the stand-in libass (variant "" or "-old"): suite.name starts
// the child, which runs the body as suite##Child.DISABLED_##name.
#define ZEL_FAKE_LIBASS_TEST(suite, name, variant)                                   \
  TEST(suite, name) { ::zel::test::runOnFakeLibass(#suite "Child.DISABLED_" #name, variant); } \
  TEST(suite##Child, DISABLED_##name)
