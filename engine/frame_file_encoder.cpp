#include "engine/frame_file_encoder.h"

#include "zel/frame_writer.h"

namespace zel {

bool encodeFrameToFile(const abi::VideoFrame& frame, const std::string& path) {
  abi::FrameWriter::Ptr writer = abi::FrameWriter::create(nullptr);
  if (!writer) return false;
  writer->setMedia(path);
  if (!writer->set(abi::State::Running) || !writer->write(frame, 0)) return false;
  writer->set(abi::State::Stopped);
  return true;
}

}  // namespace zel
