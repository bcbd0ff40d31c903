/*
 * Loads the libass library at run time and forwards the program's libass calls to it, so the
 * program has no link-time need for it. A wrapper passes its symbol record to call, whose get
 * looks the function up on first use; that lookup asks libassHandle for the module, which triggers
 * the one load attempt. The module record and the symbol records are shared by all threads and
 * ordered by once flags. When the library or a function is missing, a wrapper does nothing or
 * returns 0 or null, so callers test the handles they get instead of a load status.
 */
#include "subtitle/libass_runtime.h"

#include <iostream>
#include <mutex>
#include <type_traits>
#include <vector>

#include "core/module_loader.h"
#include "core/platform/platform.h"
#include "zel/log.h"

namespace zel::libass {
namespace {

using abi::LogLevel;

// Tried from first to last, and the first that opens wins, so the order is the preference.
constexpr const char* kCandidates[] = {"libass-9.dll", "libass-8.dll", "libass-5.dll", "libass.dll"};

struct LoadedModule {
  void* handle = nullptr;
  std::string name;
};

// Written during the load and read afterwards; readers go through libassHandle first, whose once
// flag makes the finished write visible to them.
LoadedModule& loadedModule() {
  static LoadedModule* module = new LoadedModule;  // never destroyed: render threads may outlive main
  return *module;
}

// Keeps one entry per candidate in the same order, because loadLibassRuntime uses the index of the
// opened file to pick its name from kCandidates.
std::vector<std::string> candidateFiles() {
  std::vector<std::string> files;
  const char* dir = platform::getEnv("ZEL_LIBASS_DIR");
  for (const char* name : kCandidates) {
    // A variable that is set but empty counts as unset; the bare names then go to openModule
    // without a directory.
    if (dir && *dir) {
      files.push_back(std::string(dir) + platform::pathSeparator() + platform::nativeModuleName(name));
    } else {
      files.emplace_back(name);
    }
  }
  return files;
}

// One wrapped symbol: resolved on its first call, then read without a lock.
template <typename F>
class Symbol {
 public:
  explicit constexpr Symbol(const char* name) : name_(name) {}

  F* get() {
    // Threads arriving during the first lookup wait here, and call_once orders the write of fn_
    // before their read. A failed lookup is final too: fn_ stays null and is not looked up again.
    std::call_once(once_, [this] {
      if (void* module = libassHandle()) {
        fn_ = reinterpret_cast<F*>(platform::findSymbol(module, name_));
      }
    });
    // Stands outside the once block, so a missing symbol is logged at each call, not just the
    // first.
    if (!fn_) std::clog << LogLevel::Debug << "symbol not found: " << name_ << std::endl;
    return fn_;
  }

 private:
  const char* name_;
  std::once_flag once_;
  F* fn_ = nullptr;
};

// type_identity_t keeps the fallback and the arguments out of deduction: R and A come from the
// symbol alone, so a plain nullptr converts to ASS_Track* instead of causing a conflict.
template <typename R, typename... A>
R call(Symbol<R(A...)>& symbol, std::type_identity_t<R> missing, std::type_identity_t<A>... args) {
  auto* fn = symbol.get();
  return fn ? fn(args...) : missing;
}

// Chosen for void functions: with R as void the other overload would need a parameter of type
// void, which removes it from the candidates.
template <typename... A>
void call(Symbol<void(A...)>& symbol, std::type_identity_t<A>... args) {
  if (auto* fn = symbol.get()) fn(args...);
}

// The symbol records are made with new and never destroyed: a render thread may call after main returned.
#define ZEL_ASS_SYMBOL(name, type) \
  Symbol<type>& name##_symbol() {  \
    static auto* s = new Symbol<type>(#name); \
    return *s;                     \
  }
// The type must match the library's C declaration exactly. The looked-up address is merely cast to
// it, so neither compiler nor loader notices a difference, and the call would be undefined.
ZEL_ASS_SYMBOL(ass_library_version, int())
ZEL_ASS_SYMBOL(ass_library_init, ASS_Library*())
ZEL_ASS_SYMBOL(ass_library_done, void(ASS_Library*))
ZEL_ASS_SYMBOL(ass_set_fonts_dir, void(ASS_Library*, const char*))
ZEL_ASS_SYMBOL(ass_set_extract_fonts, void(ASS_Library*, int))
// The callback travels as a plain pointer: its va_list parameter carries attributes a template drops.
ZEL_ASS_SYMBOL(ass_set_message_cb, void(ASS_Library*, void*, void*))
ZEL_ASS_SYMBOL(ass_renderer_init, ASS_Renderer*(ASS_Library*))
ZEL_ASS_SYMBOL(ass_renderer_done, void(ASS_Renderer*))
ZEL_ASS_SYMBOL(ass_set_frame_size, void(ASS_Renderer*, int, int))
ZEL_ASS_SYMBOL(ass_set_storage_size, void(ASS_Renderer*, int, int))
ZEL_ASS_SYMBOL(ass_set_pixel_aspect, void(ASS_Renderer*, double))
ZEL_ASS_SYMBOL(ass_set_font_scale, void(ASS_Renderer*, double))
ZEL_ASS_SYMBOL(ass_set_fonts, void(ASS_Renderer*, const char*, const char*, int, const char*, int))
ZEL_ASS_SYMBOL(ass_set_selective_style_override_enabled, void(ASS_Renderer*, int))
ZEL_ASS_SYMBOL(ass_set_selective_style_override, void(ASS_Renderer*, ASS_Style*))
ZEL_ASS_SYMBOL(ass_render_frame, ASS_Image*(ASS_Renderer*, ASS_Track*, long long, int*))
ZEL_ASS_SYMBOL(ass_new_track, ASS_Track*(ASS_Library*))
ZEL_ASS_SYMBOL(ass_free_track, void(ASS_Track*))
ZEL_ASS_SYMBOL(ass_free_event, void(ASS_Track*, int))
ZEL_ASS_SYMBOL(ass_process_codec_private, void(ASS_Track*, char*, int))
ZEL_ASS_SYMBOL(ass_process_chunk, void(ASS_Track*, char*, int, long long, long long))
ZEL_ASS_SYMBOL(ass_flush_events, void(ASS_Track*))
ZEL_ASS_SYMBOL(ass_add_font, void(ASS_Library*, const char*, const char*, int))
#undef ZEL_ASS_SYMBOL

}  // namespace

// Takes no lock itself; libassHandle provides the once-only run. If no candidate opens, the record
// keeps its null handle and empty name.
void* loadLibassRuntime() {
  LoadedModule& module = loadedModule();
  const std::vector<std::string> files = candidateFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    if (void* handle = openModule("libass", files[i])) {
      module.handle = handle;
      // The plain candidate name, without the directory or the native form that was opened.
      module.name = kCandidates[i];
      std::clog << LogLevel::Debug << "Loaded libass runtime: " << module.name << std::endl;
      return handle;
    }
  }
  std::clog << LogLevel::Debug << "Failed to load libass runtime" << std::endl;
  return nullptr;
}

