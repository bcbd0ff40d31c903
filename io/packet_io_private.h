// The private part of PacketIO, shared by the base (packet_io.cpp), the asynchronous mux writer
// (mux_writer.cpp) and the wrapper (packet_io_wrapper.cpp).
//
// Threads: everything above the mux writer fields belongs to the reading thread, except the status
// callbacks. The writer fields are guarded by writerMutex except `running` and `writeFailed` (atomics
// shared with the "zel.mux" thread) and muxQueue (its own lock). The two callback lists have their own
// mutexes and call their callbacks outside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/packet_queue.h"
#include "zel/callback_list.h"
#include "zel/packet_io.h"

namespace zel::abi {

class PacketIO::Private {
 public:
  Private();

  AccessMode accessMode = AccessMode::Read;
  MediaStatus status = MediaStatus::NoMedia;
  MediaIO* io = nullptr;  // not owned
  std::string url;
  std::deque<Packet> readQueue;  // reading thread only
  std::vector<std::unique_ptr<PacketFilter>> filters;
  int64_t largestPts = 0;             // ms
  int64_t largestPacketDuration = 0;  // ms
  int64_t liveEosTimeout = 0;         // ms
  int32_t maxReadErrors = 0;
  int32_t readErrorCount = 0;
  bool lastReadSucceeded = true;
  int64_t firstFailureNs = 0;
  MediaInfo mediaInfo;
  CallbackList<bool(MediaStatus, MediaStatus), CallbackStop::AtFirstFalse> statusCallbacks;

  // Asynchronous mux writer. The writer mutex serialises writeAsync; the thread shares only the queue
  // (its own lock), `running` and `writeFailed` with the producers.
  int32_t copyts = -1;
  std::atomic<bool> running{false};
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

  // Back to the state right after open: a new segment starts with the next accepted packet.
  void resetMuxWriter(int32_t copytsMode);
  // Clears `running` and joins the writer thread, which first writes what is queued.
  void stopMuxWriter();
};

}  // namespace zel::abi
