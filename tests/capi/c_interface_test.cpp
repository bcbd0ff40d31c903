// The C interface from both sides: the C99 client's checks (c_client.c) on records the library builds,
// and the C++ view of the same functions: the media-information storage, the frame tables with fake
// CUDA and VA-API pools, and the render-API conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "player/c_api/c_frame_tables.h"
#include "player/c_api/c_media_info.h"
#include "player/c_api/c_render_api.h"
#include "support/log_capture.h"
#include "tests/capi/c_client.h"
#include "tests/capi/expect_c_check.h"
#include "zel/buffer.h"
#include "zel/c_api.h"
#include "zel/global_option.h"
#include "zel/gpu_resources.h"
#include "zel/native_video_buffer.h"

namespace zel::test {
namespace {

using abi::AudioFormat;
using abi::ColorSpace;
using abi::MediaInfo;
using abi::PixelFormat;
using abi::VideoFrame;
using capi::CMediaInfoStore;

// Owns a copy of the text, so constData() stays good for as long as someone holds the buffer.
// size() leaves out the terminating null: "avcC" gives 4 and "cover art bytes" gives 15, the sizes
// that the codec and picture tests expect.
class TextBuffer : public abi::Buffer {
 public:
  explicit TextBuffer(std::string text) : text_(std::move(text)) {}
  const uint8_t* constData() const override { return reinterpret_cast<const uint8_t*>(text_.data()); }
  size_t size() const override { return text_.size(); }

 private:
  std::string text_;
};

std::shared_ptr<abi::Buffer> bytes(const std::string& text) { return std::make_shared<TextBuffer>(text); }

// The streams field is a plain number: it says 3 although no stream lists are filled here. The
// stale-entry test steps twice through the metadata, so it needs at least two keys in this map.
MediaInfo threeKeyMedia() {
  MediaInfo info;
  info.format = "matroska,webm";
  info.duration = 2000;
  info.streams = 3;
  info.metadata = {{"title", "capi"}, {"artist", "zel"}, {"comment", "three"}};
  return info;
}

// The C++ side of the C client's render-API check.
int convertRenderAPI(const void* record, const char** vendor) {
  std::unique_ptr<abi::RenderAPI> api = capi::renderAPIFromC(record);
  // 0 tells the C side that the record was refused. It cannot be mistaken for a type, since the
  // types used in the tests below run from 1 to 5.
  if (!api) return 0;
  // *vendor is written for a D3D11 record alone. For other types the caller's variable keeps what
  // it held, so the caller has to initialise it.
  if (api->type() == abi::RenderAPI::D3D11) *vendor = static_cast<abi::D3D11RenderAPI*>(api.get())->vendor;
  return api->type();
}

TEST(CClient, LayoutsAsTheHeadersGiveThem) { EXPECT_C_CHECK(capi_check_layout()); }

TEST(CClient, GlobalOptionTagRulesAndNullKeys) { EXPECT_C_CHECK(capi_check_global_options()); }

TEST(CClient, LogHandlerWithEmptyRecords) {
  EXPECT_C_CHECK(capi_check_log_handler());
  // The log handler is global to the process. This empty record takes away whatever the C check
  // left installed, so later tests do not log through it.
  ZEL_setLogHandler({nullptr, nullptr});
}

TEST(CClient, MetadataIteration) {
  // The records that update() returns belong to the store, so the store has to stay alive until
  // the C check has finished reading them.
  CMediaInfoStore store;
  EXPECT_C_CHECK(capi_check_metadata(store.update(threeKeyMedia())));
}

TEST(CClient, FrameTableCountsAndContents) { EXPECT_C_CHECK(capi_check_frame_tables()); }

// C code cannot call the C++ conversion itself, so the check gets convertRenderAPI as a function
// pointer and sees just the type number and the vendor string.
TEST(CClient, RenderApiTypesAndVersions) { EXPECT_C_CHECK(capi_check_render_api(convertRenderAPI)); }

TEST(CClient, PlayerTableLayout) { EXPECT_C_CHECK(capi_check_player_layout()); }

TEST(CClient, PlayerTableRound) { EXPECT_C_CHECK(capi_check_player_table()); }

TEST(CGlobalFunctions, StringGetterPointsAtTheStoredValue) {
  ZEL_setGlobalOptionString("capi.stored", "abc");
  const char* s = nullptr;
  ASSERT_TRUE(ZEL_getGlobalOptionString("capi.stored", &s));
  // Held by reference on purpose: a copy of the variant would own another string with another
  // address, and the pointer comparison below would fail.
  const auto& stored = abi::GetGlobalOption("capi.stored");
  // Checked before std::get, which throws when the variant holds another alternative.
  ASSERT_EQ(stored.index(), 1u);
  EXPECT_EQ(s, std::get<std::string>(stored).c_str());
}

TEST(CGlobalFunctions, OtherTagsAreInvisible) {
  abi::SetGlobalOption("capi.int64", int64_t{5});
  abi::SetGlobalOption("capi.double", 2.5);
  // The three variables start with recognisable values. A getter that returns false must leave its
  // output alone, so 9, &i and "kept" have to be there still after both keys were tried with all
  // three getters.
  int32_t i = 9;
  void* p = &i;
  const char* s = "kept";
  for (const char* key : {"capi.int64", "capi.double"}) {
    EXPECT_FALSE(ZEL_getGlobalOptionInt32(key, &i)) << key;
    EXPECT_FALSE(ZEL_getGlobalOptionPtr(key, &p)) << key;
    EXPECT_FALSE(ZEL_getGlobalOptionString(key, &s)) << key;
  }
  EXPECT_EQ(i, 9);
  EXPECT_EQ(p, &i);
  EXPECT_STREQ(s, "kept");
}

// The Int32 and pointer getters copy the value under the store's lock. Reading the stored value after the
// lock raced with a set on another thread (the thread sanitizer build reports it; elsewhere a torn value).
TEST(CGlobalFunctions, GettersRunBesideAConcurrentSet) {
  constexpr const char* kKey = "capi.concurrent";
  // The count is even, so the last set (i = 4000) stores a pointer. The final check after the join
  // rests on this.
  constexpr int kSets = 4000;
  // Static because the store still holds this address after the test has returned.
  static int target = 0;
  // Gives the key a value before the reader starts. It is 1, an odd number in range, so a read
  // that comes before the thread's first set passes the check too.
  ZEL_setGlobalOptionInt32(kKey, 1);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 1; i <= kSets; ++i) {
      // Odd numbers go in as integers and even turns store the pointer. A reader that sees an even
      // integer, or another address, has therefore mixed two sets.
      if (i % 2)
        ZEL_setGlobalOptionInt32(kKey, i);
      else
        ZEL_setGlobalOptionPtr(kKey, &target);
    }
    done = true;
  });
  int ints = 0, pointers = 0, wrong = 0;
  // The loop may run few times or not at all if the setter finishes first, so the numbers of reads
  // are printed with a failure but not asserted.
  while (!done) {
    int32_t value = 0;
    void* pointer = nullptr;
    if (ZEL_getGlobalOptionInt32(kKey, &value)) {
      ++ints;
      // 3999 is the largest integer ever stored. 4000 or 0 would be wrong here, as would half of
      // an address read as a number.
      if (value < 1 || value > kSets || value % 2 == 0) ++wrong;
    }
    if (ZEL_getGlobalOptionPtr(kKey, &pointer)) {
      ++pointers;
      if (pointer != &target) ++wrong;
    }
  }
  // Joined before the last read, so that the value read is the one from the final set, and before
  // the locals that the thread captured go away.
  setter.join();
  EXPECT_EQ(wrong, 0) << ints << " integers and " << pointers << " pointers read";
  int32_t last = 0;
  EXPECT_FALSE(ZEL_getGlobalOptionInt32(kKey, &last)) << "the last set stored a pointer";
}

