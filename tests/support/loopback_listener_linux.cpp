/*
 * Opens a loopback TCP listener and accepts connections with a bounded wait.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::test {

int listenOnLoopback(int* port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  // The zeroed port makes the kernel pick a free one at bind; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

int acceptSoon(int listener) {
  pollfd p{listener, POLLIN, 0};
  // Timeout (0) and error (-1) both end here, so accept runs only after poll reports an event.
  if (::poll(&p, 1, 20) <= 0) return -1;
  return ::accept(listener, nullptr, nullptr);
}

}  // namespace zel::test
