#include "engine/builtin_frame_readers.h"

#include <atomic>
#include <iostream>

#include "zel/frame_reader.h"
#include "zel/log.h"

namespace zel {

namespace {

// Constant-initialised: set by a load step, read afterwards.
std::atomic<DecoderNames> g_subtitleDecoderNames{nullptr};

abi::FrameReader* missingDefaultReader() {
  std::clog << abi::LogLevel::Warning << "FrameReader: the default reader is not in this build" << std::endl;
  return nullptr;
}

}  // namespace

void registerBuiltinFrameReaders(DecoderNames subtitleNames) {
  g_subtitleDecoderNames = subtitleNames;
  abi::FrameReader::registerOnce("VideoReaderTest", missingDefaultReader, {{"videoonlytest"}});
  abi::FrameReader::registerOnce("default", missingDefaultReader);
}

const std::vector<std::string>& subtitleDecoderNames() {
  static const std::vector<std::string> none;
  const DecoderNames names = g_subtitleDecoderNames;
  return names ? names() : none;
}

}  // namespace zel
