// Shell commands on the Linux host, for the tools that make and check media fixtures (Debian's ffmpeg and
// ffprobe). On Linux /bin/sh runs them. Under Wine, which cannot start Linux programs, the runner's host
// shell does (scripts/wine-run starts scripts/host-shell and names its request directory in
// ZEL_HOST_SHELL); Windows paths in the command reach the tools as the Unix paths of the same files.
//
// Threads: any test thread; each call waits for its command to end. Commands use POSIX shell syntax.
#pragma once

#include <string>

namespace zel::test {

// True when commands can run (always on Linux; under Wine when the runner offers its host shell).
bool hostShellAvailable();
// Runs command; its exit status, or -1 when it could not be run. output, when given, gets its standard
// output (standard error goes to the test's output).
int hostShell(const std::string& command, std::string* output = nullptr);

}  // namespace zel::test
