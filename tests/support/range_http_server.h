// An HTTP/1.1 server on 127.0.0.1 that serves one byte string at every path, with Range requests (206 and
// Content-Range), Content-Length and keep-alive, for tests of network byte IO. Every request's Range header
// is logged ("bytes=N-" or "" without one). Faults on demand: drop the connection once the body reaches an
// absolute offset, hold it there, send wrong bytes of the right length ("poisoned"), or stop listening.
//
// Threads: the accept thread and one thread a connection serve requests; the settings are atomics and the
// log has its own mutex, so any test thread may change or read them. The destructor stops and joins all.
// Ownership: the server copies the content it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::test {

class RangeHttpServer {
 public:
  explicit RangeHttpServer(std::string content);
  ~RangeHttpServer();
  RangeHttpServer(const RangeHttpServer&) = delete;
  RangeHttpServer& operator=(const RangeHttpServer&) = delete;

  // Listens on a free port; false where the platform part is not available.
  bool start();
  int port() const;
  std::string url(const std::string& path) const;  // "http://127.0.0.1:P" + path

  // Closes a connection once its response body reaches this offset of the content; -1: never.
  void dropAt(int64_t offset);
  // A connection waits once its body reaches this offset, until the hold moves or the server stops; -1: never.
  void holdAt(int64_t offset);
  void setPoisoned(bool poisoned);
  // Closes the listener and every connection; later connections are refused.
  void stop();

  // The Range header of each request so far, in arrival order.
  std::vector<std::string> ranges() const;
  void clearRanges();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::test
