// HAP frames: block-compressed GPU textures (S3TC, RGTC, BPTC) in sections, each texture raw, one Snappy
// block, one LZ4 block, or chunked with a compressor per chunk; two textures (colour and alpha) sit in one
// outer section. These routines read and write the byte format; they never touch pixels. Every range a
// frame declares is checked against the bytes given, and declared sizes are capped by what the stored
// bytes can expand to, so a corrupt frame fails with BadFrame instead of reading or allocating wildly.
//
// Threads: no state; any thread.
// Ownership: a decoded texture either points into the frame (raw textures) or was allocated with the
// caller's allocator, which the caller then releases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::hap {

enum Result : int { Ok = 0, BadArguments = 1, BufferTooSmall = 2, BadFrame = 3, InternalError = 4 };

// Second-stage compressor numbers.
enum Compressor : int { None = 0, Snappy = 1, LZ4 = 2 };
// "none", "snappy", "lz4"; "?" for other numbers.
const char* compressorName(int compressor);

// Texture format constants (the graphics-API enumerations; scaled YCoCg DXT5 has none, it is 0x01).
enum Format : uint32_t {
  RGB_DXT1 = 0x83F0,
  RGBA_DXT5 = 0x83F3,
  YCoCg_DXT5 = 0x01,
  A_RGTC1 = 0x8DBB,
  RGBA_BPTC_UNORM = 0x8E8C,
  RGB_BPTC_UNSIGNED_FLOAT = 0x8E8F,
  RGB_BPTC_SIGNED_FLOAT = 0x8E8E,
};

struct Header {
  uint32_t headerLength = 0;  // 4, or 8 in the long form
  uint32_t payloadLength = 0;
  uint8_t type = 0;
};

// BadFrame when the header, or header and payload, do not fit in available bytes.
int readHeader(const uint8_t* data, size_t available, Header* out);
void writeHeader(uint8_t* data, uint32_t headerLength, uint32_t payloadLength, uint8_t type);

struct Section {
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  uint8_t type = 0;
};

int textureCount(const uint8_t* frame, size_t length, int* count);
// BadArguments for an index the frame does not have.
int sectionAt(const uint8_t* frame, size_t length, int index, Section* out);
int chunkCount(const uint8_t* frame, size_t length, int texture, int* count);
// The compressor number of every chunk (one entry for an unchunked texture).
int chunkCompressors(const uint8_t* frame, size_t length, int texture, std::vector<int>* out);

// The chunk count that will be used for n input bytes when r are asked for: the largest divisor of the
// block count not above r.
int usableChunkCount(size_t n, uint32_t format, int requested);

// One texture to encode.
struct Input {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t format = 0;
  int compressor = None;
  int acceleration = 1;  // LZ4 only
  int chunks = 1;
};

// Bytes to reserve for a frame of 1 or 2 textures; 0 for other counts or a zero chunk count.
size_t maxEncodedLength(const Input* textures, int count);
// Writes 0xA (raw) or 0xC (chunked) textures; *written gets the frame's size.
int encode(const Input* textures, int count, uint8_t* out, size_t outSize, size_t* written);

struct Allocator {
  void* (*allocate)(size_t bytes);
  void (*release)(void* memory);
};
// malloc and free.
const Allocator& heapAllocator();

struct Texture {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t format = 0;
  void* allocated = nullptr;  // what to hand to the allocator's release; null when data is inside the frame
};
int decode(const uint8_t* frame, size_t length, int texture, const Allocator& allocator, Texture* out);

}  // namespace zel::hap
