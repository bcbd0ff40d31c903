/*
 * Moves HAP pictures between packets and GPU texture data without ever expanding them to pixels.
 * The decoder unwraps one or two textures into a CompressedBuffers record held by the frame's
 * native buffer; the encoder maps such a record back and packs its textures into one packet. Chunk
 * counts travel with the frame as metadata, so encoding a decoded frame again keeps its chunk
 * division. Both codecs can be created by name only after registerHapCodec has run.
 */
#include "codec/hap_codec.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "codec/hap_frame.h"
#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "core/parse_number.h"
#include "zel/compressed_buffers.h"
#include "zel/encoder.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"
#include "zel/video_decoder.h"

namespace zel {
namespace {

using namespace abi;

// HAP format constant <-> pixel format. BPTC textures have no pixel format.
PixelFormat pixelFormatOf(uint32_t format) {
  switch (format) {
    case hap::RGB_DXT1: return PixelFormat::bc1;
    case hap::RGBA_DXT5: return PixelFormat::bc3;
    case hap::YCoCg_DXT5: return PixelFormat::bc3cocgsy;
    case hap::A_RGTC1: return PixelFormat::bc4;
    default: return PixelFormat::unknown;
  }
}

// Reverse of pixelFormatOf, except that every format not listed, bc1 included, becomes RGB_DXT1.
uint32_t hapFormatOf(int32_t format) {
  switch (static_cast<PixelFormat>(format)) {
    case PixelFormat::bc3: return hap::RGBA_DXT5;
    case PixelFormat::bc3cocgsy: return hap::YCoCg_DXT5;
    case PixelFormat::bc4: return hap::A_RGTC1;
    default: return hap::RGB_DXT1;
  }
}

// The decoder writes and the encoder reads the chunk count under this key, so both must build it
// here.
std::string chunksKey(int texture) { return ".chunks." + std::to_string(texture); }

// Has the signature ExternalBuffer calls for: it receives the address of the pointer, not the
// pointer itself.
void releaseHeap(void** memory) { hap::heapAllocator().release(*memory); }

// Works synchronously: decode() hands out the finished frame itself, which leaves sortFrames and
// processOutput with nothing to do.
class HapDecoder final : public VideoDecoder {
 public:
  HapDecoder() : pool_(NativeVideoBufferPool::create("Compressed")) { set(DropToFrameRate, true); }
  ~HapDecoder() override { pool_.reset(); }

  const char* name() const override { return "hap"; }
  bool open() override {
    if (parameters().codec != "hap") return false;
    // The size comes from the parameters, not from the packets, and is set only here; every
    // decoded frame is labelled with it.
    width_ = parameters().width;
    height_ = parameters().height;
    onOpen();
    return true;
  }
  bool close() override {
    onClose();
    return true;
  }
  bool flushCodec() override {
    onFlush();
    return true;
  }
  int decode(const Packet& packet) override;

 protected:
  int sortFrames() override { return 0; }
  bool processOutput(int) override { return true; }
  void onParametersChange(const std::shared_ptr<Buffer>&) override {}

