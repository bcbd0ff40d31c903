#include "io/stream_io.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

#include "core/format_string.h"
#include "io/builtin_media_io.h"
#include "zel/log.h"

namespace zel {

namespace {
// Time-outs beyond this many ms are treated as "for ever" (the deadline would overflow the clock).
constexpr int64_t kForeverMs = int64_t{1} << 40;
// The largest chunk write copies (1 TiB); beyond it the allocator is not even asked.
constexpr int64_t kMaxChunkBytes = int64_t{1} << 40;
}  // namespace

int64_t StreamIO::write(const uint8_t* data, int64_t size) {
  if (size < 0 || (size > 0 && !data)) return -1;
  // An empty chunk would make the reader return 0, which consumers take as the end of the stream.
  if (size == 0) return 0;
  if (size > kMaxChunkBytes) {
    std::clog << abi::LogLevel::Warning
              << formatString("%p Stream write of %lld bytes refused: too large", static_cast<void*>(this),
                              static_cast<long long>(size))
              << std::endl;
    return -1;
  }
  try {
    std::shared_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!bytes) throw std::bad_alloc();
    std::memcpy(bytes.get(), data, static_cast<size_t>(size));
    std::lock_guard lock(queueMutex_);
    queue_.push_back(Chunk{std::move(bytes), size});
    bytesWritten_ += size;
    timedOut_ = false;
    dataArrived_.notify_one();
  } catch (const std::bad_alloc&) {
    std::clog << abi::LogLevel::Warning
              << formatString("%p Stream write of %lld bytes failed: out of memory", static_cast<void*>(this),
                              static_cast<long long>(size))
              << std::endl;
    return -1;
  }
  return size;
}

int64_t StreamIO::copyPending(uint8_t* data, int64_t maxSize) {
  if (consumed_ == 0) return 0;
  const int64_t n = std::min(pending_.length - consumed_, maxSize);
  std::memcpy(data, pending_.bytes.get() + consumed_, static_cast<size_t>(n));
  consumed_ += n;
  if (consumed_ >= pending_.length) {
    pending_ = Chunk{};
    consumed_ = 0;
  }
  return n;
}

int64_t StreamIO::read(uint8_t* data, int64_t maxSize) {
  if (maxSize <= 0 || !data) return maxSize == 0 ? 0 : -1;
  {
    std::lock_guard lock(queueMutex_);
    if (timedOut_) return -1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  int64_t n = copyPending(data, maxSize);
  std::unique_lock lock(queueMutex_);
  if (n == maxSize) {
    bytesRead_ += n;
    return n;
  }
  if (n == 0) {
    const int64_t timeout = timeoutMs_.load();
    // An abort ends this read even when a new URL reopens the stream before the read wakes.
    const uint64_t aborts = aborts_;
    const auto hasData = [this, aborts] { return !queue_.empty() || closed_ || ended_ || aborts_ != aborts; };
    if (timeout < 0 || timeout >= kForeverMs) {
      dataArrived_.wait(lock, hasData);
    } else if (!dataArrived_.wait_until(lock, t0 + std::chrono::milliseconds(timeout), hasData)) {
      timedOut_ = true;
      lock.unlock();
      // Called with no lock held, so that it may use this io (a copy: setTimeout may replace it meanwhile).
      std::function<bool(int64_t)> callback;
      {
        std::lock_guard callbackLock(callbackMutex_);
        callback = timeoutCallback_;
      }
      if (!callback) return 0;
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      return callback(elapsed.count()) ? -1 : 0;
    }
    if (closed_ || aborts_ != aborts) return -1;
    if (queue_.empty()) return 0;  // ended
  }
  while (n < maxSize && !queue_.empty()) {
    Chunk chunk = std::move(queue_.front());
    queue_.pop_front();
    const int64_t k = std::min(chunk.length, maxSize - n);
    std::memcpy(data + n, chunk.bytes.get(), static_cast<size_t>(k));
    n += k;
    if (n == maxSize && k < chunk.length) {
      // The rest of this chunk goes to the next read.
      pending_ = std::move(chunk);
      consumed_ = k;
    }
  }
  bytesRead_ += n;
  return n;
}

int64_t StreamIO::position() const {
  std::lock_guard lock(queueMutex_);
  return bytesRead_;
}

int64_t StreamIO::size() const {
  std::lock_guard lock(queueMutex_);
  return bytesWritten_;
}

bool StreamIO::abort() {
  std::lock_guard lock(queueMutex_);
  closed_ = true;
  ++aborts_;
  dataArrived_.notify_one();
  return true;
}

void StreamIO::endOfStream() {
  std::lock_guard lock(queueMutex_);
  ended_ = true;
  dataArrived_.notify_one();
}

bool StreamIO::setTimeout(int64_t ms, std::function<bool(int64_t)> callback) {
  std::lock_guard lock(callbackMutex_);
  timeoutMs_.exchange(ms);
  timeoutCallback_ = std::move(callback);
  return true;
}

bool StreamIO::onUrlChanged() {
  std::lock_guard lock(queueMutex_);
  queue_.clear();
  pending_ = Chunk{};
  consumed_ = 0;
  bytesWritten_ = bytesRead_ = 0;
  closed_ = timedOut_ = ended_ = false;
  return true;
}

void registerStreamIO() {
  registerBuiltinMediaIO("Stream", [] { return static_cast<abi::MediaIO*>(new StreamIO); });
}

}  // namespace zel