struct HandlerCalls {
  std::vector<std::pair<int, std::string>> lines;
};

// opaque is the HandlerCalls of the test. The message is copied into a string, so it can be
// compared after the handler has returned.
void recordLine(int level, const char* message, void* opaque) {
  static_cast<HandlerCalls*>(opaque)->lines.emplace_back(level, message);
}

TEST(CGlobalFunctions, LogHandlerGetsLevelAndWholeMessage) {
  HandlerCalls calls;
  // The level is global as well; it is saved here and put back below so that other tests see the
  // one they started with.
  const int level = ZEL_logLevel();
  ZEL_setLogLevel(5);
  ZEL_setLogHandler({recordLine, &calls});
  // Logging goes through std::clog: the level is streamed first and std::endl ends the line. That
  // newline is the last character of the message the handler gets.
  std::clog << abi::LogLevel::Warning << "capi line " << 42 << std::endl;
  // A function with a null opaque counts as an empty record and removes the handler. Were it
  // installed, recordLine would write through a null pointer on the next line. The removal also
  // has to come before calls leaves its scope.
  ZEL_setLogHandler({recordLine, nullptr});
  std::clog << abi::LogLevel::Warning << "capi line after removal" << std::endl;
  ZEL_setLogLevel(level);
  ASSERT_FALSE(calls.lines.empty());
  // The last line is compared, not the first, because the library may have logged lines of its own
  // while the handler was in place.
  EXPECT_EQ(calls.lines.back().first, 2);
  EXPECT_EQ(calls.lines.back().second, "capi line 42\n") << "the whole line as the library delivers it";
  for (const auto& line : calls.lines) EXPECT_EQ(line.second.find("after removal"), std::string::npos);
}

// Media information records.

MediaInfo richMedia() {
  // Nearly every field gets a different value, so a record that swaps two fields fails. The tests
  // below repeat these numbers as literals; a change here has to be made there too.
  MediaInfo info = threeKeyMedia();
  info.startTime = 40;
  info.bitRate = 123456;
  info.size = 98765;
  abi::AudioStreamInfo a;
  a.index = 1;
  a.startTime = 5;
  a.duration = 1990;
  a.frames = 86;
  a.metadata = {{"language", "eng"}};
  a.codec.codec = "aac";
  a.codec.tag = 0x1234;
  // Planar 32-bit float: the codec parameters derived from it must say float, not unsigned, planar
  // and 4 bytes per sample.
  a.codec.sampleFormat = AudioFormat::F32P;
  a.codec.channels = 2;
  a.codec.sampleRate = 44100;
  a.codec.frameSize = 1024;
  a.codec.bitRate = 128000;
  a.codec.profile = 1;
  info.audio.push_back(a);
  abi::VideoStreamInfo v;
  // The stream indexes (video 0, audio 1, subtitle 2) differ from the positions in the lists,
  // where each stream is the first of its kind. A record filled with the list position would show
  // 0 for the audio and the subtitle.
  v.index = 0;
  v.duration = 2000;
  v.frames = 50;
  v.rotation = 90;
  v.metadata = {{"handler", "video"}, {"language", "und"}};
  v.codec.codec = "h264";
  v.codec.format = PixelFormat::nv12;
  v.codec.width = 320;
  v.codec.height = 240;
  v.codec.frameRate = 25;
  v.codec.par = 1.5f;
  v.codec.bFrames = 2;
  v.codec.extra = bytes("avcC");
  // These four values match the BT.709 row of the colour table further down exactly, which is
  // where the expected colour code 1 comes from.
  v.codec.colorSpace = {ColorSpace::Primary::BT709, ColorSpace::Transfer::BT709, ColorSpace::Matrix::BT709,
                        ColorSpace::Range::Limited};
  v.dolbyVision.profile = 8;
  info.video.push_back(v);
  abi::SubtitleStreamInfo s;
  s.index = 2;
  s.codec.codec = "ass";
  s.codec.width = 640;
  s.codec.height = 480;
  info.subtitle.push_back(s);
  info.chapters.push_back({0, 1000, "One"});
  // The empty title is deliberate: the C record must carry a null title for it, not an empty
  // string.
  info.chapters.push_back({1000, 2000, ""});
  abi::ProgramInfo p;
  p.id = 7;
  p.streamIds = {0, 1};
  p.metadata = {{"service_name", "capi"}};
  info.programs.push_back(p);
  return info;
}

