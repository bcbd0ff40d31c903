// DiskCache ("DiskCache", URL "diskcache:" + source URL): a byte IO in front of a network source that keeps
// every byte it fetched in a data file of the cache directory (globalConfig().cacheDir), so that a later
// read of the same bytes, by this or another instance in any process, comes from the disk. Beside the data
// file, "<data>.meta" lists its valid ranges and "<data>.lock" (empty, never removed) serialises the
// instances sharing the entry: creating, expiring and replacing an entry, every write of fetched bytes and
// every meta save happen under its exclusive lock, and each save first merges what others saved.
//
// A cache-file problem never fails the caller: it degrades to an uncached read (logged). Read fails (-1)
// only when the source does; the open fails only when no source opens. A live source (negative size), the
// Write mode, an empty cache directory and a URL without a place in the cache pass everything through.
//
// Threads: one thread at a time drives an instance (setUrl, read, seek, size); abort, setTimeout and
// properties go to the source and may come from any thread the source allows: they and the driving thread's
// replacement of the source (at each setUrl) take sourceMutex_, so they reach the current source or none.
// Fetched bytes are written back by the instance's writer thread ("zel.cache", started at an entry's first
// fetch): the driving thread queues them (DiskCacheWriteQueue) and serves reads of them from the queue until
// they are in the data file; a close or a switch of URL waits until the writer has written everything queued
// and ends it. stateMutex_ guards what both threads use (ranges, extent, total, meta time, unsaved bytes),
// fileMutex_ the data file's position. While the writer runs only it takes the entry's lock (it also makes
// the meta saves the driving thread asks for); the driving thread takes the lock at open and at close, when
// no writer runs. Instances never share memory, only files.
// Ownership: the cache owns its source io, its files' handles and its writer thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/platform/platform.h"
#include "io/disk_cache_meta.h"
#include "io/disk_cache_write_queue.h"
#include "zel/media_io.h"

namespace zel {

class DiskCache final : public abi::MediaIO {
 public:
  // Makes the opened source io of a URL (null when it does not open), with the cache's properties set
  // before its open; the caller owns it. Runs on the thread that calls setUrl.
  using SourceFactory =
      std::function<abi::MediaIO*(const std::string& url, AccessMode mode, const abi::Property& settings)>;

  DiskCache();  // sources chosen by the URL's scheme (MediaIO::createForProtocol)
  explicit DiskCache(SourceFactory sourceFactory);
  ~DiskCache() override;
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  const char* name() const override { return "DiskCache"; }
  std::set<std::string> protocols() const override { return {"diskcache"}; }
  bool isSeekable() const override;
  bool isWritable() const override;
  int64_t read(uint8_t* data, int64_t maxSize) override;
  int64_t write(const uint8_t* data, int64_t size) override;
  bool seek(int64_t offset, int whence) override;
  int64_t position() const override { return position_; }
  int64_t size() const override;
  bool abort() override;
  bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback) override;

  // The data file of the open entry; empty while passing through.
  const std::string& dataPath() const { return dataPath_; }
  // Driving thread: returns once the writer has written everything fetched so far and made the meta save
  // asked for; a later fetch starts it again. Nothing of the entry's files is in use after it.
  void waitForWriteBack() { finishWriteBack(); }

 protected:
  bool onUrlChanged() override;
  void onPropertyChanged(const std::string& key, const std::string& value) override;

 private:
  enum class Entry { Missing, Usable, Expired };

  void reset();
  // Driving thread: the new source (owned, may be null) in place of the old one, which is deleted.
  void replaceSource(abi::MediaIO* source);
  // Closes the entry's files and forgets them (pass-through from here on).
  void dropEntry();
  void prepareEntry(const std::string& sourceUrl);
  bool prepareLocked();
  bool prepareUnlocked();
  bool createEntry();
  bool removeEntry(const char* warning, const std::string& subject);
  void openExistingEntry();
  Entry entryState() const;
  bool expired() const;
  bool sizeChanged() const;

  int64_t readCached(uint8_t* data, int64_t n);
  int64_t readSource(uint8_t* data, int64_t maxSize);
  // Driving thread: the n bytes just fetched at the position go to the writer (or, without one, are
  // written at once).
  void keep(const uint8_t* data, int64_t n);
  bool startWriter();
  void writerLoop();
  // Driving thread: waits until everything queued is written and ends the writer.
  void finishWriteBack();
  // Under the entry's lock: the bytes fetched at `at` into the data file and the ranges.
  void writeBack(int64_t at, const uint8_t* data, int64_t n);
  void saveAfterServedRead();

  // Under stateMutex_ inside.
  int64_t cachedBytes(int64_t offset, int64_t n) const;
  bool cachedAll(int64_t offset, int64_t n) const;
  int64_t knownTotal() const;

  bool loadMeta(bool clear);
  void refreshMeta();
  bool saveMeta();
  bool replaceMeta(const std::string& temporary);
  bool mergeSavedMeta();
  void saveDirtyMeta(bool afterRead);
  void touchMeta();
  // Runs section under the entry's lock; false (section not run) when the lock cannot be had.
  bool locked(const std::function<void()>& section);

  SourceFactory sourceFactory_;
  std::mutex sourceMutex_;  // the source_ pointer's changes, and its use from other threads
  abi::MediaIO* source_ = nullptr;
  std::string dataPath_;
  std::string metaPath_;
  std::string lockPath_;
  std::mutex fileMutex_;  // a seek of data_ with the read or write that follows it
  FILE* data_ = nullptr;
  platform::OpenLockFile lockFile_;  // open while the entry is; locked only inside sections
  int64_t position_ = 0;
  bool readOnly_ = false;
  bool live_ = false;
  mutable std::mutex stateMutex_;  // the five below, shared with the writer
  int64_t extent_ = 0;
  int64_t total_ = -1;
  CachedRanges ranges_;
  int64_t metaTime_ = 0;
  int64_t unsavedBytes_ = 0;
  DiskCacheWriteQueue writes_;
  std::thread writer_;
  // Read at open from the configuration.
  int32_t expirySeconds_ = -1;
  int32_t metaSaveBytes_ = 262144;
};

void registerDiskCache();

}  // namespace zel
