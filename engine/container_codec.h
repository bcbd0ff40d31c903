// The codec a writer gives a track the application named no codec for: the first common codec of that
// kind the container takes, as the muxer describes its formats.
//
// Threads: any thread; asks the muxer for its formats (the FFmpeg muxer builds its list once).
#pragma once

#include <string>

#include "zel/media_types.h"
#include "zel/packet_io.h"

namespace zel {

// format: the container's name when the application gave one, else the URL's extension picks it. Empty
// when no format matches or it takes none of the common codecs of that kind.
std::string containerDefaultCodec(abi::PacketIO& muxer, const std::string& format, const std::string& url,
                                  abi::MediaType type);

}  // namespace zel
