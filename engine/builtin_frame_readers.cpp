#include "engine/builtin_frame_readers.h"

#include <iostream>

#include "zel/frame_reader.h"
#include "zel/log.h"

namespace zel {

namespace {

abi::FrameReader* missingDefaultReader() {
  std::clog << abi::LogLevel::Warning << "FrameReader: the default reader is not in this build" << std::endl;
  return nullptr;
}

}  // namespace

void registerBuiltinFrameReaders() {
  abi::FrameReader::registerOnce("VideoReaderTest", missingDefaultReader, {{"videoonlytest"}});
  abi::FrameReader::registerOnce("default", missingDefaultReader);
}

}  // namespace zel
