/*
 * Feeds AV1 packets to dav1d and hands the resulting pictures on through frameDecoded without
 * copying their pixels. open chooses the thread settings by library version and creates the
 * context and an empty data block. decode wraps a packet in that block, sends it and then collects
 * pictures until dav1d has none ready. Bytes dav1d did not take stay in the block between calls,
 * so the caller has to offer the same packet again while decode returns a positive count.
 * flushCodec discards such leftovers.
 */
#include "ffmpeg/plugin/video_decoder_dav1d.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "core/parse_number.h"
#include "core/time_units.h"
#include "ffmpeg/plugin/dav1d_runtime.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::ColorSpace;
using zel::abi::LogLevel;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;

constexpr int kEAgain = -EAGAIN;  // DAV1D_ERR(EAGAIN)
// Stands for a packet without a finite pts; such a picture comes out with timestamp 0.0.
constexpr int64_t kUnknownTime = INT64_MIN;
constexpr int kPrimariesBT709 = 1;
constexpr int kTransferSRGB = 13;
constexpr int kMatrixIdentity = 0;

// Formats twice, first to measure and then to write. A va_list can be walked only once, hence the
// copy for measuring. The extra byte takes the terminator and is cut off again.
void logMessage(void*, const char* format, va_list ap) {
  va_list sizing;
  va_copy(sizing, ap);
  const int n = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, ap);
  text.resize(static_cast<size_t>(n));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::clog << LogLevel::Info << "dav1d: " << text << std::endl;
}

int integerProperty(const std::string& text, int fallback) {
  int32_t v = 0;
  return !text.empty() && zel::parseInt32(text, &v) ? v : fallback;
}

// A dav1d picture shared by the planes of its frame; the last reference returns it to dav1d.
struct PictureHolder {
  // Starts zeroed because decode creates a holder before asking for a picture, and the last one of
  // each round is destroyed without having received any.
  dav1d::Picture picture{};
  ~PictureHolder() { dav1d::unrefPicture(&picture); }
};

// A plane over the picture's memory holding the picture.
class PicturePlane final : public zel::PlaneView {
 public:
  PicturePlane(std::shared_ptr<PictureHolder> holder, const uint8_t* data, size_t size, size_t stride)
      : PlaneView(data, size, stride), holder_(std::move(holder)) {}

 private:
  std::shared_ptr<PictureHolder> holder_;
};

// Deletes the heap-allocated shared pointer made in decode, which ends dav1d's share in the
// packet's bytes.
void releasePacketBuffer(const uint8_t*, void* cookie) { delete static_cast<std::shared_ptr<zel::Buffer>*>(cookie); }

// Returns an invalid frame if the layout has no pixel format or a plane is unusable; decode then
// skips that picture.
VideoFrame pictureToVideoFrame(const std::shared_ptr<PictureHolder>& holder, bool rgbStream, unsigned api) {
  const dav1d::Picture& pic = holder->picture;
  const dav1d::SequenceColour colour = dav1d::readSequenceColour(pic.seq_hdr, static_cast<int>(api >> 16));
  // 4:4:4 is read as GBR if the stream parameters say RGB, if the sequence header describes no
  // colours, or if it names exactly BT.709, sRGB and identity. Other 4:4:4 pictures stay YUV.
  const bool rgb = pic.p.layout == dav1d::I444 &&
                   (rgbStream || !colour.described ||
                    (colour.pri == kPrimariesBT709 && colour.trc == kTransferSRGB && colour.mtrx == kMatrixIdentity));
  const int fmt = VideoDecoderDav1d::pixelFormatOf(pic.p.layout, colour.hbd, rgb);
  if (fmt < 0) {
    std::clog << LogLevel::Warning << "dav1d: picture layout " << pic.p.layout << " has no pixel format"
              << std::endl;
    return {};
  }
  const VideoFormat format{static_cast<PixelFormat>(fmt)};
  VideoFrame frame(pic.p.w, pic.p.h, format);
  const int planes = format.planeCount();
  for (int i = 0; i < planes && i < 3; ++i) {
    // dav1d gives two strides, one for luma and one shared by both chroma planes.
    const ptrdiff_t stride = pic.stride[i == 0 ? 0 : 1];
    int height = pic.p.h;
    // For 4:2:0 at height 1080 the chroma planes have 540 rows, so a stride of 960 gives 518400
    // bytes.
    if (i > 0 && !(format.hasAlpha() && i == planes - 1)) height = format.subsampleHeight(pic.p.h);
    // A negative stride would turn into a huge size in the cast below.
    if (!pic.data[i] || stride <= 0) return {};
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    frame.addBuffer(std::make_shared<PicturePlane>(holder, static_cast<const uint8_t*>(pic.data[i]), size,
                                                   static_cast<size_t>(stride)));
  }
  // dav1d carries the microseconds that decode stored: 1500000 becomes 1.5 seconds.
  frame.setTimestamp(pic.m.timestamp == kUnknownTime ? 0.0 : static_cast<double>(pic.m.timestamp) / 1000000.0);
  if (pic.m.duration > 0) frame.setDuration(static_cast<double>(pic.m.duration) / 1000000.0);
  ColorSpace cs;
  cs.primaries = ColorSpace::Primary::INVALID;
  cs.transfer = ColorSpace::Transfer::INVALID;
  cs.matrix = ColorSpace::Matrix::UNSPECIFIED;
  cs.range = colour.fullRange ? ColorSpace::Range::Full : ColorSpace::Range::Limited;
  if (colour.described) {
    // The stream's codes are cast unchanged, so these enums must keep the same numbering.
    cs.primaries = static_cast<ColorSpace::Primary>(colour.pri);
    cs.transfer = static_cast<ColorSpace::Transfer>(colour.trc);
    cs.matrix = static_cast<ColorSpace::Matrix>(colour.mtrx);
  }
  frame.setColorSpace(cs, true);
  return frame;
}

}  // namespace

