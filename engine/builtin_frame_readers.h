// The frame readers registered at load: "VideoReaderTest" (for the extension "videoonlytest") and then
// "default"; both make the DefaultFrameReader, which reports the name it was made under.
//
// The subtitle decoders live in a folder above this one; the load sequence hands over where their
// registered names come from, for FrameReader::decoders.
//
// Threads: called once by the load sequence, on the loading thread.
#pragma once

#include <string>
#include <vector>

namespace zel {

using DecoderNames = const std::vector<std::string>& (*)();

void registerBuiltinFrameReaders(DecoderNames subtitleDecoderNames);

// The registered subtitle decoder names; empty until the load sequence has run.
const std::vector<std::string>& subtitleDecoderNames();

}  // namespace zel
