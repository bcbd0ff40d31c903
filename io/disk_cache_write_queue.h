// The bytes a disk cache fetched from its source and has not yet written to its data file: the reading
// thread queues them and goes on, the cache's writer thread writes them back, and until then reads of
// them are served from here. Queued bytes are bounded: a push waits while the queue is full, so a slow
// disk slows the reader rather than growing memory without end.
//
// Threads: push, copy and holds come from the cache's driving thread; next and release from its writer
// thread; requestSave and close from the driving thread. Everything is under the queue's own mutex; a
// chunk handed out by next is not changed or freed until release, so the writer reads it without the lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace zel {

class DiskCacheWriteQueue {
 public:
  struct Chunk {
    int64_t start = 0;
    std::vector<uint8_t> bytes;
    bool taken = false;  // handed to the writer: nothing is appended any more
    int64_t end() const { return start + static_cast<int64_t>(bytes.size()); }
  };
  // What the writer is to do next.
  struct Work {
    std::vector<const Chunk*> chunks;  // in queue order; give them back with release(chunks.size())
    bool save = false;                 // a meta save was asked for
    bool closed = false;               // nothing is queued and nothing will be: the writer ends
  };

  explicit DiskCacheWriteQueue(int64_t capacityBytes = 16 << 20, int64_t chunkBytes = 1 << 20);

  // Copies n bytes fetched at start into the queue (appended to the last chunk when they continue it);
  // waits while the queue holds its capacity and the writer has something to write.
  void push(int64_t start, const uint8_t* data, int64_t n);
  // Copies the queued bytes from offset on, at most maxSize, up to the end of the chunk holding offset;
  // 0 when no chunk holds it.
  int64_t copy(int64_t offset, uint8_t* data, int64_t maxSize) const;
  bool holds(int64_t offset) const;
  bool empty() const;

  // Waits for queued chunks, a save request or the close; takes every chunk queued (and the save request).
  Work next();
  // Drops the first count chunks (those next handed out) and wakes a push waiting for room.
  void release(size_t count);
  void requestSave();
  // After the queued chunks the writer gets closed; pushes are not expected any more. reopen undoes it.
  void close();
  void reopen();

 private:
  const Chunk* chunkHolding(int64_t offset) const;

  const int64_t capacity_;
  const int64_t chunkBytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> chunks_;  // a deque keeps the chunks in place while others are added
  std::vector<std::vector<uint8_t>> spare_;  // buffers of released chunks, used again
  int64_t bytes_ = 0;
  bool saveRequested_ = false;
  bool closed_ = false;
};

}  // namespace zel
