/*
 * Forwards block compression calls to snappy and LZ4 through function pointers resolved at run
 * time. Each wrapper fetches its library's pointer table from snappy() or lz4(), which give null
 * when loading fails, and then turns that null into its own failure value.
 */
#include "codec/byte_compressors.h"

#include "core/module_loader.h"

namespace zel::compress {
namespace {

// snappy's C interface: status 0 is success.
struct Snappy {
  // The pointer types must match the C functions' real signatures, because symbols found by name
  // carry no type for the compiler to check.
  int (*compress)(const char*, size_t, char*, size_t*) = nullptr;
  int (*uncompress)(const char*, size_t, char*, size_t*) = nullptr;
  size_t (*maxCompressedLength)(size_t) = nullptr;
  int (*uncompressedLength)(const char*, size_t, size_t*) = nullptr;
};

struct Lz4 {
  int (*compressFast)(const char*, char*, int, int, int) = nullptr;
  int (*decompressSafe)(const char*, char*, int, int) = nullptr;
};

const Snappy* snappy() {
  // Static because the library object is set up once with slots for these fields, and callers keep
  // using the returned address. It is declared ahead of the library whose slots name it.
  static Snappy s;
  static RuntimeLibrary library("snappy", {"libsnappy-1.dll", "snappy.dll"},
                                {symbolSlot("snappy_compress", s.compress), symbolSlot("snappy_uncompress", s.uncompress),
                                 symbolSlot("snappy_max_compressed_length", s.maxCompressedLength),
                                 symbolSlot("snappy_uncompressed_length", s.uncompressedLength)});
  return library.load() ? &s : nullptr;
}

const Lz4* lz4() {
  static Lz4 l;
  static RuntimeLibrary library("lz4", {"liblz4-1.dll", "lz4.dll"},
                                {symbolSlot("LZ4_compress_fast", l.compressFast),
                                 symbolSlot("LZ4_decompress_safe", l.decompressSafe)});
  return library.load() ? &l : nullptr;
}

const char* chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }
char* chars(uint8_t* p) { return reinterpret_cast<char*>(p); }

}  // namespace

bool snappyAvailable() { return snappy() != nullptr; }
bool lz4Available() { return lz4() != nullptr; }

size_t snappyMaxCompressedLength(size_t n) {
  const Snappy* s = snappy();
  return s ? s->maxCompressedLength(n) : 0;
}

bool snappyCompress(const uint8_t* in, size_t n, uint8_t* out, size_t* written) {
  const Snappy* s = snappy();
  // The null test comes first, so no call is made through an unresolved pointer.
  return s && s->compress(chars(in), n, chars(out), written) == 0;
}

bool snappyUncompressedLength(const uint8_t* in, size_t n, size_t* length) {
  const Snappy* s = snappy();
  return s && s->uncompressedLength(chars(in), n, length) == 0;
}

bool snappyUncompress(const uint8_t* in, size_t n, uint8_t* out, size_t* length) {
  const Snappy* s = snappy();
  return s && s->uncompress(chars(in), n, chars(out), length) == 0;
}

int lz4CompressFast(const uint8_t* in, int n, uint8_t* out, int room, int acceleration) {
  const Lz4* l = lz4();
  // The library takes both buffers before the sizes, unlike this wrapper; 0 is also its own
  // failure result.
  return l ? l->compressFast(chars(in), chars(out), n, room, acceleration) : 0;
}

int lz4DecompressSafe(const uint8_t* in, int n, uint8_t* out, int room) {
  const Lz4* l = lz4();
  // Returns -1 without the library, because only negative results mean failure here.
  return l ? l->decompressSafe(chars(in), chars(out), n, room) : -1;
}

}  // namespace zel::compress