TEST(CMediaInfoRecords, RecordsCarryTheMediaInfo) {
  CMediaInfoStore store;
  const zelMediaInfo* r = store.update(richMedia());
  EXPECT_EQ(r->startTime, 40);
  EXPECT_EQ(r->duration, 2000);
  EXPECT_EQ(r->bitRate, 123456);
  EXPECT_EQ(r->size, 98765);
  EXPECT_STREQ(r->format, "matroska,webm");
  EXPECT_EQ(r->streams, 3);
  // The counts are asserted, not just expected, because the lines after them index the arrays,
  // which are null when a list is empty.
  ASSERT_EQ(r->audioCount, 1);
  EXPECT_EQ(r->audio[0].index, 1);
  EXPECT_EQ(r->audio[0].startTime, 5);
  EXPECT_EQ(r->audio[0].duration, 1990);
  EXPECT_EQ(r->audio[0].frames, 86);
  ASSERT_EQ(r->videoCount, 1);
  EXPECT_EQ(r->video[0].rotation, 90);
  EXPECT_EQ(r->video[0].frames, 50);
  ASSERT_EQ(r->subtitleCount, 1);
  EXPECT_EQ(r->subtitle[0].index, 2);
  ASSERT_EQ(r->chapterCount, 2);
  EXPECT_STREQ(r->chapters[0].title, "One");
  EXPECT_EQ(r->chapters[1].title, nullptr);
  EXPECT_EQ(r->chapters[1].endTime, 2000);
  ASSERT_EQ(r->programCount, 1);
  EXPECT_EQ(r->programs[0].id, 7);
  ASSERT_EQ(r->programs[0].streamCount, 2);
  EXPECT_EQ(r->programs[0].streams[1], 1);
  // The gaps are zero.
  EXPECT_EQ(r->reserved0 | r->reserved1 | r->reserved2 | r->reserved3 | r->reserved4 | r->reserved5, 0);
}

TEST(CMediaInfoRecords, EmptyListsGiveNullAndZero) {
  CMediaInfoStore store;
  // A default MediaInfo has no streams, chapters, programs or metadata. Each array pointer must
  // then be null with a count of zero, and the metadata iteration must end on its first call.
  const zelMediaInfo* r = store.update(MediaInfo());
  EXPECT_EQ(r->audio, nullptr);
  EXPECT_EQ(r->video, nullptr);
  EXPECT_EQ(r->subtitle, nullptr);
  EXPECT_EQ(r->chapters, nullptr);
  EXPECT_EQ(r->programs, nullptr);
  EXPECT_EQ(r->audioCount + r->videoCount + r->subtitleCount + r->chapterCount + r->programCount, 0);
  zelStringMapEntry entry{};
  EXPECT_FALSE(ZEL_MediaMetadata(r, &entry));
}

TEST(CMediaInfoRecords, AnUpdateRebuildsEveryRecord) {
  CMediaInfoStore store;
  store.update(richMedia());
  MediaInfo second = richMedia();
  // Changed before the push below, so both audio streams carry index 4.
  second.audio[0].index = 4;
  // The argument is an element of the same vector. The standard library has to cope with that even
  // when the vector grows and moves its elements.
  second.audio.push_back(second.audio[0]);
  second.chapters.clear();
  // The store already holds one audio stream and two chapters. An update that added to them would
  // give three audio streams and keep the chapters; the right result is two and none.
  const zelMediaInfo* r = store.update(second);
  ASSERT_EQ(r->audioCount, 2);
  EXPECT_EQ(r->audio[0].index, 4);
  EXPECT_EQ(r->chapters, nullptr);
  EXPECT_EQ(r->chapterCount, 0);
}

// Runs an iteration from start to end: the zeroed entry means the beginning, and each call moves
// it on until next returns false. The set makes the result independent of the map's order, but it
// also hides a key that is delivered twice.
std::set<std::string> keysOf(bool (*next)(const void*, zelStringMapEntry*), const void* info) {
  std::set<std::string> keys;
  zelStringMapEntry entry{};
  while (next(info, &entry)) keys.insert(entry.key);
  return keys;
}

TEST(CMediaInfoRecords, MetadataOfEveryKind) {
  CMediaInfoStore store;
  const zelMediaInfo* r = store.update(richMedia());
  // The lambdas capture nothing, so they convert to the plain function pointer that keysOf takes.
  // Each casts the void pointer back to its own record type. The compiler cannot check the
  // pairing, so each must be passed a record of its kind.
  auto media = [](const void* i, zelStringMapEntry* e) { return ZEL_MediaMetadata(static_cast<const zelMediaInfo*>(i), e); };
  auto audio = [](const void* i, zelStringMapEntry* e) {
    return ZEL_AudioStreamMetadata(static_cast<const zelAudioStreamInfo*>(i), e);
  };
  auto video = [](const void* i, zelStringMapEntry* e) {
    return ZEL_VideoStreamMetadata(static_cast<const zelVideoStreamInfo*>(i), e);
  };
  auto subtitle = [](const void* i, zelStringMapEntry* e) {
    return ZEL_SubtitleStreamMetadata(static_cast<const zelSubtitleStreamInfo*>(i), e);
  };
  auto program = [](const void* i, zelStringMapEntry* e) {
    return ZEL_ProgramMetadata(static_cast<const zelProgramInfo*>(i), e);
  };
  EXPECT_EQ(keysOf(media, r), (std::set<std::string>{"title", "artist", "comment"}));
  EXPECT_EQ(keysOf(audio, r->audio), (std::set<std::string>{"language"}));
  EXPECT_EQ(keysOf(video, r->video), (std::set<std::string>{"handler", "language"}));
  // richMedia gives the subtitle stream no metadata, so this covers a valid record with an empty
  // map; the null records follow below.
  EXPECT_TRUE(keysOf(subtitle, r->subtitle).empty());
  EXPECT_EQ(keysOf(program, r->programs), (std::set<std::string>{"service_name"}));
  zelStringMapEntry entry{};
  EXPECT_FALSE(ZEL_AudioStreamMetadata(nullptr, &entry));
  EXPECT_FALSE(ZEL_ProgramMetadata(nullptr, &entry));
}

