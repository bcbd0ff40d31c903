/*
 * Encodes block-compressed textures into HAP frames and decodes them back, working on byte
 * sections that nest: a frame is either one texture section or an outer section holding several.
 * readHeader and writeHeader are the base of both directions. Decoding goes from sectionAt, which
 * finds the texture, to a branch on the high nibble of its type, while the low nibble names the
 * format. Encoding sizes the output with maxTextureLength, compresses equal chunks and falls back
 * to raw storage where compression gains nothing. Apart from the constant heap allocator nothing
 * is shared; results pass through out parameters and a Result code.
 */
#include "codec/hap_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include "codec/byte_compressors.h"
#include "core/format_string.h"
#include "zel/log.h"

namespace zel::hap {
namespace {

// The constants down to kOffsetTable are section types, while the kChunk values are bytes inside a
// compressor table. kTwoTextures and kChunkLz4 therefore share 0x0D without clashing, because they
// are never compared with the same byte.
constexpr uint8_t kTwoTextures = 0x0D;
constexpr uint8_t kInstructions = 0x01;
constexpr uint8_t kCompressorTable = 0x02;
constexpr uint8_t kSizeTable = 0x03;
constexpr uint8_t kOffsetTable = 0x04;
constexpr uint8_t kChunkNone = 0x0A;
constexpr uint8_t kChunkSnappy = 0x0B;
constexpr uint8_t kChunkLz4 = 0x0D;
// Keeps the instruction section within the short header's 24-bit length: 5 * 3355431 + 8 =
// 16777163, below 0xFFFFFF. encodeTexture relies on this when it writes that section with a fixed
// 4-byte header.
constexpr int kMaxChunks = 3355431;
// What a stored block can expand to: a Snappy copy element gives at most 64 bytes for 3 stored ones, an
// LZ4 sequence at most 255 bytes per stored one. Anything above is a corrupt size, not a texture.
constexpr uint64_t kSnappyExpansion = 22;
constexpr uint64_t kLz4Expansion = 256;
// Outputs are handed around with 32-bit sizes.
constexpr uint64_t kMaxOutput = std::numeric_limits<int32_t>::max();

// Little-endian and read byte by byte, so p needs no alignment and the host's byte order does not
// matter. The caller must have checked that 4 bytes are there.
uint32_t readU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void writeU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Format identifier (low nibble of a texture type) <-> format constant.
struct FormatId {
  uint8_t id;
  uint32_t format;
};
// The table is searched in both directions, so ids and formats must both stay unique; with a
// duplicate the first entry would win.
constexpr FormatId kFormats[] = {
    {0xB, RGB_DXT1},        {0xE, RGBA_DXT5},       {0xF, YCoCg_DXT5},
    {0x1, A_RGTC1},         {0xC, RGBA_BPTC_UNORM}, {0x2, RGB_BPTC_UNSIGNED_FLOAT},
    {0x3, RGB_BPTC_SIGNED_FLOAT},
};

bool formatOfId(uint8_t id, uint32_t* format) {
  for (const FormatId& f : kFormats)
    if (f.id == id) {
      *format = f.format;
      return true;
    }
  return false;
}

// An unlisted format returns false, which encodeTexture turns into BadArguments before anything is
// written.
bool idOfFormat(uint32_t format, uint8_t* id) {
  for (const FormatId& f : kFormats)
    if (f.format == format) {
      *id = f.id;
      return true;
    }
  return false;
}

// The decode instructions of a chunked texture, with the chunk data they describe.
struct Chunks {
  const uint8_t* compressors = nullptr;
  const uint8_t* sizes = nullptr;
  const uint8_t* offsets = nullptr;  // may be absent
  uint32_t count = 0;
  const uint8_t* data = nullptr;  // chunk data
  size_t dataLength = 0;
};

// A chunked texture's payload starts with an instruction section holding the tables, and the chunk
// data follows right behind it. The tables may come in any order and unknown ones are skipped; if
// a table is repeated, the last one counts. Compressor and size tables are required and must agree
// on the number of chunks.
int readChunks(const Section& texture, Chunks* out) {
  Header instructions;
  if (readHeader(texture.payload, texture.length, &instructions) != Ok) return BadFrame;
  if (instructions.type != kInstructions) return BadFrame;
  const uint8_t* p = texture.payload + instructions.headerLength;
  const uint8_t* end = p + instructions.payloadLength;
  uint32_t compressorCount = 0, sizeCount = 0, offsetCount = 0;
  bool haveCompressors = false, haveSizes = false, haveOffsets = false;
  while (p < end) {
    Header h;
    // readHeader has checked the table against the bytes left, so p never steps past end and the
    // table pointers stay inside the instruction section.
    if (readHeader(p, static_cast<size_t>(end - p), &h) != Ok) return BadFrame;
    const uint8_t* payload = p + h.headerLength;
    switch (h.type) {
      case kCompressorTable:
        out->compressors = payload;
        compressorCount = h.payloadLength;
        haveCompressors = true;
        break;
      case kSizeTable:
        out->sizes = payload;
        sizeCount = h.payloadLength / 4;
        haveSizes = true;
        break;
      case kOffsetTable:
        out->offsets = payload;
        offsetCount = h.payloadLength / 4;
        haveOffsets = true;
        break;
      default: break;
    }
    p = payload + h.payloadLength;
  }
  if (!haveCompressors || !haveSizes || compressorCount != sizeCount) return BadFrame;
  // An offset table must cover all chunks, or decodeChunked would read past its end. Without one
  // the pointer stays null and chunks are taken to lie back to back.
  if (haveOffsets && offsetCount != compressorCount) return BadFrame;
  if (!haveOffsets) out->offsets = nullptr;
  out->count = compressorCount;
  if (out->count == 0) return BadFrame;
  out->data = end;
  // Cannot wrap around: readHeader accepted the instruction section only because header and
  // payload fit in texture.length.
  out->dataLength = texture.length - instructions.headerLength - instructions.payloadLength;
  return Ok;
}

int compressorOfNibble(uint8_t nibble) {
  switch (nibble) {
    case 0xA: return None;
    case 0xB: return Snappy;
    case 0xD: return LZ4;
    default: return -1;
  }
}

// Unlike compressorOfNibble, an unknown byte is passed through as its own number, so
// chunkCompressors can still report it. decodeChunked is the place that rejects such a chunk.
int compressorOfChunkByte(uint8_t b) {
  switch (b) {
    case kChunkNone: return None;
    case kChunkSnappy: return Snappy;
    case kChunkLz4: return LZ4;
    default: return b;
  }
}

// Blocks are 8 bytes for DXT1 and RGTC1, 16 for the others.
size_t blockBytes(uint32_t format) { return format == RGB_DXT1 || format == A_RGTC1 ? 8 : 16; }

// Worst case for one texture: 5 * c + 8 bytes of tables with their two headers, the compressors'
// growth on incompressible input, and 12 for an 8-byte outer header plus the 4-byte instruction
// header. With 4800 bytes of DXT1 in 4 Snappy chunks, m is 1200 and the sum is 28 + 4 * (1200 +
// 200 + 32) + 12 = 5768.
size_t maxTextureLength(const Input& t) {
  const int c = usableChunkCount(t.size, t.format, t.chunks);
  const size_t m = t.size / static_cast<size_t>(c);
  size_t body;
  switch (t.compressor) {
    case Snappy: body = static_cast<size_t>(c) * (m + m / 6 + 32); break;
    case LZ4: body = static_cast<size_t>(c) * (m + m / 255 + 16 + 4); break;
    default: body = t.size; break;
  }
  return (5 * static_cast<size_t>(c) + 8) + body + 12;
}

// Stores the texture as it is. From 0x1000000 bytes on, the size no longer fits the 24-bit field
// and the 8-byte header is used. The size must not be 0, which encodeTexture has ruled out.
int encodeRaw(const Input& t, uint8_t id, uint8_t* out, size_t room, size_t* written) {
  const uint32_t h = t.size < 0x1000000 ? 4 : 8;
  if (room < h + t.size) return BufferTooSmall;
  writeHeader(out, h, static_cast<uint32_t>(t.size), static_cast<uint8_t>(0xA0 | id));
  std::memcpy(out + h, t.data, t.size);
  *written = h + t.size;
  return Ok;
}

// Writes a section as outer header, instruction header, compressor table, size table, then the
// chunks. The tables have a fixed size once c is known, so they are laid out first and filled in
// as the chunks are compressed. The outer header comes last, when the payload size is known, and
// out must not overlap the input.
int encodeTexture(const Input& t, uint8_t* out, size_t room, size_t* written) {
  uint8_t id = 0;
  if (!t.data || t.size == 0 || t.size > kMaxOutput || !idOfFormat(t.format, &id) || t.compressor < 0 ||
      t.compressor > LZ4 || !out || t.chunks < 1)
    return BadArguments;
  if (room < maxTextureLength(t)) return BufferTooSmall;
  if (t.compressor == None) return encodeRaw(t, id, out, room, written);

  const uint32_t c = static_cast<uint32_t>(usableChunkCount(t.size, t.format, t.chunks));
  // Divides without remainder, since usableChunkCount returns a divisor of t.size; otherwise the
  // tail of the texture would be lost.
  const size_t m = t.size / c;
  const uint32_t instructionsPayload = 5 * c + 8;
  uint32_t h = t.size < 0x1000000 ? 4 : 8;
  // The header length must be settled before the chunks are written behind it. This sum is the
  // largest payload possible, because a chunk never takes more than its m input bytes in the end.
  if (static_cast<uint64_t>(instructionsPayload) + t.size + 4 > 0xFFFFFF) h = 8;
  uint8_t* instructions = out + h;
  writeHeader(instructions, 4, instructionsPayload, kInstructions);
  uint8_t* compressorTable = instructions + 4;
  writeHeader(compressorTable, 4, c, kCompressorTable);
  uint8_t* sizeTable = compressorTable + 4 + c;
  writeHeader(sizeTable, 4, 4 * c, kSizeTable);
  uint8_t* chunk = sizeTable + 4 + 4 * c;
  const uint8_t* end = out + room;
  uint64_t stored = 0;
  for (uint32_t i = 0; i < c; ++i) {
    const uint8_t* in = t.data + i * m;
    const size_t left = static_cast<size_t>(end - chunk);
    size_t size = 0;
    if (t.compressor == Snappy) {
      if (left < m + m / 6 + 32) return InternalError;
      // Goes in as the room available and comes back as the bytes written.
      size = left;
      if (!compress::snappyCompress(in, m, chunk, &size)) return InternalError;
    } else {
      if (left < 4) return BufferTooSmall;
      // The LZ4 block does not carry its expanded size, so it is stored in front; decodeChunked
      // reads it back to size the output.
      writeU32(chunk, static_cast<uint32_t>(m));
      const int room4 = static_cast<int>(std::min<size_t>(left - 4, std::numeric_limits<int>::max()));
      const int n = compress::lz4CompressFast(in, static_cast<int>(m), chunk + 4, room4, t.acceleration);
      if (n <= 0) return InternalError;
      size = static_cast<size_t>(n) + 4;
    }
    uint8_t kind = t.compressor == Snappy ? kChunkSnappy : kChunkLz4;
    // A chunk that did not shrink is overwritten with its plain input. This also bounds stored by
    // t.size, on which the choice of h above depends.
    if (size >= m) {
      std::memcpy(chunk, in, m);
      size = m;
      kind = kChunkNone;
    }
    compressorTable[4 + i] = kind;
    writeU32(sizeTable + 4 + 4 * i, static_cast<uint32_t>(size));
    chunk += size;
    stored += size;
  }
  const uint64_t payload = 5 * static_cast<uint64_t>(c) + 12 + stored;
  // Once tables and chunks need at least h + t.size bytes, chunking has gained nothing, and the
  // raw form is written over the whole attempt from the start of out.
  if (payload >= h + t.size) return encodeRaw(t, id, out, room, written);
  writeHeader(out, h, static_cast<uint32_t>(payload), static_cast<uint8_t>(0xC0 | id));
  *written = h + static_cast<size_t>(payload);
  return Ok;
}

// A decoded texture owned by the allocator until handed out.
struct Output {
  const Allocator& allocator;
  void* memory = nullptr;
  ~Output() {
    if (memory) allocator.release(memory);
  }
  // To be called once per Output, since a second call would drop the first pointer without
  // releasing it. Zero bytes are raised to one, so that null means a failed allocation and not an
  // empty texture.
  uint8_t* get(size_t bytes) {
    memory = allocator.allocate(std::max<size_t>(bytes, 1));
    return static_cast<uint8_t*>(memory);
  }
};

int decodeSnappy(const Section& s, Output& output, Texture* out) {
  size_t length = 0;
  if (!compress::snappyUncompressedLength(s.payload, s.length, &length)) return InternalError;
  if (length > kMaxOutput) return BufferTooSmall;
  // Checked before allocating, so that a small frame cannot ask for a huge buffer: 1000 stored
  // bytes may declare at most 1000 * 22 + 64 = 22064.
  if (length > s.length * kSnappyExpansion + 64) return BadFrame;
  uint8_t* dst = output.get(length);
  if (!dst) return InternalError;
  size_t produced = length;
  if (!compress::snappyUncompress(s.payload, s.length, dst, &produced) || produced != length) return InternalError;
  out->data = dst;
  out->size = length;
  return Ok;
}

int decodeLz4(const Section& s, Output& output, Texture* out) {
  if (s.length < 4) return BadFrame;
  // The first 4 bytes give the expanded size and the LZ4 block starts behind them. That size is
  // only a claim, so it is held against the stored length here and against the bytes really
  // produced below.
  const uint64_t size = readU32(s.payload);
  if (size > kMaxOutput) return BufferTooSmall;
  if (size > (s.length - 4) * kLz4Expansion + 64) return BadFrame;
  uint8_t* dst = output.get(size);
  if (!dst) return InternalError;
  const int n = compress::lz4DecompressSafe(s.payload + 4, static_cast<int>(s.length - 4), dst, static_cast<int>(size));
  if (n < 1) return InternalError;
  if (static_cast<uint64_t>(n) != size) return BadFrame;
  out->data = dst;
  out->size = size;
  return Ok;
}

// One chunk after validation: where its stored bytes are, and the position and size of its output
// within the texture.
struct WorkItem {
  uint8_t compressor;
  const uint8_t* source;
  uint32_t stored;
  uint64_t position;
  uint64_t size;
};

// Works in two passes. The first checks the chunks and adds up their expanded sizes, so that one
// buffer of the exact total can be allocated; the second expands each chunk at its position.
// Chunks expanding to 100, 200 and 50 bytes land at 0, 100 and 300, for a total of 350.
int decodeChunked(const Section& s, Output& output, Texture* out) {
  Chunks chunks;
  if (readChunks(s, &chunks) != Ok) return BadFrame;
  std::vector<WorkItem> items;
  try {
    items.resize(chunks.count);
  } catch (...) {
    return InternalError;
  }
  uint64_t running = 0, total = 0;
  for (uint32_t i = 0; i < chunks.count; ++i) {
    WorkItem& w = items[i];
    w.compressor = chunks.compressors[i];
    w.stored = readU32(chunks.sizes + 4 * i);
    const uint64_t offset = chunks.offsets ? readU32(chunks.offsets + 4 * i) : running;
    running += w.stored;
    // Compares by subtraction after offset has been checked, so the sum of two large values from
    // the frame never has to be formed.
    if (offset > chunks.dataLength || w.stored > chunks.dataLength - offset) return BadFrame;
    w.source = chunks.data + offset;
    switch (w.compressor) {
      case kChunkSnappy: {
        size_t length = 0;
        if (!compress::snappyUncompressedLength(w.source, w.stored, &length)) return BadFrame;
        if (length > static_cast<uint64_t>(w.stored) * kSnappyExpansion + 64) return BadFrame;
        w.size = length;
        break;
      }
      case kChunkLz4:
        if (w.stored < 4) return BadFrame;
        w.size = readU32(w.source);
        if (w.size > static_cast<uint64_t>(w.stored - 4) * kLz4Expansion + 64) return BadFrame;
        break;
      case kChunkNone: w.size = w.stored; break;
      default: return BadFrame;
    }
    w.position = total;
    total += w.size;
    // Tested after each chunk rather than at the end, so total stays small enough that the next
    // addition cannot overflow.
    if (total > kMaxOutput) return BufferTooSmall;
  }
  uint8_t* dst = output.get(total);
  if (!dst) return InternalError;
  for (const WorkItem& w : items) {
    uint8_t* to = dst + w.position;
    if (w.compressor == kChunkSnappy) {
      size_t produced = w.size;
      if (!compress::snappyUncompress(w.source, w.stored, to, &produced)) return InternalError;
      if (produced != w.size) return BadFrame;
    } else if (w.compressor == kChunkLz4) {
      const int n = compress::lz4DecompressSafe(w.source + 4, static_cast<int>(w.stored - 4), to, static_cast<int>(w.size));
      // Zero bytes are accepted here if the chunk declared zero, unlike decodeLz4, where an empty
      // result is an error.
      if (n < 0 || static_cast<uint64_t>(n) != w.size) return BadFrame;
    } else {
      std::memcpy(to, w.source, w.size);
    }
  }
  out->data = dst;
  out->size = total;
  return Ok;
}

}  // namespace

const char* compressorName(int compressor) {
  switch (compressor) {
    case None: return "none";
    case Snappy: return "snappy";
    case LZ4: return "lz4";
    default: return "?";
  }
}

// The first 3 bytes are a little-endian length and the fourth is the type. A length of 0 marks the
// long form, with 32 bits of length behind it: 00 00 00 AB 00 00 00 02 is type 0xAB with 33554432
// payload bytes. *out is written only on success.
int readHeader(const uint8_t* data, size_t available, Header* out) {
  if (!data || !out || available < 4) return BadFrame;
  uint32_t length = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                    static_cast<uint32_t>(data[2]) << 16;
  uint32_t headerLength = 4;
  if (length == 0) {
    if (available < 8) return BadFrame;
    length = readU32(data + 4);
    headerLength = 8;
  }
  // Added in 64 bits, because a length near 0xFFFFFFFF plus 8 would wrap and pass the test.
  if (static_cast<uint64_t>(headerLength) + length > available) return BadFrame;
  out->headerLength = headerLength;
  out->payloadLength = length;
  out->type = data[3];
  return Ok;
}

// With headerLength 4 the payload must be 1 to 0xFFFFFF bytes: 0 would read back as the long form,
// and higher bits are cut off.
void writeHeader(uint8_t* data, uint32_t headerLength, uint32_t payloadLength, uint8_t type) {
  if (headerLength == 8) {
    data[0] = data[1] = data[2] = 0;
    writeU32(data + 4, payloadLength);
  } else {
    data[0] = static_cast<uint8_t>(payloadLength);
    data[1] = static_cast<uint8_t>(payloadLength >> 8);
    data[2] = static_cast<uint8_t>(payloadLength >> 16);
  }
  data[3] = type;
}

// Walks the inner sections and validates only their headers, not their types. An outer section
// with an empty payload gives 0, and the count is not limited to 2. Each step advances by at least
// 4 bytes, so the loop ends.
int textureCount(const uint8_t* frame, size_t length, int* count) {
  if (!count) return BadArguments;
  Header h;
  if (const int r = readHeader(frame, length, &h); r != Ok) return r;
  if (h.type != kTwoTextures) {
    *count = 1;
    return Ok;
  }
  const uint8_t* p = frame + h.headerLength;
  const uint8_t* end = p + h.payloadLength;
  int n = 0;
  while (p < end) {
    Header inner;
    if (readHeader(p, static_cast<size_t>(end - p), &inner) != Ok) return BadFrame;
    p += inner.headerLength + inner.payloadLength;
    ++n;
  }
  *count = n;
  return Ok;
}

// The section found points into the frame. Without an outer section the frame itself is texture 0.
// The walk stops at the index asked for, so damage behind it goes unnoticed here.
int sectionAt(const uint8_t* frame, size_t length, int index, Section* out) {
  if (!out || index < 0) return BadArguments;
  Header h;
  if (const int r = readHeader(frame, length, &h); r != Ok) return r;
  if (h.type != kTwoTextures) {
    if (index != 0) return BadArguments;
    *out = {frame + h.headerLength, h.payloadLength, h.type};
    return Ok;
  }
  const uint8_t* p = frame + h.headerLength;
  const uint8_t* end = p + h.payloadLength;
  for (int i = 0; p < end; ++i) {
    Header inner;
    if (readHeader(p, static_cast<size_t>(end - p), &inner) != Ok) return BadFrame;
    if (i == index) {
      *out = {p + inner.headerLength, inner.payloadLength, inner.type};
      return Ok;
    }
    p += inner.headerLength + inner.payloadLength;
  }
  return BadArguments;
}

int chunkCount(const uint8_t* frame, size_t length, int texture, int* count) {
  if (!count || texture < 0 || texture > 1) return BadArguments;
  Section s;
  if (const int r = sectionAt(frame, length, texture, &s); r != Ok) return r;
  switch (s.type >> 4) {
    case 0xA:
    case 0xB:
    case 0xD: *count = 1; return Ok;
    case 0xC: {
      Chunks chunks;
      if (readChunks(s, &chunks) != Ok) return BadFrame;
      *count = static_cast<int>(chunks.count);
      return Ok;
    }
    default: return BadFrame;
  }
}

int chunkCompressors(const uint8_t* frame, size_t length, int texture, std::vector<int>* out) {
  if (!out || texture < 0 || texture > 1) return BadArguments;
  Section s;
  if (const int r = sectionAt(frame, length, texture, &s); r != Ok) return r;
  // Cleared before the tables are read, so a BadFrame from here on leaves the list empty.
  out->clear();
  if ((s.type >> 4) == 0xC) {
    Chunks chunks;
    if (readChunks(s, &chunks) != Ok) return BadFrame;
    for (uint32_t i = 0; i < chunks.count; ++i) out->push_back(compressorOfChunkByte(chunks.compressors[i]));
    return Ok;
  }
  const int c = compressorOfNibble(static_cast<uint8_t>(s.type >> 4));
  if (c < 0) return BadFrame;
  out->push_back(c);
  return Ok;
}

int usableChunkCount(size_t n, uint32_t format, int requested) {
  const size_t blocks = n / blockBytes(format);
  const size_t limit = static_cast<size_t>(std::clamp(requested, 1, kMaxChunks));
  // Counts down to the first c that divides both blocks and bytes. For 4800 bytes of DXT1, 600
  // blocks, a request of 7 gives 6. With 4804 bytes there are still 600 whole blocks, but 6 and 5
  // leave a remainder in bytes, so the result is 4. Fewer than two blocks give 1.
  for (size_t c = std::min(limit, blocks); c > 1; --c)
    if (blocks % c == 0 && n % c == 0) return static_cast<int>(c);
  return 1;
}

size_t maxEncodedLength(const Input* textures, int count) {
  if (!textures || count < 1 || count > 2) return 0;
  // Room for the long outer header, counted even for a single texture, which has none.
  size_t total = 8;
  for (int i = 0; i < count; ++i) {
    if (textures[i].chunks < 1) return 0;
    total += maxTextureLength(textures[i]);
  }
  return total;
}

// One texture is written without an outer section. Two are written one after the other behind
// space left for the outer header, which is filled in last. encodeTexture demands its worst case
// from the room left, so outSize should come from maxEncodedLength.
int encode(const Input* textures, int count, uint8_t* out, size_t outSize, size_t* written) {
  if (!textures || !out || outSize == 0 || !written || count < 1 || count > 2) return BadArguments;
  for (int i = 0; i < count; ++i)
    if (textures[i].chunks < 1) return BadArguments;
  if (count == 1) return encodeTexture(textures[0], out, outSize, written);
  const auto alphaLike = [](uint32_t f) { return f == YCoCg_DXT5 || f == A_RGTC1; };
  if (!alphaLike(textures[0].format) && !alphaLike(textures[1].format)) return BadArguments;
  uint64_t estimate = 0;
  for (int i = 0; i < 2; ++i) estimate += 5 * static_cast<uint64_t>(textures[i].chunks) + 8 + textures[i].size + 4;
  // Chosen from an estimate, because the textures are written directly behind this header before
  // their final size is known. If the result does not fit the length field chosen, the check after
  // the loop returns InternalError instead of writing a truncated length.
  const uint32_t h = estimate < 0x1000000 ? 4 : 8;
  if (outSize < h) return BufferTooSmall;
  size_t used = h;
  for (int i = 0; i < 2; ++i) {
    size_t n = 0;
    if (const int r = encodeTexture(textures[i], out + used, outSize - used, &n); r != Ok) return r;
    used += n;
  }
  if (used - h > 0xFFFFFFFFu || (h == 4 && used - h > 0xFFFFFF)) return InternalError;
  writeHeader(out, h, static_cast<uint32_t>(used - h), kTwoTextures);
  *written = used;
  return Ok;
}

const Allocator& heapAllocator() {
  static const Allocator a{[](size_t bytes) { return std::malloc(bytes); }, [](void* p) { std::free(p); }};
  return a;
}

// A raw texture is returned as a pointer into the frame, so the frame must outlive it; the other
// kinds fill a buffer from the allocator. On failure *out is untouched and Output has released
// what was allocated.
int decode(const uint8_t* frame, size_t length, int texture, const Allocator& allocator, Texture* out) {
  if (!frame || !out || texture < 0 || texture > 1 || !allocator.allocate || !allocator.release) return BadArguments;
  Section s;
  if (const int r = sectionAt(frame, length, texture, &s); r != Ok) return r;
  uint32_t format = 0;
  if (!formatOfId(s.type & 0x0F, &format)) return BadFrame;
  Output output{allocator};
  Texture t;
  int r;
  switch (s.type >> 4) {
    case 0xA:
      t.data = s.payload;
      t.size = s.length;
      r = Ok;
      break;
    case 0xB: r = decodeSnappy(s, output, &t); break;
    case 0xC: r = decodeChunked(s, output, &t); break;
    case 0xD: r = decodeLz4(s, output, &t); break;
    default: r = BadFrame; break;
  }
  if (r != Ok) {
    std::clog << abi::LogLevel::Debug << formatString("HAP texture %d does not decode: %d", texture, r) << std::endl;
    return r;
  }
  t.format = format;
  t.allocated = output.memory;
  // Passes ownership to the caller; left set, the destructor would free the texture just returned.
  output.memory = nullptr;
  *out = t;
  return Ok;
}

}  // namespace zel::hap
