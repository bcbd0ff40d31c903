// The anonymous pipe that carries a "stream:" media in pipe mode: the application's appendBuffer writes
// the write end, the readers read the read end through its descriptor number ("avio.fd"). The descriptors
// are C runtime file descriptors of this library (on Windows: binary mode, not inherited).
//
// Threads: open, the closes and retireReadEnd on the application threads that set or stop the media; write on the
// feeding thread, at the same time. A write waits for room in steps of a few ms and gives up once
// closeWriteEnd has begun, so closing never waits for a reader that has stopped reading.
// Ownership: the object owns both descriptors, and the retired read ends, until it closes them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

// The per-OS part (stream_pipe_linux.cpp / stream_pipe_win.cpp).
namespace pipe_os {
// Creates the pipe (read end first; the write end does not block) and asks for a buffer of bufferBytes;
// the size got is logged. False with the error number and the system's text.
bool open(int fds[2], size_t bufferBytes, int* error, std::string* message);
// Writes what fits within about waitMs: the bytes written (0 when none fitted), or -1 with the error (a
// closed read end fails the write; it never ends the process with a signal).
int64_t writeSome(int fd, const uint8_t* data, size_t size, int waitMs, int* error, std::string* message);
void close(int fd);
}  // namespace pipe_os

class StreamPipe {
 public:
  StreamPipe() = default;
  StreamPipe(const StreamPipe&) = delete;
  StreamPipe& operator=(const StreamPipe&) = delete;
  ~StreamPipe();

  // Closes an earlier pipe first.
  bool open(size_t bufferBytes, int* error, std::string* message);
  int readEnd() const { return fds_[0].load(); }
  bool writable() const { return fds_[1].load() >= 0; }
  // Every byte, in order; false when the write end is closed (also while it closes) or a write fails.
  bool write(const uint8_t* data, size_t size, int* error, std::string* message);
  // The readers see the end of the input; a write in progress gives up first.
  void closeWriteEnd();
  // Once the readers have stopped: the read end is retired. A retired end stays open, so that its number
  // is not reused while a reader restarted meanwhile (with the "avio.fd" that still names it) reads it;
  // it sees the end of the input. The next open leaves it unreachable (the new end is named from then on).
  void retireReadEnd();
  // Whether unreachable ends wait for closeUnreachable.
  bool holdsUnreachable();
  // Once the readers have stopped after the ends became unreachable: none of them can be read any more.
  void closeUnreachable();
  // Every read end closed, current, retired and unreachable (the player's destruction).
  void closeReadEnds();

 private:
  std::atomic<int> fds_[2] = {-1, -1};
  std::mutex retired_mutex_;
  std::vector<int> retired_;      // still named by "avio.fd" while no new pipe is open
  std::vector<int> unreachable_;  // named no more; readers that opened them stop at the next release
  std::atomic<bool> closing_{false};
  std::mutex write_mutex_;  // one writer at a time; held by closeWriteEnd while it closes
};

}  // namespace zel
