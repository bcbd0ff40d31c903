#include "mf/mft_decoders.h"

namespace zel {

void registerMFTDecoders() {}

}  // namespace zel
