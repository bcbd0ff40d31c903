/*
 * Windows side of the VA test driver helpers, where the driver directory is the test program's
 * own. Paths from the program directory and from the environment pass through normalised, so tests
 * can compare them as plain strings.
 */
#include <algorithm>
#include <fstream>

#include "core/platform/platform.h"
#include "support/fake_va.h"

namespace zel::test {
namespace {

// Backslashes, no final separator.
std::string normalised(std::string path) {
  // Separators are converted first so that the trimming sees one kind: "C:/t/bin/" becomes
  // "C:\t\bin".
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

}  // namespace

std::string fakeVaDriverDirectory(std::string* why) {
  const std::string dir = normalised(testProgramDirectory());
  // Both DLLs must be present; either one missing gives the empty result.
  if (!std::ifstream(dir + "\\va.dll").good() || !std::ifstream(dir + "\\va_win32.dll").good()) {
    *why = "the stand-in va.dll is not built here (no libva-dev on the build machine)";
    return {};
  }
  return dir;
}

// Unset, so that the pool names the loaded va.dll's directory.
std::vector<EnvSetting> fakeVaEnvironment(const std::string&, std::vector<EnvSetting> extra) {
  std::vector<EnvSetting> env = {{"LIBVA_DRIVERS_PATH", "", true}};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

const char* fakeVaDisplayKind() { return "Win32"; }

std::string fakeVaDriversPathAfterOpen(const std::string& directory) { return directory; }

std::string currentVaDriversPath() {
  const char* v = platform::getEnv("LIBVA_DRIVERS_PATH");
  return v ? normalised(v) : "";
}

}  // namespace zel::test
