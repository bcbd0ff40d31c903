// The subtitle renderer's input cost against libass and FFmpeg alone, in the same run:
// - addFrame of a 10,000-event ASS track against the same ass_process_chunk calls on a track of a library set
//   up the same way (the goal is at most 1.1 times);
// - decodeClosedCaptions per caption packet against the FFmpeg caption decoder alone (decode and take);
// - requestRender + images per frame of a 1080p script whose text moves every frame, against
//   ass_render_frame and the same compositing in a plain loop (goal at most 1.1 times), the p99 of images
//   when the set is ready (goal below 50 us), and the ffmpeg tool's subtitles filter on the same script.
// Needs libass (and FFmpeg for the second pair); prints what it cannot measure.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/median.h"
#include "core/mem_buffer.h"
#include "subtitle/libass_image_set.h"
#include "subtitle/libass_runtime.h"
#include "subtitle/libass_subtitle_renderer.h"
#include "zel/packet.h"
#include "zel/subtitle_decoder.h"
#include "zel/subtitle_frame.h"

namespace {

using namespace zel;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends with the Format line of the events section and holds no event: the events follow one by one
// as chunks. Both sides of the comparison parse this same text.
const std::string kHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\nFormat: Name, Fontname, "
    "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, "
    "ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
    "Encoding\nStyle: Default,DejaVu Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

constexpr int kEvents = 10000;
constexpr int kRounds = 7;

// Event i starts at 2i seconds and lasts 1.5, so no two overlap: event 3 runs from 6.0 to 7.5. All
// frames share one header buffer.
std::vector<abi::SubtitleFrame> assTrack() {
  auto header = MemBuffer::create(static_cast<int64_t>(kHeader.size()), kHeader.data());
  std::vector<abi::SubtitleFrame> frames;
  for (int i = 0; i < kEvents; ++i) {
    abi::SubtitleFrame f;
    f.setFormat(abi::SubtitleFrame::ASS, true);
    f.setTimestamp(i * 2.0).setDuration(1.5).setPosition(int64_t{i} * 100).setHeader(header);
    // The chunk form of an event has no times and starts with its read order. libass skips a chunk
    // whose read order it has already seen on the track, so each line needs its own number.
    const std::string line = std::to_string(i) + ",0,Default,,0,0,0,,Event number " + std::to_string(i) +
                             " of the benchmark track, {\\i1}with a tag{\\i0}";
    f.add(line.c_str());
    frames.push_back(f);
  }
  return frames;
}

// Both sides start each round with an empty track, so no round adds to the events of the one
// before or repeats their read orders.
void addFrameAgainstLibass() {
  const std::vector<abi::SubtitleFrame> frames = assTrack();
  std::vector<double> bare, renderer;
  for (int round = 0; round < kRounds; ++round) {
    // Set up as the renderer sets up its library: the font provider's start changes the heap that the
    // event records then come from, which alone moves the figure by a fifth.
    ASS_Library* library = libass::ass_library_init();
    // The empty callback replaces libass's default one, which prints to stderr.
    libass::ass_set_message_cb(library, [](int, const char*, va_list, void*) {}, nullptr);
    ASS_Renderer* assRenderer = libass::ass_renderer_init(library);
    libass::ass_set_fonts(assRenderer, nullptr, nullptr, libass::kFontProviderAutodetect, nullptr, 1);
    ASS_Track* track = libass::ass_new_track(library);
    // The header is parsed inside the timed part, because the renderer also receives it only with
    // its frames.
    auto start = Clock::now();
    libass::ass_process_codec_private(track, const_cast<char*>(kHeader.data()), static_cast<int>(kHeader.size()));
    for (const abi::SubtitleFrame& f : frames) {
      const std::string& line = f.text()[0];
      // libass takes whole milliseconds where the frame holds seconds: event 3 gives 6000 and
      // 1500. The casts are there because its parameters are not const.
      libass::ass_process_chunk(track, const_cast<char*>(line.data()), static_cast<int>(line.size()),
                                static_cast<long long>(f.timestamp() * 1000), static_cast<long long>(f.duration() * 1000));
    }
    bare.push_back(msSince(start));
    // The library goes last, since the track and the renderer were both made from it.
    libass::ass_free_track(track);
    libass::ass_renderer_done(assRenderer);
    libass::ass_library_done(library);

    // Constructed before the clock starts, as the setup of the bare library is also left out of
    // its time.
    LibassSubtitleRenderer r;
    start = Clock::now();
    for (const abi::SubtitleFrame& f : frames) r.addFrame(f);
    renderer.push_back(msSince(start));
  }
  const double a = bench::median(bare), b = bench::median(renderer);
  std::printf("addFrame, %d-event track: %.2f ms; ass_process_chunk alone: %.2f ms; ratio %.3f (goal <= 1.1)\n",
              kEvents, b, a, a > 0 ? b / a : 0.0);
}

// Roll-up caption pairs (cc triplets of field 1) spelling a line over and over, one pair a packet.
std::vector<std::vector<uint8_t>> captionPackets(int count) {
  // Caption bytes carry seven data bits and odd parity in the top bit. 0x14 has two bits set and
  // becomes 0x94; the letter T, 0x54, has three and stays as it is.
  auto parity = [](uint8_t v) {
    v &= 0x7F;
    return __builtin_popcount(v) % 2 ? v : static_cast<uint8_t>(v | 0x80);
  };
  const std::string text = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG ";
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < count; ++i) {
    uint8_t a, b;
    // Each cycle of 40 packets is two roll-up codes, two carriage returns and 36 pairs of letters.
    // The control codes go out twice, as is usual in this caption format.
    const int step = i % 40;
    if (step < 2) {
      a = 0x14, b = 0x25;  // roll-up, two rows
    } else if (step < 4) {
      a = 0x14, b = 0x2D;  // carriage return
    } else {
      // The text has 44 characters, so the pairs stay aligned and wrap after 22 packets: packet 4
      // takes characters 8 and 9, packet 22 starts again at 0. The index counts the control
      // packets too, so the eight characters that fall on them are left out.
      const size_t at = ((i * 2) % text.size());
      a = text[at], b = text[(at + 1) % text.size()];
    }
    packets.push_back({0xFC, parity(a), parity(b)});
  }
  return packets;
}

