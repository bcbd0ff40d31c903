// HAP encode and decode throughput of one 1080p DXT1 texture per second stage, next to the compressor
// library alone on the same bytes (the codec's overhead should stay within 10 %). Prints MB/s of texture
// bytes.
#include <cstdio>
#include <vector>

#include "bench/ns_per_call.h"
#include "codec/byte_compressors.h"
#include "codec/hap_frame.h"

namespace {

using namespace zel;

// Blocks of a smooth gradient with some detail, as real DXT1 pictures compress.
std::vector<uint8_t> texture1080p() {
  // A DXT1 block is 8 bytes for 4 x 4 pixels, so this is 480 blocks across by 272 down, 1,044,480
  // bytes in all. The two extra block rows pad the height from 1080 to 1088 lines.
  std::vector<uint8_t> t(static_cast<size_t>(1920 / 4) * (1080 / 4 + 2) * 8);  // 1088 rows of blocks
  // Bytes 0 to 3 of a block hold half its column number (0 to 239), and bytes 4 to 7 add 0 to 12
  // to that. The sum peaks at 251, so the cast loses nothing.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>((i / 8) % 480 / 2 + (i % 8 < 4 ? 0 : (i * 7) % 13));
  return t;
}

// Bytes per nanosecond times 1000 gives MB/s with 1 MB = 1,000,000 bytes: 1,044,480 bytes in
// 1,000,000 ns is about 1044 MB/s.
double mbPerSecond(size_t bytes, double ns) { return static_cast<double>(bytes) / ns * 1e3; }

}  // namespace

int main() {
  const std::vector<uint8_t> in = texture1080p();
  const long iterations = 100;
  std::printf("HAP 1080p DXT1 texture, %zu bytes, %ld iterations each\n", in.size(), iterations);
  for (int compressor : {hap::None, hap::Snappy, hap::LZ4}) {
    if ((compressor == hap::Snappy && !compress::snappyAvailable()) ||
        (compressor == hap::LZ4 && !compress::lz4Available())) {
      std::printf("%-7s no library\n", hap::compressorName(compressor));
      continue;
    }
    for (int chunks : {1, 8}) {
      const hap::Input input{in.data(), in.size(), hap::RGB_DXT1, compressor, 1, chunks};
      std::vector<uint8_t> frame(hap::maxEncodedLength(&input, 1));
      size_t written = 0;
      // Must run before the decode timing, which reads the frame and the length this leaves in
      // written.
      const double encodeNs = bench::nsPerCall(
          [&] { return hap::encode(&input, 1, frame.data(), frame.size(), &written); }, iterations);
      const double decodeNs = bench::nsPerCall(
          [&] {
            hap::Texture t;
            const int r = hap::decode(frame.data(), written, 0, hap::heapAllocator(), &t);
            // Released inside the timed call, so the decode figure includes the texture's
            // allocation and release, and repeated iterations don't pile up memory.
            if (t.allocated) hap::heapAllocator().release(t.allocated);
            return r;
          },
          iterations);
      // The library alone, one block per chunk as the codec makes them.
      const size_t m = in.size() / static_cast<size_t>(hap::usableChunkCount(in.size(), hap::RGB_DXT1, chunks));
      // Incompressible data grows, so the input size is topped up with slack for either library:
      // 1,044,480 + 174,080 + 64 + 4,096 + 16 = 1,222,736 bytes.
      std::vector<uint8_t> packed(in.size() + in.size() / 6 + 64 + in.size() / 255 + 16);
      std::vector<uint8_t> unpacked(in.size());
      std::vector<size_t> sizes;
      // One chunk through the library: into room bytes at out, giving the stored size; and back.
      using Pack = size_t (*)(const uint8_t* in, size_t n, uint8_t* out, size_t room);
      using Unpack = size_t (*)(const uint8_t* in, size_t n, uint8_t* out, size_t room);
      // Both pointers stay null for hap::None, which has no library to compare with. The library
      // times then stay 0 and the overhead columns are left out.
      Pack pack = nullptr;
      Unpack unpack = nullptr;
      if (compressor == hap::Snappy) {
        pack = [](const uint8_t* i, size_t n, uint8_t* o, size_t room) {
          // The length goes in as the room available and comes back as the size written.
          size_t w = room;
          return compress::snappyCompress(i, n, o, &w) ? w : 0;
        };
        unpack = [](const uint8_t* i, size_t n, uint8_t* o, size_t room) {
          size_t w = room;
          return compress::snappyUncompress(i, n, o, &w) ? w : 0;
        };
      } else if (compressor == hap::LZ4) {
        pack = [](const uint8_t* i, size_t n, uint8_t* o, size_t room) {
          return static_cast<size_t>(
              compress::lz4CompressFast(i, static_cast<int>(n), o, static_cast<int>(room), 1));
        };
        unpack = [](const uint8_t* i, size_t n, uint8_t* o, size_t room) {
          const int w = compress::lz4DecompressSafe(i, static_cast<int>(n), o, static_cast<int>(room));
          // LZ4 reports a decode error as a negative number, which would turn into a huge size_t
          // and throw off the running offset.
          return w > 0 ? static_cast<size_t>(w) : 0;
        };
      }
      double libEncodeNs = 0, libDecodeNs = 0;
      if (pack) {
        libEncodeNs = bench::nsPerCall(
            [&] {
              // Each iteration rebuilds the list, so after the last one it describes exactly the
              // chunks lying in packed.
              sizes.clear();
              size_t at = 0;
              // Each step reads a full m bytes, so m has to divide the input evenly: with 8 chunks
              // it is 130,560 bytes.
              for (size_t off = 0; off < in.size(); off += m) {
                sizes.push_back(pack(in.data() + off, m, packed.data() + at, packed.size() - at));
                at += sizes.back();
              }
              return at;
            },
            iterations);
        // Depends on the encode timing above for packed and sizes. Chunks lie back to back with no
        // headers, so the sizes alone locate them.
        libDecodeNs = bench::nsPerCall(
            [&] {
              size_t at = 0, to = 0;
              for (size_t n : sizes) {
                to += unpack(packed.data() + at, n, unpacked.data() + to, m);
                at += n;
              }
              return to;
            },
            iterations);
      }
      std::printf("%-7s chunks %d (%d used): frame %zu bytes; encode %8.1f MB/s, decode %8.1f MB/s", hap::compressorName(compressor),
                  chunks, hap::usableChunkCount(in.size(), hap::RGB_DXT1, chunks), written,
                  mbPerSecond(in.size(), encodeNs), mbPerSecond(in.size(), decodeNs));
      // Overhead is the extra time relative to the library: 110 ns against 100 ns prints +10.0 %,
      // and a negative figure means the codec was quicker.
      if (libEncodeNs > 0)
        std::printf("; library alone %8.1f / %8.1f MB/s; overhead %+.1f %% / %+.1f %%", mbPerSecond(in.size(), libEncodeNs),
                    mbPerSecond(in.size(), libDecodeNs), (encodeNs / libEncodeNs - 1) * 100,
                    (decodeNs / libDecodeNs - 1) * 100);
      std::printf("\n");
    }
  }
  return 0;
}