// An entry kept across an update reads the new map at its position, or the end: never freed memory.
TEST(CMediaInfoRecords, AStaleEntryReadsTheEnd) {
  CMediaInfoStore store;
  const zelMediaInfo* r = store.update(threeKeyMedia());
  zelStringMapEntry entry{};
  // Two steps bring the entry to the second of three keys. The map that replaces it has one key,
  // so nothing is left at the next position and the iteration ends.
  ASSERT_TRUE(ZEL_MediaMetadata(r, &entry));
  ASSERT_TRUE(ZEL_MediaMetadata(r, &entry));
  MediaInfo smaller;
  smaller.metadata = {{"only", "one"}};
  r = store.update(smaller);
  EXPECT_FALSE(ZEL_MediaMetadata(r, &entry));
  // Asked once more: an entry that has reached the end stays there and does not start again.
  EXPECT_FALSE(ZEL_MediaMetadata(r, &entry));
  // Zeroing the entry is how a caller restarts the iteration, and the new map's single key is then
  // found.
  entry = {};
  ASSERT_TRUE(ZEL_MediaMetadata(r, &entry));
  EXPECT_STREQ(entry.key, "only");
  EXPECT_STREQ(entry.value, "one");
}

TEST(CMediaInfoRecords, AudioCodecParametersLeaveExtraDataAlone) {
  CMediaInfoStore store;
  const zelMediaInfo* r = store.update(richMedia());
  zelAudioCodecParameters p;
  // Fills the record with a pattern, so that a byte the call does not write can be told from one
  // it sets to zero.
  std::memset(&p, 0xAB, sizeof p);
  ZEL_AudioStreamCodecParameters(r->audio, &p);
  EXPECT_STREQ(p.codec, "aac");
  EXPECT_EQ(p.tag, 0x1234u);
  EXPECT_EQ(p.bitRate, 128000);
  EXPECT_EQ(p.profile, 1);
  EXPECT_TRUE(p.isFloat);
  EXPECT_FALSE(p.isUnsigned);
  EXPECT_TRUE(p.isPlanar);
  EXPECT_EQ(p.bytesPerSample, 4);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.sampleRate, 44100);
  EXPECT_EQ(p.frameSize, 1024);
  const auto* raw = reinterpret_cast<const uint8_t*>(&p);
  // The 12 bytes at offsets 16 to 27 are the part the call has to leave alone. They must all still
  // show the pattern.
  for (size_t i = 16; i < 28; ++i) EXPECT_EQ(raw[i], 0xAB) << "byte " << i;
  // A null stream or a null output record must be ignored. There is nothing to compare; the two
  // calls pass by returning.
  ZEL_AudioStreamCodecParameters(nullptr, &p);
  ZEL_AudioStreamCodecParameters(r->audio, nullptr);
}

TEST(CMediaInfoRecords, VideoAndSubtitleCodecParameters) {
  CMediaInfoStore store;
  const zelMediaInfo* r = store.update(richMedia());
  zelVideoCodecParameters v{};
  ZEL_VideoStreamCodecParameters(r->video, &v);
  EXPECT_STREQ(v.codec, "h264");
  // Asserted first, because the comparison below reads four bytes through v.extra.
  ASSERT_EQ(v.extraSize, 4);
  EXPECT_EQ(std::memcmp(v.extra, "avcC", 4), 0);
  EXPECT_EQ(v.pixelFormat, PixelFormat::nv12);
  EXPECT_STREQ(v.formatName, "nv12");
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(v.height, 240);
  EXPECT_EQ(v.bFrames, 2);
  EXPECT_FLOAT_EQ(v.frameRate, 25);
  EXPECT_FLOAT_EQ(v.pixelAspectRatio, 1.5f);
  EXPECT_EQ(v.colorSpace, 1);
  EXPECT_EQ(v.dolbyVisionProfile, 8);
  zelSubtitleCodecParameters s{};
  ZEL_SubtitleStreamCodecParameters(r->subtitle, &s);
  EXPECT_STREQ(s.codec, "ass");
  // The subtitle codec was given no extra data, so the pointer is null here, unlike the video's.
  EXPECT_EQ(s.extra, nullptr);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
}

