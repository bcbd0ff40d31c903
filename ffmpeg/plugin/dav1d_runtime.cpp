/*
 * Binds dav1d's functions to a table of pointers at run time and wraps the calls to them. The
 * first call of runtime() fills the table through loadRuntime, and later calls return the same
 * object, also after a failed load, so loading is not tried again. The wrappers test the loaded
 * flag before they use a pointer.
 */
#include "ffmpeg/plugin/dav1d_runtime.h"

#include <cerrno>
#include <iostream>
#include <memory>
#include <vector>

#include "core/module_loader.h"
#include "core/platform/platform.h"
#include "zel/log.h"

namespace dav1d {
namespace {

using zel::abi::LogLevel;

constexpr const char* kCandidates[] = {"libdav1d-7.dll", "libdav1d-6.dll", "libdav1d-5.dll", "libdav1d.dll"};

// 0.x releases are ABI 5, 1.0 to 1.2 are API 6 (which has no dav1d_version_api).
unsigned apiFromVersionText(const std::string& text) {
  // The major sits in bits 16 and up: "0.9.2" gives 0x50000, "1.0.0" gives 0x60000, and an empty
  // text gives 0.
  if (text.empty()) return 0;
  return (text[0] <= '0' ? 5u : 6u) << 16;
}

// Each slot is tied to a member of r, so the pointers are filled by library.load() and mean
// nothing before it. Only dav1d_version_api is optional (the false argument), because older
// releases lack it.
Runtime loadRuntime() {
  Runtime r;
  const char* chosen = zel::platform::getEnv("DAV1D_LIB");
  std::vector<zel::SymbolSlot> slots = {
      zel::symbolSlot("dav1d_version", r.version),
      zel::symbolSlot("dav1d_version_api", r.version_api, false),
      zel::symbolSlot("dav1d_default_settings", r.default_settings),
      zel::symbolSlot("dav1d_open", r.open),
      zel::symbolSlot("dav1d_send_data", r.send_data),
      zel::symbolSlot("dav1d_get_picture", r.get_picture),
      zel::symbolSlot("dav1d_close", r.close),
      zel::symbolSlot("dav1d_flush", r.flush),
      zel::symbolSlot("dav1d_data_wrap", r.data_wrap),
      zel::symbolSlot("dav1d_data_unref", r.data_unref),
      zel::symbolSlot("dav1d_picture_unref", r.picture_unref),
  };
  zel::RuntimeLibrary library("dav1d", libraryCandidates(chosen), slots);
  r.loaded = library.load();
  // Two failures are told apart: no module was found at all, or one was found that lacks a
  // required function.
  if (!library.handle()) {
    std::clog << LogLevel::Warning << "Failed to load dav1d runtime" << std::endl;
  } else if (!r.loaded) {
    std::clog << LogLevel::Warning << "dav1d runtime " << library.loadedName()
              << " lacks required functions; the dav1d decoder does not open" << std::endl;
  }
  if (r.loaded) {
    const char* v = r.version();
    r.versionText = v ? v : "";
    // Decides the layout by which readSequenceColour reads a sequence header, so the version text
    // is used only when the library cannot report its API itself.
    r.api = r.version_api ? r.version_api() : apiFromVersionText(r.versionText);
  }
  return r;
}

}  // namespace

std::vector<std::string> libraryCandidates(const char* override) {
  // A name set by the user gets no fallback: if it fails to load, the load as a whole fails.
  if (override && *override) return {override};
  std::vector<std::string> names;
  for (const char* name : kCandidates)
    if (names.empty() || names.back() != name) names.emplace_back(name);
  return names;
}

const Runtime& runtime() {
  static const auto& r = *new Runtime(loadRuntime());  // never destroyed: threads may outlive exit
  return r;
}

int openContext(Context** context, const Settings* settings) {
  const Runtime& r = runtime();
  // Negative like dav1d's own errors, so a caller's check for a result below 0 also covers a
  // library that did not load.
  return r.loaded ? r.open(context, settings) : -ENOSYS;
}

int sendData(Context* context, Data* data) {
  const Runtime& r = runtime();
  return r.loaded && context ? r.send_data(context, data) : -ENOSYS;
}

int getPicture(Context* context, Picture* picture) {
  const Runtime& r = runtime();
  return r.loaded && context ? r.get_picture(context, picture) : -ENOSYS;
}

void closeContext(Context** context) {
  const Runtime& r = runtime();
  // dav1d_close takes the address of the pointer and sets it to null, so a second close with the
  // same variable does nothing.
  if (r.loaded && context && *context) r.close(context);
}

void flushContext(Context* context) {
  const Runtime& r = runtime();
  if (r.loaded && context) r.flush(context);
}

int wrapData(Data* data, const uint8_t* bytes, size_t size, void (*release)(const uint8_t*, void*), void* cookie) {
  const Runtime& r = runtime();
  return r.loaded ? r.data_wrap(data, bytes, size, release, cookie) : -ENOSYS;
}

void unrefData(Data* data) {
  const Runtime& r = runtime();
  if (r.loaded && data) r.data_unref(data);
}

void unrefPicture(Picture* picture) {
  const Runtime& r = runtime();
  if (r.loaded && picture) r.picture_unref(picture);
}

}  // namespace dav1d
