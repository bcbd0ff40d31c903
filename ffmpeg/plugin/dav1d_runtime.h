// The dav1d library, loaded by name on first use through the core module loader and never unloaded:
// DAV1D_LIB when it is set (no other name is tried), otherwise the versioned names of ABI majors 7 to 5
// and then the unversioned one. A function the library lacks is never called: its wrapper fails with
// DAV1D_ERR(ENOSYS) or does nothing.
//
// Threads: runtime() loads under a one-time initialisation and may be called from any thread; the
// wrappers read slots that are written only by that initialisation.
// Ownership: the module stays loaded for the life of the process.
#pragma once

#include <string>
#include <vector>

#include "ffmpeg/plugin/dav1d_api.h"

namespace dav1d {

struct Runtime {
  bool loaded = false;       // a module loaded and every required function was found
  std::string versionText;   // dav1d_version(), empty when not loaded
  unsigned api = 0;          // (major << 16 | minor << 8 | patch); derived from the version before API 7
  const char* (*version)() = nullptr;
  unsigned (*version_api)() = nullptr;
  void (*default_settings)(Settings*) = nullptr;
  int (*open)(Context**, const Settings*) = nullptr;
  int (*send_data)(Context*, Data*) = nullptr;
  int (*get_picture)(Context*, Picture*) = nullptr;
  void (*close)(Context**) = nullptr;
  void (*flush)(Context*) = nullptr;
  int (*data_wrap)(Data*, const uint8_t*, size_t, void (*)(const uint8_t*, void*), void*) = nullptr;
  void (*data_unref)(Data*) = nullptr;
  void (*picture_unref)(Picture*) = nullptr;
};

const Runtime& runtime();

// The candidate names in search order; with a non-empty override only that one.
std::vector<std::string> libraryCandidates(const char* override);

// The wrappers: a missing function gives -ENOSYS (negative) or does nothing.
int openContext(Context** context, const Settings* settings);
int sendData(Context* context, Data* data);
int getPicture(Context* context, Picture* picture);
void closeContext(Context** context);
void flushContext(Context* context);
int wrapData(Data* data, const uint8_t* bytes, size_t size, void (*release)(const uint8_t*, void*), void* cookie);
void unrefData(Data* data);
void unrefPicture(Picture* picture);

}  // namespace dav1d