void* libassHandle() {
  static std::once_flag once;
  // A failed load also uses up the flag, so a library that appears later is not picked up until
  // the process restarts.
  std::call_once(once, [] { loadLibassRuntime(); });
  return loadedModule().handle;
}

// Triggers the load if needed; empty when none was opened. The reference stays valid because the
// record is never destroyed.
const std::string& loadedLibassName() {
  libassHandle();
  return loadedModule().name;
}

// A missing function gives 0, which is below any version threshold, so applyStyle then writes the
// blur into the track's default style.
int ass_library_version() { return call(ass_library_version_symbol(), 0); }
// Null without the library; LibassRendererState's constructor then stops early and its renderer
// and track stay null.
ASS_Library* ass_library_init() { return call(ass_library_init_symbol(), nullptr); }
void ass_library_done(ASS_Library* library) { call(ass_library_done_symbol(), library); }
void ass_set_fonts_dir(ASS_Library* library, const char* directory) {
  call(ass_set_fonts_dir_symbol(), library, directory);
}
void ass_set_extract_fonts(ASS_Library* library, int extract) { call(ass_set_extract_fonts_symbol(), library, extract); }
void ass_set_message_cb(ASS_Library* library, ASS_MessageCallback callback, void* data) {
  call(ass_set_message_cb_symbol(), library, reinterpret_cast<void*>(callback), data);
}
ASS_Renderer* ass_renderer_init(ASS_Library* library) {
  return call(ass_renderer_init_symbol(), nullptr, library);
}
void ass_renderer_done(ASS_Renderer* renderer) { call(ass_renderer_done_symbol(), renderer); }
void ass_set_frame_size(ASS_Renderer* renderer, int w, int h) { call(ass_set_frame_size_symbol(), renderer, w, h); }
void ass_set_storage_size(ASS_Renderer* renderer, int w, int h) { call(ass_set_storage_size_symbol(), renderer, w, h); }
void ass_set_pixel_aspect(ASS_Renderer* renderer, double aspect) {
  call(ass_set_pixel_aspect_symbol(), renderer, aspect);
}
void ass_set_font_scale(ASS_Renderer* renderer, double scale) { call(ass_set_font_scale_symbol(), renderer, scale); }
void ass_set_fonts(ASS_Renderer* renderer, const char* defaultFont, const char* defaultFamily, int provider,
                   const char* config, int update) {
  call(ass_set_fonts_symbol(), renderer, defaultFont, defaultFamily, provider, config, update);
}
void ass_set_selective_style_override_enabled(ASS_Renderer* renderer, int bits) {
  call(ass_set_selective_style_override_enabled_symbol(), renderer, bits);
}
void ass_set_selective_style_override(ASS_Renderer* renderer, ASS_Style* style) {
  call(ass_set_selective_style_override_symbol(), renderer, style);
}
// Null means nothing to draw as well as a missing function. In the latter case changed is not
// written, so the caller must initialise it.
ASS_Image* ass_render_frame(ASS_Renderer* renderer, ASS_Track* track, long long ms, int* changed) {
  return call(ass_render_frame_symbol(), nullptr, renderer, track, ms, changed);
}
ASS_Track* ass_new_track(ASS_Library* library) {
  return call(ass_new_track_symbol(), nullptr, library);
}
void ass_free_track(ASS_Track* track) { call(ass_free_track_symbol(), track); }
void ass_free_event(ASS_Track* track, int event) { call(ass_free_event_symbol(), track, event); }
void ass_process_codec_private(ASS_Track* track, char* data, int size) {
  call(ass_process_codec_private_symbol(), track, data, size);
}
// Start and duration are in milliseconds, unlike the renderer state's interface, which takes
// seconds.
void ass_process_chunk(ASS_Track* track, char* data, int size, long long start, long long duration) {
  call(ass_process_chunk_symbol(), track, data, size, start, duration);
}
void ass_flush_events(ASS_Track* track) { call(ass_flush_events_symbol(), track); }
void ass_add_font(ASS_Library* library, const char* name, const char* data, int size) {
  call(ass_add_font_symbol(), library, name, data, size);
}

}  // namespace zel::libass
