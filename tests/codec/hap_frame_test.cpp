/*
 * Checks the Hap frame code in both directions: textures are encoded and decoded again, and
 * hand-built or damaged frames are given to the decoder, which must answer with a result code. The
 * helpers at the top make the input: predictable texture bytes, incompressible noise, and raw
 * sections from which whole frames are nested. Round trips go through encodeFrame and
 * decodeTexture, which also check the result codes, while the malformed cases call the decoder
 * directly. Snappy and LZ4 may be absent at run time, so cases that need them are skipped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/byte_compressors.h"
#include "codec/hap_frame.h"

namespace zel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the lowest byte first, the order of the frame's tables: 0x7FFFFFF0 becomes F0 FF FF 7F.
void appendU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One section with a short header.
Bytes section(uint8_t type, const Bytes& payload) {
  // The header is a 3-byte length, lowest byte first, then the type: 32 bytes of payload give 20
  // 00 00 and the type. The payload must stay below 16 MiB, and an empty one gives three zero
  // bytes, which is also how a long header begins.
  Bytes b;
  const uint32_t n = static_cast<uint32_t>(payload.size());
  b.push_back(static_cast<uint8_t>(n));
  b.push_back(static_cast<uint8_t>(n >> 8));
  b.push_back(static_cast<uint8_t>(n >> 16));
  b.push_back(type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes u32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) appendU32(b, v);
  return b;
}

// Blocks with a repeating pattern and a varying byte, so compressors shrink them but not to nothing.
Bytes texture(size_t blocks, size_t blockBytes, uint32_t seed) {
  Bytes b(blocks * blockBytes);
  // The pattern repeats every 7 bytes, and the added part of 0 to 4 changes only every 64 bytes.
  // For seed 3, byte 64 is 1 * 13 + 3 = 16. A seed divisible by 5 leaves the plain pattern.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i % 7) * 13 + ((i / 64) * seed) % 5);
  return b;
}

// Bytes no compressor shrinks.
Bytes noise(size_t n, uint32_t seed) {
  Bytes b(n);
  // An xorshift generator stays at zero once it is there; the + 1 gives seed 0 a usable start. The
  // same seed gives the same bytes on each run.
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

// Only Snappy and LZ4 depend on a library; everything else counts as present.
bool compressorPresent(int compressor) {
  if (compressor == hap::Snappy) return compress::snappyAvailable();
  if (compressor == hap::LZ4) return compress::lz4Available();
  return true;
}

// Bytes of one 4x4 block. Chunks are cut at block borders, so texture sizes in these tests are
// multiples of it.
size_t blockBytesOf(uint32_t format) { return format == hap::RGB_DXT1 || format == hap::A_RGTC1 ? 8 : 16; }

Bytes encodeFrame(const std::vector<hap::Input>& inputs) {
  // Allocates the upper bound for these inputs and cuts the result to what was written. The check
  // is an EXPECT because ASSERT cannot be used in a function that returns a value.
  Bytes out(hap::maxEncodedLength(inputs.data(), static_cast<int>(inputs.size())));
  size_t written = 0;
  EXPECT_EQ(hap::encode(inputs.data(), static_cast<int>(inputs.size()), out.data(), out.size(), &written), hap::Ok);
  out.resize(written);
  return out;
}

Bytes decodeTexture(const Bytes& frame, int index, uint32_t* format = nullptr) {
  hap::Texture t;
  EXPECT_EQ(hap::decode(frame.data(), frame.size(), index, hap::heapAllocator(), &t), hap::Ok);
  // Copied before the release: the data may lie in the allocated block. For a raw texture it
  // points into the frame instead and allocated is null, so there is nothing to release.
  Bytes b(t.data, t.data + t.size);
  if (format) *format = t.format;
  if (t.allocated) hap::heapAllocator().release(t.allocated);
  return b;
}

TEST(HapFrame, EveryFormatAndCompressorRoundTrips) {
  const uint32_t formats[] = {hap::RGB_DXT1,        hap::RGBA_DXT5,
                              hap::YCoCg_DXT5,      hap::A_RGTC1,
                              hap::RGBA_BPTC_UNORM, hap::RGB_BPTC_UNSIGNED_FLOAT,
                              hap::RGB_BPTC_SIGNED_FLOAT};
  for (int compressor : {hap::None, hap::Snappy, hap::LZ4}) {
    if (!compressorPresent(compressor)) {
      std::cout << "no " << hap::compressorName(compressor) << " library here: its cases are skipped\n";
      continue;
    }
    for (uint32_t format : formats) {
      for (int chunks : {1, 7}) {
        SCOPED_TRACE(std::string(hap::compressorName(compressor)) + " format " + std::to_string(format) +
                     " chunks " + std::to_string(chunks));
        // 64 blocks, so the sizes are 512 or 1024 bytes depending on the format.
        const Bytes in = texture(64, blockBytesOf(format), format);
        const Bytes frame = encodeFrame({{in.data(), in.size(), format, compressor, 1, chunks}});
        int count = 0;
        ASSERT_EQ(hap::textureCount(frame.data(), frame.size(), &count), hap::Ok);
        EXPECT_EQ(count, 1);
        uint32_t decodedFormat = 0;
        EXPECT_EQ(decodeTexture(frame, 0, &decodedFormat), in);
        EXPECT_EQ(decodedFormat, format);
        int used = 0;
        // Asks the frame itself, since the encoder may use fewer chunks than requested. An
        // uncompressed texture gets no chunk tables and counts as one.
        ASSERT_EQ(hap::chunkCount(frame.data(), frame.size(), 0, &used), hap::Ok);
        // 7 chunks asked of 64 blocks: the largest divisor not above 7.
        EXPECT_EQ(used, compressor == hap::None ? 1 : (chunks == 7 ? 4 : 1));
        std::vector<int> compressors;
        ASSERT_EQ(hap::chunkCompressors(frame.data(), frame.size(), 0, &compressors), hap::Ok);
        for (int c : compressors) EXPECT_EQ(c, compressor);
        // A raw texture may grow by its 4-byte header and no more, hence less than size + 5. A
        // compressed one must end up smaller than its input, tables included.
        EXPECT_LT(frame.size(), compressor == hap::None ? in.size() + 5 : in.size());
      }
    }
  }
}

TEST(HapFrame, ChunksThatDoNotShrinkAreStoredRaw) {
  for (int compressor : {hap::Snappy, hap::LZ4}) {
    if (!compressorPresent(compressor)) continue;
    SCOPED_TRACE(hap::compressorName(compressor));
    // Chunks 0 and 2 compress, 1 and 3 are noise.
    const Bytes packed = texture(16, 16, 3);
    const Bytes in = concat({packed, noise(256, 1), packed, noise(256, 2)});
    const Bytes frame = encodeFrame({{in.data(), in.size(), hap::RGBA_DXT5, compressor, 1, 4}});
    std::vector<int> compressors;
    ASSERT_EQ(hap::chunkCompressors(frame.data(), frame.size(), 0, &compressors), hap::Ok);
    // The choice is made per chunk: a noise chunk is marked as uncompressed inside a texture that
    // is otherwise compressed, and the decoder must mix copying and unpacking.
    EXPECT_EQ(compressors, (std::vector<int>{compressor, hap::None, compressor, hap::None}));
    EXPECT_EQ(decodeTexture(frame, 0), in);

    // A texture that shrinks nowhere is written raw, chunking and all dropped.
    const Bytes random = noise(1024, 9);
    const Bytes raw = encodeFrame({{random.data(), random.size(), hap::RGB_DXT1, compressor, 1, 4}});
    // Byte 3 is the section type. 0xAB is a DXT1 texture stored raw as a whole; a chunked one
    // would have 0xCB.
    EXPECT_EQ(raw[3], 0xAB);
    EXPECT_EQ(decodeTexture(raw, 0), random);
  }
}

TEST(HapFrame, TwoTexturesRoundTripAndRawOnesAreNotCopied) {
  for (int compressor : {hap::None, hap::Snappy, hap::LZ4}) {
    if (!compressorPresent(compressor)) continue;
    SCOPED_TRACE(hap::compressorName(compressor));
    const Bytes colour = texture(32, 16, 5);
    const Bytes alpha = texture(32, 8, 6);
    // Each texture has its own chunk count. The 3 chunks asked for the 32 alpha blocks become 2,
    // the largest divisor of 32 not above 3.
    const Bytes frame = encodeFrame({{colour.data(), colour.size(), hap::YCoCg_DXT5, compressor, 1, 2},
                                     {alpha.data(), alpha.size(), hap::A_RGTC1, compressor, 1, 3}});
    // The type of the outer section that holds both textures, each as an inner section with its
    // own header.
    EXPECT_EQ(frame[3], 0x0D);
    int count = 0;
    ASSERT_EQ(hap::textureCount(frame.data(), frame.size(), &count), hap::Ok);
    EXPECT_EQ(count, 2);
    uint32_t f0 = 0, f1 = 0;
    EXPECT_EQ(decodeTexture(frame, 0, &f0), colour);
    EXPECT_EQ(decodeTexture(frame, 1, &f1), alpha);
    EXPECT_EQ(f0, hap::YCoCg_DXT5);
    EXPECT_EQ(f1, hap::A_RGTC1);
    if (compressor == hap::None) {
      hap::Texture t;
      ASSERT_EQ(hap::decode(frame.data(), frame.size(), 1, hap::heapAllocator(), &t), hap::Ok);
      // A raw texture is returned as a pointer into the frame, so the frame must outlive it. Index
      // 1 also shows that the pointer is right behind another texture.
      EXPECT_EQ(t.allocated, nullptr);
      EXPECT_GE(t.data, frame.data());
      EXPECT_LE(t.data + t.size, frame.data() + frame.size());
    }
  }
}

TEST(HapFrame, EncoderArgumentsAndRoom) {
  const Bytes in = texture(16, 8, 1);
  const hap::Input good{in.data(), in.size(), hap::RGB_DXT1, hap::None, 1, 1};
  Bytes out(hap::maxEncodedLength(&good, 1));
  size_t written = 0;
  struct Case {
    const char* what;
    hap::Input input;
    size_t room;
    int result;
  };
  // Each of the bad-argument cases changes one field of the good input, so the result can be
  // traced to that field.
  const Case cases[] = {
      {"no input", {nullptr, in.size(), hap::RGB_DXT1, hap::None, 1, 1}, out.size(), hap::BadArguments},
      {"empty input", {in.data(), 0, hap::RGB_DXT1, hap::None, 1, 1}, out.size(), hap::BadArguments},
      {"unknown format", {in.data(), in.size(), 0x1234, hap::None, 1, 1}, out.size(), hap::BadArguments},
      {"unknown compressor", {in.data(), in.size(), hap::RGB_DXT1, 3, 1, 1}, out.size(), hap::BadArguments},
      {"zero chunks", {in.data(), in.size(), hap::RGB_DXT1, hap::None, 1, 0}, out.size(), hap::BadArguments},
      // The frame reserve has 8 bytes for an outer header a single texture does not use.
      {"room too small", good, out.size() - 9, hap::BufferTooSmall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hap::encode(&c.input, 1, out.data(), c.room, &written), c.result);
  }
  // No room at all is an argument error, unlike a buffer that is merely too short.
  EXPECT_EQ(hap::encode(&good, 1, out.data(), 0, &written), hap::BadArguments);
  // Only one input exists behind the pointer, so the count has to be refused before the inputs are
  // read.
  EXPECT_EQ(hap::encode(&good, 3, out.data(), out.size(), &written), hap::BadArguments);
  // Two textures need an alpha-like one among them.
  const hap::Input pair[] = {good, {in.data(), in.size(), hap::RGBA_DXT5, hap::None, 1, 1}};
  Bytes two(hap::maxEncodedLength(pair, 2));
  EXPECT_EQ(hap::encode(pair, 2, two.data(), two.size(), &written), hap::BadArguments);
  EXPECT_EQ(hap::maxEncodedLength(pair, 3), 0u);
}

TEST(HapFrame, LongHeadersAreReadAndWritten) {
  uint8_t header[8];
  // A length above 0xFFFFFF does not fit the 3-byte field and needs the 8-byte header. This one
  // declares 19088743 bytes, while 16 follow.
  hap::writeHeader(header, 8, 0x01234567, 0xAB);
  Bytes frame(header, header + 8);
  frame.resize(8 + 0x10);
  hap::Header h;
  // The declared payload runs past what is there.
  EXPECT_EQ(hap::readHeader(frame.data(), frame.size(), &h), hap::BadFrame);
  // 0x10 would fit a short header, but the given header length of 8 selects the long form, and the
  // reader must accept it for small payloads too.
  hap::writeHeader(frame.data(), 8, 0x10, 0xAB);
  ASSERT_EQ(hap::readHeader(frame.data(), frame.size(), &h), hap::Ok);
  EXPECT_EQ(h.headerLength, 8u);
  EXPECT_EQ(h.payloadLength, 0x10u);
  EXPECT_EQ(h.type, 0xAB);
}

// A chunked DXT1 texture of raw chunks, built by hand from its tables.
Bytes chunkedTexture(const Bytes& compressors, const Bytes& sizes, const Bytes& chunkData, const Bytes& extra = {}) {
  // Nests the tables in a section of type 0x01: one compressor byte per chunk (0x0A raw, 0x0B
  // Snappy, 0x0D LZ4), then 32-bit sizes, then whatever extra holds, such as an offset table of
  // type 0x04. Nothing is checked here, so the tables may contradict each other or the data.
  const Bytes instructions =
      section(0x01, concat({section(0x02, compressors), section(0x03, sizes), extra}));
  return section(0xCB, concat({instructions, chunkData}));
}

TEST(HapFrame, MalformedFramesAreRejected) {
  const Bytes data = texture(4, 8, 2);  // 32 bytes
  // Two raw chunks of 16 bytes that cover the 32 exactly. Decoding it first shows that the builder
  // makes valid frames, so the cases below fail through their own defect.
  const Bytes good = chunkedTexture({0x0A, 0x0A}, u32s({16, 16}), data);
  ASSERT_EQ(decodeTexture(good, 0), data);

  struct Case {
    const char* what;
    Bytes frame;
    int texture;
    // BadArguments answers a texture index the frame does not have, BadFrame answers bytes that
    // contradict themselves. A declared size of 0xFFFFFFF0 is above 2 GiB and gives
    // BufferTooSmall, while 0x7FFFFFF0, just below, gives BadFrame.
    int result;
  };
  // Sizes 16 and 17 end one byte past the 32, and offset 40 starts past them. Two cases would pass
  // a 32-bit sum: 0xFFFFFFF0 + 0x20 wraps to 0x10, and 0xFFFFFFF0 + 16 wraps to 0. In the last
  // case the inner header declares 16 bytes and none follow.
  const Case cases[] = {
      {"three bytes", {0x04, 0x00, 0x00}, 0, hap::BadFrame},
      {"long form cut short", {0x00, 0x00, 0x00, 0xAB, 0x01}, 0, hap::BadFrame},
      {"payload past the end", Bytes{0x20, 0x00, 0x00, 0xAB, 1, 2, 3}, 0, hap::BadFrame},
      {"unknown texture format", section(0xA5, data), 0, hap::BadFrame},
      {"unknown second stage", section(0xEB, data), 0, hap::BadFrame},
      {"second texture of a single one", good, 1, hap::BadArguments},
      {"texture index 2", good, 2, hap::BadArguments},
      {"chunk past the end", chunkedTexture({0x0A, 0x0A}, u32s({16, 17}), data), 0, hap::BadFrame},
      {"offset past the end",
       chunkedTexture({0x0A, 0x0A}, u32s({16, 16}), data, section(0x04, u32s({0, 40}))), 0, hap::BadFrame},
      {"offset and size that overflow",
       chunkedTexture({0x0A, 0x0A}, u32s({16, 0x20}), data, section(0x04, u32s({0, 0xFFFFFFF0u}))), 0,
       hap::BadFrame},
      {"size that overflows the running sum", chunkedTexture({0x0A, 0x0A}, u32s({0xFFFFFFF0u, 16}), data), 0,
       hap::BadFrame},
      {"zero chunks", chunkedTexture({}, {}, data), 0, hap::BadFrame},
      {"tables of different lengths", chunkedTexture({0x0A, 0x0A}, u32s({32}), data), 0, hap::BadFrame},
      {"offset table of another length",
       chunkedTexture({0x0A, 0x0A}, u32s({16, 16}), data, section(0x04, u32s({0}))), 0, hap::BadFrame},
      {"no size table", section(0xCB, concat({section(0x01, section(0x02, {0x0A})), data})), 0, hap::BadFrame},
      {"instructions of the wrong type", section(0xCB, concat({section(0x05, section(0x02, {0x0A})), data})), 0,
       hap::BadFrame},
      {"unknown chunk compressor", chunkedTexture({0x0A, 0x0C}, u32s({16, 16}), data), 0, hap::BadFrame},
      {"LZ4 chunk shorter than its size prefix", chunkedTexture({0x0A, 0x0D}, u32s({16, 3}), data), 0,
       hap::BadFrame},
      {"LZ4 chunk declaring an absurd size",
       chunkedTexture({0x0D}, u32s({8}), concat({u32s({0x7FFFFFF0u}), {1, 2, 3, 4}})), 0, hap::BadFrame},
      {"LZ4 texture declaring an absurd size", section(0xDB, concat({u32s({0x7FFFFFF0u}), {1, 2, 3, 4}})), 0,
       hap::BadFrame},
      {"LZ4 texture declaring more than 2 GiB", section(0xDB, concat({u32s({0xFFFFFFF0u}), {1, 2, 3, 4}})), 0,
       hap::BufferTooSmall},
      {"LZ4 texture without its size", section(0xDB, {1, 2}), 0, hap::BadFrame},
      {"inner section past the outer one", section(0x0D, concat({good, Bytes{0x10, 0, 0, 0xAB}})), 1,
       hap::BadFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An exact-size copy, so a read past the end is seen by the address sanitizer.
    std::vector<uint8_t> exact(c.frame);
    hap::Texture t;
    EXPECT_EQ(hap::decode(exact.data(), exact.size(), c.texture, hap::heapAllocator(), &t), c.result);
    // A failed decode must leave no block behind, as a caller would not release one after an
    // error.
    EXPECT_EQ(t.allocated, nullptr);
  }
}

TEST(HapFrame, MalformedSnappyDataIsRejected) {
  if (!compress::snappyAvailable()) GTEST_SKIP() << "no snappy library here";
  // A length varint of 4 GiB - 1 in front of three bytes.
  const Bytes absurd = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3};
  const Bytes chunk = chunkedTexture({0x0B}, u32s({static_cast<uint32_t>(absurd.size())}), absurd);
  hap::Texture t;
  EXPECT_EQ(hap::decode(chunk.data(), chunk.size(), 0, hap::heapAllocator(), &t), hap::BadFrame);
  // A valid length with a body that does not hold it.
  const Bytes shortBody = {0x20, 0x08, 'a', 'b', 'c'};
  const Bytes truncated = chunkedTexture({0x0B}, u32s({static_cast<uint32_t>(shortBody.size())}), shortBody);
  EXPECT_NE(hap::decode(truncated.data(), truncated.size(), 0, hap::heapAllocator(), &t), hap::Ok);
  // The same body as a whole Snappy texture of type 0xBB, without chunk tables. The added 4 is the
  // section header.
  EXPECT_NE(hap::decode(section(0xBB, shortBody).data(), shortBody.size() + 4, 0, hap::heapAllocator(), &t),
            hap::Ok);
}

// Flipped and truncated bytes of valid frames: every answer is a result code, never a read outside the
// frame (the address sanitizer watches the exact-size copies).
TEST(HapFrame, MutatedFramesNeverReadOutsideTheirBytes) {
  std::vector<Bytes> frames;
  const Bytes data = texture(32, 16, 4);
  // This frame needs no library, so the test has something to mutate even where both compressors
  // are absent. The four chunks of 128 bytes fill the 512, and its offset table exposes that path
  // to the mutations too.
  frames.push_back(chunkedTexture({0x0A, 0x0A, 0x0A, 0x0A}, u32s({128, 128, 128, 128}), data,
                                  section(0x04, u32s({0, 128, 256, 384}))));
  for (int compressor : {hap::Snappy, hap::LZ4}) {
    if (!compressorPresent(compressor)) continue;
    const Bytes colour = texture(32, 16, 7), alpha = texture(32, 8, 8);
    frames.push_back(encodeFrame({{colour.data(), colour.size(), hap::YCoCg_DXT5, compressor, 1, 4},
                                  {alpha.data(), alpha.size(), hap::A_RGTC1, compressor, 1, 2}}));
  }
  // A fixed start value makes the mutations the same on each run, so a failure can be repeated.
  uint32_t x = 12345;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  int decoded = 0;
  for (const Bytes& frame : frames) {
    for (int round = 0; round < 1500; ++round) {
      Bytes m = frame;
      // Overwrites one to four bytes at random places; a place may be hit twice or get the value
      // it had.
      for (uint32_t k = next() % 4 + 1; k > 0; --k) m[next() % m.size()] = static_cast<uint8_t>(next());
      // Every fifth round also cuts the frame to between 1 byte and its full length; the + 1 keeps
      // it from becoming empty.
      if (round % 5 == 0) m.resize(next() % m.size() + 1);
      for (int t = 0; t < 2; ++t) {
        hap::Texture out;
        if (hap::decode(m.data(), m.size(), t, hap::heapAllocator(), &out) == hap::Ok) {
          ++decoded;
          // Without an allocation the data must point into the mutated frame, so both ends are
          // checked against its bounds.
          if (!out.allocated) {
            EXPECT_GE(out.data, m.data());
            EXPECT_LE(out.data + out.size, m.data() + m.size());
          }
          hap::heapAllocator().release(out.allocated);
        }
        int n = 0;
        std::vector<int> compressors;
        // The result codes are ignored: any answer is fine for a damaged frame, and only the reads
        // made on the way matter.
        hap::chunkCount(m.data(), m.size(), t, &n);
        hap::chunkCompressors(m.data(), m.size(), t, &compressors);
      }
    }
  }
  EXPECT_GT(decoded, 0);  // some mutations only touch block bytes
}

TEST(HapFrame, CompressorNamesAndChunkCountRule) {
  // Pins the numbers behind the compressor constants as well as the names; a number outside them
  // gives a question mark.
  EXPECT_STREQ(hap::compressorName(0), "none");
  EXPECT_STREQ(hap::compressorName(1), "snappy");
  EXPECT_STREQ(hap::compressorName(2), "lz4");
  EXPECT_STREQ(hap::compressorName(7), "?");
  struct Case {
    size_t bytes;
    uint32_t format;
    int requested;
    int used;
  };
  // The size is first turned into blocks, then the largest divisor not above the request is used:
  // 63 blocks with 8 requested give 7, and 13, a prime, gives 1 for 12. As many chunks as blocks
  // are allowed, and 4 bytes, less than one block, still give 1.
  for (const Case& c : {Case{64 * 8, hap::RGB_DXT1, 7, 4}, Case{64 * 16, hap::RGBA_DXT5, 7, 4},
                        Case{63 * 16, hap::RGBA_DXT5, 8, 7}, Case{13 * 8, hap::A_RGTC1, 12, 1},
                        Case{64 * 8, hap::RGB_DXT1, 64, 64}, Case{4, hap::RGB_DXT1, 4, 1}}) {
    EXPECT_EQ(hap::usableChunkCount(c.bytes, c.format, c.requested), c.used) << c.bytes << " " << c.requested;
  }
}

}  // namespace
}  // namespace zel::test
