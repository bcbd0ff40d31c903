// A stand-in libass for the subtitle renderer's tests (controls and behaviour: fake_libass_control.h). It
// exports the libass functions the renderer calls, with libass's record layouts (subtitle/libass_abi.h), and
// keeps its tracks in those records so that the renderer reads them as it reads libass's.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "subtitle/libass_abi.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct ASS_Library {
  ASS_MessageCallback callback = nullptr;
  void* data = nullptr;
};

struct ASS_Renderer {
  // The next pointers and bitmaps of the list point into these two vectors, so a list handed out
  // holds only until the next render on this renderer or until ass_renderer_done.
  std::vector<ASS_Image> images;  // the list handed out by the last render
  std::vector<unsigned char> pixels;
  std::vector<int> shown;  // events shown at the last render
};

namespace {

// One instance serves the whole process, whatever the number of libraries or renderers, and its
// mutex guards all of it. Sizes start at -1 so that a test can tell "never set" from a size of 0;
// a negative imageCount or change means the value is worked out from the events shown.
struct Script {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, int> calls;
  int frameW = -1, frameH = -1, storageW = -1, storageH = -1;
  double aspect = 0;
  int imageCount = -1, imageW = 8, imageH = 4;
  unsigned imageColor = 0xFFFFFF00u;
  int change = -1;
  bool blocked = false;
  int waiting = 0;
  // Grows by one per release. A blocked render remembers the value it saw on arrival and leaves
  // once it differs.
  unsigned long long releases = 0;
  std::string renderTimes;
  ASS_Library* lastLibrary = nullptr;
  ASS_Style override{};  // the last style override given, its font name copied
  std::string overrideFont;
  int overrideBits = -1;
  double fontScale = 0;
};

// Made at the first call and deliberately never deleted: with no destructor run at exit, a thread
// still inside a call keeps a valid mutex and condition.
Script& script() {
  static Script* s = new Script;
  return *s;
}

// Takes the mutex itself, and std::mutex is not recursive, so an exported function has to call
// this before it takes its own lock; the other order would deadlock.
void count(const char* function) {
  std::lock_guard lock(script().mutex);
  ++script().calls[function];
}

// Uses malloc because these strings live in the C records and are given back with std::free, in
// freeEventTexts and ass_free_track.
char* copyText(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return out;
}

// Splits at the first fields - 1 commas only; the last field keeps whatever follows, commas
// included. With 9 fields, "0,0,Default,,0,0,0,,Hi, you" ends in "Hi, you". Text with too few
// commas gives fewer fields, but at least one, even when empty.
std::vector<std::string> splitFields(const std::string& text, size_t fields) {
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() + 1 < fields) {
    const size_t comma = text.find(',', from);
    if (comma == std::string::npos) break;
    out.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  out.push_back(text.substr(from));
  return out;
}

// Returns the index of the new style rather than a pointer, since a later growth (8, 16, 32...)
// may move the array.
int addStyle(ASS_Track* track, const std::string& name) {
  if (track->n_styles == track->max_styles) {
    track->max_styles = track->max_styles ? track->max_styles * 2 : 8;
    track->styles = static_cast<ASS_Style*>(std::realloc(track->styles, sizeof(ASS_Style) * track->max_styles));
  }
  ASS_Style& s = track->styles[track->n_styles];
  // realloc leaves the new slots uninitialised, so every field not set below is zeroed here.
  std::memset(&s, 0, sizeof(s));
  s.Name = copyText(name);
  s.FontName = copyText("Arial");
  s.FontSize = 18;
  s.ScaleX = s.ScaleY = 1.0;
  s.Alignment = 2;
  return track->n_styles++;
}

// The reference holds only until the next addEvent on the track, because realloc may move the
// array. The record comes back zeroed, its text pointers null, so it can be freed even if no text
// is set.
ASS_Event& addEvent(ASS_Track* track) {
  if (track->n_events == track->max_events) {
    track->max_events = track->max_events ? track->max_events * 2 : 16;
    track->events = static_cast<ASS_Event*>(std::realloc(track->events, sizeof(ASS_Event) * track->max_events));
  }
  ASS_Event& e = track->events[track->n_events++];
  std::memset(&e, 0, sizeof(e));
  return e;
}

// Nulling the pointers lets the same event pass through here again: ass_free_event leaves its
// event in the array, and ass_flush_events or ass_free_track visits it later.
void freeEventTexts(ASS_Event& e) {
  std::free(e.Name);
  std::free(e.Effect);
  std::free(e.Text);
  e.Name = e.Effect = e.Text = nullptr;
}

}  // namespace

