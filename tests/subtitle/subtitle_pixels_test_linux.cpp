// The renderer's pictures on the system's libass, composited over a grey picture, against the ffmpeg tool
// burning the same subtitles into a grey picture of the same size with its subtitles filter (the same libass
// and fonts). Linux only: the tool and the system's libass.
//
// Tolerance: PSNR over the RGB bytes, and the same bounding box of the pixels that differ from the grey by
// more than a faint level. The tool blends each mask into the picture at once; we blend them "over" into
// straight-alpha regions first and composite those, which is the same in exact arithmetic; the tool's
// 8-bit blending rounds differently at glyph edges. The script has opaque lines and partly transparent ones
// over their own outlines and shadows (a fade, a half-transparent body, faint text, a half-transparent
// outline, a semi-transparent shadow): at least 41 dB (measured 42.3 to 42.8 dB; a blend that takes the
// region below an image for opaque gave 37.7 dB). The SRT cases (FFmpeg's 384 x 288 script header on a
// 1280 x 720 picture, white on black outlines) place the same glyphs in the same boxes with edges that
// differ more: at least 40 dB there (measured 43.3 dB at the default size, 40.1 dB at font size 60). That is
// the tool's own blending arithmetic: libass's images of the same script composited exactly, outside this
// library, measure the same against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "subtitle/libass_subtitle_renderer.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "tests/subtitle/subtitle_renderer_support.h"
#include "zel/frame_reader.h"

namespace zel::test {
namespace {

using abi::FrameReader;
using abi::MediaType;

constexpr double kMinPsnr = 41.0;
constexpr double kMinOverridePsnr = 40.0;
// Pixels at or below this level do not count as lit for the bounding box: where a glyph's edge lies over a
// partly covered outline the regions' straight-alpha blend makes a faint pixel fainter (the tool's 15 is
// our 0 there).
constexpr uint8_t kFaintLevel = 16;
// The picture both sides draw on: grey, so that what a partly transparent mask lets through (its outline,
// its shadow, the picture) shows in the comparison, as it would not over black.
constexpr uint8_t kBackground = 0x80;

// An RGB picture of w x h.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

// The lit pixels' bounding box: left and top inclusive, right and bottom exclusive; all 0 when none is lit.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.x0 << ", " << b.y0 << ")-(" << b.x1 << ", " << b.y1 << ")";
}

Box litBox(const Picture& p) {
  Box b{p.w, p.h, 0, 0};
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.w + x) * 3];
      const auto off = [](uint8_t v) { return std::abs(int{v} - int{kBackground}); };
      if (std::max({off(px[0]), off(px[1]), off(px[2])}) > kFaintLevel) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
      }
    }
  }
  return b.x0 < b.x1 ? b : Box{};
}

double psnr(const Picture& a, const Picture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  if (sum == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.rgb.size())));
}

std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = fixtureDirectory() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The tool's burn-in of a subtitle file into black w x h at time seconds (10 pictures a second).
Picture toolBurnIn(const std::string& path, int w, int h, double seconds, const std::string& forceStyle = "") {
  const std::string out = fixtureDirectory() + "/burn-in.rgb";
  std::string filter = "format=rgb24,subtitles=" + path;
  if (!forceStyle.empty()) filter += ":force_style='" + forceStyle + "'";
  filter += ",select=eq(n\\," + std::to_string(static_cast<int>(std::lround(seconds * 10))) + ")";
  std::string log;
  Picture p;
  if (!runMediaTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                               "color=0x808080:s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=10", "-vf",
                               filter, "-frames:v", "1", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                               "rgb24", "-y", out},
                    &log)) {
    ADD_FAILURE() << log;
    return p;
  }
  std::ifstream in(out, std::ios::binary);
  p.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (p.rgb.size() != static_cast<size_t>(w) * h * 3) {
    ADD_FAILURE() << "the tool wrote " << p.rgb.size() << " bytes";
    p.rgb.clear();
    return p;
  }
  p.w = w, p.h = h;
  return p;
}

