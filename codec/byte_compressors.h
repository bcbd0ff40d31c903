// Snappy raw blocks and LZ4 blocks, from the system's libraries opened on first use. A library that does
// not load makes its functions fail (logged once by the loader); callers report that as an internal error.
//
// Threads: any thread; the libraries load under a one-time initialisation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::compress {

bool snappyAvailable();
bool lz4Available();

// Worst-case compressed size of n bytes.
size_t snappyMaxCompressedLength(size_t n);
// *written: in the room at out, out: the block's size. False on failure.
bool snappyCompress(const uint8_t* in, size_t n, uint8_t* out, size_t* written);
// The decompressed length a block declares; false when the block is unreadable.
bool snappyUncompressedLength(const uint8_t* in, size_t n, size_t* length);
// Decompresses into exactly *length bytes of room; *length becomes the bytes produced.
bool snappyUncompress(const uint8_t* in, size_t n, uint8_t* out, size_t* length);

// The block's size, 0 on failure. acceleration is clamped by the library.
int lz4CompressFast(const uint8_t* in, int n, uint8_t* out, int room, int acceleration);
// Bytes produced, negative on a malformed block or a block that does not fit room.
int lz4DecompressSafe(const uint8_t* in, int n, uint8_t* out, int room);

}  // namespace zel::compress
