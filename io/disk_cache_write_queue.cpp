/*
 * Passes fetched bytes from a reading thread to a writer thread through a bounded queue of chunks.
 * push appends or opens a chunk, next marks the queued chunks as taken and hands out pointers to
 * them, and release frees them from the front once they are written. Taken chunks stay queued and
 * counted until then, so copy and holds still find their bytes. One condition variable serves both
 * sides, hence the notify_all calls.
 */
#include "io/disk_cache_write_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zel {

namespace {
constexpr size_t kSpareBuffers = 2;  // enough for the writer's turn-over; more would only hold memory
}

DiskCacheWriteQueue::DiskCacheWriteQueue(int64_t capacityBytes, int64_t chunkBytes)
    : capacity_(capacityBytes), chunkBytes_(chunkBytes) {}

void DiskCacheWriteQueue::push(int64_t start, const uint8_t* data, int64_t n) {
  if (n <= 0) return;
  std::unique_lock lock(mutex_);
  // An empty queue admits a push of any size; otherwise one larger than the capacity would wait
  // forever. With the default 16 MiB, a 20 MiB push waits for bytes_ to reach 0 and then goes in
  // alone.
  changed_.wait(lock, [&] { return bytes_ == 0 || bytes_ + n <= capacity_; });
  const size_t size = static_cast<size_t>(n);
  if (!chunks_.empty()) {
    Chunk& last = chunks_.back();
    // A taken chunk is being read without the lock, so it must not change. The capacity test keeps
    // an append inside the reserved buffer, so that it never reallocates.
    if (!last.taken && last.end() == start && last.bytes.size() + size <= last.bytes.capacity()) {
      last.bytes.insert(last.bytes.end(), data, data + n);
      bytes_ += n;
      changed_.notify_all();
      return;
    }
  }
  Chunk chunk;
  chunk.start = start;
  if (!spare_.empty()) {
    // A spare buffer keeps its capacity through clear, so the reserve below usually has nothing to
    // allocate.
    chunk.bytes = std::move(spare_.back());
    spare_.pop_back();
    chunk.bytes.clear();
  }
  chunk.bytes.reserve(std::max(static_cast<size_t>(chunkBytes_), size));
  chunk.bytes.assign(data, data + n);
  chunks_.push_back(std::move(chunk));
  bytes_ += n;
  changed_.notify_all();
}

// The caller holds mutex_, and uses the returned pointer only while it does.
const DiskCacheWriteQueue::Chunk* DiskCacheWriteQueue::chunkHolding(int64_t offset) const {
  for (const Chunk& c : chunks_)
    if (c.start <= offset && offset < c.end()) return &c;
  return nullptr;
}

int64_t DiskCacheWriteQueue::copy(int64_t offset, uint8_t* data, int64_t maxSize) const {
  std::lock_guard lock(mutex_);
  const Chunk* c = chunkHolding(offset);
  if (!c || maxSize < 1) return 0;
  const int64_t n = std::min(maxSize, c->end() - offset);
  std::memcpy(data, c->bytes.data() + (offset - c->start), static_cast<size_t>(n));
  return n;
}

bool DiskCacheWriteQueue::holds(int64_t offset) const {
  std::lock_guard lock(mutex_);
  return chunkHolding(offset) != nullptr;
}

bool DiskCacheWriteQueue::empty() const {
  std::lock_guard lock(mutex_);
  return chunks_.empty();
}

DiskCacheWriteQueue::Work DiskCacheWriteQueue::next() {
  std::unique_lock lock(mutex_);
  // Looking at the last chunk is enough: next takes everything queued, and new chunks are added
  // only at the back.
  const auto untaken = [this] { return !chunks_.empty() && !chunks_.back().taken; };
  changed_.wait(lock, [&] { return untaken() || saveRequested_ || (closed_ && chunks_.empty()); });
  Work work;
  for (Chunk& c : chunks_) {
    c.taken = true;
    work.chunks.push_back(&c);
  }
  work.save = std::exchange(saveRequested_, false);
  // A save asked for along with the close is delivered first; closed is then reported by the
  // following call.
  work.closed = closed_ && chunks_.empty() && !work.save;
  return work;
}

void DiskCacheWriteQueue::release(size_t count) {
  std::lock_guard lock(mutex_);
  for (; count > 0 && !chunks_.empty(); --count) {
    // The size is taken off before the buffer is moved out, since the move empties the vector.
    bytes_ -= static_cast<int64_t>(chunks_.front().bytes.size());
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(chunks_.front().bytes));
    chunks_.pop_front();
  }
  changed_.notify_all();
}

void DiskCacheWriteQueue::requestSave() {
  std::lock_guard lock(mutex_);
  saveRequested_ = true;
  changed_.notify_all();
}

void DiskCacheWriteQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void DiskCacheWriteQueue::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

}  // namespace zel
