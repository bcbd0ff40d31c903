// libass opened at run time: the module is loaded on first use (by file name, through the system's library
// search), and each function the subtitle renderer uses has a wrapper under the libass name that resolves its
// symbol once and, when it is missing, logs "symbol not found: NAME" (Debug) on every call and returns a
// neutral value (0, null or nothing). A missing library or an older libass thus only disables the calls
// concerned.
//
// The candidates are "libass-9.dll", "libass-8.dll", "libass-5.dll" and "libass.dll" (on Linux the sonames
// libass.so.9, .8, .5 and libass.so). When ZEL_LIBASS_DIR names a directory, the candidates are looked for
// in that directory only (tests load a stand-in libass this way).
//
// Threads: any thread. The module is opened under a one-time initialisation, each symbol under its own;
// afterwards the pointers are read without a lock. The wrappers add no locking: callers serialise their use
// of one track and renderer.
// Ownership: the module is never released; the records the wrappers hand out belong to libass.
#pragma once

#include <string>

#include "subtitle/libass_abi.h"

namespace zel::libass {

// Tries the candidates in order; logs "Loaded libass runtime: NAME" or "Failed to load libass runtime"
// (Debug). Null when none loads. Runs once through libassHandle; callable directly only by that.
void* loadLibassRuntime();
// The module, loaded on the first call of the process; null when no candidate loaded.
void* libassHandle();
// The candidate that loaded ("libass-9.dll"), empty when none did.
const std::string& loadedLibassName();

int ass_library_version();
ASS_Library* ass_library_init();
void ass_library_done(ASS_Library* library);
void ass_set_fonts_dir(ASS_Library* library, const char* directory);
void ass_set_extract_fonts(ASS_Library* library, int extract);
void ass_set_message_cb(ASS_Library* library, ASS_MessageCallback callback, void* data);
ASS_Renderer* ass_renderer_init(ASS_Library* library);
void ass_renderer_done(ASS_Renderer* renderer);
void ass_set_frame_size(ASS_Renderer* renderer, int w, int h);
void ass_set_storage_size(ASS_Renderer* renderer, int w, int h);
void ass_set_pixel_aspect(ASS_Renderer* renderer, double aspect);
void ass_set_font_scale(ASS_Renderer* renderer, double scale);
void ass_set_fonts(ASS_Renderer* renderer, const char* defaultFont, const char* defaultFamily, int provider,
                   const char* config, int update);
void ass_set_selective_style_override_enabled(ASS_Renderer* renderer, int bits);
void ass_set_selective_style_override(ASS_Renderer* renderer, ASS_Style* style);
ASS_Image* ass_render_frame(ASS_Renderer* renderer, ASS_Track* track, long long ms, int* changed);
ASS_Track* ass_new_track(ASS_Library* library);
void ass_free_track(ASS_Track* track);
void ass_free_event(ASS_Track* track, int event);
void ass_process_codec_private(ASS_Track* track, char* data, int size);
void ass_process_chunk(ASS_Track* track, char* data, int size, long long start, long long duration);
void ass_flush_events(ASS_Track* track);
void ass_add_font(ASS_Library* library, const char* name, const char* data, int size);

}  // namespace zel::libass
