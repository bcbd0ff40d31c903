// AVFormatIO ("FFmpeg"): the byte IO whose bytes come from an FFmpeg protocol opened with avio_open2
// (file, http, https, rtmp and whatever the loaded FFmpeg has). It is the registry's default byte IO.
//
// Options: properties "avio.<name>" go to the protocol (http URLs get reconnect=1 and
// reconnect_delay_max=7 unless set); what FFmpeg did not take is logged. The read time-out restarts
// whenever bytes arrive, so a slow source that still delivers never times out.
//
// Writing: every write goes through to the protocol before it returns, and closing (setUrl("")) returns
// false when written bytes were lost; a failed write fails every later one.
//
// Reading a descriptor ("pipe:N", "fd:" with fd=N, or a local named pipe, which the io opens itself and
// reads as "pipe:N"): a read with nothing buffered first waits for input in short slices that ask the
// interrupt rule, so abort and the time-out end a wait on a silent pipe.
//
// Threads: one thread at a time uses an instance (setUrl, read, write, seek); abort and setTimeout may
// come from any thread (see InterruptState). The time-out callback runs on the thread blocked in read.
// Ownership: the io owns the protocol context and the class record it publishes. avClass and
// sharedContext hand out borrowed pointers, valid until the next setUrl or destruction; they are for
// createAVIO of this library only and never travel as text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/interrupt_state.h"
#include "zel/media_io.h"

namespace ffmpeg {

class AVFormatIO final : public zel::abi::MediaIO {
 public:
  AVFormatIO();
  ~AVFormatIO() override;

  const char* name() const override { return "FFmpeg"; }
  std::set<std::string> protocols() const override;
  bool isSeekable() const override;
  bool isWritable() const override;
  int64_t read(uint8_t* data, int64_t maxSize) override;
  int64_t write(const uint8_t* data, int64_t size) override;
  bool seek(int64_t offset, int whence) override;
  int64_t position() const override;
  int64_t size() const override;
  bool abort() override;
  bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback) override;

  // The class record that lets FFmpeg's option search reach the open protocol from a custom context;
  // null while closed.
  const avrt::AVClass* avClass() const;
  // The open protocol context itself when the global option "io.avio" asks libavformat to use it
  // directly; null otherwise.
  avrt::AVIOContext* sharedContext() const;
  // The open protocol context, for the class record's child search; null while closed.
  avrt::AVIOContext* protocolContext() const;

 protected:
  bool onUrlChanged() override;

 private:
  // False when bytes written could not all be stored (a full disk, a file-size limit).
  bool close();
  void buildClassRecord();

  avrt::AVIOContext* avio_ = nullptr;
  std::atomic<int64_t> bytesSeen_{0};
  int descriptor_ = -1;  // the descriptor a "pipe:" or "fd:" url reads, else -1
  int ownedPipe_ = -1;   // the descriptor of a named pipe this io opened, closed with it
  InterruptState interrupt_;
  int (*readFunction_)(avrt::AVIOContext*, unsigned char*, int) = nullptr;
  std::unique_ptr<unsigned char[]> classRecord_;
  bool shareContext_ = false;
};

void registerAVFormatIO();

}  // namespace ffmpeg
