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
  std::vector<uint8_t> t(static_cast<size_t>(1920 / 4) * (1080 / 4 + 2) * 8);  // 1088 rows of blocks
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>((i / 8) % 480 / 2 + (i % 8 < 4 ? 0 : (i * 7) % 13));
  return t;
}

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
      const double encodeNs = bench::nsPerCall(
          [&] { return hap::encode(&input, 1, frame.data(), frame.size(), &written); }, iterations);
      const double decodeNs = bench::nsPerCall(
          [&] {
            hap::Texture t;
            const int r = hap::decode(frame.data(), written, 0, hap::heapAllocator(), &t);
            if (t.allocated) hap::heapAllocator().release(t.allocated);
            return r;
          },
          iterations);
      // The library alone, one block per chunk as the codec makes them.
      const size_t m = in.size() / static_cast<size_t>(hap::usableChunkCount(in.size(), hap::RGB_DXT1, chunks));
      std::vector<uint8_t> packed(in.size() + in.size() / 6 + 64 + in.size() / 255 + 16);
      std::vector<uint8_t> unpacked(in.size());
      std::vector<size_t> sizes;
      double libEncodeNs = 0, libDecodeNs = 0;
      if (compressor == hap::Snappy) {
        libEncodeNs = bench::nsPerCall(
            [&] {
              sizes.clear();
              size_t at = 0;
              for (size_t off = 0; off < in.size(); off += m) {
                size_t n = packed.size() - at;
                compress::snappyCompress(in.data() + off, m, packed.data() + at, &n);
                sizes.push_back(n);
                at += n;
              }
              return at;
            },
            iterations);
        libDecodeNs = bench::nsPerCall(
            [&] {
              size_t at = 0, to = 0;
              for (size_t n : sizes) {
                size_t len = m;
                compress::snappyUncompress(packed.data() + at, n, unpacked.data() + to, &len);
                at += n;
                to += len;
              }
              return to;
            },
            iterations);
      } else if (compressor == hap::LZ4) {
        libEncodeNs = bench::nsPerCall(
            [&] {
              sizes.clear();
              size_t at = 0;
              for (size_t off = 0; off < in.size(); off += m) {
                const int n = compress::lz4CompressFast(in.data() + off, static_cast<int>(m), packed.data() + at,
                                                        static_cast<int>(packed.size() - at), 1);
                sizes.push_back(static_cast<size_t>(n));
                at += static_cast<size_t>(n);
              }
              return at;
            },
            iterations);
        libDecodeNs = bench::nsPerCall(
            [&] {
              size_t at = 0, to = 0;
              for (size_t n : sizes) {
                to += static_cast<size_t>(compress::lz4DecompressSafe(packed.data() + at, static_cast<int>(n),
                                                                      unpacked.data() + to, static_cast<int>(m)));
                at += n;
              }
              return to;
            },
            iterations);
      }
      std::printf("%-7s chunks %d (%d used): frame %zu bytes; encode %8.1f MB/s, decode %8.1f MB/s", hap::compressorName(compressor),
                  chunks, hap::usableChunkCount(in.size(), hap::RGB_DXT1, chunks), written,
                  mbPerSecond(in.size(), encodeNs), mbPerSecond(in.size(), decodeNs));
      if (libEncodeNs > 0)
        std::printf("; library alone %8.1f / %8.1f MB/s; overhead %+.1f %% / %+.1f %%", mbPerSecond(in.size(), libEncodeNs),
                    mbPerSecond(in.size(), libDecodeNs), (encodeNs / libEncodeNs - 1) * 100,
                    (decodeNs / libDecodeNs - 1) * 100);
      std::printf("\n");
    }
  }
  return 0;
}
