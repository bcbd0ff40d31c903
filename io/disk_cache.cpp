/*
 * Puts a data file on disk in front of a source and answers reads from the nearest place that has
 * the bytes: the ranges already written, then the queue of chunks waiting for the writer thread,
 * then ranges other instances have saved, and last the source. Bytes from the source are queued,
 * written and flushed to the data file, recorded as a range, and later published in the meta file.
 * Opening a URL first ends the writer and saves the old entry, then opens the source, and then
 * prepares the entry under its file lock. A null data_ means there is no entry, and calls then go
 * to the source. position_ belongs to the cache; the source is moved to it when a fetch or an
 * uncached seek needs it.
 */
#include "io/disk_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/config.h"
#include "core/format_string.h"
#include "core/platform/platform.h"
#include "core/thread_name.h"
#include "core/url_text.h"
#include "io/builtin_media_io.h"
#include "io/disk_cache_path.h"
#include "zel/log.h"

namespace zel {

namespace {

using abi::LogLevel;
using abi::MediaIO;

constexpr int64_t kTicksPerSecond = 10000000;  // file times count 100 ns ticks

int64_t nowTicks() {
  using namespace std::chrono;
  // Nanoseconds divided by 100 give the tick unit in which expired() compares this with file
  // times.
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

void warn(const std::string& text) { std::clog << LogLevel::Warning << text << std::endl; }

MediaIO* sourceByScheme(const std::string& url, MediaIO::AccessMode mode, const abi::Property& settings) {
  MediaIO* io = MediaIO::createForProtocol(url);
  if (!io) return nullptr;
  settings.forEach([io](const std::string& key, const std::string& value) {
    io->set(key, value);
    return true;
  });
  io->setAccessMode(mode);  // a back-end that refuses Write before it is open stays in Read
  if (io->setUrl(url)) return io;
  // The caller gets just null and could not free a source that failed to open.
  delete io;
  return nullptr;
}

// "diskcache:" + source; any other text is the source itself.
std::string sourceUrlOf(const std::string& url) {
  static constexpr char kPrefix[] = "diskcache:";
  // The prefix is 10 characters long, so "diskcache:a.bin" gives "a.bin". A bare "diskcache:"
  // gives an empty source, and the prefix is removed once, not repeatedly.
  if (url.size() >= 10 && url.compare(0, 10, kPrefix) == 0) return url.substr(10);
  return url;
}

std::string directoryOf(const std::string& path) {
  // Either separator counts: "a/b.bin" gives "a". A path without one gives an empty string.
  const auto cut = path.find_last_of(std::string("/") + platform::pathSeparator());
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

DiskCache::DiskCache() : DiskCache(sourceByScheme) {}
DiskCache::DiskCache(SourceFactory sourceFactory) : sourceFactory_(std::move(sourceFactory)) {}

DiskCache::~DiskCache() {
  // The writer uses data_, the ranges and the entry's lock, so it has to be finished before the
  // last save and before the file is closed.
  finishWriteBack();
  saveDirtyMeta(false);
  if (data_) std::fclose(data_);
  delete source_;
}

// With a data file open the answer does not depend on the source, since cached positions can be
// reached without moving it. A seek to bytes not cached still needs the source's own seek to
// succeed.
bool DiskCache::isSeekable() const { return data_ ? true : source_ && source_->isSeekable(); }
bool DiskCache::isWritable() const { return source_ && source_->isWritable(); }
int64_t DiskCache::write(const uint8_t* data, int64_t size) { return source_ ? source_->write(data, size) : 0; }
bool DiskCache::abort() {
  std::lock_guard lock(sourceMutex_);
  return source_ && source_->abort();
}
bool DiskCache::setTimeout(int64_t ms, std::function<bool(int64_t)> callback) {
  std::lock_guard lock(sourceMutex_);
  return source_ && source_->setTimeout(ms, std::move(callback));
}

void DiskCache::onPropertyChanged(const std::string& key, const std::string& value) {
  std::lock_guard lock(sourceMutex_);
  if (source_) source_->set(key, value);
}

int64_t DiskCache::size() const {
  std::lock_guard lock(stateMutex_);
  // The size comes from total_ when known, then from the source, then from how far the data file
  // reaches. With total_ at -1, a source reporting 0 and an extent of 4096, the result is 4096.
  if (total_ > 0) return total_;
  const int64_t s = source_ ? source_->size() : 0;
  return s > 0 ? s : extent_;
}

// ---- open and close ----------------------------------------------------------------------------------

void DiskCache::dropEntry() {
  // Ends the writer before the handle, lock file and paths it works with go away.
  finishWriteBack();
  if (data_) std::fclose(data_);
  data_ = nullptr;
  platform::closeLockFile(lockFile_);
  readOnly_ = false;
  std::lock_guard lock(stateMutex_);
  // total_ is left alone: when prepareEntry gives up on the entry, the size learned from the
  // source still holds for passing through. reset() is what forgets it.
  extent_ = unsavedBytes_ = metaTime_ = 0;
  ranges_.clear();
  dataPath_.clear();
  metaPath_.clear();
  lockPath_.clear();
}

void DiskCache::replaceSource(abi::MediaIO* source) {
  abi::MediaIO* old = nullptr;
  {
    std::lock_guard lock(sourceMutex_);
    // Taking the mutex waits for an abort, setTimeout or property change still running on the old
    // source. Just the pointer is swapped under it, so the deletion does not hold those callers
    // up.
    old = std::exchange(source_, source);
  }
  delete old;  // no abort reaches it any more
}

void DiskCache::reset() {
  dropEntry();
  live_ = false;
  position_ = 0;
  total_ = -1;
}

bool DiskCache::onUrlChanged() {
  // A close, and a switch to another URL alike, leave the old entry written, saved and fresh.
  finishWriteBack();
  // Needs the paths and ranges that reset() clears below, and runs after the writer has ended,
  // because from here this thread takes the entry's lock itself.
  saveDirtyMeta(false);
  touchMeta();
  reset();
  replaceSource(nullptr);
  // An empty URL is a plain close, and it succeeds once the old entry is put away.
  if (url().empty()) return true;

  const std::string sourceUrl = sourceUrlOf(url());
  replaceSource(sourceFactory_(sourceUrl, accessMode(), *this));
  if (!source_) return false;
  const int64_t s = source_->size();
  // A size of 0 leaves total_ at -1, meaning unknown, and the source is still cached; a negative
  // size marks a live stream. No writer runs at this point, so stateMutex_ is not needed.
  if (s > 0) total_ = s;
  if (s < 0) {
    live_ = true;
    std::clog << LogLevel::Debug << "disable disk cache for live stream" << std::endl;
    return true;
  }
  if (accessMode() != AccessMode::Read) return true;
  const GlobalConfig& config = globalConfig();
  expirySeconds_ = config.diskCacheExpirySeconds;
  metaSaveBytes_ = config.diskCacheMetaSaveBytes;
  prepareEntry(sourceUrl);
  return true;
}

void DiskCache::prepareEntry(const std::string& sourceUrl) {
  const DiskCachePath place = diskCachePath(globalConfig().cacheDir.get(), sourceUrl);
  if (place.refused) {
    warn(formatString("Disk cache has no place for a URL with a dot segment, passing through: %s",
                      urlForLog(sourceUrl).c_str()));
    return;
  }
  std::clog << LogLevel::Debug << "io disk cache path: " + place.path << std::endl;
  if (place.path.empty()) return;
  const std::string directory = directoryOf(place.path);
  if (!platform::createDirectories(directory)) {
    warn(formatString("Failed to create cache dir: %s", directory.c_str()));
    return;
  }
  // The three paths are set before locked(), which opens lockPath_, and before the prepare steps,
  // which look at the other two.
  dataPath_ = place.path;
  metaPath_ = dataPath_ + ".meta";
  lockPath_ = dataPath_ + ".lock";
  bool usable = false;
  if (!locked([&] { usable = prepareLocked(); })) usable = prepareUnlocked();
  // Dropping the entry also empties metaPath_, which turns later refreshMeta, saveDirtyMeta and
  // touchMeta calls into no-ops.
  if (!usable) dropEntry();  // pass-through: the source alone
  // setvbuf has to come before any other operation on the stream, so it follows directly on the
  // open.
  if (data_) std::setvbuf(data_, nullptr, _IONBF, 0);  // bytes go to the file at once, for other instances
}

DiskCache::Entry DiskCache::entryState() const {
  // The data file alone decides whether an entry exists; a meta left without one counts as Missing
  // and is removed by createEntry.
  if (!platform::isRegularFile(dataPath_)) return Entry::Missing;
  return expired() ? Entry::Expired : Entry::Usable;
}

bool DiskCache::expired() const {
  if (expirySeconds_ <= 0) return false;
  // Age is counted from the meta, which saves and touchMeta renew, or from the data file when the
  // meta has no time. If neither has one, the entry is kept.
  int64_t time = platform::fileModifiedTicks(metaPath_);
  if (time == INT64_MIN) time = platform::fileModifiedTicks(dataPath_);
  if (time == INT64_MIN) return false;
  const int64_t now = nowTicks();
  // Whole seconds are compared, and a time in the future does not count as expired. With a limit
  // of 60, an age of 599999999 ticks is 59 s and still usable; 600000000 ticks is 60 s and
  // expired.
  return now > time && (now - time) / kTicksPerSecond >= expirySeconds_;
}

// The meta describes another version of the resource: old ranges would mix with the new bytes.
bool DiskCache::sizeChanged() const {
  std::string text;
  // Without a known source size or a readable meta there is nothing to compare, and the entry
  // counts as unchanged.
  if (total_ <= 0 || !readWholeFile(metaPath_, &text)) return false;
  // The ranges are parsed into a throwaway object, so this check leaves ranges_ untouched.
  CachedRanges ignored;
  const int64_t recorded = mergeMetaText(text, &ignored);
  return recorded > 0 && recorded != total_;
}

bool DiskCache::removeEntry(const char* warning, const std::string& subject) {
  // The data file goes first. If a later removal fails, the next open finds the entry Missing and
  // createEntry tries the meta files again.
  if (platform::removeFile(dataPath_) && platform::removeFile(metaPath_) && platform::removeFile(metaPath_ + ".tmp"))
    return true;
  warn(formatString(warning, subject.c_str()));
  return false;
}

bool DiskCache::createEntry() {
  // An old meta must be gone before the data file starts empty, or its ranges would claim bytes
  // the new file does not hold.
  if (!platform::removeFile(metaPath_) || !platform::removeFile(metaPath_ + ".tmp")) {
    warn(formatString("Failed to remove stale disk cache meta: %s", metaPath_.c_str()));
    return false;
  }
  data_ = platform::openFile(dataPath_, "wb+");
  if (!data_) {
    warn(formatString("Failed to open cache file: %s", dataPath_.c_str()));
    return false;
  }
  return true;
}

// A changed or expired entry is removed and then treated as Missing, so one open both discards it
// and creates its replacement. When the removal fails, the result is false and the caller passes
// through.
bool DiskCache::prepareLocked() {
  Entry state = entryState();
  if (state == Entry::Usable && sizeChanged()) {
    warn(formatString("Disk cache entry no longer matches the source's size %lld, replacing: %s",
                      static_cast<long long>(total_), dataPath_.c_str()));
    if (!removeEntry("Failed to remove changed disk cache: %s", dataPath_)) return false;
    state = Entry::Missing;
  }
  if (state == Entry::Expired) {
    std::clog << LogLevel::All << formatString("Disk cache expired, removing: %s", dataPath_.c_str()) << std::endl;
    if (!removeEntry("Failed to remove expired disk cache: %s", dataPath_)) return false;
    state = Entry::Missing;
  }
  if (state == Entry::Missing) return createEntry();
  openExistingEntry();
  return data_ != nullptr;
}

// Without the lock another instance may be working on the same files, so nothing is removed or
// created here: an existing, current entry is opened, and anything else means passing through.
bool DiskCache::prepareUnlocked() {
  switch (entryState()) {
    case Entry::Usable:
      if (sizeChanged()) {
        warn(formatString("Disk cache entry no longer matches its source but lock failed, ignoring: %s",
                          dataPath_.c_str()));
        return false;
      }
      openExistingEntry();
      return data_ != nullptr;
    case Entry::Expired:
      warn(formatString("Disk cache expired but lock failed, ignoring: %s", dataPath_.c_str()));
      return false;
    case Entry::Missing: break;
  }
  warn(formatString("Failed to create cache file: %s", dataPath_.c_str()));
  return false;
}

void DiskCache::openExistingEntry() {
  extent_ = platform::regularFileSize(dataPath_);
  // Looked up separately because empty ranges alone do not tell a missing meta from one that lists
  // nothing.
  const bool hasMeta = platform::isRegularFile(metaPath_);
  loadMeta(true);
  if (ranges_.empty() && extent_ > 0 && !hasMeta)
    warn(formatString("Disk cache file exists without meta, ignoring cached data: %s", dataPath_.c_str()));
  // "rb+" keeps the contents, where "wb+" would truncate them. If writing is not permitted, the
  // entry is opened for reading, and readOnly_ then keeps fetched bytes and meta saves away from
  // it.
  data_ = platform::openFile(dataPath_, "rb+");
  if (!data_) {
    readOnly_ = true;
    data_ = platform::openFile(dataPath_, "rb");
  }
  // With this time remembered, refreshMeta skips reading the meta until its time changes.
  metaTime_ = platform::fileModifiedTicks(metaPath_);
}

bool DiskCache::locked(const std::function<void()>& section) {
  // The lock file is opened at first use and stays open until dropEntry; each section just locks
  // and unlocks it.
  if (!lockFile_.isOpen()) lockFile_ = platform::openLockFile(lockPath_);
  if (!platform::lockOpenFile(lockFile_)) return false;
  section();
  platform::unlockOpenFile(lockFile_);
  return true;
}

// ---- meta ----------------------------------------------------------------------------------------------

bool DiskCache::loadMeta(bool clear) {
  std::string text;
  // The file is read before stateMutex_ is taken, so the other thread does not wait on the disk.
  if (metaPath_.empty() || !readWholeFile(metaPath_, &text)) return false;
  std::lock_guard lock(stateMutex_);
  if (clear) ranges_.clear();
  const int64_t total = mergeMetaText(text, &ranges_);
  // The total can grow but not shrink through a meta: from -1 a recorded 5000 gives 5000, and a
  // later 4000 leaves it there.
  if (total > 0 && total > total_) total_ = total;
  return true;
}

// Before a save, under the lock: a meta that exists but cannot be read is not overwritten with this
// instance's ranges alone (others' ranges would be lost); the save waits for the next chance.
bool DiskCache::mergeSavedMeta() {
  // loadMeta is false both for a missing and for an unreadable meta; the existence test lets the
  // first save of a new entry go ahead.
  if (loadMeta(false) || !platform::pathExists(metaPath_)) return true;
  warn(formatString("Failed to read disk cache meta before saving: %s", metaPath_.c_str()));
  return false;
}

void DiskCache::refreshMeta() {
  if (metaPath_.empty()) return;
  const int64_t time = platform::fileModifiedTicks(metaPath_);
  {
    std::lock_guard lock(stateMutex_);
    if (time != INT64_MIN && time == metaTime_) return;
    // The time is taken before the meta is read. If another instance saves in between, the file's
    // newer time differs from this one, and the next call reads again.
    if (time != INT64_MIN) metaTime_ = time;
  }
  loadMeta(false);
  const int64_t size = platform::regularFileSize(dataPath_);
  std::lock_guard lock(stateMutex_);
  // Another instance may have lengthened the data file since this one last looked.
  if (size > extent_) extent_ = size;
}

// Windows refuses to rename over a file that another process has open, even one opened with delete
// sharing; readers of the meta hold it only for one read, so a few short retries get through.
bool DiskCache::replaceMeta(const std::string& temporary) {
  constexpr int kAttempts = 50;
  constexpr int64_t kPauseNs = 1000000;
  for (int attempt = 0;; ++attempt) {
    if (platform::replaceFile(temporary, metaPath_)) return true;
    // Gives up after the 50th failure without another pause, so the waiting comes to 49 pauses of
    // 1 ms.
    if (attempt + 1 >= kAttempts) return false;
    platform::sleepUntilNs(platform::monotonicNs() + kPauseNs);
  }
}

// Expects the entry's lock to be held and mergeSavedMeta to have succeeded. The text goes to a
// temporary file that then replaces the meta, so a failed write leaves the previous meta in place.
// On failure unsavedBytes_ keeps its value, and a later save tries again.
bool DiskCache::saveMeta() {
  if (metaPath_.empty()) return false;
  std::string text;
  int64_t unsaved = 0;
  {
    std::lock_guard lock(stateMutex_);
    text = metaText(total_, ranges_);
    unsaved = unsavedBytes_;
  }
  std::clog << LogLevel::All
            << formatString("disk cache save meta. disk trunk written: %lld", static_cast<long long>(unsaved))
            << std::endl;
  const std::string temporary = metaPath_ + ".tmp";
  FILE* f = platform::openFile(temporary, "wb");
  bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts too. The file is closed
  // even after a short write.
  if (f && std::fclose(f) != 0) written = false;
  if (!written) {
    platform::removeFile(temporary);
    warn(formatString("Failed to write disk cache meta: %s", metaPath_.c_str()));
    return false;
  }
  if (!replaceMeta(temporary)) {
    platform::removeFile(temporary);
    warn(formatString("Failed to rename disk cache meta: %s", metaPath_.c_str()));
    return false;
  }
  // Remembers the time of this instance's own save, so that refreshMeta does not take it for
  // someone else's.
  const int64_t time = platform::fileModifiedTicks(metaPath_);
  std::lock_guard lock(stateMutex_);
  metaTime_ = time;
  unsavedBytes_ = 0;  // only the thread saving adds to them
  return true;
}

void DiskCache::saveDirtyMeta(bool afterRead) {
  if (metaPath_.empty() || readOnly_) return;
  {
    std::lock_guard lock(stateMutex_);
    // After a read, a save needs new bytes to record. At a close, having any ranges is enough,
    // even with nothing unsaved.
    if (ranges_.empty() || (afterRead && unsavedBytes_ <= 0)) return;
  }
  if (!locked([this] {
        if (mergeSavedMeta()) saveMeta();
      }))
    std::clog << LogLevel::All << "Failed to acquire file lock for meta save" << std::endl;
}

// An entry in use does not expire.
void DiskCache::touchMeta() {
  // Expiry counts from the meta's modification time, so touching it restarts the period; with
  // expiry off there is nothing to restart.
  if (expirySeconds_ <= 0 || metaPath_.empty()) return;
  if (!platform::touchFile(metaPath_)) return;
  const int64_t time = platform::fileModifiedTicks(metaPath_);
  std::lock_guard lock(stateMutex_);
  metaTime_ = time;
}

// ---- reading -------------------------------------------------------------------------------------------

int64_t DiskCache::cachedBytes(int64_t offset, int64_t n) const {
  std::lock_guard lock(stateMutex_);
  return ranges_.available(offset, n);
}

bool DiskCache::cachedAll(int64_t offset, int64_t n) const {
  std::lock_guard lock(stateMutex_);
  return ranges_.covered(offset, n);
}

int64_t DiskCache::knownTotal() const {
  // Locked because the writer can raise total_ when it loads a meta.
  std::lock_guard lock(stateMutex_);
  return total_;
}

// May return less than asked: if cachedBytes finds 50 of 4096 bytes, at most those 50 are returned
// and the next call goes on from there. The order of lookups puts the cheap ones first, and the
// meta file is checked after both ranges and queue have missed.
int64_t DiskCache::read(uint8_t* data, int64_t maxSize) {
  if (!data || maxSize < 1) return 0;
  if (data_ && !live_) {
    const int64_t total = knownTotal();
    if (total > 0 && position_ >= total) return 0;  // the end is known: no request for nothing
    // Ranges only grow while an entry is open, so what this instance knows needs no look at the meta.
    int64_t n = cachedBytes(position_, maxSize);
    if (n <= 0) {
      // Fetched, not yet written. The writer adds a chunk's range before it drops the chunk, so a miss
      // here is seen in the ranges below.
      const int64_t queued = writes_.copy(position_, data, maxSize);
      if (queued > 0) {
        position_ += queued;
        return queued;
      }
      refreshMeta();
      n = cachedBytes(position_, maxSize);
    }
    if (n > 0) {
      const int64_t got = readCached(data, n);
      // When the data file yields nothing, control drops through to readSource, which fetches the
      // same position again.
      if (got > 0) {
        saveAfterServedRead();
        return got;
      }
    }
  }
  return readSource(data, maxSize);
}

// Bytes of a valid range; 0 when the data file fails, and the source is asked instead.
int64_t DiskCache::readCached(uint8_t* data, int64_t n) {
  size_t got = 0;
  {
    // The writer seeks and writes through the same FILE, so the seek and the read have to stay
    // together under the mutex.
    std::lock_guard file(fileMutex_);
    if (!platform::seekFile(data_, position_)) {
      warn(formatString("Failed to seek disk cache for read at %lld: %s", static_cast<long long>(position_),
                        dataPath_.c_str()));
      return 0;
    }
    got = std::fread(data, 1, static_cast<size_t>(n), data_);
    if (got == 0) {
      if (std::ferror(data_))
        warn(formatString("Failed to read disk cache at %lld: %s", static_cast<long long>(position_),
                          dataPath_.c_str()));
      // Resets the end-of-file or error flag, which would otherwise stay set on the shared stream.
      std::clearerr(data_);
      return 0;
    }
  }
  position_ += static_cast<int64_t>(got);
  return static_cast<int64_t>(got);
}

void DiskCache::saveAfterServedRead() {
  // Without a writer no other thread of this instance takes the entry's lock, so the save is made
  // here.
  if (!writer_.joinable()) {
    saveDirtyMeta(true);
    return;
  }
  bool unsaved = false;
  {
    std::lock_guard lock(stateMutex_);
    unsaved = unsavedBytes_ > 0;
  }
  if (unsaved) writes_.requestSave();  // the writer holds the entry's lock meanwhile, not this thread
}

int64_t DiskCache::readSource(uint8_t* data, int64_t maxSize) {
  if (!source_) return -1;
  // Cached reads move position_ but not the source. After 4096 bytes served from disk the source
  // may still stand at 0 and must seek to 4096 first. When both agree no seek is made, so a source
  // that cannot seek can still be read in sequence.
  if (source_->position() != position_ && (!source_->isSeekable() || !source_->seek(position_, 0))) return -1;
  const int64_t r = source_->read(data, maxSize);
  if (r <= 0) return r;
  // keep() files the bytes under position_, so it must run before the position advances.
  if (data_ && !readOnly_ && !live_) keep(data, r);
  position_ += r;
  return r;
}

void DiskCache::keep(const uint8_t* data, int64_t n) {
  if (startWriter()) {
    writes_.push(position_, data, n);
    return;
  }
  // Without a writer the bytes are written before the read returns. If the lock fails they are
  // just not cached; the caller has them already.
  if (!locked([&] { writeBack(position_, data, n); }))
    warn(formatString("Failed to lock disk cache: %s", lockPath_.c_str()));
}

bool DiskCache::startWriter() {
  // A joinable thread stands for a running writer; finishWriteBack joins it, and the next fetch
  // starts a new one. If the start fails, each later fetch tries again.
  if (writer_.joinable()) return true;
  try {
    writer_ = std::thread([this] { writerLoop(); });
    return true;
  } catch (const std::system_error& e) {
    warn(formatString("Disk cache writes back on the reading thread (no writer thread: %s): %s", e.what(),
                      dataPath_.c_str()));
    return false;
  }
}

void DiskCache::writerLoop() {
  setThreadName("zel.cache");
  for (;;) {
    const DiskCacheWriteQueue::Work work = writes_.next();
    if (work.closed) return;
    // One lock covers the whole batch, so a run of small chunks does not lock and unlock for each.
    if (!work.chunks.empty() && !locked([&] {
          for (const DiskCacheWriteQueue::Chunk* c : work.chunks)
            writeBack(c->start, c->bytes.data(), static_cast<int64_t>(c->bytes.size()));
        }))
      warn(formatString("Failed to lock disk cache: %s", lockPath_.c_str()));
    // Chunks are released even when the lock or a write failed; their bytes then have no range and
    // are fetched again when needed.
    writes_.release(work.chunks.size());
    // Comes after the batch's lock has been given back, since saveDirtyMeta takes the lock itself.
    if (work.save) saveDirtyMeta(true);
  }
}

void DiskCache::finishWriteBack() {
  if (!writer_.joinable()) return;
  // The queue is closed so that the loop can end, joined, and reopened so that a later fetch can
  // queue again.
  writes_.close();
  writer_.join();
  writes_.reopen();
}

// Under the entry's lock.
void DiskCache::writeBack(int64_t at, const uint8_t* data, int64_t n) {
  // What others saved, when the meta changed since this instance last read or wrote it. A save within the
  // same file-time tick goes unseen here: the bytes are then written twice, the same bytes.
  refreshMeta();
  if (cachedAll(at, n)) {
    std::clog << LogLevel::Debug << "already in cache, another instance already cached this range" << std::endl;
    return;
  }
  size_t written = 0;
  bool failed = false;
  {
    std::lock_guard file(fileMutex_);
    if (!platform::seekFile(data_, at)) {
      warn(formatString("Failed to seek disk cache to %lld: %s", static_cast<long long>(at), dataPath_.c_str()));
      return;
    }
    written = std::fwrite(data, 1, static_cast<size_t>(n), data_);
    // A flush that fails leaves the bytes unknown in the file: not recorded either.
    failed = written != static_cast<size_t>(n) || std::fflush(data_) != 0;
    // Clears the error flag so that this failure is not reported by a later read on the same
    // stream.
    if (failed) std::clearerr(data_);
  }
  if (failed) {
    warn(formatString("Failed to write disk cache at %lld (%llu/%lld): %s", static_cast<long long>(at),
                      static_cast<unsigned long long>(written), static_cast<long long>(n), dataPath_.c_str()));
    return;
  }
  bool due = false;
  {
    std::lock_guard lock(stateMutex_);
    // Recorded only after the flush succeeded, so a meta saved from these ranges does not list
    // bytes that failed to reach the file.
    extent_ = std::max(extent_, at + n);
    ranges_.insert(at, at + n);
    unsavedBytes_ += n;
    // With the default of 262144, chunks of 65536 bytes make the fourth one due. A successful save
    // sets the count back to 0; after a failed one it stays due, and the next chunk tries again.
    due = unsavedBytes_ >= metaSaveBytes_;
  }
  // Merges and saves directly instead of through saveDirtyMeta, because the entry's lock is
  // already held here.
  if (due && mergeSavedMeta()) saveMeta();
}

// ---- seeking -------------------------------------------------------------------------------------------

bool DiskCache::seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case 0: break;
    case 1: base = position_; break;
    case 2: {
      // The source is asked before stateMutex_ is taken, so a slow answer does not block the
      // writer.
      const int64_t sourceSize = source_ ? source_->size() : 0;
      std::lock_guard lock(stateMutex_);
      base = total_ > 0 ? total_ : sourceSize > 0 ? sourceSize : extent_;
      if (base < 0) return false;
      break;
    }
    default: return false;
  }
  int64_t target = 0;
  // Refuses a sum that overflows or lands before the start. From the end of a 1000-byte resource,
  // -100 gives 900 and -1001 fails. A target past the end is not refused here.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return false;
  refreshMeta();
  // The source is moved only if the byte at the target is neither queued nor cached; otherwise
  // readSource lines it up when a fetch needs it. If the source refuses, position_ keeps its old
  // value.
  if (source_ && !writes_.holds(target) && !cachedAll(target, 1)) {
    if (!live_)
      std::clog << LogLevel::Debug
                << formatString("cache miss. seek: %s, position: %lld", source_->name(), static_cast<long long>(target))
                << std::endl;
    if (!source_->seek(target, 0)) return false;
  } else if (!source_ && !data_) {
    return false;
  }
  position_ = target;
  return true;
}

void registerDiskCache() {
  registerBuiltinMediaIO("DiskCache", [] { return static_cast<abi::MediaIO*>(new DiskCache); });
}

}  // namespace zel
