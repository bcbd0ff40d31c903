// The listening side of the tests' TCP servers on Linux: a socket on 127.0.0.1 at a free port, and an
// accept that gives up after a short wait so that an accept loop can look at its stop flag.
//
// Threads: any; each socket is used by the thread that owns it.
#pragma once

namespace zel::test {

// The listening socket, its port in *port; -1 on failure (the socket is closed).
int listenOnLoopback(int* port);
// A connection accepted within about 20 ms, or -1.
int acceptSoon(int listener);

}  // namespace zel::test
