// PacketIO: the demultiplexer and multiplexer interface. Opened for reading it turns a URL or a MediaIO
// into Packets plus a MediaInfo; opened for writing it takes a MediaInfo describing the streams, then
// Packets, and produces a container. Back-ends register factories by name ("FFmpeg"); create() wraps every
// back-end in the library's packet IO wrapper, which picks the byte IO, handles live end of stream and
// measures the bit rate.
//
// Threads:
// - open, read, seek, close, packetRead, take and the packet filters run on the reading thread (the
//   reader's read thread); the read queue and the filter list take no lock.
// - abort and setTimeout may be called from any thread.
// - Status and event callbacks may be registered and removed from any thread, also from inside a
//   callback; each list has its own mutex, which is not held while its callbacks run (CallbackList).
//   Status callbacks run on whichever thread opens, reads, seeks or closes.
// - writeAsync may be called from any thread; calls are serialised and the packets are written by the
//   "zel.mux" thread, which calls write() without holding the writer mutex.
//
// Ownership: create's deleter closes and destroys the packet IO (and the back-end inside). A MediaIO given
// to setMedia is borrowed and must outlive the packet IO's use of it; installed filters become the packet
// IO's. mediaInfo() points into the packet IO and lives as long as it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zel/export.h"
#include "zel/media_info.h"
#include "zel/media_types.h"
#include "zel/packet.h"
#include "zel/property.h"

namespace zel::abi {

class MediaIO;

// A span of buffered media time in ms.
struct TimeRange {
  int64_t start = 0;
  int64_t end = 0;
};

// One container format a back-end can write.
struct MediaFormat {
  std::string name;                  // format name given to the muxer, e.g. "flv"
  std::set<std::string> extensions;  // without the dot
  std::set<std::string> mimeTypes;
  std::set<std::string> videoCodecs;
  std::set<std::string> audioCodecs;
  std::set<std::string> subtitleCodecs;
  std::set<std::string> dataCodecs;
  std::set<std::string> attachmentCodecs;
};

// A stage of the read path. Every packet the back-end reads is pushed through the installed filters in
// order; what a filter hands out of take goes on to the next one. A filter that returns 0 from its first
// take after a push consumes the packet. Filters run on the reading thread.
class ZEL_API PacketFilter {
 public:
  virtual ~PacketFilter();
  // Hands one packet to the filter; the result is not used.
  virtual bool push(const Packet& packet, bool fromCache) = 0;
  // Fills the next output packet and returns > 0 while the filter has output; 0 when it has none.
  virtual int take(Packet* out) = 0;
};

class ZEL_API PacketIO : public Property {
 public:
  enum class AccessMode : uint8_t { Read = 0, Write = 1 };
  using Factory = std::function<PacketIO*()>;
  using Ptr = std::unique_ptr<PacketIO, std::function<void(PacketIO*)>>;
  using StatusCallback = std::function<bool(MediaStatus oldValue, MediaStatus newValue)>;
  using EventCallback = std::function<bool(const MediaEvent&)>;

  // A new name returns true; an existing name gets its factory replaced and returns false.
  static bool registerOnce(const char* name, Factory&& factory);
  static const std::vector<std::string>& registered();
  // The back-end registered under exactly this name (null: "FFmpeg"), inside the packet IO wrapper;
  // empty for an unknown name or a factory that gives null. The deleter closes, then destroys.
  static Ptr create(const char* name = nullptr);
  // Whether the library should open a MediaIO for the URL instead of letting the back-end open it.
  static bool supportsIO(const std::string& url);

  ~PacketIO() override;

  virtual std::vector<MediaFormat> outputFormats();
  virtual const char* name() const = 0;
  // Opens url() or io() in the current access mode.
  virtual bool open() = 0;
  virtual bool close() = 0;
  virtual bool isSeekable() const = 0;
  // The new position in ms, negative on failure.
  virtual int64_t seek(int64_t ms, SeekFlag flags) = 0;
  // Reads one packet and hands it to packetRead; false at the end or on failure.
  virtual bool read() = 0;
  virtual bool write(const Packet& packet);
  virtual void pause(bool on);
  // Interrupts blocking IO; any thread.
  virtual bool abort() = 0;
  virtual bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback) = 0;
  virtual std::vector<TimeRange> bufferedTimeRanges();
  // Fills the record from the open demuxer on the first call; later calls refresh what changed.
  virtual void updateMediaInfo(MediaInfo* info) = 0;

  void setMedia(const std::string& url);
  const std::string& url() const;
  // The byte IO to read from or write to (not owned); null: the back-end opens url() itself.
  void setMedia(MediaIO* io);
  MediaIO* io() const;
  void setAccessMode(AccessMode mode);
  AccessMode accessMode() const;

  MediaStatus mediaStatus() const;
  // Non-empty callback: stored under the next token (written to *token). Empty callback: removes the entry
  // of *token, or every entry without a token. Callbacks run in token order until one returns false.
  void onMediaStatusChanged(StatusCallback callback, uint64_t* token = nullptr);
  // Event callbacks run in token order until one returns true.
  void onEvent(EventCallback callback, uint64_t* token = nullptr);

  // Never null.
  const MediaInfo* mediaInfo() const;
  // Before opening for writing: copies the stream description, clearing what a muxer must not take over
  // (times, sizes, frame counts, codec tags, a format list).
  void setMediaInfo(const MediaInfo* info);

  // With out null: the number of queued packets. Otherwise moves the oldest queued packet into *out and
  // returns the count before the removal (0 when empty, *out unchanged).
  int take(Packet* out);
  // position >= 0: before index position (past the end: at the front); < 0: before index n + position
  // (-1 = before the last; beyond the front: at the front). The packet IO owns the filter from then on.
  void installFilter(PacketFilter* filter, int position);
  // Removes and destroys the filter's first occurrence; null removes and destroys every filter.
  void uninstallFilter(PacketFilter* filter);

  // Queues the packet for the "zel.mux" thread, keeping the output timeline continuous across flushes
  // and time steps back. 1 when queued (or a flush handled), 0 when dropped while waiting for a video key
  // frame, -1 once a write of the writer thread has failed, and -1 (logged) while the packet IO is not
  // open or when it is closed while the call waits for room. A packet without a time is queued as it is
  // and leaves a new segment to the next timed packet.
  int writeAsync(const Packet& packet, bool forceMux = false);

 protected:
  PacketIO();
  void onPropertyChanged(const std::string& key, const std::string& value) override;
  void setMediaStatus(MediaStatus status);
  bool dispatchEvent(const MediaEvent& event) const;
  // Entry for back-ends: a packet read from the demuxer (fromCache false) or from a cache.
  void packetRead(Packet&& packet, bool fromCache);
  // The library's own state of every packet IO, defined inside the library.
  class Private;

 private:
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