// The set's pictures composited over the grey picture (straight alpha), on its canvas.
Picture composite(const abi::SubImageSet& set) {
  Picture p{set.width, set.height,
            std::vector<uint8_t>(static_cast<size_t>(set.width) * set.height * 3, kBackground)};
  EXPECT_EQ(set.images.size(), set.positions.size());
  for (size_t i = 0; i < set.images.size() && i < set.positions.size(); ++i) {
    const abi::VideoFrame& image = set.images[i];
    const bool bgra = image.format().format() == abi::bgra;
    const uint8_t* plane = image.buffer(0)->constData();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const int cx = set.positions[i].x + x, cy = set.positions[i].y + y;
        if (cx < 0 || cy < 0 || cx >= p.w || cy >= p.h) continue;
        const uint8_t* s = plane + static_cast<ptrdiff_t>(y) * image.bytesPerLine(0) + 4 * x;
        uint8_t* d = &p.rgb[(static_cast<size_t>(cy) * p.w + cx) * 3];
        const unsigned a = s[3];
        for (int c = 0; c < 3; ++c) {
          const unsigned source = s[bgra ? 2 - c : c];
          d[c] = static_cast<uint8_t>((source * a + d[c] * (255 - a) + 127) / 255);
        }
      }
    }
  }
  return p;
}

void expectSame(const Picture& ours, const Picture& tool, double minPsnr = kMinPsnr) {
  ASSERT_EQ(ours.w, tool.w);
  ASSERT_EQ(ours.h, tool.h);
  const Box box = litBox(tool);
  ASSERT_NE(box, Box{}) << "the tool drew nothing";
  EXPECT_EQ(litBox(ours), box);
  EXPECT_GE(psnr(ours, tool), minPsnr);
}

// A 1280 x 720 script: a bottom line in two colours and a placed line, shown from 1 s to 3 s.
struct Event {
  const char* start;
  const char* end;
  double startSeconds, durationSeconds;
  const char* text;
};
const Event kEvents[] = {
    {"0:00:01.00", "0:00:03.00", 1.0, 2.0, "Bottom line {\\c&H0000FF&}in two colours"},
    {"0:00:01.00", "0:00:03.00", 1.0, 2.0, "{\\pos(400,120)}Placed line"},
    // Partly transparent text over its own outline and shadow: a fade, a half-transparent body, faint
    // text, a half-transparent outline and a semi-transparent shadow.
    {"0:00:01.00", "0:00:03.00", 1.0, 2.0, "{\\pos(640,230)\\fad(1000,0)\\c&H00FFFF&}Fading in"},
    {"0:00:01.00", "0:00:03.00", 1.0, 2.0, "{\\pos(300,330)\\1a&H80&}Half body"},
    {"0:00:01.00", "0:00:03.00", 1.0, 2.0, "{\\pos(900,330)\\alpha&HC0&}Faint text"},
    {"0:00:01.00", "0:00:03.00", 1.0, 2.0, "{\\pos(300,430)\\bord4\\3a&H80&\\3c&H0000FF&}Half outline"},
    {"0:00:01.00", "0:00:03.00", 1.0, 2.0, "{\\pos(900,430)\\shad6\\4a&H60&\\4c&HFF0000&}Soft shadow"},
};

std::string scriptHeader() {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
         "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
         "MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default,DejaVu Sans,48,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,"
         "20,20,40,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
         "Text\n";
}

std::string scriptFile() {
  std::string text = scriptHeader();
  for (const Event& e : kEvents)
    text += std::string("Dialogue: 0,") + e.start + "," + e.end + ",Default,,0,0,0,," + e.text + "\n";
  return writeFile("script.ass", text);
}

// The script as the FFmpeg decoder hands it on: the header once, one event a frame.
void feedScript(LibassSubtitleRenderer& r) {
  const std::shared_ptr<abi::Buffer> header = textBuffer(scriptHeader());
  int order = 0;
  for (const Event& e : kEvents) {
    abi::SubtitleFrame f = assFrame(e.startSeconds, e.durationSeconds, eventLine(e.text, "Default", order), order,
                                    header);
    f.setSize(1280, 720);
    r.addFrame(f);
    ++order;
  }
}

std::optional<abi::SubImageSet> renderAt(LibassSubtitleRenderer& r, double seconds) {
  r.requestRender(seconds);
  return r.images(seconds);
}

