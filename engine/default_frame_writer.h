// The default frame writer, registered as "default" by the load sequence. It creates its muxer with
// PacketIO::create("FFmpeg") unless the application gave one, its encoders through the encoder
// registries by the writer's encoder names, and hands every packet to the muxer's writeAsync.
//
// Threads: called once by the load sequence, on the loading thread.
#pragma once

namespace zel {

void registerDefaultFrameWriter();

}  // namespace zel
