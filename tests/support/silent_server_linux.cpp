#include "support/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int fd : impl_->connections) ::close(fd);
  if (impl_->listener >= 0) ::close(impl_->listener);
}

bool SilentServer::start() {
  Impl& d = *impl_;
  d.listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (d.listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(d.listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(d.listener, 16) != 0 ||
      ::getsockname(d.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  d.port = ntohs(address.sin_port);
  d.thread = std::thread([&d] {
    while (!d.stop) {
      pollfd p{d.listener, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;  // wakes now and then to see the stop flag
      const int fd = ::accept(d.listener, nullptr, nullptr);
      if (fd < 0) continue;
      d.connections.push_back(fd);
      ++d.accepted;
    }
  });
  return true;
}

int SilentServer::port() const { return impl_->port; }
int SilentServer::accepted() const { return impl_->accepted; }

}  // namespace zel::test