 private:
  int compressor_ = -1;
  bool compressorLogged_ = false;
  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<NativeVideoBufferPool> pool_;
};

int HapDecoder::decode(const Packet& packet) {
  if (packet.isEnd()) return INT_MAX;
  const std::shared_ptr<Buffer> data = preprocess(packet);
  if (!data) return 0;
  const uint8_t* bytes = data->constData();
  const size_t length = data->size();
  int count = 0;
  // A missing buffer and a parse error both become count 0, so the range check below handles them
  // together.
  if (!bytes || hap::textureCount(bytes, length, &count) != hap::Ok) count = 0;
  if (count < 1 || count > 2 || !pool_) {
    std::clog << LogLevel::Debug << formatString("%p hap: a frame without textures", static_cast<void*>(this))
              << std::endl;
    return -1;
  }
  CompressedBuffers record;
  record.width = width_;
  record.height = height_;
  int chunks[2] = {1, 1};
  for (int t = 0; t < count; ++t) {
    hap::Texture texture;
    if (hap::decode(bytes, length, t, hap::heapAllocator(), &texture) != hap::Ok ||
        hap::chunkCount(bytes, length, t, &chunks[t]) != hap::Ok) {
      // decode may have allocated before chunkCount failed. No buffer owns that memory yet, so it
      // has to be released here.
      if (texture.allocated) hap::heapAllocator().release(texture.allocated);
      return -1;
    }
    // Looked up for the first texture only. The flag is set even when the lookup fails, so it is
    // not repeated for every frame.
    if (!compressorLogged_) {
      std::vector<int> compressors;
      if (hap::chunkCompressors(bytes, length, t, &compressors) == hap::Ok && !compressors.empty()) {
        compressor_ = compressors[0];
        std::clog << LogLevel::Debug
                  << formatString("%p hap compressor: %s(%d)", static_cast<void*>(this),
                                  hap::compressorName(compressor_), compressor_)
                  << std::endl;
      }
      compressorLogged_ = true;
    }
    if (!texture.allocated) {
      // The texture lies uncompressed inside the packet: the record shares the packet's buffer and
      // notes the offset, so nothing is copied and the buffer stays alive with the record.
      record.buffer[t] = data;
      record.offset[t] = static_cast<int32_t>(texture.data - bytes);
    } else {
      // A decompressed texture has its own heap block, which passes to the buffer together with
      // the function that frees it.
      record.buffer[t] = std::make_shared<ExternalBuffer>(texture.data, texture.size, texture.allocated, releaseHeap);
      record.offset[t] = 0;
    }
    record.format[t] = static_cast<int32_t>(pixelFormatOf(texture.format));
  }
  PixelFormat frameFormat = static_cast<PixelFormat>(record.format[0]);
  const bool ycocg = frameFormat == PixelFormat::bc3cocgsy;
  // A YCoCg texture with a second texture is one picture with separate alpha, so the frame gets
  // the combined two-plane format instead of that of its first texture.
  if (ycocg && count == 2) frameFormat = PixelFormat::bc34cocgsy;
  std::shared_ptr<NativeVideoBuffer> native = pool_->getBuffer(&record, nullptr);
  if (!native) return -1;
  VideoFrame frame(width_, height_, VideoFormat(frameFormat), native);
  if (ycocg) {
    // The frame's colour space is read first so that only the matrix changes and its other fields
    // are kept.
    ColorSpace cs;
    frame.colorSpace(&cs);
    cs.matrix = ColorSpace::Matrix::YCGCO;
    frame.setColorSpace(cs, true);
  }
  frame.setTimestamp(packet.pts).setDuration(packet.duration);
  for (int t = 0; t < count; ++t) frame.setMetadata(chunksKey(t), std::to_string(chunks[t]));
  frameDecoded(std::move(frame));
  return 0;
}

class HapEncoder final : public VideoEncoder {
 public:
  const char* name() const override { return "hap"; }
  void codecs(std::set<std::string>& names) const override { names.insert("hap"); }
  bool open() override {
    if (parameters().codec != "hap") return false;
    // Text other than "lz4" or "none" leaves the member alone, which means Snappy on a first open.
    // With no property set, LZ4 is used.
    const std::string compressor = get_or("compressor", "lz4");
    if (compressor == "lz4")
      compressor_ = hap::LZ4;
    else if (compressor == "none")
      compressor_ = hap::None;
    int32_t fast = 1;
    // Text that is not a number keeps the earlier value.
    if (parseInt32(get_or("fast", "1"), &fast)) fast_ = fast;
    onOpen();
    return true;
  }
  bool close() override {
    onClose();
    return true;
  }
  bool encode(const VideoFrame& frame) override;

 protected:
  void onPropertyChanged(const std::string&, const std::string&) override {}

