/*
 * Accepts loopback connections on one thread and keeps them open without reading or writing, so a
 * client's read blocks. The destructor sets the stop flag, joins the thread and then closes the
 * sockets.
 */
#include "support/silent_server.h"

#include "support/loopback_listener.h"

#include <unistd.h>

#include <thread>
#include <vector>

namespace zel::test {

class SilentServer::Impl {
 public:
  int listener = -1;
  int port = 0;
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::vector<int> connections;  // accept thread only until joined
  std::thread thread;
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {}

SilentServer::~SilentServer() {
  impl_->stop = true;
  // Must come before the loops below: until it is joined, the thread may still add connections or
  // use the listener.
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int fd : impl_->connections) ::close(fd);
  if (impl_->listener >= 0) ::close(impl_->listener);
}

bool SilentServer::start() {
  Impl& d = *impl_;
  d.listener = listenOnLoopback(&d.port);
  if (d.listener < 0) return false;
  d.thread = std::thread([&d] {
    while (!d.stop) {
      const int fd = acceptSoon(d.listener);  // wakes now and then to see the stop flag
      if (fd < 0) continue;
      d.connections.push_back(fd);
      // Counted after the descriptor is stored, so a counted connection is already held.
      ++d.accepted;
    }
  });
  return true;
}

int SilentServer::port() const { return impl_->port; }
int SilentServer::accepted() const { return impl_->accepted; }

}  // namespace zel::test
