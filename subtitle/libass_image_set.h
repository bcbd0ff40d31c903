// The drawing of subtitle image sets: libass alpha masks composited into a bounded number of RGBA regions,
// and palette bitmap subtitles converted into one BGRA picture.
//
// Threads: plain functions over their arguments; the renderer calls them with its result lock held.
// Ownership: the image lists and frames are borrowed for the call; the returned sets own their pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "subtitle/libass_abi.h"
#include "zel/sub_image_set.h"
#include "zel/subtitle_frame.h"
#include "zel/video_frame.h"

namespace zel {

// A new empty set on a width x height canvas (timestamp and duration 0).
std::shared_ptr<abi::SubImageSet> makeSubImageSet(int width, int height);

// A rectangle: left and top inclusive, right and bottom exclusive.
struct RegionRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid() const { return x0 < x1 && y0 < y1; }
  int64_t area() const { return static_cast<int64_t>(x1 - x0) * (y1 - y0); }
  // The bounding box's area over the sum of both areas: 0.5 for equal rectangles, 1 for touching ones.
  float cost(const RegionRect& other) const;
  void unite(const RegionRect& other);
};

// The rectangles merged while merging is cheap, and always down to maxRegions.
std::vector<RegionRect> mergeRegions(const std::vector<RegionRect>& rects, int maxRegions);

// The visible images (w, h > 0, not fully transparent) composited into an RGBA picture covering clip (or,
// without one, the visible images' bounding box); images not entirely inside a clip are left out. *outX,
// *outY receive the picture's corner. debug > 0 outlines the region, > 1 each image. Empty: nothing visible.
abi::VideoFrame drawAssImages(const ASS_Image* list, int* outX, int* outY, int debug,
                              const RegionRect* clip = nullptr);

// The libass image list as a set on a width x height canvas: one picture with maxRegions 1 (null when
// nothing is visible), else up to maxRegions pictures (a set, maybe without pictures). Null without a list.
std::shared_ptr<abi::SubImageSet> makeImageSet(const ASS_Image* list, int width, int height, double seconds, int debug,
                                             int maxRegions);

// The bitmaps of a bitmap subtitle frame as one BGRA picture, scaled about its centre. Empty for another
// format or when no bitmap is usable; unusable bitmaps are skipped with a log line.
abi::VideoFrame bitmapsToFrame(const abi::SubtitleFrame& frame, int* outX, int* outY, float scale);

// The bitmap subtitle frame as a set on its canvas with its time span; log prints the conversion time.
std::shared_ptr<abi::SubImageSet> bitmapFrameToImageSet(const abi::SubtitleFrame& frame, float scale, bool log);

}  // namespace zel
