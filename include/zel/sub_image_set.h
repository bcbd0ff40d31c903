// SubImageSet: the subtitle images to draw over one video frame, placed on a canvas.
//
// Threads: a value; built on one thread, then read by the render thread.
// Ownership: the set shares its images (frame handles).
#pragma once

#include <vector>

#include "zel/video_frame.h"

namespace zel::abi {

struct SubImageSet {
  struct Image {
    VideoFrame frame;  // RGBA
    int x = 0;         // top-left corner on the canvas, in canvas pixels
    int y = 0;
  };
  std::vector<Image> images;
  int width = 0;  // canvas size the positions refer to
  int height = 0;
  // Set: drawn with the identity matrix instead of the video transform.
  bool identityPlacement = false;
};

}  // namespace zel::abi
