/*
 * Runs a command through system when its output is not wanted and through popen when it is.
 */
#include "support/host_shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace zel::test {

bool hostShellAvailable() { return true; }

int hostShell(const std::string& command, std::string* output) {
  if (!output) {
    const int status = std::system(command.c_str());
    // Death by a signal counts as -1; a command ending with "exit 3" gives 3.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  output->clear();
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), pipe)) > 0;) output->append(buf, n);
  const int status = ::pclose(pipe);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zel::test