TEST(CMediaInfoRecords, ColourCodeIsTheNearest) {
  using P = ColorSpace::Primary;
  using T = ColorSpace::Transfer;
  using M = ColorSpace::Matrix;
  using R = ColorSpace::Range;
  // Each row pairs a colour space with the expected code. The sRGB and BT.709 linear rows share
  // primaries, matrix and range with the scRGB row and differ in the transfer alone. The row with
  // a BT.709 transfer is thus one step from all three, and the order of the codes decides. The
  // SMPTE 170M row shares just its range with BT.709 and gets no code but unknown.
  const struct {
    ColorSpace cs;
    int code;
  } cases[] = {
      {{}, ZEL_COLOR_SPACE_UNKNOWN},
      {{P::BT709, T::BT709, M::BT709, R::Limited}, ZEL_COLOR_SPACE_BT709},
      {{P::BT2100, T::PQ, M::BT2020_NCL, R::Limited}, ZEL_COLOR_SPACE_BT2100_PQ},
      {{P::BT2100, T::HLG, M::BT2020_NCL, R::Limited}, ZEL_COLOR_SPACE_BT2100_HLG},
      {{P::BT709, T::scRGBLinear, M::RGB, R::Wide}, ZEL_COLOR_SPACE_SCRGB_LINEAR},
      {{P::P3_D65, T::LINEAR, M::RGB, R::Wide}, ZEL_COLOR_SPACE_DISPLAY_P3_LINEAR},
      {{P::BT709, T::sRGB, M::RGB, R::Wide}, ZEL_COLOR_SPACE_SRGB},
      {{P::BT709, T::LINEAR, M::RGB, R::Wide}, ZEL_COLOR_SPACE_BT709_LINEAR},
      {{P::BT709, T::BT709, M::RGB, R::Wide}, ZEL_COLOR_SPACE_SCRGB_LINEAR},  // the first wide code at distance 1
      {{P::SMPTE170M, T::SMPTE170M, M::SMPTE170M, R::Limited}, ZEL_COLOR_SPACE_UNKNOWN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capi::colorSpaceCode(c.cs), c.code) << int(c.cs.primaries) << "/" << int(c.cs.transfer);
  }
  for (int code = ZEL_COLOR_SPACE_UNKNOWN; code <= ZEL_COLOR_SPACE_BT2100_HLG; ++code)
    EXPECT_EQ(capi::colorSpaceCode(capi::colorSpaceOfCode(code)), code);
  // One past the last code: out-of-range codes fall back to the unknown colour space.
  EXPECT_EQ(capi::colorSpaceOfCode(ZEL_COLOR_SPACE_BT2100_HLG + 1), capi::colorSpaceOfCode(ZEL_COLOR_SPACE_UNKNOWN));
}

TEST(CMediaInfoRecords, VideoStreamData) {
  MediaInfo info = richMedia();
  // The picture has to be set before update() builds the records, as the store works from the
  // MediaInfo it is handed.
  info.video[0].picture = bytes("cover art bytes");
  CMediaInfoStore store;
  const zelMediaInfo* r = store.update(info);
  int32_t size = 0;
  const uint8_t* data = ZEL_VideoStreamData(r->video, &size, 0);
  ASSERT_NE(data, nullptr);
  // The length of the text without its terminating null.
  EXPECT_EQ(size, 15);
  EXPECT_EQ(std::memcmp(data, "cover art bytes", 15), 0);
  // The size pointer is optional, and the same address comes back as in the first call.
  EXPECT_EQ(ZEL_VideoStreamData(r->video, nullptr, 0), data);
  EXPECT_EQ(ZEL_VideoStreamData(r->video, &size, 1), nullptr);
  EXPECT_EQ(ZEL_VideoStreamData(nullptr, &size, 0), nullptr);
  // The rebuilt records come from a MediaInfo without a picture, so the old one must not show
  // through.
  r = store.update(richMedia());
  EXPECT_EQ(ZEL_VideoStreamData(r->video, &size, 0), nullptr);
}

// Frame tables.

TEST(CFrameTables, CodeTablesBothWays) {
  // Going from code to format and back to the same code also proves that no two codes in the range
  // share a format.
  for (int code = 0; code <= 10; ++code) {
    EXPECT_EQ(capi::sampleFormatCode(capi::sampleFormatOfCode(code)), code);
  }
  // Fixed pairs are needed beside the round trip: if both directions were renumbered alike, the
  // loop would still pass while the codes in C programs changed their meaning.
  EXPECT_EQ(capi::sampleFormatOfCode(7), AudioFormat::F32);
  EXPECT_EQ(capi::sampleFormatOfCode(2), AudioFormat::U8P);
  for (int code : {-1, 11, 1000}) EXPECT_EQ(capi::sampleFormatOfCode(code), AudioFormat::Unknown);
  EXPECT_EQ(capi::sampleFormatCode(AudioFormat::S24), 0);
  for (int code = 0; code <= 25; ++code) {
    EXPECT_NE(capi::pixelFormatOfCode(code), PixelFormat::unknown) << code;
    EXPECT_EQ(capi::pixelFormatCode(capi::pixelFormatOfCode(code)), code);
  }
  EXPECT_EQ(capi::pixelFormatOfCode(19), PixelFormat::bc1);
  EXPECT_EQ(capi::pixelFormatOfCode(25), PixelFormat::bgraf32le);
  for (int code : {-1, 26}) EXPECT_EQ(capi::pixelFormatOfCode(code), PixelFormat::unknown);
  // A pixel format without a code gives -1, whereas the sample format S24 above gives 0. Pixel
  // code 0 cannot serve for that, since the loop shows that it names a real format.
  EXPECT_EQ(capi::pixelFormatCode(PixelFormat::yuv410p), -1);
}

TEST(CFrameTables, WrappingTakesValidFramesAndTheEndMarker) {
  EXPECT_EQ(capi::wrapVideoFrame(VideoFrame()), nullptr);
  EXPECT_EQ(capi::wrapAudioFrame(abi::AudioFrame()), nullptr);
  VideoFrame marker;
  // DBL_MAX as timestamp marks the end of the stream. Such a frame has no data, yet it must be
  // wrapped, or the end could not be told through the table; the default frame above gives null.
  marker.setTimestamp(DBL_MAX);
  zelVideoFrameAPI* table = capi::wrapVideoFrame(marker);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->timestamp(table->object), DBL_MAX);
  zelVideoFrameAPI_unref(&table);
  abi::AudioFrame audioMarker;
  audioMarker.setTimestamp(DBL_MAX);
  zelAudioFrameAPI* audioTable = capi::wrapAudioFrame(audioMarker);
  ASSERT_NE(audioTable, nullptr);
  zelAudioFrameAPI_unref(&audioTable);

  int strides[4] = {};
  // Unlike the frame in MetadataAndRotation, which is built without strides and has no data, this
  // one is valid and can be wrapped.
  VideoFrame picture(16, 8, abi::VideoFormat(PixelFormat::rgba), strides);
  ASSERT_TRUE(picture.isValid());
  table = capi::wrapVideoFrame(picture);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->format(table->object), 9);
  // The same id shows that the table refers to this very frame and not to a copy.
  EXPECT_EQ(capi::videoFrameOf(table).id(), picture.id());
  EXPECT_FALSE(capi::videoFrameOf(nullptr).isValid());
  EXPECT_FALSE(capi::audioFrameOf(nullptr).isValid());
  zelVideoFrameAPI_unref(&table);
}