// Returns null both when no decoder can be created and when it does not open, so callers need only
// one test.
abi::SubtitleDecoder::Ptr openCaptionDecoder() {
  abi::SubtitleDecoder::Ptr d = abi::SubtitleDecoder::create();
  if (!d) return d;
  abi::SubtitleCodecParameters p;
  p.codec = "eia_608";
  d->set(p);
  if (!d->open()) d.reset();
  return d;
}

void captionsAgainstDecoder() {
  constexpr int kPackets = 3000;
  const auto packets = captionPackets(kPackets);
  // Opens one decoder as a probe and drops it at once. The rounds below rely on this and use
  // theirs without a test.
  if (!openCaptionDecoder()) {
    std::printf("decodeClosedCaptions: no FFmpeg caption decoder here\n");
    return;
  }
  std::vector<double> alone, renderer;
  for (int round = 0; round < kRounds; ++round) {
    abi::SubtitleDecoder::Ptr d = openCaptionDecoder();
    auto start = Clock::now();
    for (int i = 0; i < kPackets; ++i) {
      abi::Packet p;
      p.type = abi::MediaType::Subtitle;
      p.hasKeyFrame = true;
      // The packet and its buffer are built inside the timed loop, so the decoder's figure
      // includes them. The renderer is handed the raw bytes instead.
      p.buffer = MemBuffer::create(3, packets[i].data());
      // Seconds at 30 packets a second: packet 45 is at 1.5, and the 3000 packets cover 100
      // seconds.
      p.pts = p.dts = i / 30.0;
      p.duration = 0;
      p.position = i;
      d->decode(p);
      abi::SubtitleFrame f;
      // Called after each packet, whether or not it completed a caption, so the cost of asking is
      // always counted.
      d->take(&f);
    }
    // Milliseconds for the whole loop become microseconds a packet: 9 ms over 3000 packets is 3
    // us.
    alone.push_back(msSince(start) * 1000.0 / kPackets);

    LibassSubtitleRenderer r;
    start = Clock::now();
    for (int i = 0; i < kPackets; ++i) r.decodeClosedCaptions(packets[i].data(), 3, i / 30.0);
    renderer.push_back(msSince(start) * 1000.0 / kPackets);
  }
  const double a = bench::median(alone), b = bench::median(renderer);
  std::printf("decodeClosedCaptions: %.2f us a packet; the caption decoder alone: %.2f us; ratio %.3f\n", b, a,
              a > 0 ? b / a : 0.0);
}

// A 1080-line script with one line moving across the picture for a minute: libass draws it anew each frame.
const std::string kMovingScript =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\nFormat: Name, Fontname, "
    "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, "
    "ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
    "Encoding\nStyle: Default,DejaVu Sans,64,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,0\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
// A move without times of its own lasts as long as its event. Over 1500 frames the line travels
// 1700 pixels across, a little over one a frame, so no two frames can share a picture.
const std::string kMovingEvent = "0,0,Default,,0,0,0,,{\\move(100,900,1800,200)}A line moving every frame";
// 1500 frames at 25 a second are 60 seconds. The end time in the script file written for the tool,
// 0:01:00.00, and its r=25 repeat these values, so change them together.
constexpr int kMovingFrames = 1500;
constexpr double kFps = 25.0;

