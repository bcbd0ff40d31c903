/*
 * Turns a picture that carries its alpha beside or below the colour into a frame with a separate
 * alpha plane, by pointing new buffers into the old ones. repackAlpha settles the output size,
 * copies timing and colour properties, attaches the colour planes and last attaches a view of the
 * alpha area of plane 0. Bounded views come from slice, which checks the range before a PlaneSlice
 * exists, and each failed step returns through refuse.
 */
#include "codec/alpha_repack.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "core/format_string.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::Buffer;
using abi::Buffer2D;
using abi::LogLevel;
using abi::VideoFormat;
using abi::VideoFrame;

// rows rows of stride bytes from offset into another plane, keeping that plane alive. The last row may be
// shorter than the stride (a view to the right of a plane), so the size stops at the source's end.
class PlaneSlice final : public Buffer2D {
 public:
  // Needs offset to be no greater than the source's size, because the subtraction is unsigned and
  // would wrap; slice proves that before it constructs one.
  PlaneSlice(std::shared_ptr<Buffer2D> source, size_t offset, size_t stride, size_t rows)
      : source_(std::move(source)),
        offset_(offset),
        stride_(stride),
        size_(std::min(stride * rows, source_->size() - offset)) {}

  uint8_t* data() override {
    // A null base stays null; adding the offset to it would give a pointer that passes a null
    // test.
    uint8_t* p = source_->data();
    return p ? p + offset_ : nullptr;
  }
  const uint8_t* constData() const override {
    const uint8_t* p = source_->constData();
    return p ? p + offset_ : nullptr;
  }
  size_t size() const override { return size_; }
  size_t stride() const override { return stride_; }

 private:
  // Must stay declared before size_, whose initialiser reads the size through it after the
  // parameter has been moved from.
  std::shared_ptr<Buffer2D> source_;
  size_t offset_;
  size_t stride_;
  size_t size_;
};

// A view of rows rows of rowBytes each, stride apart, from offset; null when the plane does not hold them.
std::shared_ptr<Buffer2D> slice(const std::shared_ptr<Buffer2D>& plane, int64_t offset, int64_t stride,
                                int64_t rows, int64_t rowBytes) {
  if (!plane || !plane->constData() || offset < 0 || stride <= 0 || rows < 1 || rowBytes < 1 || rowBytes > stride)
    return nullptr;
  const int64_t end = offset + (rows - 1) * stride + rowBytes;
  if (end > static_cast<int64_t>(plane->size())) return nullptr;
  return std::make_shared<PlaneSlice>(plane, static_cast<size_t>(offset), static_cast<size_t>(stride),
                                      static_cast<size_t>(rows));
}

VideoFrame refuse(const VideoFrame& source, const char* why) {
  std::clog << LogLevel::Warning
            << formatString("alpha repack of a %dx%d %s frame refused: %s", source.width(), source.height(),
                            source.format().name(), why)
            << std::endl;
  return VideoFrame();
}

}  // namespace

VideoFrame repackAlpha(const VideoFrame& source, AlphaPacking packing) {
  const VideoFormat format = source.format();
  const VideoFormat withAlpha = format.addAlphaPlane();
  const int w = source.width(), h = source.height();
  const std::shared_ptr<Buffer2D> luma = source.buffer(0);
  if (!withAlpha.isValid()) return refuse(source, "the format has no form with alpha");
  if (!luma) return refuse(source, "no picture in plane 0");
  const int64_t s0 = static_cast<int64_t>(luma->stride());
  const int alphaPlane = withAlpha.planeCount() - 1;

  const bool bottom = packing == AlphaPacking::Bottom;
  const int outW = bottom ? w : w / 2;
  // For alpha on the right one row is given up, so that stride * rows bytes from the alpha's
  // offset still end inside the plane. With one byte per sample, stride 1920 and 1080 rows, the
  // alpha starts at 960 and 960 + 1079 * 1920 = 2072640 fits in 2073600; a 1080th row would run to
  // 2074560.
  const int outH = bottom ? h / 2 : h - 1;
  if (outW < 1 || outH < 1) return refuse(source, "the picture is too small");
  VideoFrame out(outW, outH, withAlpha);
  out.setTimestamp(source.timestamp())
      .setDuration(source.duration())
      .pixelAspectRatio(source.pixelAspectRatio());
  abi::ColorSpace cs;
  const bool explicitColorSpace = source.colorSpace(&cs);
  out.setColorSpace(cs, explicitColorSpace);

  for (int i = 0; i < format.planeCount(); ++i) {
    const std::shared_ptr<Buffer2D> plane = source.buffer(i);
    if (bottom) {
      if (!plane) return refuse(source, "a plane is missing");
      out.addBuffer(plane, i);
      continue;
    }
    // The stride argument is evaluated before slice can test the plane, hence the conditional; a
    // null plane then comes back as a null view.
    const std::shared_ptr<Buffer2D> view =
        slice(plane, 0, plane ? static_cast<int64_t>(plane->stride()) : 0, format.height(outH, i),
              format.bytesPerLine(w, i));
    if (!view) return refuse(source, "a plane is smaller than the picture");
    out.addBuffer(view, i);
  }
  const int64_t rowBytes = format.bytesPerLine(outW, 0);
  const int64_t offset = bottom ? static_cast<int64_t>(h / 2) * s0 : rowBytes;
  const std::shared_ptr<Buffer2D> alpha = slice(luma, offset, s0, outH, rowBytes);
  if (!alpha) return refuse(source, "plane 0 does not hold the alpha picture");
  out.addBuffer(alpha, alphaPlane);
  return out;
}

}  // namespace zel
