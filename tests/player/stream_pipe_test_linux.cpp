// The stream pipe's read ends: a retired end stays open (its number cannot be reused under a reader
// restarted on it) until a later pipe has taken its place and closeUnreachable runs; destruction closes
// every end.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "player/stream_pipe.h"

namespace {

bool isOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

void openPipe(zel::StreamPipe& pipe) {
  int error = 0;
  std::string message;
  EXPECT_TRUE(pipe.open(1 << 16, &error, &message)) << message;
}

TEST(StreamPipe, ARetiredReadEndStaysOpenUntilItIsUnreachableAndReleased) {
  zel::StreamPipe pipe;
  openPipe(pipe);
  const int first = pipe.readEnd();
  ASSERT_TRUE(isOpen(first));

  pipe.closeWriteEnd();
  pipe.retireReadEnd();
  EXPECT_EQ(pipe.readEnd(), -1);
  EXPECT_TRUE(isOpen(first));  // still named by the readers' settings
  EXPECT_FALSE(pipe.holdsUnreachable());
  pipe.closeUnreachable();
  EXPECT_TRUE(isOpen(first));

  openPipe(pipe);  // the next pipe takes its place
  const int second = pipe.readEnd();
  EXPECT_NE(second, first);
  EXPECT_TRUE(isOpen(first));
  EXPECT_TRUE(pipe.holdsUnreachable());
  pipe.closeUnreachable();  // the readers have stopped since
  EXPECT_FALSE(isOpen(first));
  EXPECT_TRUE(isOpen(second));
  EXPECT_FALSE(pipe.holdsUnreachable());
}

TEST(StreamPipe, DestructionClosesEveryEnd) {
  int ends[3] = {-1, -1, -1};
  {
    zel::StreamPipe pipe;
    openPipe(pipe);
    ends[0] = pipe.readEnd();
    pipe.retireReadEnd();
    openPipe(pipe);  // ends[0] unreachable
    ends[1] = pipe.readEnd();
    pipe.retireReadEnd();  // ends[1] retired
    zel::StreamPipe other;
    openPipe(other);
    ends[2] = other.readEnd();  // current at destruction
    for (int fd : ends) EXPECT_TRUE(isOpen(fd));
    for (int fd : ends) EXPECT_TRUE(isOpen(fd));
  }
  for (int fd : ends) EXPECT_FALSE(isOpen(fd)) << fd;
}

}  // namespace