// Times bare libass and the renderer in each of three rounds, then runs the tool once on the same
// script. The times of the ready calls are gathered over all rounds.
void renderAgainstLibass() {
  std::vector<double> bare, renderer, ready;
  for (int round = 0; round < 3; ++round) {
    ASS_Library* library = libass::ass_library_init();
    libass::ass_set_message_cb(library, [](int, const char*, va_list, void*) {}, nullptr);
    ASS_Renderer* assRenderer = libass::ass_renderer_init(library);
    libass::ass_set_fonts(assRenderer, nullptr, nullptr, libass::kFontProviderAutodetect, nullptr, 1);
    // libass renders nothing until it knows the frame size.
    libass::ass_set_frame_size(assRenderer, 1920, 1080);
    libass::ass_set_storage_size(assRenderer, 1920, 1080);
    ASS_Track* track = libass::ass_new_track(library);
    libass::ass_process_codec_private(track, const_cast<char*>(kMovingScript.data()),
                                      static_cast<int>(kMovingScript.size()));
    libass::ass_process_chunk(track, const_cast<char*>(kMovingEvent.data()), static_cast<int>(kMovingEvent.size()),
                              0, static_cast<long long>(kMovingFrames / kFps * 1000));
    auto start = Clock::now();
    for (int i = 0; i < kMovingFrames; ++i) {
      int changed = 0;
      const double t = i / kFps;
      const ASS_Image* list = libass::ass_render_frame(assRenderer, track, static_cast<long long>(t * 1000), &changed);
      // The list belongs to libass and lasts only until the next ass_render_frame on this
      // renderer, so it is composited at once. The resulting set is dropped, as only the time
      // counts.
      makeImageSet(list, 1920, 1080, t, 0, 1);
    }
    bare.push_back(msSince(start) / kMovingFrames);
    libass::ass_free_track(track);
    libass::ass_renderer_done(assRenderer);
    libass::ass_library_done(library);

    LibassSubtitleRenderer r;
    r.setSize(1920, 1080, 0, 0);
    auto header = MemBuffer::create(static_cast<int64_t>(kMovingScript.size()), kMovingScript.data());
    abi::SubtitleFrame f;
    f.setFormat(abi::SubtitleFrame::ASS, true);
    // The same 60 seconds that the bare track's event lasts, so the line moves at the same speed
    // on both sides.
    f.setTimestamp(0).setDuration(kMovingFrames / kFps).setHeader(header).setSize(1920, 1080);
    f.add(kMovingEvent.c_str());
    r.addFrame(f);
    start = Clock::now();
    for (int i = 0; i < kMovingFrames; ++i) {
      const double t = i / kFps;
      r.requestRender(t);
      // Asks for the set of the time just requested, so that the call timed next finds it ready.
      r.images(t);
      const auto asked = Clock::now();
      // This second call also runs inside the outer timer, so its time is part of the figure per
      // frame.
      r.images(t);  // the set is ready now
      ready.push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
    }
    renderer.push_back(msSince(start) / kMovingFrames);
  }
  std::sort(ready.begin(), ready.end());
  const double a = bench::median(bare), b = bench::median(renderer);
  std::printf("requestRender + images, 1080p moving text: %.3f ms a frame; ass_render_frame + compositing: %.3f ms;"
              " ratio %.3f (goal <= 1.1)\n", b, a, a > 0 ? b / a : 0.0);
  // Three rounds of 1500 frames give 4500 samples, and index 4455 of the sorted values leaves 44
  // above it.
  std::printf("images when the set is ready: p99 %.2f us (goal < 50 us)\n", ready[ready.size() * 99 / 100]);

  // A relative path, so the script is written to the working directory, where the tool started
  // below looks for it too.
  const std::string path = "zel_subtitle_bench_moving.ass";
  {
    // The inner scope closes the stream, and so flushes the file, before the tool reads it.
    std::ofstream out(path);
    // In a script file the event needs its Dialogue prefix and its own start and end times, which
    // the chunk form above passes as arguments.
    out << kMovingScript << "Dialogue: 0,0:00:00.00,0:01:00.00,Default,,0,0,0,,{\\move(100,900,1800,200)}A line moving "
                            "every frame\n";
  }
  // Draws on a black picture of the same size and discards the output. The tool's messages are
  // discarded too, so a failure shows only in its exit code.
  const std::string command = "ffmpeg -v error -nostdin -f lavfi -i color=black:s=1920x1080:r=25 -frames:v " +
                              std::to_string(kMovingFrames) + " -vf \"format=rgb24,subtitles=" + path +
                              "\" -f null - 2>/dev/null";
  const auto toolStart = Clock::now();
  const int rc = std::system(command.c_str());
  // The tool's start is spread over the frames: 150 ms of it would add 0.1 ms to each.
  const double tool = msSince(toolStart) / kMovingFrames;
  // Removed before the exit code is looked at, so the file does not stay behind when the tool
  // fails.
  std::remove(path.c_str());
  if (rc != 0) {
    std::printf("the ffmpeg tool's subtitles filter: not available here\n");
    return;
  }
  std::printf("the ffmpeg tool's subtitles filter (with its start and the canvas): %.3f ms a frame; ours / tool %.3f\n",
              tool, tool > 0 ? b / tool : 0.0);
}

}  // namespace

int main() {
  // The functions below call libass without testing for it, so this has to come first. A machine
  // without it is not a failure, hence the exit code 0.
  if (!libass::libassHandle() || !LibassSubtitleRenderer().rendersAss()) {
    std::printf("no libass here: nothing to measure\n");
    return 0;
  }
  addFrameAgainstLibass();
  captionsAgainstDecoder();
  renderAgainstLibass();
  return 0;
}
