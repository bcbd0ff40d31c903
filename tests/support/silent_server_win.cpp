/*
 * The Winsock form of a server that accepts loopback connections and leaves them unanswered.
 * start() opens the listener and runs a thread that polls it, stores what it accepts and counts
 * it. The destructor stops that thread before it closes any socket, and gives up Winsock last.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>
#include <vector>

#include "support/silent_server.h"

namespace zel::test {

class SilentServer::Impl {
 public:
  // True only after a successful WSAStartup, which the destructor must pair with one WSACleanup.
  bool winsock = false;
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::vector<SOCKET> connections;  // accept thread only until joined
  std::thread thread;
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {}

SilentServer::~SilentServer() {
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  for (SOCKET s : impl_->connections) ::closesocket(s);
  if (impl_->listener != INVALID_SOCKET) ::closesocket(impl_->listener);
  if (impl_->winsock) ::WSACleanup();
}

bool SilentServer::start() {
  Impl& d = *impl_;
  WSADATA data;
  d.winsock = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!d.winsock) return false;
  d.listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // This and the later failure returns release nothing themselves; the destructor closes the
  // listener and cleans up Winsock.
  if (d.listener == INVALID_SOCKET) return false;
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (::bind(d.listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(d.listener, 16) != 0 ||
      ::getsockname(d.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  d.port = ntohs(address.sin_port);
  d.thread = std::thread([&d] {
    while (!d.stop) {
      WSAPOLLFD p{d.listener, POLLRDNORM, 0};
      if (::WSAPoll(&p, 1, 20) <= 0) continue;  // wakes now and then to see the stop flag
      const SOCKET s = ::accept(d.listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      d.connections.push_back(s);
      ++d.accepted;
    }
  });
  return true;
}

int SilentServer::port() const { return impl_->port; }
int SilentServer::accepted() const { return impl_->accepted; }

}  // namespace zel::test