// References taken and dropped on many threads at once free the frame exactly once, after the last.
TEST(CFrameTables, CountsAcrossThreads) {
  std::atomic<int> destroyed{0};
  zelVideoFrameAPI* table = zelVideoFrameAPI_new(32, 16, 0);
  ASSERT_NE(table, nullptr);
  // videoFrameOf returns a handle on the table's own frame, so the callback stays registered after
  // this temporary handle is gone.
  capi::videoFrameOf(table).onDestroy([&] { ++destroyed; });
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([table] {
      for (int i = 0; i < kRounds; ++i) {
        // The table's first reference is held by the test throughout. With each of the 8 threads
        // holding at most one more, the count moves between 1 and 9 and must never reach zero
        // here.
        zelVideoFrameAPI* mine = zelVideoFrameAPI_ref(table);
        zelVideoFrameAPI_unref(&mine);
      }
    });
  }
  for (auto& t : threads) t.join();
  // After 16000 pairs of ref and unref only the first reference is left, so the frame must still
  // exist; the next unref frees it.
  EXPECT_EQ(destroyed.load(), 0);
  zelVideoFrameAPI_unref(&table);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(CFrameTables, MetadataAndRotation) {
  VideoFrame frame(8, 8, abi::VideoFormat(PixelFormat::rgba));
  // The length is given because the text contains a null: 5 characters, the null and 4 more make
  // 10. Without it the string would end after "value".
  frame.setMetadata("capi.key", std::string("value\0more", 10));
  frame.setRotation(270);
  zelVideoFrameAPI* table = capi::wrapVideoFrame(frame);
  ASSERT_EQ(table, nullptr) << "a frame without data is not wrapped";
  table = zelVideoFrameAPI_new(8, 8, 9);
  ASSERT_NE(table, nullptr);
  // This works on the table's frame through a shared handle, so the table's getters below see the
  // key and the rotation.
  capi::videoFrameOf(table).setMetadata("capi.key", std::string("value\0more", 10)).setRotation(270);
  int size = 0;
  const char* value = table->metadata(table->object, "capi.key", &size);
  EXPECT_EQ(size, 10);
  // Compared as a string of 10 characters; a C string comparison would stop at the null and miss a
  // cut value.
  EXPECT_EQ(std::string(value, 10), std::string("value\0more", 10));
  // A null key gives an empty string and size 0, not a null pointer, and the 10 from the call
  // before must be overwritten.
  EXPECT_STREQ(table->metadata(table->object, nullptr, &size), "");
  EXPECT_EQ(size, 0);
  EXPECT_EQ(table->rotation(table->object), 270);
  zelVideoFrameAPI_unref(&table);
}

// A fake pool of the kind named, whose buffers call their release function when destroyed; it notes
// what each import handed it.
struct FakePoolLog {
  std::atomic<int> buffers{0};
  void* resource = nullptr;
  abi::CUDAResource cuda;
};

// Runs its release function from the destructor, so once, when the last holder lets go of the
// buffer. That lets a test see the moment at which the library drops an import.
class FakeBuffer : public abi::NativeVideoBuffer {
 public:
  explicit FakeBuffer(std::function<void()> release) : release_(std::move(release)) {}
  ~FakeBuffer() override {
    // Calling an empty std::function throws, and an exception leaving a destructor ends the
    // program.
    if (release_) release_();
  }
  void* map(Type, abi::MapParameter*) override { return nullptr; }

 private:
  std::function<void()> release_;
};

// Does not own the log, which has to outlive the pool. The cuda flag says what the resource
// pointer is; the cast in getBuffer is valid only for a pool that is handed CUDA resources.
class FakePool : public abi::NativeVideoBufferPool {
 public:
  FakePool(FakePoolLog* log, bool cuda) : log_(log), cuda_(cuda) {}
  std::shared_ptr<abi::NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override {
    ++log_->buffers;
    log_->resource = resource;
    if (cuda_) {
      const auto& r = *static_cast<const abi::CUDAResource*>(resource);
      // The values are copied during the call, so the test can still read them once the library's
      // resource record has gone.
      log_->cuda.width = r.width;
      log_->cuda.height = r.height;
      log_->cuda.format = r.format;
      log_->cuda.context = r.context;
      log_->cuda.stream = r.stream;
      for (int i = 0; i < 4; ++i) {
        log_->cuda.planes[i] = r.planes[i];
        log_->cuda.pitches[i] = r.pitches[i];
      }
    }
    // The release function moves into the buffer, which ties it to the buffer's life and not to
    // the pool's.
    return std::make_shared<FakeBuffer>(std::move(release));
  }

 private:
  FakePoolLog* log_;
  bool cuda_;
};

// Registers the fake pool under name for the test's life, and no pool afterwards.
class FakePoolRegistration {
 public:
  FakePoolRegistration(const char* name, FakePoolLog* log, bool cuda) : name_(name) {
    // Each call of the factory makes a new pool that writes to the same log. The log is captured
    // as a pointer, so it must live as long as the registration.
    abi::NativeVideoBufferPool::registerOnce(name, [log, cuda] { return std::make_shared<FakePool>(log, cuda); });
  }
  // Registering an empty factory takes the name away again. Without this, a later lookup would
  // reach a log on a finished test's stack, and ImportsThatCannotWork would find a pool.
  ~FakePoolRegistration() { abi::NativeVideoBufferPool::registerOnce(name_, {}); }

 private:
  const char* name_;
};

