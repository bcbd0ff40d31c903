// SubtitleFrame: a reference-counted handle to one decoded subtitle event (ASS event lines, plain text
// lines or palette bitmaps) with its start, duration, canvas size, codec header and source position.
// Copies share one record.
//
// Threads: the record has no lock: producers fill a frame completely before handing it on, and text(true),
// which fills the plain lines on its first call, must not run on two threads at once for one record.
// Ownership: the record owns its lines and shares its header and bitmap buffers; the references header(),
// bitmap() and text() give point into the record, valid while a handle lives and it is not changed.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zel/buffer.h"
#include "zel/export.h"

namespace zel::abi {

class ZEL_API SubtitleFrame {
public:
  enum Format : uint8_t {
    None = 0,
    ASS = 1,      // ASS event lines
    Text = 2,     // plain text lines
    Bitmaps = 3,  // palette images
  };

  struct Bitmap {
    // Colour table, 4 bytes per entry.
    std::shared_ptr<Buffer> palette;
    // One palette index per pixel; h rows.
    std::shared_ptr<Buffer2D> image;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
  };

  // The duration of an event that lasts until it is replaced.
  static constexpr double kOpenEnded = std::numeric_limits<double>::max();

  explicit SubtitleFrame(Format format = None);
  SubtitleFrame(const SubtitleFrame&) = default;
  SubtitleFrame& operator=(const SubtitleFrame&) = default;
  ~SubtitleFrame() = default;

  // flag: set by the decoder for SSA and ASS streams.
  SubtitleFrame& setFormat(Format format, bool flag = false);
  Format format(bool* flag = nullptr) const;
  // A format and a positive duration.
  bool isValid() const;
  explicit operator bool() const;  // isValid()

  SubtitleFrame& setSize(int width, int height);
  int width() const;
  int height() const;
  SubtitleFrame& setTimestamp(double seconds);
  double timestamp() const;
  SubtitleFrame& setDuration(double seconds);
  double duration() const;
  // t at or after the start and, unless the event is open-ended, not after its end.
  bool contains(double t) const;
  SubtitleFrame& setHeader(const std::shared_ptr<Buffer>& header);
  const std::shared_ptr<Buffer>& header() const;
  SubtitleFrame& setPosition(int64_t position);
  int64_t position() const;

  // ASS frames keep the line; text frames keep it as a line and a plain line; other formats ignore it.
  SubtitleFrame& add(const char* line);
  // Stored whatever the format; the bitmap's buffers are shared.
  SubtitleFrame& add(const Bitmap& bitmap);
  const std::vector<Bitmap>& bitmap() const;
  // ASS frames: the event lines, or with plain their text without markup (computed once, then kept).
  // Text frames: the lines. Other formats: an empty list.
  const std::vector<std::string>& text(bool plain = false) const;

private:
  class Private;
  std::shared_ptr<Private> d_;
};

}  // namespace zel::abi