FAKE_EXPORT int ass_library_version() {
  count("ass_library_version");
  return 0x01701000;
}

FAKE_EXPORT ASS_Library* ass_library_init() {
  count("ass_library_init");
  auto* library = new ASS_Library;
  std::lock_guard lock(script().mutex);
  script().lastLibrary = library;
  return library;
}

FAKE_EXPORT void ass_library_done(ASS_Library* library) {
  count("ass_library_done");
  std::lock_guard lock(script().mutex);
  // fake_ass_send_message reads the callback through lastLibrary, so the pointer must be cleared
  // before the library is deleted. Ending an older library leaves a newer one in place.
  if (script().lastLibrary == library) script().lastLibrary = nullptr;
  delete library;
}

FAKE_EXPORT void ass_set_fonts_dir(ASS_Library*, const char*) { count("ass_set_fonts_dir"); }
FAKE_EXPORT void ass_set_extract_fonts(ASS_Library*, int) { count("ass_set_extract_fonts"); }

FAKE_EXPORT void ass_set_message_cb(ASS_Library* library, ASS_MessageCallback callback, void* data) {
  count("ass_set_message_cb");
  // Callback and data change under one lock, so that fake_ass_send_message cannot pair a new
  // callback with the old data.
  std::lock_guard lock(script().mutex);
  library->callback = callback;
  library->data = data;
}

FAKE_EXPORT ASS_Renderer* ass_renderer_init(ASS_Library*) {
  count("ass_renderer_init");
  return new ASS_Renderer;
}

FAKE_EXPORT void ass_renderer_done(ASS_Renderer* renderer) {
  count("ass_renderer_done");
  delete renderer;
}

FAKE_EXPORT void ass_set_frame_size(ASS_Renderer*, int w, int h) {
  count("ass_set_frame_size");
  std::lock_guard lock(script().mutex);
  script().frameW = w;
  script().frameH = h;
}

FAKE_EXPORT void ass_set_storage_size(ASS_Renderer*, int w, int h) {
  count("ass_set_storage_size");
  std::lock_guard lock(script().mutex);
  script().storageW = w;
  script().storageH = h;
}

FAKE_EXPORT void ass_set_pixel_aspect(ASS_Renderer*, double aspect) {
  count("ass_set_pixel_aspect");
  std::lock_guard lock(script().mutex);
  script().aspect = aspect;
}

FAKE_EXPORT void ass_set_font_scale(ASS_Renderer*, double scale) {
  count("ass_set_font_scale");
  std::lock_guard lock(script().mutex);
  script().fontScale = scale;
}
FAKE_EXPORT void ass_set_fonts(ASS_Renderer*, const char*, const char*, int, const char*, int) {
  count("ass_set_fonts");
}
#if !defined(FAKE_ASS_OLD)
// Left out of the build when FAKE_ASS_OLD is defined, so that looking up the symbol fails as it
// does with a libass that lacks it.
FAKE_EXPORT void ass_set_selective_style_override_enabled(ASS_Renderer*, int bits) {
  count("ass_set_selective_style_override_enabled");
  std::lock_guard lock(script().mutex);
  script().overrideBits = bits;
}
#endif
FAKE_EXPORT void ass_set_selective_style_override(ASS_Renderer*, ASS_Style* style) {
  count("ass_set_selective_style_override");
  std::lock_guard lock(script().mutex);
  script().override = *style;
  // The font name belongs to the caller, so its text is kept in overrideFont and the pointer in
  // the copied record is nulled; fake_ass_override hands the name out separately.
  script().overrideFont = style->FontName ? style->FontName : "";
  script().override.FontName = nullptr;
}

// The last style override (font name in *font), its bits and the font scale.
FAKE_EXPORT void fake_ass_override(ASS_Style* style, char* font, int fontSize, int* bits, double* scale) {
  std::lock_guard lock(script().mutex);
  *style = script().override;
  // Cuts the name to fontSize - 1 characters and ends it with a NUL.
  std::snprintf(font, static_cast<size_t>(fontSize), "%s", script().overrideFont.c_str());
  *bits = script().overrideBits;
  *scale = script().fontScale;
}

