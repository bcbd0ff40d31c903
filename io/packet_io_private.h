// The private part of PacketIO, shared by the base (packet_io.cpp), the asynchronous mux writer
// (mux_writer.cpp) and the wrapper (packet_io_wrapper.cpp).
//
// Threads: everything above the mux writer fields belongs to the reading thread, except the status
// callbacks. The writer fields are guarded by writerMutex except `writeFailed` (an atomic the "zel.mux"
// thread sets) and muxQueue (its own lock). The two callback lists have their own mutexes and call their
// callbacks outside them.
// Ownership: the PacketIO owns this record; the record owns the filters, the queues and the mux thread
// (joined by stopMuxWriter) and borrows io.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/packet_queue.h"
#include "zel/callback_list.h"
#include "zel/packet_io.h"

namespace zel::abi {

class PacketIO::Private {
 public:
  Private();

  // For the library's packet IOs that drive another one (the wrapper and its inner back-end): that one's
  // state and protected status change.
  static Private& of(PacketIO& io) { return *io.d_; }
  static void setMediaStatus(PacketIO& io, MediaStatus status) { io.setMediaStatus(status); }

  AccessMode accessMode = AccessMode::Read;
  MediaStatus status = MediaStatus::NoMedia;
  MediaIO* io = nullptr;  // not owned
  std::string url;
  std::deque<Packet> readQueue;  // reading thread only
  std::vector<std::unique_ptr<PacketFilter>> filters;
  std::vector<Packet> filterIn, filterOut;  // packetRead's lists, kept for the next packet
  int64_t largestPts = 0;             // ms
  int64_t largestPacketDuration = 0;  // ms
  int64_t liveEosTimeout = 0;         // ms
  // A seekable input of known size (a file): never live, its packets' times never move the duration.
  bool boundedInput = false;
  int32_t maxReadErrors = 0;
  int32_t readErrorCount = 0;
  bool lastReadSucceeded = true;
  int64_t firstFailureNs = 0;
  MediaInfo mediaInfo;
  CallbackList<bool(MediaStatus, MediaStatus), CallbackStop::AtFirstFalse> statusCallbacks;

  // Asynchronous mux writer. The writer mutex serialises writeAsync; the thread shares only the queue
  // (its own lock) and `writeFailed` with the producers, and ends when the closed queue is drained.
  int32_t copyts = -1;
  bool accepting = false;  // between the wrapper's open and close; writeAsync fails otherwise
  bool running = false;    // a writer thread was started since the open
  bool discontinuity = true;
  std::atomic<bool> writeFailed{false};
  double largestWrittenPts = 0;  // seconds
  double offset = 0;             // seconds
  std::map<int32_t, double> lastDts;
  bool videoContinuous = false;
  std::thread muxThread;
  std::mutex writerMutex;
  PacketQueue muxQueue{0};

  CallbackList<bool(const MediaEvent&)> eventCallbacks;

  // Back to the state right after open: a new segment starts with the next accepted packet, the queue
  // accepts packets again.
  void resetMuxWriter(int32_t copytsMode);
  // Closes the queue (a producer waiting for room fails), stops accepting packets and joins the writer
  // thread, which first writes what is queued. Any thread but the writer's own; idempotent.
  void stopMuxWriter();
};

}  // namespace zel::abi
