// PacketIOWrapper: the PacketIO that PacketIO::create returns around every back-end (the inner packet
// IO). It chooses and owns the byte IO the back-end reads from or writes to (the disk cache in front of
// configured network schemes), completes the container format before a muxer opens, keeps the optional
// packet cache with its "zel.demux" seek worker, turns read failures of grown live streams into a bounded
// wait before the end, measures the packet bit rate into the media information, and closes everything in
// order.
//
// Threads: the reading thread calls open, read, seek and close; abort and setTimeout may come from any
// thread. The read mutex keeps the inner's read and seek (reading thread or demux worker) apart; the io
// mutex guards the owned io and the io pointer handed to the inner against abort, setTimeout and close.
// The demux worker sleeps on the demux condition; the pending seek target is one atomic slot, so only the
// newest target runs. The live end-of-stream wait of read sleeps on the abort signal (abort mutex), which
// abort raises. An abort holds until an open it ends or a close: one that comes before open (or before
// the owned io exists) still ends that open.
//
// Ownership: the wrapper owns the inner back-end, the byte IO it made, the cache and the demux worker; a
// byte IO the application set with setMedia is borrowed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/moving_stats.h"
#include "io/packet_cache.h"
#include "zel/media_io.h"
#include "zel/packet_io.h"

namespace zel {

class PacketIOWrapper final : public abi::PacketIO {
 public:
  // Takes ownership of inner; installs the cache filter on it and forwards its events.
  explicit PacketIOWrapper(abi::PacketIO* inner);
  ~PacketIOWrapper() override;

  std::vector<abi::MediaFormat> outputFormats() override { return inner_->outputFormats(); }
  const char* name() const override { return inner_->name(); }
  bool open() override;
  bool close() override;
  bool isSeekable() const override { return inner_->isSeekable(); }
  int64_t seek(int64_t ms, abi::SeekFlag flags) override;
  bool read() override;
  bool write(const abi::Packet& packet) override;
  void pause(bool on) override { inner_->pause(on); }
  bool abort() override;
  bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback) override;
  std::vector<abi::TimeRange> bufferedTimeRanges() override;
  void updateMediaInfo(abi::MediaInfo* info) override;

  // Fills an empty format name from the URL and the back-end's formats; false when none fits. A format
  // fits when it accepts the codec of every audio, video and subtitle stream.
  static bool completeFormat(abi::MediaInfo& info, const std::string& url,
                             const std::vector<abi::MediaFormat>& formats);

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override;

 private:
  class CacheFilter;

  // close without clearing the abort flag (open begins with it).
  bool closeAll();
  // Reads and clears the abort flag.
  bool takeAbort();
  // Refills the media info from the inner after open (and at the end of writing).
  void refreshMediaInfo();
  void setRateFromStatistics();
  void startDemuxWorker();
  void stopDemuxWorker();
  void demuxWorker();
  void requestDemuxSeek(int64_t ms);
  // Waits up to ms for abort(); true when aborted.
  bool waitForAbort(int64_t ms);

  Private* const d_;  // this packet IO's own state (the base keeps its pointer private)
  std::atomic<bool> aborted_{false};
  std::mutex abortMutex_;
  std::condition_variable abortSignal_;
  std::unique_ptr<abi::MediaIO> ownedIo_;
  std::mutex ioMutex_;
  abi::PacketIO* inner_;
  int64_t timeout_ = -1;  // under ioMutex_
  std::function<bool(int64_t)> timeoutCallback_;  // under ioMutex_
  MovingStats statistics_;
  double lastReadPts_ = 0;
  std::unique_ptr<PacketCache> cache_;
  std::thread demuxThread_;
  std::mutex readMutex_;
  std::mutex demuxMutex_;
  std::condition_variable demuxCondition_;
  std::atomic<bool> demuxRunning_{false};
  std::atomic<int64_t> pendingSeekTarget_{INT64_MIN};
};

}  // namespace zel
