// The registration of the "MFT" audio and video decoders, run once by the load sequence. On Linux there
// is no Media Foundation and nothing registers.
#pragma once

namespace zel {

void registerMFTDecoders();

}  // namespace zel
