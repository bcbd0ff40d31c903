// Closed captions end to end: an H.264 clip whose pictures carry A/53 caption pairs (a roll-up "HELLO WORLD"
// erased at 3 s), decoded by the frame reader with the FFmpeg decoder, fed to the renderer as the player's
// controller does, against the ffmpeg tool's own caption decoding of the same clip. Linux only: the tool
// and the system's libass.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/ass_text.h"
#include "subtitle/libass_subtitle_renderer.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "tests/subtitle/subtitle_renderer_support.h"
#include "zel/frame_reader.h"
#include "zel/subtitle_decoder.h"
#include "zel/video_frame.h"

namespace zel::test {
namespace {

using abi::FrameReader;
using abi::MediaType;
using abi::VideoFrame;

// Keeps the low seven bits and sets the top bit when needed to make the count of ones odd. 0x14
// has two ones and becomes 0x94, 0x25 has three and stays 0x25, and 0 becomes 0x80, the padding
// byte.
uint8_t oddParity(uint8_t v) {
  v &= 0x7F;
  return __builtin_popcount(v) % 2 ? v : static_cast<uint8_t>(v | 0x80);
}

// The CEA-608 pair (field 1, channel 1) of each picture: roll-up, carriage return, the text two characters a
// picture, padding, and at 3 s the erase of the displayed text.
std::vector<std::pair<uint8_t, uint8_t>> captionPairs(int pictures, int fps) {
  // Starting with padding everywhere means even a picture without text gets a pair, which the
  // test's count of 40 relies on.
  std::vector<std::pair<uint8_t, uint8_t>> pairs(pictures, {0x80, 0x80});
  // Control pairs go out twice, as CEA-608 senders do against transmission errors; a decoder acts
  // on the pair once.
  std::vector<std::pair<uint8_t, uint8_t>> script = {{0x14, 0x25}, {0x14, 0x25}, {0x14, 0x2D}, {0x14, 0x2D}};
  const std::string text = "HELLO WORLD";
  // Eleven characters make six pairs, the last being 'D' with 0. With the four control pairs the
  // script fills pictures 0 to 9, the first second at 10 fps.
  for (size_t i = 0; i < text.size(); i += 2) script.push_back({uint8_t(text[i]), i + 1 < text.size() ? uint8_t(text[i + 1]) : 0});
  for (size_t i = 0; i < script.size() && static_cast<int>(i) < pictures; ++i) {
    pairs[i] = {oddParity(script[i].first), oddParity(script[i].second)};
  }
  // At 10 fps the erase lands on pictures 30 and 31, doubled like the other control pairs.
  const int erase = 3 * fps;
  for (int i = erase; i < erase + 2 && i < pictures; ++i) pairs[i] = {oddParity(0x14), oddParity(0x2C)};
  return pairs;
}

// An SEI NAL unit with one A/53 (ATSC, "GA94") caption pair.
std::vector<uint8_t> captionSei(std::pair<uint8_t, uint8_t> pair) {
  const std::vector<uint8_t> payload = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0x41, 0xFF,
                                        0xFC, pair.first, pair.second, 0xFF};
  // The 14-byte payload fits a single size byte. No emulation prevention is applied: parity keeps
  // both caption bytes non-zero, so the payload never has two zero bytes in a row.
  std::vector<uint8_t> nal = {0, 0, 0, 1, 0x06, 0x04, static_cast<uint8_t>(payload.size())};
  nal.insert(nal.end(), payload.begin(), payload.end());
  nal.push_back(0x80);
  return nal;
}

// Inserts a caption SEI before each slice of an Annex B stream (one slice a picture, no B pictures).
std::vector<uint8_t> withCaptions(const std::vector<uint8_t>& in, const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
  std::vector<size_t> starts;  // offsets of the start codes (3-byte form; a 4-byte one begins one earlier)
  // Stopping three bytes short of the end guarantees that a NAL header byte follows every start
  // code recorded here.
  for (size_t i = 0; i + 3 < in.size(); ++i) {
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) starts.push_back(i > 0 && in[i - 1] == 0 ? i - 1 : i);
  }
  std::vector<uint8_t> out;
  size_t picture = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t begin = starts[k];
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : in.size();
    // A 3-byte start code has its 1 at offset 2 and a 4-byte one at offset 3; the header is the
    // byte after it.
    const size_t header = in[begin + 2] == 1 ? begin + 3 : begin + 4;
    const int type = in[header] & 0x1F;
    // Types 1 and 5 are non-IDR and IDR slices; parameter sets and other units are copied
    // unchanged. A pair is used up per slice, so a second slice in a picture would shift all later
    // captions. Once the pairs run out, slices are copied without an SEI.
    if ((type == 1 || type == 5) && picture < pairs.size()) {
      const std::vector<uint8_t> sei = captionSei(pairs[picture++]);
      out.insert(out.end(), sei.begin(), sei.end());
    }
    out.insert(out.end(), in.begin() + begin, in.begin() + end);
  }
  return out;
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The clip once per process; empty when the tool failed.
const std::string& captionClip() {
  // The static's initializer runs once, so a failed attempt is remembered too and gives the empty
  // path to every later caller.
  static const std::string clip = [] {
    // These must agree with the tool arguments below: rate 10 for 4 seconds gives 40 pictures.
    const int fps = 10, pictures = 40;
    const std::string dir = fixtureDirectory();
    const std::string raw = dir + "/plain.h264", marked = dir + "/captions.h264", mkv = dir + "/captions.mkv";
    // Without B pictures, decoding order equals display order, so pair i belongs to the picture
    // shown at i / 10 seconds.
    if (!runMediaTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=320x240:rate=10:duration=4", "-c:v", "libx264", "-bf", "0",
                                 "-pix_fmt", "yuv420p", "-f", "h264", raw})) {
      return std::string();
    }
    const std::vector<uint8_t> bytes = withCaptions(readBytes(raw), captionPairs(pictures, fps));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(marked, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A raw H.264 stream has no container timestamps, so the frame rate is given here. Copying the
    // stream keeps the inserted SEI units.
    if (!runMediaTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-framerate", "10", "-f", "h264", "-i", marked,
                                 "-c", "copy", mkv})) {
      return std::string();
    }
    return mkv;
  }();
  return clip;
}