TEST(SubtitlePixels, ScriptMatchesTheToolsBurnIn) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool";
  const std::string script = scriptFile();
  struct Case {
    const char* name;
    const char* regions;
    const char* fit;
    int outputW, outputH;  // the canvas: the video (fit "video") or the output surface
  };
  const Case cases[] = {
      {"one region, video size", "1", "video", 1280, 720},
      {"four regions, video size", "4", "video", 1280, 720},
      {"one region, output size", "1", "output", 1920, 1080},
      {"four regions, output size", "4", "output", 1920, 1080},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LibassSubtitleRenderer r;
    if (!r.rendersAss()) GTEST_SKIP() << "no libass here";
    r.set("regions.max", k.regions);
    r.set("fit", k.fit);
    r.setSize(1280, 720, k.outputW, k.outputH);
    feedScript(r);
    const std::optional<abi::SubImageSet> set = renderAt(r, 1.5);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->outputCoordinates, std::string(k.fit) == "output");
    if (std::string(k.regions) == "4") {
      EXPECT_GT(set->images.size(), 1u) << "two lines apart: two regions";
    }
    ASSERT_EQ(set->width, k.outputW);
    expectSame(composite(*set), toolBurnIn(script, k.outputW, k.outputH, 1.5));
  }
}

// An SRT file read by the frame reader through the FFmpeg subtitle decoder, rendered with the renderer's
// style override, against the tool's filter forced to the style values the override gives that 288-line
// script. In a child: other tests of this program register decoders under the FFmpeg decoder's name.
TEST(SubtitlePixels, SrtWithTheStyleOverrideMatchesTheForcedStyle) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool";
  const ChildResult r =
      runTestInChild("SubtitlePixelsChild.DISABLED_SrtWithTheStyleOverrideMatchesTheForcedStyle", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(SubtitlePixelsChild, DISABLED_SrtWithTheStyleOverrideMatchesTheForcedStyle) {
  const std::string srt =
      writeFile("lines.srt", "1\n00:00:01,000 --> 00:00:03,000\nA plain subtitle line\n\n"
                             "2\n00:00:01,000 --> 00:00:03,000\nand a second one\n\n");
  std::mutex mutex;
  std::vector<abi::SubtitleFrame> frames;
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(srt);
  reader->setActiveTracks(MediaType::Subtitle, {0});
  reader->onRead<abi::SubtitleFrame>([&](const abi::SubtitleFrame& f, int) {
    if (f.isValid()) {
      std::lock_guard lock(mutex);
      frames.push_back(f);
    }
    return true;
  });
  ASSERT_TRUE(reader->start(int64_t{0}));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return frames.size() == 2;
  }));
  reader->stop();

  // Font size, outline, shadow and spacing in 288-line units (x 288 / 720), margins x 288 / 720 truncated.
  const std::string common =
      "Outline=0.66,Shadow=0,Spacing=0,MarginL=7,MarginR=7,MarginV=13,Alignment=2,BorderStyle=1,"
      "PrimaryColour=&H00FFFFFF,SecondaryColour=&H00FFFFFF,OutlineColour=&H00000000,BackColour=&H7FF0F0F0,"
      "Bold=0,Italic=0,Underline=0,StrikeOut=0";
  struct Case {
    const char* font;      // the property, empty: the script's own (the same fontconfig match on both sides)
    const char* fontSize;  // the property, empty: the default 38
    const char* forced;
  };
  const Case cases[] = {{"", "", "Fontsize=15.2"},
                        {"DejaVu Sans", "", "Fontname=DejaVu Sans,Fontsize=15.2"},
                        {"DejaVu Sans", "60", "Fontname=DejaVu Sans,Fontsize=24"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.forced);
    LibassSubtitleRenderer r;
    if (!r.rendersAss()) GTEST_SKIP() << "no libass here";
    if (*k.font) r.set("font", k.font);
    if (*k.fontSize) r.set("font.size", k.fontSize);
    r.setSize(1280, 720, 1280, 720);
    for (const abi::SubtitleFrame& f : frames) r.addFrame(f);
    const std::optional<abi::SubImageSet> set = renderAt(r, 1.5);
    ASSERT_TRUE(set.has_value());
    expectSame(composite(*set), toolBurnIn(srt, 1280, 720, 1.5, std::string(k.forced) + "," + common),
               kMinOverridePsnr);
  }
}

}  // namespace
}  // namespace zel::test