FAKE_EXPORT ASS_Image* ass_render_frame(ASS_Renderer* renderer, ASS_Track* track, long long now, int* changed) {
  count("ass_render_frame");
  Script& s = script();
  std::unique_lock lock(s.mutex);
  // Noted before any wait, so the time of a blocked call can already be read while it is held.
  s.renderTimes += (s.renderTimes.empty() ? "" : ",") + std::to_string(now);
  if (s.blocked) {
    ++s.waiting;
    // Read under the lock on arrival: a release that came before this call does not count for it,
    // so releases are not saved up.
    const unsigned long long releases = s.releases;
    // The wait gives up the mutex, which lets the controls run meanwhile. One release frees every
    // call waiting at that moment while blocked stays set, so the next render is held again.
    s.released.wait(lock, [&] { return !s.blocked || s.releases != releases; });
    --s.waiting;
  }
  std::vector<int> shown;
  for (int i = 0; i < track->n_events; ++i) {
    const ASS_Event& e = track->events[i];
    // The end is exclusive: an event with start 1000 and duration 500 is shown at 1499 but not at
    // 1500, so two events back to back never overlap.
    if (now >= e.Start && now < e.Start + e.Duration) shown.push_back(i);
  }
  const int count = s.imageCount >= 0 ? s.imageCount : static_cast<int>(shown.size());
  // Compares the indices of the events shown, in order, with those of this renderer's previous
  // call. A new renderer starts with an empty list, so a first render that shows nothing reports
  // 0. Scripted images do not affect the result.
  const int change = s.change >= 0 ? s.change : (shown != renderer->shown ? 2 : 0);
  renderer->shown = shown;
  if (changed) *changed = change;
  // Sized in full before the loop, because the loop stores pointers to elements, which a growing
  // vector would invalidate.
  renderer->images.assign(count, ASS_Image{});
  // All images share this one bitmap, filled with 255; its rows have no padding, hence a stride
  // equal to the width.
  renderer->pixels.assign(static_cast<size_t>(s.imageW) * s.imageH, 255);
  for (int i = 0; i < count; ++i) {
    ASS_Image& image = renderer->images[i];
    image.w = s.imageW;
    image.h = s.imageH;
    image.stride = s.imageW;
    image.bitmap = renderer->pixels.data();
    image.color = s.imageColor;
    image.dst_x = 10 * i;
    image.dst_y = 20;
    image.next = i + 1 < count ? &renderer->images[i + 1] : nullptr;
  }
  // An empty result is a null list, not a pointer to an empty one.
  return count ? renderer->images.data() : nullptr;
}

FAKE_EXPORT ASS_Track* ass_new_track(ASS_Library* library) {
  count("ass_new_track");
  // Zeroed memory gives zero counts and null arrays, which addStyle and addEvent rely on: realloc
  // of a null pointer allocates afresh. It comes from calloc because ass_free_track releases it
  // with std::free.
  auto* track = static_cast<ASS_Track*>(std::calloc(1, sizeof(ASS_Track)));
  track->library = library;
  track->PlayResY = 0;
  return track;
}

// Frees only the texts. The slot stays and n_events is unchanged, so the indices of the other
// events keep their meaning; an index out of range is ignored.
FAKE_EXPORT void ass_free_event(ASS_Track* track, int event) {
  count("ass_free_event");
  if (event >= 0 && event < track->n_events) freeEventTexts(track->events[event]);
}

FAKE_EXPORT void ass_flush_events(ASS_Track* track) {
  count("ass_flush_events");
  for (int i = 0; i < track->n_events; ++i) freeEventTexts(track->events[i]);
  // The array and max_events are kept, so later chunks reuse the memory.
  track->n_events = 0;
}

FAKE_EXPORT void ass_free_track(ASS_Track* track) {
  count("ass_free_track");
  for (int i = 0; i < track->n_events; ++i) freeEventTexts(track->events[i]);
  for (int i = 0; i < track->n_styles; ++i) {
    std::free(track->styles[i].Name);
    std::free(track->styles[i].FontName);
  }
  std::free(track->events);
  std::free(track->styles);
  std::free(track);
}

FAKE_EXPORT void ass_process_codec_private(ASS_Track* track, char* data, int size) {
  count("ass_process_codec_private");
  // Copied by its size, so data needs no ending NUL.
  const std::string text(data, static_cast<size_t>(size));
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the name up to the first comma is used: "Style: Main,Verdana,40" adds "Main" with the
    // fixed font and size of addStyle. The 7 here and the 10 below are the lengths of the
    // prefixes.
    if (line.rfind("Style: ", 0) == 0) addStyle(track, splitFields(line.substr(7), 2)[0]);
    if (line.rfind("PlayResY: ", 0) == 0) track->PlayResY = std::atoi(line.c_str() + 10);
    from = end + 1;
  }
}