struct ReleaseCalls {
  std::atomic<int> count{0};
  void* opaque = nullptr;
};
// Shared by the tests that use releaseThis, so each of them sets the count to zero first.
ReleaseCalls releases;
void releaseThis(void* opaque) {
  ++releases.count;
  releases.opaque = opaque;
}

TEST(CFrameTables, CudaImportCopiesReleaseAndOpaque) {
  FakePoolLog log;
  // Declared after the log, so it is destroyed before it and no factory is left pointing at a dead
  // log.
  FakePoolRegistration registration("CUDA", &log, true);
  releases.count = 0;
  int opaque = 0;
  zelVideoFrameAPI* table = zelVideoFrameAPI_new(16, 16, 0);
  ASSERT_NE(table, nullptr);
  zelVideoBufferPool pool = nullptr;
  {
    zelCUDAResource res{};
    // Made-up addresses are enough, because the fake pool notes them and never reads through them.
    res.planes[0] = reinterpret_cast<void*>(uintptr_t{0x10000});
    res.width = 64;
    res.height = 32;
    res.pitches[0] = 128;
    res.format = 1;  // nv12
    res.context = reinterpret_cast<void*>(uintptr_t{0xC0});
    res.opaque = &opaque;
    res.release = releaseThis;
    // With 0 and 0 as the size arguments the frame takes the record's own 64 by 32, as the checks
    // below show.
    ASSERT_TRUE(table->fromCUDA(table->object, &pool, &res, 0, 0));
    // The application's record goes (it is often a local): the library must not need it any more.
    std::memset(&res, 0xEE, sizeof res);
  }
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(log.buffers.load(), 1);
  EXPECT_EQ(log.cuda.width, 64);
  EXPECT_EQ(log.cuda.height, 32);
  EXPECT_EQ(log.cuda.format, PixelFormat::nv12);
  EXPECT_EQ(log.cuda.planes[0], 0x10000u);
  EXPECT_EQ(log.cuda.pitches[0], 128);
  EXPECT_EQ(log.cuda.context, reinterpret_cast<void*>(uintptr_t{0xC0}));
  // The import replaced the table's 16 by 16 frame of format 0 with one of format 1 and the new
  // size.
  EXPECT_EQ(table->format(table->object), 1);
  EXPECT_EQ(table->width(table->object, 0), 64);
  EXPECT_EQ(table->height(table->object, 0), 32);
  // Still zero after the record was overwritten: the release waits for the frame, not for the
  // application's record.
  EXPECT_EQ(releases.count.load(), 0);
  // The last reference to the table destroys the frame and with it the buffer, which calls the
  // release. The pool is freed only afterwards, so it is not the pool that triggers it.
  zelVideoFrameAPI_unref(&table);
  EXPECT_EQ(releases.count.load(), 1);
  EXPECT_EQ(releases.opaque, &opaque);
  zelVideoBufferPoolFree(&pool);
  EXPECT_EQ(pool, nullptr);
}

// A VA-API import goes to VideoFrame::from, which asks the resource's display for the surface's image (the
// pool is made over that display when the caller has none; the tests' VA-API driver covers the rest in
// tests/hwbuffer). Without a display it fails with the derive line: the table keeps its frame and the
// application keeps its resource (its release is not called).
TEST(CFrameTables, VaapiImportWithoutADisplayFailsAndKeepsTheFrame) {
  releases.count = 0;
  int opaque = 0;
  zelVideoFrameAPI* table = zelVideoFrameAPI_new(16, 16, 9);
  zelVideoBufferPool pool = nullptr;
  zelVAAPIResource res{};
  res.surface = 77;
  res.opaque = &opaque;
  res.release = releaseThis;
  LogCapture logs;
  // Tried without and with an explicit size; the failure must leave the rgba frame (format 9) in
  // place both times.
  for (const int size : {0, 48}) {
    EXPECT_FALSE(table->fromVAAPI(table->object, &pool, &res, size, size / 2)) << size;
    EXPECT_EQ(table->format(table->object), 9) << size;
  }
  EXPECT_FALSE(logs.containing("vaDeriveImage").empty());
  EXPECT_NE(pool, nullptr) << "the pool variable is filled on first use";
  zelVideoFrameAPI_unref(&table);
  EXPECT_EQ(releases.count.load(), 0);
  zelVideoBufferPoolFree(&pool);
  EXPECT_EQ(pool, nullptr);
}

TEST(CFrameTables, ImportsThatCannotWork) {
  zelVideoFrameAPI* table = zelVideoFrameAPI_new(16, 16, 0);
  zelVideoBufferPool pool = nullptr;
  // Apart from the missing pool this record is acceptable: a real size and a known format code.
  // The first refusal is thus down to the pool.
  zelCUDAResource cuda{};
  cuda.width = 16;
  cuda.height = 16;
  cuda.format = 0;
  zelVAAPIResource vaapi{};
  LogCapture logs;
  // No pool of either kind registered.
  EXPECT_FALSE(table->fromCUDA(table->object, &pool, &cuda, 0, 0));
  EXPECT_FALSE(table->fromVAAPI(table->object, &pool, &vaapi, 16, 16));
  EXPECT_FALSE(logs.containing("CUDA buffer pool").empty());
  // Null records and pool variables, an unknown format code.
  EXPECT_FALSE(table->fromCUDA(table->object, &pool, nullptr, 0, 0));
  EXPECT_FALSE(table->fromVAAPI(table->object, &pool, nullptr, 16, 16));
  EXPECT_FALSE(table->fromCUDA(table->object, nullptr, &cuda, 0, 0));
  // 99 lies outside the pixel format codes 0 to 25, so it maps to no format.
  cuda.format = 99;
  EXPECT_FALSE(table->fromCUDA(table->object, &pool, &cuda, 0, 0));
  zelDX9Resource dx9{};
  EXPECT_FALSE(table->fromDX9(table->object, &pool, &dx9, 0, 0));
  EXPECT_FALSE(logs.containing("Direct3D").empty());
  // After seven refused imports the frame still has its first format and width: a failed import
  // changes nothing.
  EXPECT_EQ(table->format(table->object), 0);
  EXPECT_EQ(table->width(table->object, 0), 16);
  zelVideoBufferPoolFree(&pool);
  zelVideoFrameAPI_unref(&table);
}

