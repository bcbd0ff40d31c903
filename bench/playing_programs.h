// The programs the playback benchmarks run as whole processes on one clip: zel-play (this build's, path
// from ZEL_PLAY_PROGRAM), mpv, ffplay and the ffmpeg tool, each with the figures its output gives (pictures
// presented and dropped), and an X server of the benchmark's own when DISPLAY is unset. Linux.
//
// Threads: the benchmark's main thread. Ownership: a PrivateDisplay ends its server when destroyed.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_cpu.h"

extern char** environ;

namespace zel::bench {

struct Playing {
  std::string name;
  ChildRun run;
  long long presented = -1, dropped = -1;  // -1: the program did not say
};

inline bool onPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string zelPlayProgram() {
#ifdef ZEL_PLAY_PROGRAM
  return ZEL_PLAY_PROGRAM;
#else
  return "zel-play";
#endif
}

inline std::string captureFile(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("zel_bench_" + name + "_" + std::to_string(::getpid()) + ".log"))
      .string();
}

// The number after the last occurrence of key in text, -1 when there is none.
inline long long lastNumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + key.size());
}

// zel-play with its options; its summary "... N frames presented, D dropped". probeSeconds > 0: its peak
// memory that long after the start is kept too (run.earlyPeakKb), e.g. before its picture at mid-duration.
inline Playing zelPlay(const std::vector<std::string>& options, const std::string& clip, double probeSeconds = 0) {
  Playing p;
  p.name = "zel-play";
  std::vector<std::string> args{zelPlayProgram()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(clip);
  args.push_back(captureFile("mid") + ".png");
  p.run = runChild(args, captureFile("zel-play"), probeSeconds);
  const size_t at = p.run.output.rfind("frames presented, ");
  if (at != std::string::npos) {
    const size_t start = p.run.output.rfind(": ", at);
    p.presented = start == std::string::npos ? -1 : std::atoll(p.run.output.c_str() + start + 2);
    p.dropped = std::atoll(p.run.output.c_str() + at + 18);
  }
  return p;
}

// mpv with its options; a script of the benchmark's prints the decoder's and the output's drop counters at the
// end, and the pictures presented are the clip's less those.
inline Playing mpv(const std::vector<std::string>& options, const std::string& clip, long long pictures) {
  Playing p;
  p.name = "mpv";
  const std::string script = captureFile("mpv") + ".lua";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(
        "local dec, vo = 0, 0\n"
        "mp.observe_property('decoder-frame-drop-count', 'number', function(_, v) if v then dec = v end end)\n"
        "mp.observe_property('frame-drop-count', 'number', function(_, v) if v then vo = v end end)\n"
        "mp.register_event('shutdown', function() io.stderr:write(string.format("
        "'zel-bench: decoder drops %d vo drops %d\\n', dec, vo)) end)\n",
        f);
    std::fclose(f);
  }
  std::vector<std::string> args{"mpv", "--no-config", "--no-terminal", "--msg-level=all=error",
                                "--script=" + script};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(clip);
  p.run = runChild(args, captureFile("mpv"));
  const long long dec = lastNumberAfter(p.run.output, "decoder drops ");
  const long long vo = lastNumberAfter(p.run.output, "vo drops ");
  if (dec >= 0 && vo >= 0) {
    p.dropped = dec + vo;
    p.presented = pictures - p.dropped;
  }
  std::filesystem::remove(script);
  return p;
}

// ffplay in a window with SDL's OpenGL renderer and its dummy sound device; its status line's "fd=" is the
// pictures it dropped.
inline Playing ffplay(const std::string& clip, long long pictures) {
  Playing p;
  p.name = "ffplay";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "opengl", 1);
  p.run = runChild({"ffplay", "-hide_banner", "-autoexit", "-stats", "-loglevel", "info", clip},
                   captureFile("ffplay"));
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_RENDER_DRIVER");
  p.dropped = lastNumberAfter(p.run.output, "fd=");
  if (p.dropped >= 0) p.presented = pictures - p.dropped;
  return p;
}

// `ffmpeg -re -i clip -f null -`: every picture decoded in real time, none shown.
inline Playing ffmpegRealTime(const std::string& clip, long long pictures) {
  Playing p;
  p.name = "ffmpeg -re";
  p.run = runChild({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-re", "-i", clip, "-f", "null", "-"});
  p.presented = pictures;
  p.dropped = 0;
  return p;
}

// An X server of the benchmark's own (Xvfb) when DISPLAY is unset, with a screen of the given size.
class PrivateDisplay {
 public:
  PrivateDisplay(int width, int height) {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) return;
    for (int n = 300; n < 340 && !pid_; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      std::vector<std::string> args{"Xvfb", ":" + std::to_string(n), "-screen", "0",
                                    std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return;
      for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
    }
  }
  ~PrivateDisplay() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    unsetenv("DISPLAY");
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

 private:
  pid_t pid_ = 0;
};

}  // namespace zel::bench