FAKE_EXPORT void ass_process_chunk(ASS_Track* track, char* data, int size, long long start, long long duration) {
  count("ass_process_chunk");
  const std::vector<std::string> f = splitFields(std::string(data, static_cast<size_t>(size)), 9);
  // A chunk with fewer than nine fields adds no event.
  if (f.size() < 9) return;
  // An unknown style name falls back to style 0, and among styles of the same name the last one
  // wins.
  int style = 0;
  for (int i = 0; i < track->n_styles; ++i) {
    if (f[2] == track->styles[i].Name) style = i;
  }
  ASS_Event& e = addEvent(track);
  e.Start = start;
  e.Duration = duration;
  e.ReadOrder = std::atoi(f[0].c_str());
  e.Layer = std::atoi(f[1].c_str());
  e.Style = style;
  e.Name = copyText(f[3]);
  e.MarginL = std::atoi(f[4].c_str());
  e.MarginR = std::atoi(f[5].c_str());
  e.MarginV = std::atoi(f[6].c_str());
  e.Effect = copyText(f[7]);
  e.Text = copyText(f[8]);
}

FAKE_EXPORT void ass_add_font(ASS_Library*, const char*, const char*, int) { count("ass_add_font"); }

// ---- controls

FAKE_EXPORT int fake_ass_calls(const char* function) {
  std::lock_guard lock(script().mutex);
  auto it = script().calls.find(function);
  return it == script().calls.end() ? 0 : it->second;
}

// Clears the call counts and render times only; scripted images, blocking, sizes and overrides
// stay as they were.
FAKE_EXPORT void fake_ass_reset_counts() {
  std::lock_guard lock(script().mutex);
  script().calls.clear();
  script().renderTimes.clear();
}

FAKE_EXPORT void fake_ass_frame_size(int* w, int* h) {
  std::lock_guard lock(script().mutex);
  *w = script().frameW;
  *h = script().frameH;
}

FAKE_EXPORT void fake_ass_storage_size(int* w, int* h) {
  std::lock_guard lock(script().mutex);
  *w = script().storageW;
  *h = script().storageH;
}

FAKE_EXPORT double fake_ass_pixel_aspect() {
  std::lock_guard lock(script().mutex);
  return script().aspect;
}

// A width or height of 0 or less restores the 8 x 4 default, while count is stored as given: 0
// makes renders return no image, and a negative one returns to one image per event.
FAKE_EXPORT void fake_ass_script_images(int count, int w, int h, unsigned color) {
  std::lock_guard lock(script().mutex);
  script().imageCount = count;
  script().imageW = w > 0 ? w : 8;
  script().imageH = h > 0 ? h : 4;
  script().imageColor = color;
}

FAKE_EXPORT void fake_ass_script_change(int change) {
  std::lock_guard lock(script().mutex);
  script().change = change;
}

FAKE_EXPORT void fake_ass_block_render(int block) {
  {
    std::lock_guard lock(script().mutex);
    script().blocked = block != 0;
  }
  // Waiting calls recheck their condition on waking, so notifying when blocking is switched on
  // lets none through.
  script().released.notify_all();
}

FAKE_EXPORT void fake_ass_release_render() {
  {
    std::lock_guard lock(script().mutex);
    // Leaves blocked set, so only the calls waiting now go on.
    ++script().releases;
  }
  script().released.notify_all();
}

FAKE_EXPORT int fake_ass_render_waiting() {
  std::lock_guard lock(script().mutex);
  return script().waiting;
}

// Copies the times into out (size bytes with the ending NUL) and gives their length. No thread-local copy:
// LeakSanitizer's scan of a loaded module's thread-local block crashes at exit on this system.
FAKE_EXPORT int fake_ass_render_times(char* out, int size) {
  std::lock_guard lock(script().mutex);
  const std::string& times = script().renderTimes;
  // The length returned is that of the whole text even when the copy is cut: with times "10,20"
  // and size 3, out gets "10" and the result is 5. A null out therefore just asks for the length.
  if (out && size > 0) {
    const size_t n = std::min(times.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, times.data(), n);
    out[n] = '\0';
  }
  return static_cast<int>(times.size());
}

namespace {
// The callback takes a va_list, which only a variadic function can make; this one exists to supply
// it.
void callMessage(ASS_MessageCallback callback, int level, void* data, const char* format, ...) {
  va_list args;
  va_start(args, format);
  callback(level, format, args, data);
  va_end(args);
}
}  // namespace

FAKE_EXPORT void fake_ass_send_message(int level, const char* text) {
  ASS_MessageCallback callback = nullptr;
  void* data = nullptr;
  {
    std::lock_guard lock(script().mutex);
    if (!script().lastLibrary) return;
    callback = script().lastLibrary->callback;
    data = script().lastLibrary->data;
  }
  // Passing the text as an argument of "%s" keeps any percent sign in it from being read as a
  // format.
  if (callback) callMessage(callback, level, data, "%s", text);
}
