// SubImageSet: the subtitle pictures to draw over the video from a time on, placed on a canvas.
//
// Threads: a value; built on one thread, then read by the render thread. The subtitle renderer shares its
// sets and changes none after handing it out, except the duration of an open-ended bitmap set, which it
// fixes under its own lock once the next set is known.
// Ownership: the set shares its pictures (frame handles); copies share them too.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zel/video_frame.h"

namespace zel::abi {

struct SubImageSet {
  // Top-left corner of a picture on the canvas, in canvas pixels.
  struct Position {
    int x = 0;
    int y = 0;
  };
  // An entry of the record list; the library fills none and only carries them when a set is copied.
  struct Record {
    std::array<uint8_t, 20> bytes{};
  };

  double timestamp = 0;  // seconds: start of validity
  double duration = 0;   // seconds: 0 for text renders, the subtitle's for bitmaps (DBL_MAX: open-ended)
  std::vector<VideoFrame> images;  // "rgba" for text regions, "bgra" for bitmap subtitles
  std::vector<Position> positions;  // one per picture
  VideoFrame frame;                 // left empty by the library
  std::vector<Record> records;      // left empty by the library
  int width = 0;  // canvas size the positions refer to
  int height = 0;
  // Set: the canvas is the output surface (drawn with the identity matrix), not the video picture.
  bool outputCoordinates = false;
};

static_assert(sizeof(SubImageSet::Record) == 20);

}  // namespace zel::abi
