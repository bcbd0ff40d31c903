#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/host_shell.h"
#include "support/wait_until.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

fs::path requestDirectory() {
  const char* dir = std::getenv("ZEL_HOST_SHELL");
  return dir && *dir ? fs::path(dir) : fs::path();
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool hostShellAvailable() {
  const fs::path dir = requestDirectory();
  std::error_code ignored;
  return !dir.empty() && fs::is_directory(dir, ignored);
}

int hostShell(const std::string& command, std::string* output) {
  if (!hostShellAvailable()) return -1;
  // Requests of every process of one run share the directory: the process id keeps their names apart.
  static std::atomic<unsigned> counter{0};
  const std::string name = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  const fs::path dir = requestDirectory();
  const fs::path part = dir / (name + ".part"), request = dir / (name + ".cmd");
  const fs::path out = dir / (name + ".out"), rc = dir / (name + ".rc");
  std::ofstream(part, std::ios::binary) << command;
  std::error_code error;
  fs::rename(part, request, error);  // the host shell sees the request whole
  if (error) return -1;
  // A fixture of a few seconds of 1080p video takes seconds on a loaded machine; the deadline only ends a
  // run whose host shell went away.
  if (!waitUntil([&] { return fs::exists(rc); }, std::chrono::minutes(10))) return -1;
  if (output) *output = readAll(out);
  const int status = std::atoi(readAll(rc).c_str());
  for (const fs::path& p : {request, out, rc}) fs::remove(p, error);
  return status;
}

}  // namespace zel::test
