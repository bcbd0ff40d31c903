// A TCP server on 127.0.0.1 that accepts connections and never answers, for tests of blocked network
// reads (time-outs, aborts). start() fails only when the system gives no socket.
//
// Threads: the accept thread counts connections (an atomic, read from any thread); the destructor closes
// the socket and joins it. Ownership: the server owns the sockets it accepted until it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zel::test {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // Listens on a free port; false where the platform part is not available.
  bool start();
  int port() const;
  // Connections accepted so far.
  int accepted() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::test
