// "fd:" with the option fd=N reads descriptor N through the FFmpeg byte IO, on releases with the "fd"
// protocol and on those with "pipe:N" only. Linux: the FFmpeg DLLs of the Windows tests have a C runtime
// of their own, which does not know this program's descriptors.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "support/fd_io.h"
#include "support/media_tool.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/media_io.h"

namespace {

TEST(FdUrl, TheByteIOReadsTheDescriptorItIsGiven) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = zel::test::fixtureDirectory() + "/fd_url_bytes.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << "0123456789abcdef";
  }
  const int fd = zel::test::openReadOnlyFd(path);
  ASSERT_GE(fd, 0);
  std::unique_ptr<zel::abi::MediaIO> io(zel::abi::MediaIO::create("FFmpeg"));
  ASSERT_TRUE(io);
  io->set("avio.fd", std::to_string(fd));
  ASSERT_TRUE(io->setUrl("fd:"));
  uint8_t bytes[32] = {};
  int64_t got = 0;
  for (int64_t n = 0; (n = io->read(bytes + got, sizeof bytes - got)) > 0;) got += n;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(got)), "0123456789abcdef");
  io->setUrl("");
  zel::test::closeFd(fd);
}

}  // namespace
#endif