VideoDecoderDav1d::VideoDecoderDav1d() { set(static_cast<Options>(Captions | DolbyVision | Layer | Raw), true); }

VideoDecoderDav1d::~VideoDecoderDav1d() {
  // A decoder destroyed without close still gives its context (and its worker threads) back.
  dav1d::closeContext(&ctx_);
  // The block may still hold unsent bytes, and with them a share in a packet's buffer.
  if (data_) dav1d::unrefData(data_.get());
}

// Rows are layouts, with a fifth for GBR; columns are 8, 10 and 12 bits. Layout 1 with hbd 1 gives
// yuv420p10le, and values outside the table give -1.
int VideoDecoderDav1d::pixelFormatOf(int layout, int hbd, bool rgb) {
  static const PixelFormat kTable[5][3] = {
      {PixelFormat::gray, PixelFormat::gray10le, PixelFormat::gray12le},
      {PixelFormat::yuv420p, PixelFormat::yuv420p10le, PixelFormat::yuv420p12le},
      {PixelFormat::yuv422p, PixelFormat::yuv422p10le, PixelFormat::yuv422p12le},
      {PixelFormat::yuv444p, PixelFormat::yuv444p10le, PixelFormat::yuv444p12le},
      {PixelFormat::gbrp, PixelFormat::gbrp10le, PixelFormat::gbrp12le},
  };
  if (layout < 0 || layout > 3 || hbd < 0 || hbd > 2) return -1;
  const int row = layout == dav1d::I444 && rgb ? 4 : layout;
  return static_cast<int>(kTable[row][hbd]);
}

// Counts below 1 are derived. With nothing set and 16 hardware threads, tiles are sqrt(16) = 4 and
// frames (16 + 3) / 4 = 4. The caps of 64 and 256 apply only to derived values.
void VideoDecoderDav1d::threadsBefore1(int threads, int tiles, int frames, unsigned hardwareThreads, int* outFrames,
                                       int* outTiles) {
  // The standard library may report 0 hardware threads, which counts as 1 here.
  if (threads < 1) threads = static_cast<int>(std::max(1u, hardwareThreads));
  if (tiles < 1) tiles = std::min(64, static_cast<int>(std::sqrt(static_cast<double>(threads))));
  tiles = std::max(1, tiles);
  if (frames < 1) frames = std::min(256, (threads + tiles - 1) / tiles);
  *outFrames = frames;
  *outTiles = tiles;
}

// The new block is zeroed, so its size of 0 lets the next decode wrap a fresh packet.
void VideoDecoderDav1d::resetData() {
  if (data_) dav1d::unrefData(data_.get());
  data_ = std::make_unique<dav1d::Data>();
}