 private:
  int compressor_ = hap::Snappy;
  int fast_ = 1;
};

// Accepts only frames whose native buffer maps to a CompressedBuffers record, as the decoder's
// frames do; ordinary pixel frames fail with a log line. All textures are checked before anything
// is allocated or encoded.
bool HapEncoder::encode(const VideoFrame& frame) {
  if (!frame.isValid()) return false;
  const std::shared_ptr<NativeVideoBuffer> native = frame.nativeBuffer(VideoFrame::Main);
  if (!native) {
    std::clog << LogLevel::Debug << "HapEncoder::process: no native buffer, unsupported frame" << std::endl;
    return false;
  }
  MapParameter param;
  const auto* record = static_cast<const CompressedBuffers*>(native->map(NativeVideoBuffer::Native, &param));
  if (!record) {
    std::clog << LogLevel::Debug << "HapEncoder::process: no CompressedBuffers" << std::endl;
    return false;
  }
  // Each plane of the frame's format stands for one texture, and HAP holds at most two.
  const int count = frame.format().planeCount();
  if (count < 1 || count > 2) {
    std::clog << LogLevel::Debug << "HapEncoder::process: not a HAP texture layout" << std::endl;
    return false;
  }
  hap::Input inputs[2];
  for (int t = 0; t < count; ++t) {
    const std::shared_ptr<Buffer>& buffer = record->buffer[t];
    const VideoFormat format(static_cast<PixelFormat>(record->format[t]));
    const int64_t bytes = format.bytesPerFrame(record->width, record->height);
    // The texture must hold the whole picture the record claims, or the encoder would read past it.
    if (!buffer || !buffer->constData() || record->offset[t] < 0 || bytes <= 0 ||
        static_cast<uint64_t>(record->offset[t]) + static_cast<uint64_t>(bytes) > buffer->size()) {
      std::clog << LogLevel::Debug
                << formatString("HapEncoder::process: texture %d holds fewer bytes than a %dx%d picture", t,
                                record->width, record->height)
                << std::endl;
      return false;
    }
    int64_t chunks = 1;
    const std::string& text = frame.metadata(chunksKey(t));
    // A missing, unreadable or out-of-range count means one chunk: "4" gives 4, "0" gives 1.
    // Values between INT_MAX and UINT32_MAX are accepted but capped at INT_MAX on the next line.
    if (text.empty() || !parseInt64(text, &chunks) || chunks < 1 || chunks > UINT32_MAX) chunks = 1;
    inputs[t] = {buffer->constData() + record->offset[t], static_cast<size_t>(bytes), hapFormatOf(record->format[t]),
                 compressor_, fast_, static_cast<int>(std::min<int64_t>(chunks, INT_MAX))};
  }
  // The block is allocated for the worst case, as the compressed size is known only after
  // encoding, and is cut to the written length afterwards.
  const size_t room = hap::maxEncodedLength(inputs, count);
  AlignedBytes block = AlignedBytes::allocate(static_cast<int64_t>(room));
  // Catches a length that could not be computed as well as a failed allocation, before the encoder
  // writes into the block.
  if (room == 0 || !block.holds(static_cast<int64_t>(room))) {
    std::clog << LogLevel::Debug << formatString("HapEncode failed: %d", hap::InternalError) << std::endl;
    return false;
  }
  size_t written = 0;
  if (const int r = hap::encode(inputs, count, block.data(), room, &written); r != hap::Ok) {
    std::clog << LogLevel::Debug << formatString("HapEncode failed: %d", r) << std::endl;
    return false;
  }
  block.resize(static_cast<int64_t>(written));
  Packet packet;
  // Each HAP frame decodes on its own, so every packet is a key frame, and with no reordering dts
  // equals pts.
  packet.hasKeyFrame = true;
  packet.buffer = std::make_shared<MemBuffer>(block, 0, written);
  packet.pts = packet.dts = frame.timestamp();
  packet.duration = frame.duration();
  onOutput(packet);
  return true;
}

}  // namespace

// The factories return bare pointers, which the creating code wraps into owning ones.
void registerHapCodec() {
  VideoDecoder::registerOnce("hap", [] { return new HapDecoder(); });
  VideoEncoder::registerOnce("hap", [] { return new HapEncoder(); });
}

}  // namespace zel
