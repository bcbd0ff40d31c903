// Platform functions whose logic is the same on every OS.
#include "core/platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zel::platform {

bool hasDirectoryPart(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

namespace {
struct OsVersion {
  int32_t parts[3] = {-1, 0, 0};
  char text[48] = "?";
};

// The lambda runs once, on the first call, even when several threads call together; both public
// functions read this one result, so the text pointer stays valid.
const OsVersion& osVersion() {
  static const OsVersion v = [] {
    OsVersion r;
    uint32_t p[3] = {};
    if (readOsVersion(p)) {
      for (int i = 0; i < 3; ++i) r.parts[i] = static_cast<int32_t>(p[i]);
      std::snprintf(r.text, sizeof(r.text), "%u.%u.%u", static_cast<unsigned>(p[0]), static_cast<unsigned>(p[1]),
                    static_cast<unsigned>(p[2]));
    }
    return r;
  }();
  return v;
}
}  // namespace

const char* osVersionText() { return osVersion().text; }

int32_t getOsVersion(int32_t* out, int parts) {
  const OsVersion& v = osVersion();
  if (v.parts[0] < 0) return -1;
  if (out) {
    out[0] = v.parts[0];
    out[1] = v.parts[1];
    if (parts > 2) out[2] = v.parts[2];
  }
  return v.parts[0];
}

const char* getEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

bool comInitResultNeedsUndo(int32_t result) { return result == 0 /* S_OK */ || result == 1 /* S_FALSE */; }

namespace {

// A UTF-8 text as a file-system path (wide on Windows).
std::filesystem::path utf8Path(const std::string& path) {
  // On Windows a path built from plain char would be read in the system's narrow encoding; char8_t
  // marks the bytes as UTF-8.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

}  // namespace

// The open handle passes into the returned lock, and unlockFile closes it. After a failed open
// lockOpenFile returns false and closeLockFile has nothing to close.
FileLock lockFile(const std::string& path) {
  OpenLockFile file = openLockFile(path);
  FileLock lock;
  if (!lockOpenFile(file)) {
    closeLockFile(file);
    return lock;
  }
  lock.handle = file.handle;
  return lock;
}

// Clearing the handle at the end turns a second call into a no-op.
void unlockFile(FileLock& lock) {
  if (!lock.locked()) return;
  OpenLockFile file{lock.handle};
  unlockOpenFile(file);
  closeLockFile(file);
  lock.handle = -1;
}

int64_t regularFileSize(const std::string& path) {
  std::error_code error;
  // A missing path or a directory ends here; the error check below covers a file that goes away
  // between the two calls.
  if (!std::filesystem::is_regular_file(utf8Path(path), error)) return -1;
  const auto size = std::filesystem::file_size(utf8Path(path), error);
  return error ? -1 : static_cast<int64_t>(size);
}

bool isRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(utf8Path(path), error);
}

bool pathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(utf8Path(path), error);
}

bool removeFile(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(utf8Path(path), error);
  // A missing file makes remove return false without an error, so the error code alone decides.
  return !error;
}

bool createDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(utf8Path(path), error);
  // create_directories returns false for a directory that already exists, so the final state is
  // tested instead of its result.
  return std::filesystem::is_directory(utf8Path(path), error);
}

}  // namespace zel::platform