struct ToolEvent {
  double start = 0, end = 0;
  std::string text;
};

double assTime(const std::string& t) {  // H:MM:SS.CC
  int h = 0, m = 0;
  double s = 0;
  std::sscanf(t.c_str(), "%d:%d:%lf", &h, &m, &s);
  return h * 3600 + m * 60 + s;
}

// The tool's caption events of the clip.
std::vector<ToolEvent> toolCaptions(const std::string& clip) {
  const std::string out = fixtureDirectory() + "/captions.ass";
  std::vector<ToolEvent> events;
  // The subcc suffix makes the movie source expose its captions as a second stream, which 0:1
  // selects.
  if (!runMediaTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "movie=" + clip + "[out0+subcc]",
                               "-map", "0:1", out})) {
    return events;
  }
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Dialogue:", 0) != 0) continue;
    std::vector<std::string> f;
    std::stringstream fields(line.substr(9));
    // The size test comes before getline, so reading stops after nine fields and the tenth, the
    // text, keeps its own commas. Fields 1 and 2 are start and end.
    for (std::string part; f.size() < 9 && std::getline(fields, part, ',');) f.push_back(part);
    std::string text;
    std::getline(fields, text);
    if (f.size() < 3) continue;
    events.push_back({assTime(f[1]), assTime(f[2]), text});
  }
  return events;
}

// An event covers its start but not its end. Texts of events that overlap at t are joined with
// line breaks, and no event gives an empty string.
std::string toolTextAt(const std::vector<ToolEvent>& events, double t) {
  std::string shown;
  for (const ToolEvent& e : events) {
    if (t < e.start || t >= e.end) continue;
    if (!shown.empty()) shown += '\n';
    shown += assToPlainText(e.text);
  }
  return shown;
}

