// The "hap" video decoder and encoder. Neither touches pixels: the decoder undoes the second-stage
// compression of HAP frames and hands the block-compressed textures to the "Compressed" buffer pool; the
// encoder takes frames whose native buffer carries such textures and wraps them into HAP frames. Each
// texture's chunk count travels with the frame as the metadata ".chunks.N".
//
// Threads: registerHapCodec runs once in the load sequence. A decoder or encoder runs on the thread that
// drives it; instances share nothing but the pool, which each decoder holds.
#pragma once

namespace zel {

void registerHapCodec();

}  // namespace zel
