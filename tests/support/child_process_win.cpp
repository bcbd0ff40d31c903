// Test programs, their paths and environments are ASCII: the ANSI forms of the calls serve.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/child_process.h"

namespace zel::test {
namespace {

// One argument quoted for the C runtime's command-line rules.
std::string quoted(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

std::string testProgramPath() {
  char buf[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  return std::string(buf, n);
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = _environ; e && *e; ++e)
    if (**e != '=') env.emplace_back(*e);  // entries starting with '=' are per-drive directories
  return env;
}

ChildResult runProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
  ChildResult result;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::string commandLine;
  for (const std::string& a : args) commandLine += (commandLine.empty() ? "" : " ") + quoted(a);
  std::string block;
  for (const std::string& e : environment) block.append(e).push_back('\0');
  block.push_back('\0');

  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  // Under Wine on a loaded machine a start is now and then refused: asked again a few times, and the
  // reason kept for the test's message.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr,
                             &si, &pi);
    if (!started) error = GetLastError();
  }
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    result.output = "the child process did not start: CreateProcess error " + std::to_string(error);
    return result;
  }
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buf, sizeof(buf), &n, nullptr) && n > 0) result.output.append(buf, n);
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // The child's C runtime writes text-mode line ends.
  std::string& out = result.output;
  size_t w = 0;
  for (size_t r = 0; r < out.size(); ++r)
    if (!(out[r] == '\r' && r + 1 < out.size() && out[r + 1] == '\n')) out[w++] = out[r];
  out.resize(w);
  return result;
}

}  // namespace zel::test
