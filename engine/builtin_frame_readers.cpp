/*
 * Registers two names for one reader factory and keeps a function pointer through which the
 * subtitle decoder names are fetched on each request, so this code needs no direct dependency on
 * those decoders.
 */
#include "engine/builtin_frame_readers.h"

#include <atomic>

#include "engine/default_frame_reader.h"
#include "zel/frame_reader.h"

namespace zel {

namespace {

// Constant-initialised: set by a load step, read afterwards.
std::atomic<DecoderNames> g_subtitleDecoderNames{nullptr};


}  // namespace

void registerBuiltinFrameReaders(DecoderNames subtitleNames) {
  g_subtitleDecoderNames = subtitleNames;
  abi::FrameReader::registerOnce("VideoReaderTest", [] { return newDefaultFrameReader("VideoReaderTest"); },
                                 {{"videoonlytest"}});
  abi::FrameReader::registerOnce("default", [] { return newDefaultFrameReader("default"); });
}

const std::vector<std::string>& subtitleDecoderNames() {
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<std::string> none;
  const DecoderNames names = g_subtitleDecoderNames;
  return names ? names() : none;
}

}  // namespace zel