TEST(ClosedCaptionsMedia, ReaderFramesToTextAndImagesMatchTheTool) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool";
  const std::string& clip = captionClip();
  ASSERT_FALSE(clip.empty());
  const std::vector<ToolEvent> reference = toolCaptions(clip);
  ASSERT_FALSE(reference.empty());
  // Pinning the reference first keeps the later comparison from passing merely because both sides
  // are empty.
  ASSERT_EQ(toolTextAt(reference, 1.5), "HELLO WORLD");
  ASSERT_EQ(toolTextAt(reference, 3.5), "");

  LibassSubtitleRenderer r;
  if (!r.rendersAss()) GTEST_SKIP() << "no libass here";
  LogCapture log;
  std::mutex mutex;
  std::vector<VideoFrame> frames;
  std::atomic<bool> ended{false};
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(clip);
  reader->setActiveTracks(MediaType::Video, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    if (!f.isValid()) {
      // An invalid frame stamped DBL_MAX is taken as the end of the stream; other invalid frames
      // are skipped.
      if (f.timestamp() == DBL_MAX) ended = true;
      return true;
    }
    std::lock_guard lock(mutex);
    frames.push_back(f);
    return true;
  });
  ASSERT_TRUE(reader->start(int64_t{0}));
  ASSERT_TRUE(waitUntil([&] { return ended.load(); }));
  // The reader is stopped before the loop below walks the frames without taking the mutex.
  reader->stop();

  int withCaptions = 0;
  for (const VideoFrame& f : frames) {
    const std::string& cc = f.metadata(".a53cc");
    if (cc.empty()) continue;
    ++withCaptions;
    r.setSize(f.width(), f.height(), f.width(), f.height());
    r.decodeClosedCaptions(reinterpret_cast<const uint8_t*>(cc.data()), cc.size(), f.timestamp());
  }
  EXPECT_EQ(withCaptions, 40);
  // Exactly one such message is expected although 40 pictures are decoded.
  EXPECT_EQ(log.containing("a53cc invalid subtitle duration").size(), 1u);
  // The samples fall after the text is complete, shortly before the erase, and after it.
  for (const double t : {1.5, 2.5, 3.5}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(r.text(t, 0).text, toolTextAt(reference, t));
  }
  EXPECT_EQ(r.text(3.5, 0).text, "");
  r.requestRender(2.5);
  const std::optional<abi::SubImageSet> shown = r.images(2.5);
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(shown->images.empty());
  EXPECT_EQ(r.text(-1, 0).text, "HELLO WORLD") << "a negative time: the time of the images last returned";
}

// A caption decoder that does not open switches captions off for the renderer, once.
class UnopenableDecoder : public abi::SubtitleDecoder {
 public:
  const char* name() const override { return "FFmpeg"; }
  bool open() override {
    ++opens();
    return false;
  }
  bool close() override { return true; }
  bool flushCodec() override { return true; }
  int decode(const abi::Packet&) override { return 0; }
  // The count is shared by all instances, since the renderers create their own decoders through
  // the factory.
  static int& opens() {
    static int n = 0;
    return n;
  }
};

// Registers its decoder under the name FFmpeg for the whole process, so it is disabled in normal
// runs and started in a child process by the test below.
TEST(ClosedCaptionsChild, DISABLED_DecoderThatCannotOpen) {
  abi::SubtitleDecoder::registerOnce("FFmpeg", [] { return new UnopenableDecoder; });
  LogCapture log;
  LibassSubtitleRenderer r;
  const uint8_t pair[3] = {0xFC, 0x94, 0x25};
  // Five calls must lead to one open attempt and one log message, so the renderer has to remember
  // the failure.
  for (int i = 0; i < 5; ++i) r.decodeClosedCaptions(pair, sizeof(pair), 0.1 * i);
  EXPECT_EQ(UnopenableDecoder::opens(), 1);
  EXPECT_EQ(log.containing("captions off").size(), 1u);
  LibassSubtitleRenderer other;  // another renderer tries again
  other.decodeClosedCaptions(pair, sizeof(pair), 0.0);
  EXPECT_EQ(UnopenableDecoder::opens(), 2);
}

TEST(ClosedCaptions, ADecoderThatCannotOpenSwitchesCaptionsOffOnce) {
  const ChildResult r = runTestInChild("ClosedCaptionsChild.DISABLED_DecoderThatCannotOpen", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
}  // namespace zel::test
