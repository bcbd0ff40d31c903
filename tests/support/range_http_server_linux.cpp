/*
 * Answers HTTP requests on loopback from one byte string held in memory. An accept thread gives
 * each connection its own thread, which collects bytes until a request's headers are complete,
 * logs the Range value, then sends the reply headers and the body in chunks of at most 16384
 * bytes. The fault settings are read again for every chunk, so a test can change them in the
 * middle of a body. Stopping works through one flag that the loops poll; connections are then shut
 * down, and the destructor joins their threads before it closes the descriptors.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/loopback_listener.h"
#include "support/range_http_server.h"

namespace zel::test {

class RangeHttpServer::Impl {
 public:
  // Read by the connection threads without a lock, so it must not change once start() has run.
  std::string content;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> dropAt{-1};
  std::atomic<int64_t> holdAt{-1};
  std::atomic<bool> poisoned{false};
  mutable std::mutex mutex;  // guards ranges, connections and threads
  std::vector<std::string> ranges;
  // A descriptor stays listed after its thread has finished and is closed only in the destructor,
  // so stop() can't shut down a number that the system has reused.
  std::vector<int> connections;
  std::vector<std::thread> threads;
  std::thread acceptThread;

  void serve(int fd);
  bool sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      // A send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a connection
      // closed by the client an error here instead of a SIGPIPE that ends the test process.
      const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  }
};

namespace {

// The value of a header (case-insensitive name), or "".
std::string header(const std::string& request, const std::string& name) {
  // Only this copy is lowered for the search; the value is cut from the request itself and keeps
  // its case. Both have the same length, so offsets fit either.
  std::string lower = request;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The line break in front ties the name to the start of a line: "Range" doesn't match within
  // "X-Range:".
  std::string key = "\r\n" + name + ":";
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = lower.find(key);
  if (at == std::string::npos) return "";
  size_t begin = at + key.size();
  while (begin < request.size() && request[begin] == ' ') ++begin;
  return request.substr(begin, request.find("\r\n", begin) - begin);
}

}  // namespace

void RangeHttpServer::Impl::serve(int fd) {
  std::string pending;
  char buffer[4096];
  while (!stopping) {
    // Looks in the bytes already received before reading more, so a second request that came with
    // the first is answered without waiting for the socket.
    const auto end = pending.find("\r\n\r\n");
    if (end == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // Keeps the line break of the last header, where header() finds the end of a value; the erase
    // below also takes the blank line.
    const std::string request = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    const std::string range = header(request, "Range");
    {
      std::lock_guard<std::mutex> lock(mutex);
      ranges.push_back(range);
    }
    const int64_t total = static_cast<int64_t>(content.size());
    // With 1000 bytes of content, "bytes=100-199" gives a length of 100. "bytes=100-" fills only
    // first, so last stays -1, becomes 999 below, and the length is 900.
    long long first = 0, last = -1;
    bool partial = false;
    if (!range.empty() && std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) >= 1) partial = true;
    if (last < 0 || last >= total) last = total - 1;
    // Empty content passes this check: last is then -1, the length is 0 and the body loop never
    // runs.
    if (first >= total && total > 0) {
      const std::string reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */" +
                                std::to_string(total) + "\r\n\r\n";
      if (!sendAll(fd, reply.data(), reply.size())) break;
      continue;
    }
    const int64_t length = last - first + 1;
    std::string reply = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    // Announces the full length even when a drop is set, so the client can tell that a dropped
    // body is short.
    reply += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
             std::to_string(length) + "\r\n";
    if (partial)
      reply += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(total) + "\r\n";
    reply += "\r\n";
    if (!sendAll(fd, reply.data(), reply.size())) break;
    if (request.compare(0, 4, "HEAD") == 0) continue;
    int64_t at = first;
    bool dropped = false;
    while (at <= last && !stopping) {
      int64_t n = std::min<int64_t>(last + 1 - at, 16384);
      const int64_t hold = holdAt;
      if (hold >= 0 && at >= hold) {
        pollfd p{fd, 0, 0};
        ::poll(&p, 1, 5);  // waits a little, then looks at the hold and the stop flag again
        continue;
      }
      // Shortens the chunk to end exactly at the hold. With a hold at 20000, a body from 0 goes
      // out as 16384 and 3616 bytes, then waits.
      if (hold >= 0 && at + n > hold) n = hold - at;
      const int64_t drop = dropAt;
      // Cuts at the drop offset in the same way. Once the body is there, or if the range starts
      // past it, n is 0 or less and the connection ends.
      if (drop >= 0 && at + n > drop) n = drop - at;
      if (n <= 0) {
        dropped = true;
        break;
      }
      std::string chunk = content.substr(static_cast<size_t>(at), static_cast<size_t>(n));
      if (poisoned)
        for (char& c : chunk) c = static_cast<char>(c ^ 0x5A);
      if (!sendAll(fd, chunk.data(), chunk.size())) {
        dropped = true;
        break;
      }
      at += n;
    }
    if (dropped || stopping) break;
  }
  ::shutdown(fd, SHUT_RDWR);
}

RangeHttpServer::RangeHttpServer(std::string content) : impl_(std::make_unique<Impl>()) {
  impl_->content = std::move(content);
}

RangeHttpServer::~RangeHttpServer() {
  stop();
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  std::vector<std::thread> threads;
  {
    // The threads are moved out under the lock but joined without it: a connection thread takes
    // this mutex to log a request, and joining while holding it could deadlock.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
  for (int fd : impl_->connections) ::close(fd);
}

bool RangeHttpServer::start() {
  Impl& d = *impl_;
  d.listener = listenOnLoopback(&d.port);
  if (d.listener < 0) return false;
  d.acceptThread = std::thread([&d] {
    while (!d.stopping) {
      const int fd = acceptSoon(d.listener);  // wakes now and then to see the stop flag
      if (fd < 0) continue;
      // Held over both insertions, as connection threads and the test thread use the same mutex
      // for the log.
      std::lock_guard<std::mutex> lock(d.mutex);
      d.connections.push_back(fd);
      d.threads.emplace_back([&d, fd] { d.serve(fd); });
    }
  });
  return true;
}

int RangeHttpServer::port() const { return impl_->port; }
std::string RangeHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}
void RangeHttpServer::dropAt(int64_t offset) { impl_->dropAt = offset; }
void RangeHttpServer::holdAt(int64_t offset) { impl_->holdAt = offset; }
void RangeHttpServer::setPoisoned(bool poisoned) { impl_->poisoned = poisoned; }

void RangeHttpServer::stop() {
  Impl& d = *impl_;
  // Only the first call does the work, so the destructor can call this again after a test has.
  if (d.stopping.exchange(true)) return;
  // Joined before the listener closes, so the thread never accepts on a closed descriptor, and the
  // connection list below is complete.
  if (d.acceptThread.joinable()) d.acceptThread.join();
  if (d.listener >= 0) ::close(d.listener);
  d.listener = -1;
  std::lock_guard<std::mutex> lock(d.mutex);
  // Shutting down wakes a thread blocked in send, while the descriptor stays valid for it until
  // the join.
  for (int fd : d.connections) ::shutdown(fd, SHUT_RDWR);
}

std::vector<std::string> RangeHttpServer::ranges() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->ranges;
}
void RangeHttpServer::clearRanges() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ranges.clear();
}

}  // namespace zel::test