// Render-API records.

TEST(CRenderAPI, EveryTypeCopiesItsFields) {
  zelGLRenderAPI gl{};
  gl.type = 1;
  gl.fbo = 3;
  // The records' own addresses serve as pointer values that are easy to recognise; nothing reads
  // through them.
  gl.opaque = &gl;
  gl.egl = 1;
  gl.opengl = 0;
  gl.opengles = -1;
  gl.profile = 2;
  gl.version = 3.3f;
  gl.bitsPerChannel = 10;
  auto api = capi::renderAPIFromC(&gl);
  ASSERT_TRUE(api);
  auto* g = static_cast<abi::GLRenderAPI*>(api.get());
  // The type is asserted before a field is read, since the static_cast is valid for the matching
  // type alone.
  ASSERT_EQ(g->type(), abi::RenderAPI::OpenGL);
  EXPECT_EQ(g->fbo, 3);
  EXPECT_EQ(g->opaque, &gl);
  EXPECT_EQ(g->egl, 1);
  EXPECT_EQ(g->opengl, 0);
  EXPECT_EQ(g->profile, 2);
  EXPECT_FLOAT_EQ(g->version, 3.3f);
  EXPECT_EQ(g->bitsPerChannel, 10);

  zelVulkanRenderAPI vk{};
  vk.type = 2;
  vk.device = &vk;
  vk.graphicsFamily = 1;
  vk.presentFamily = 3;
  vk.optionByte1 = 5;
  vk.optionInts[5] = 16;
  // The assignment destroys the OpenGL object, so g is dangling from here on. The same holds for v
  // after the next conversion.
  api = capi::renderAPIFromC(&vk);
  ASSERT_TRUE(api);
  auto* v = static_cast<abi::VulkanRenderAPI*>(api.get());
  ASSERT_EQ(v->type(), abi::RenderAPI::Vulkan);
  EXPECT_EQ(v->device, &vk);
  EXPECT_EQ(v->graphicsFamily, 1);
  EXPECT_EQ(v->presentFamily, 3);
  // The C record's optionByte1 arrives as frameCount, and its optionInts[5] as optionInts[1]: the
  // two sides name and number these fields differently.
  EXPECT_EQ(v->frameCount, 5);
  EXPECT_EQ(v->optionInts[1], 16);

  zelD3D12RenderAPI d12{};
  d12.type = 5;
  d12.colorFormat = 87;
  d12.opaque = &d12;
  d12.buffers = 3;
  d12.featureLevel = 12.1f;
  d12.vendor = "amd";
  api = capi::renderAPIFromC(&d12);
  ASSERT_TRUE(api);
  auto* d = static_cast<abi::D3D12RenderAPI*>(api.get());
  ASSERT_EQ(d->type(), abi::RenderAPI::D3D12);
  EXPECT_EQ(d->colorFormat, 87);
  EXPECT_EQ(d->opaque, &d12);
  EXPECT_EQ(d->buffers, 3);
  EXPECT_FLOAT_EQ(d->featureLevel, 12.1f);
  EXPECT_STREQ(d->vendor, "amd");

  EXPECT_FALSE(capi::renderAPIFromC(nullptr));
  // Just four bytes long, so the conversion has to refuse type 0 before it reads anything beyond
  // the type word.
  int32_t zero = 0;
  EXPECT_FALSE(capi::renderAPIFromC(&zero));
}

TEST(CRenderAPI, VersionedFieldsNeedTheirVersion) {
  zelMetalRenderAPI metal{};
  // The bare type carries no version. Fields without a version rule (objects, pixelFormat) are
  // copied, while extraObject and extraInts stay empty although the record sets them.
  metal.type = 3;
  metal.objects[5] = &metal;
  metal.extraObject = &metal;
  metal.pixelFormat = 80;
  metal.extraInts[0] = 4;
  auto api = capi::renderAPIFromC(&metal);
  ASSERT_TRUE(api);
  auto* m = static_cast<abi::MetalRenderAPI*>(api.get());
  EXPECT_EQ(m->objects[5], &metal);
  EXPECT_EQ(m->pixelFormat, 80);
  EXPECT_EQ(m->extraObject, nullptr);
  EXPECT_EQ(m->extraInts[0], 0);
  // The type sits in the low bits and the version from bit 16 up: 80 is 0x50, which makes the word
  // 0x40500003. From this version on, the extra fields are taken.
  metal.type = static_cast<int32_t>(0x40000000u | (80u << 16) | 3u);
  api = capi::renderAPIFromC(&metal);
  ASSERT_TRUE(api);
  // Fetched again, because the conversion above replaced the object that m pointed to.
  m = static_cast<abi::MetalRenderAPI*>(api.get());
  EXPECT_EQ(m->extraObject, &metal);
  EXPECT_EQ(m->extraInts[0], 4);
  // 79 is 0x4F, so the word is 0x404F0003: one version short, and the extra fields are left out
  // again. This pins the limit at exactly 80.
  metal.type = static_cast<int32_t>(0x40000000u | (79u << 16) | 3u);
  api = capi::renderAPIFromC(&metal);
  ASSERT_TRUE(api);
  EXPECT_EQ(static_cast<abi::MetalRenderAPI*>(api.get())->extraObject, nullptr);

  zelD3D11RenderAPI d11{};
  d11.type = 0x100004;  // a version below the one that added the vendor
  d11.vendor = "nvidia";
  api = capi::renderAPIFromC(&d11);
  ASSERT_TRUE(api);
  EXPECT_EQ(static_cast<abi::D3D11RenderAPI*>(api.get())->vendor, nullptr);
}

}  // namespace
}  // namespace zel::test