bool VideoDecoderDav1d::open() {
  const dav1d::Runtime& rt = dav1d::runtime();
  const unsigned api = rt.api;
  std::clog << LogLevel::Info
            << zel::formatString("dav1d api build version: %d.%d.%d, runtime api: %d.%d.%d abi: %s", 7, 0, 0,
                                 (api >> 16) & 255, (api >> 8) & 255, api & 255,
                                 rt.loaded ? rt.versionText.c_str() : "?")
            << std::endl;
  if (!rt.loaded) {
    std::clog << LogLevel::Warning << "dav1d decoder: no usable dav1d library" << std::endl;
    return false;
  }
  if (parameters().codec != "av1") return false;
  // openContext stores into ctx_, so an earlier context has to be closed first or it would be
  // lost.
  if (ctx_) close();
  preprocess(parameters().extra);
  dav1d::Settings settings{};
  rt.default_settings(&settings);
  settings.logger = dav1d::Logger{nullptr, &logMessage};
  const int threads = integerProperty(get_or("threads", "0"), 0);
  // Releases before 1.0 take separate frame and tile counts; later ones take one total, where 0
  // leaves the choice to dav1d.
  if (rt.versionText[0] <= '0') {
    int frames = 0;
    int tiles = 0;
    threadsBefore1(threads, integerProperty(get_or("tile_threads", "0"), 0),
                   integerProperty(get_or("frame_threads", "0"), 0), std::thread::hardware_concurrency(), &frames,
                   &tiles);
    std::clog << LogLevel::Info << zel::formatString("frame threads: %d, tile threads: %d", frames, tiles)
              << std::endl;
    settings.first = frames;
    settings.second = tiles;
  } else {
    settings.first = threads;
  }
  const int ret = dav1d::openContext(&ctx_, &settings);
  if (ret < 0) {
    std::clog << LogLevel::Warning << "dav1d_open failed: " << ret << std::endl;
    // decode relies on a null context to refuse work after a failed open.
    ctx_ = nullptr;
    return false;
  }
  resetData();
  onOpen();
  return true;
}

bool VideoDecoderDav1d::close() {
  dav1d::closeContext(&ctx_);
  ctx_ = nullptr;
  onClose();
  return true;
}

bool VideoDecoderDav1d::flushCodec() {
  dav1d::flushContext(ctx_);
  resetData();
  onFlush();
  return true;
}

// Returns the number of bytes still unsent, 0 when the packet was taken whole, INT_MAX once the
// end has been drained, or a negative value on failure.
int VideoDecoderDav1d::decode(const Packet& packet) {
  if (!ctx_ || !data_) {
    std::clog << LogLevel::Warning << "dav1d decoder: decode without an open context" << std::endl;
    return -EINVAL;
  }
  preprocess(packet);
  const bool end = packet.isEnd();
  // While earlier bytes are pending, the packet passed in is not looked at.
  if (data_->sz == 0 && !end && packet.buffer && packet.buffer->size() > 0) {
    auto* cookie = new std::shared_ptr<zel::Buffer>(packet.buffer);
    if (dav1d::wrapData(data_.get(), packet.buffer->constData(), packet.buffer->size(), &releasePacketBuffer,
                        cookie) < 0) {
      // After a failed wrap dav1d will not call the release function, so the cookie is freed here.
      delete cookie;
      std::clog << LogLevel::Warning << "dav1d_data_wrap failed" << std::endl;
      return -3;
    }
    // A time past int64 µs saturates (the lower end is the unknown time).
    data_->m.timestamp = std::isfinite(packet.pts) ? zel::secondsToUs(packet.pts) : kUnknownTime;
    if (std::isfinite(packet.duration) && packet.duration > 0) data_->m.duration = zel::secondsToUs(packet.duration);
  }
  if (data_->sz > 0 || end) {
    // At the end the empty block asks dav1d for the pictures it still holds.
    const int r = data_->sz > 0 ? dav1d::sendData(ctx_, data_.get()) : 0;
    // EAGAIN means dav1d takes no more input until pictures are fetched. The bytes stay in the
    // block and the loop below makes room.
    if (r < 0 && r != kEAgain) {
      std::clog << LogLevel::Warning << "dav1d_send_data failed: " << r << std::endl;
      return -1;
    }
  }
  const bool rgb = parameters().colorSpace.matrix == ColorSpace::Matrix::RGB;
  const unsigned api = dav1d::runtime().api;
  for (;;) {
    // Each picture needs its own holder, since the frame's planes keep it after this loop moves
    // on.
    auto holder = std::make_shared<PictureHolder>();
    const int r = dav1d::getPicture(ctx_, &holder->picture);
    if (r != 0) {
      // Here EAGAIN only says that more data is needed, which ends the loop normally.
      if (r < 0 && r != kEAgain) {
        std::clog << LogLevel::Warning << "dav1d_get_picture failed: " << r << std::endl;
        return -2;
      }
      break;
    }
    VideoFrame frame = pictureToVideoFrame(holder, rgb, api);
    if (frame.isValid()) frameDecoded(std::move(frame));
  }
  if (end) return INT_MAX;
  return static_cast<int>(data_->sz);
}

}  // namespace ffmpeg
