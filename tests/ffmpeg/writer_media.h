// Starting a frame writer in the media tests, which run only once this build has a muxer that writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zel/frame_writer.h"
#include "zel/log.h"

namespace ffmpeg::test {

// set(Running); false with *skip set when the muxer cannot write in this build, false with a failure for
// any other error.
inline bool startWriter(zel::abi::FrameWriter& writer, std::string* skip) {
  if (writer.set(zel::abi::State::Running)) return true;
  std::string detail;
  zel::abi::getError(&detail);
  if (detail == "open muxer error")
    *skip = "no muxer that writes in this build";
  else
    ADD_FAILURE() << detail;
  return false;
}

}  // namespace ffmpeg::test
