// CPU time of this process and of a child program run to its end (user + system), for the benchmarks that
// compare a playback's cost with another program's on the same file. POSIX only (getrusage, wait4); the
// peak memory at a moment of the run is read from /proc (Linux).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zel::bench {

inline double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double ownCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpuSeconds(u);
}

struct ChildRun {
  bool ok = false;  // started and exited with 0
  double cpu = 0, wall = 0;
  long maxrssKb = 0;
  long earlyPeakKb = 0;  // the peak (VmHWM) at the probe time, 0 when not probed
  std::string output;    // standard output and error, when they were captured
};

// The process's peak resident memory so far (VmHWM, kB), 0 when it cannot be read.
inline long peakKbOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Runs args[0] (looked up on the path) with the rest as its arguments and waits for it. With capture set,
// its standard output and error go to that file and come back in output; otherwise they are inherited.
// probeSeconds > 0: the child's peak memory that long after its start goes to earlyPeakKb.
inline ChildRun runChild(std::vector<std::string> args, const std::string& capture = {}, double probeSeconds = 0) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ChildRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!capture.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const bool spawned = !args.empty() && posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return run;
  int status = 0;
  rusage u{};
  pid_t ended = 0;
  if (probeSeconds > 0) {
    // Polled until the probe time (the status file is there while the child has not been waited for).
    const auto probe = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(probeSeconds));
    while ((ended = wait4(pid, &status, WNOHANG, &u)) == 0 && std::chrono::steady_clock::now() < probe)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) run.earlyPeakKb = peakKbOf(pid);
  }
  if (ended == 0) ended = wait4(pid, &status, 0, &u);
  if (ended != pid) return run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = cpuSeconds(u);
  run.maxrssKb = u.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!capture.empty()) {
    std::ifstream in(capture, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
  }
  return run;
}

}  // namespace zel::bench
