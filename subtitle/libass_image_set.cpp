// Subtitle image sets: libass masks merged into regions and composited, bitmap subtitles converted.
#include "subtitle/libass_image_set.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "zel/log.h"
#include "zel/video_format.h"

namespace zel {
namespace {

using abi::LogLevel;
using Clock = std::chrono::steady_clock;

// Turns subtitles into small pictures with positions on a canvas, ready to be laid over video. For
// libass, makeImageSet() collects the rectangles of the visible masks, mergeRegions() joins those
// that lie close together, and drawAssImages() blends the masks of each region into one RGBA
// picture. For bitmap subtitles, bitmapFrameToImageSet() has bitmapsToFrame() look up the palette
// colours in one BGRA picture around all usable bitmaps and scale it if asked. The functions keep
// no state between calls, and a picture that cannot be made is returned as an empty frame.
constexpr float kMergeCost = 1.3f;  // regions closer than this are one region
// Limits the sides of a single bitmap, of the box around all bitmaps and of the scaled picture,
// which bounds the memory that a damaged subtitle can ask for.
constexpr int kMaxBitmapSide = 16384;

long long microsecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1000;
}

// The low byte of the colour is transparency, so 255 there means that nothing would show. Empty
// masks and masks without pixels are left out as well, so they do not enlarge a region.
bool visible(const ASS_Image* image) {
  return image->w > 0 && image->h > 0 && image->bitmap && (image->color & 0xFF) != 255;
}

RegionRect rectOf(const ASS_Image* image) {
  return {image->dst_x, image->dst_y, image->dst_x + image->w, image->dst_y + image->h};
}

// Shared edges count as inside, so a mask that spans its whole region is accepted.
bool inside(const RegionRect& inner, const RegionRect& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

// A zero-filled picture of w x h in format; empty when it cannot be allocated.
abi::VideoFrame clearedFrame(int w, int h, abi::PixelFormat format) {
  // Four bytes per pixel in a single plane are assumed, so format has to be a packed 32-bit one
  // such as rgba or bgra.
  int strides[4] = {w * 4, 0, 0, 0};
  abi::VideoFrame frame(w, h, abi::VideoFormat(format), strides);
  std::shared_ptr<abi::Buffer2D> plane = frame.buffer(0);
  if (!plane || !plane->data()) return {};
  std::memset(plane->data(), 0, static_cast<size_t>(frame.bytesPerLine(0)) * h);
  return frame;
}

// The cheapest pair p < q, the first one on ties.
float cheapestPair(const std::vector<RegionRect>& regions, size_t* p, size_t* q) {
  // With fewer than two regions p and q stay unset and kMergeCost is returned, which ends the
  // merge loop because it continues only below that cost.
  float best = 0;
  bool found = false;
  for (size_t i = 0; i < regions.size(); ++i) {
    for (size_t j = i + 1; j < regions.size(); ++j) {
      const float c = regions[i].cost(regions[j]);
      if (!found || c < best) {
        best = c, *p = i, *q = j, found = true;
      }
    }
  }
  return found ? best : kMergeCost;
}

// Needs p < q: erasing q then leaves the index p valid.
void uniteCheapestPair(std::vector<RegionRect>& regions, size_t p, size_t q) {
  regions[p].unite(regions[q]);
  regions.erase(regions.begin() + static_cast<ptrdiff_t>(q));
}

// Composites one mask into the region plane whose corner is (x, y) on the canvas, "over" in straight alpha:
// the plane keeps colours unpremultiplied, and what lies below a partly opaque mask (its own outline or
// shadow) shows through it by its own alpha, as it does when the masks are blended into the picture one by
// one.
void blendAssImage(const ASS_Image* image, unsigned opacity, uint8_t* plane, int stride, int x, int y, int debug) {
  // Colours are packed as 0xRRGGBBTT. Nothing is clipped here, so the caller has to make sure that
  // the whole mask lies within the plane.
  const unsigned r = image->color >> 24, g = (image->color >> 16) & 0xFF, b = (image->color >> 8) & 0xFF;
  for (int row = 0; row < image->h; ++row) {
    const unsigned char* coverage = image->bitmap + static_cast<ptrdiff_t>(row) * image->stride;
    uint8_t* out = plane + static_cast<ptrdiff_t>(image->dst_y - y + row) * stride + 4 * (image->dst_x - x);
    for (int col = 0; col < image->w; ++col, out += 4) {
      const unsigned s = coverage[col];
      if (s == 0) continue;
      const unsigned u = s * opacity / 255, t = out[3];
      // An untouched pixel or a fully opaque mask takes the plain copy below. In the other case t
      // is at least 1 and u at most 254, so below, and with it the divisor a, cannot be 0.
      if (t != 0 && u != 255) {
        // 255 x the result's alpha, and each colour weighed by its own alpha: u for the mask, t x (1 - u)
        // for what lies below.
        const unsigned below = t * (255 - u);
        // With white at u = 128 over black at t = 128, below is 16256 and a is 48896. Each colour
        // becomes 170, nearer to white because the mask weighs more, and the alpha becomes 192.
        const unsigned a = u * 255 + below;
        const auto over = [&](unsigned src, unsigned dst) {
          return static_cast<uint8_t>((src * u * 255 + dst * below + a / 2) / a);
        };
        out[0] = over(r, out[0]);
        out[1] = over(g, out[1]);
        out[2] = over(b, out[2]);
        out[3] = static_cast<uint8_t>((a + 127) / 255);
      } else {
        out[0] = static_cast<uint8_t>(r), out[1] = static_cast<uint8_t>(g), out[2] = static_cast<uint8_t>(b);
        out[3] = static_cast<uint8_t>(u);
      }
    }
  }
  // From debug level 2 on, each mask gets a one-pixel outline of 0xAA bytes, drawn over its own
  // pixels.
  if (debug <= 1) return;
  for (int row = 0; row < image->h; ++row) {
    uint8_t* line = plane + static_cast<ptrdiff_t>(image->dst_y - y + row) * stride + 4 * (image->dst_x - x);
    if (row == 0 || row == image->h - 1) {
      std::memset(line, 0xAA, static_cast<size_t>(image->w) * 4);
    } else {
      std::memset(line, 0xAA, 4);
      std::memset(line + 4 * (image->w - 1), 0xAA, 4);
    }
  }
}

// A 4-byte-per-pixel picture scaled to w x h by picking the nearest source pixel.
abi::VideoFrame nearestScaled(const abi::VideoFrame& source, int w, int h) {
  abi::VideoFrame scaled = clearedFrame(w, h, source.format().format());
  if (!scaled) return {};
  const int sw = source.width(), sh = source.height();
  const uint8_t* in = source.buffer(0)->constData();
  uint8_t* out = scaled.buffer(0)->data();
  // Rounding down keeps the source row below sh. Scaling 4 rows to 6 reads the rows 0, 0, 1, 2, 2,
  // 3, and columns are picked in the same way.
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = in + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * sh / h) * source.bytesPerLine(0);
    uint8_t* line = out + static_cast<ptrdiff_t>(y) * scaled.bytesPerLine(0);
    for (int x = 0; x < w; ++x) std::memcpy(line + 4 * x, row + 4 * (static_cast<int64_t>(x) * sw / w), 4);
  }
  return scaled;
}

// Whether a bitmap's placement and planes can be read whole; logs why not.
bool usableBitmap(const abi::SubtitleFrame::Bitmap& b) {
  // Each test relies on the ones before it, so their order matters: the size arithmetic needs a
  // positive height and an existing plane.
  const char* fault = nullptr;
  if (b.w <= 0 || b.h <= 0 || b.w > kMaxBitmapSide || b.h > kMaxBitmapSide) {
    fault = "size out of range";
  } else if (!b.image || !b.image->constData() || b.image->stride() < static_cast<size_t>(b.w)) {
    fault = "no index plane or a stride below its width";
  } else if (b.image->size() < b.image->stride() * static_cast<size_t>(b.h - 1) + static_cast<size_t>(b.w)) {
    // The last row may come without padding. A bitmap of 10 x 3 with a stride of 16 needs 2 x 16 +
    // 10 = 42 bytes.
    fault = "index plane shorter than its rows";
  } else if (!b.palette || !b.palette->constData()) {
    fault = "no palette";
  }
  if (!fault) return true;
  std::clog << LogLevel::Warning << "bitmap subtitle " << b.w << "x" << b.h << " skipped: " << fault << std::endl;
  return false;
}

}  // namespace

// Area of the common box divided by the sum of both areas. Two 10 x 10 rectangles side by side
// give 200 / 200 = 1.0 and are merged; with a gap of 10 between them they give 300 / 200 = 1.5 and
// stay apart. At least one of the two must have an area, or this divides 0 by 0.
float RegionRect::cost(const RegionRect& b) const {
  RegionRect box = *this;
  if (b.valid()) {
    if (valid()) {
      box.unite(b);
    } else {
      box = b;
    }
  }
  return static_cast<float>(box.area()) / static_cast<float>(b.area() + area());
}

// An invalid rectangle counts as nothing on either side, so callers can start from a default one
// and unite rectangles into it.
void RegionRect::unite(const RegionRect& b) {
  if (!b.valid()) return;
  if (!valid()) {
    *this = b;
    return;
  }
  x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0), x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
}

// Each rectangle joins its cheapest region or opens a new one, and a last pass unites regions that
// have grown close. For 10-high rectangles at x 0..10, 20..30 and 10..20, the first two stay apart
// at cost 1.5, the third joins the first at 1.0, and the last pass then unites 0..20 with 20..30.
std::vector<RegionRect> mergeRegions(const std::vector<RegionRect>& rects, int maxRegions) {
  std::vector<RegionRect> regions;
  size_t p = 0, q = 0;
  for (const RegionRect& r : rects) {
    if (!regions.empty()) {
      size_t best = 0;
      float bestCost = regions[0].cost(r);
      for (size_t j = 1; j < regions.size(); ++j) {
        const float c = regions[j].cost(r);
        if (c < bestCost) bestCost = c, best = j;
      }
      if (bestCost < kMergeCost) {
        regions[best].unite(r);
        continue;
      }
    }
    regions.push_back(r);
    if (static_cast<int>(regions.size()) > maxRegions) {
      // One region too many forces a merge whatever it costs. maxRegions has to be at least 1, so
      // that two regions exist here and p and q are set.
      cheapestPair(regions, &p, &q);
      uniteCheapestPair(regions, p, q);
    }
  }
  while (regions.size() > 1 && cheapestPair(regions, &p, &q) < kMergeCost) uniteCheapestPair(regions, p, q);
  return regions;
}

// Without clip the picture covers all visible masks, with clip exactly that rectangle. outX and
// outY are written only once the region is known to be valid, so a caller's values survive an
// empty list.
abi::VideoFrame drawAssImages(const ASS_Image* list, int* outX, int* outY, int debug, const RegionRect* clip) {
  RegionRect region;
  if (clip) {
    region = *clip;
  } else {
    for (const ASS_Image* image = list; image; image = image->next)
      if (visible(image)) region.unite(rectOf(image));
  }
  if (!region.valid()) return {};
  *outX = region.x0;
  *outY = region.y0;
  const int w = region.x1 - region.x0, h = region.y1 - region.y0;
  abi::VideoFrame frame = clearedFrame(w, h, abi::rgba);
  if (!frame) return {};
  uint8_t* plane = frame.buffer(0)->data();
  const int stride = frame.bytesPerLine(0);
  for (const ASS_Image* image = list; image; image = image->next) {
    // blendAssImage() reads w bytes from each row, so a mask with a shorter stride is skipped.
    if (!visible(image) || image->stride < image->w) continue;
    // A mask belonging to another region is passed over whole, which also keeps the blending from
    // writing outside the plane.
    if (clip && !inside(rectOf(image), *clip)) continue;
    // Transparency is turned into opacity, so 0x40 becomes 191. Masks are blended in list order,
    // later ones over earlier ones.
    blendAssImage(image, 255 - (image->color & 0xFF), plane, stride, region.x0, region.y0, debug);
  }
  // The white frame is drawn after the masks and covers what they put on the region's border.
  if (debug > 0) {
    std::memset(plane, 0xFF, static_cast<size_t>(stride));
    std::memset(plane + static_cast<ptrdiff_t>(h - 1) * stride, 0xFF, static_cast<size_t>(stride));
    for (int row = 0; row < h; ++row) {
      std::memset(plane + static_cast<ptrdiff_t>(row) * stride, 0xFF, 4);
      std::memset(plane + static_cast<ptrdiff_t>(row) * stride + 4 * (w - 1), 0xFF, 4);
    }
  }
  return frame;
}

std::shared_ptr<abi::SubImageSet> makeSubImageSet(int width, int height) {
  auto made = std::make_shared<abi::SubImageSet>();
  made->width = width;
  made->height = height;
  return made;
}

std::shared_ptr<abi::SubImageSet> makeImageSet(const ASS_Image* list, int width, int height, double seconds,
                                               int debug, int maxRegions) {
  // A null list gives a null set. If the list has no visible mask, the path with several regions
  // returns a set without images, while the single-picture path returns null, so callers have to
  // handle both.
  if (!list) return nullptr;
  std::shared_ptr<abi::SubImageSet> made = makeSubImageSet(width, height);
  made->timestamp = seconds;
  const Clock::time_point t0 = Clock::now();
  if (maxRegions > 1) {
    std::vector<RegionRect> rects;
    for (const ASS_Image* image = list; image; image = image->next)
      if (visible(image)) rects.push_back(rectOf(image));
    const std::vector<RegionRect> regions = mergeRegions(rects, maxRegions);
    const Clock::time_point t1 = Clock::now();
    for (const RegionRect& region : regions) {
      int x = region.x0, y = region.y0;
      abi::VideoFrame picture = drawAssImages(list, &x, &y, debug, &region);
      // A region whose picture could not be made is left out and the others are kept. Image and
      // position are added together, so equal indices belong together.
      if (!picture) continue;
      picture.setTimestamp(seconds);
      made->images.push_back(std::move(picture));
      made->positions.push_back({x, y});
    }
    if (debug) {
      std::clog << LogLevel::Debug
                << "merge " << rects.size() << " ass images into " << regions.size() << " regions elapsed: "
                << std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() / 1000
                << "us, draw ass elapsed: " << microsecondsSince(t1) << "us" << std::endl;
    }
    return made;
  }
  int x = 0, y = 0;
  abi::VideoFrame picture = drawAssImages(list, &x, &y, debug);
  if (!picture) return nullptr;
  if (debug) std::clog << LogLevel::Debug << "draw ass elapsed: " << microsecondsSince(t0) << "us" << std::endl;
  picture.setTimestamp(seconds);
  made->images.push_back(std::move(picture));
  made->positions.push_back({x, y});
  return made;
}

abi::VideoFrame bitmapsToFrame(const abi::SubtitleFrame& frame, int* outX, int* outY, float scale) {
  if (frame.format() != abi::SubtitleFrame::Bitmaps) return {};
  std::vector<const abi::SubtitleFrame::Bitmap*> usable;
  RegionRect box;
  for (const abi::SubtitleFrame::Bitmap& b : frame.bitmap()) {
    if (!usableBitmap(b)) continue;
    usable.push_back(&b);
    box.unite({b.x, b.y, b.x + b.w, b.y + b.h});
  }
  if (!box.valid()) return {};
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  // The box can exceed the limit even when each bitmap is within it: two bitmaps 100 wide at x 0
  // and x 20000 span 20100.
  if (w > kMaxBitmapSide || h > kMaxBitmapSide) {
    std::clog << LogLevel::Warning << "bitmap subtitle box " << w << "x" << h << " too large, skipped" << std::endl;
    return {};
  }
  abi::VideoFrame picture = clearedFrame(w, h, abi::bgra);
  if (!picture) return {};
  uint8_t* plane = picture.buffer(0)->data();
  const int stride = picture.bytesPerLine(0);
  // Bitmaps are copied in their order without blending, so where two overlap, the later one
  // replaces the earlier, transparent palette entries included. Palette bytes are copied as they
  // are and have to be in BGRA order.
  for (const abi::SubtitleFrame::Bitmap* b : usable) {
    const uint8_t* palette = b->palette->constData();
    const size_t entries = b->palette->size() / 4;
    const uint8_t* indices = b->image->constData();
    const size_t indexStride = b->image->stride();
    for (int row = 0; row < b->h; ++row) {
      uint8_t* out = plane + static_cast<ptrdiff_t>(b->y - box.y0 + row) * stride + 4 * (b->x - box.x0);
      const uint8_t* in = indices + row * indexStride;
      for (int col = 0; col < b->w; ++col, out += 4) {
        // An index beyond the palette stays transparent.
        if (in[col] < entries) std::memcpy(out, palette + 4 * in[col], 4);
      }
    }
  }
  *outX = box.x0;
  *outY = box.y0;
  // A scale that is not a finite positive number returns the picture unscaled, as does a scaled
  // side below 1 or above the limit.
  if (scale == 1.0f || !std::isfinite(scale) || scale <= 0) return picture;
  const int sw = static_cast<int>(static_cast<float>(w) * scale), sh = static_cast<int>(static_cast<float>(h) * scale);
  if (sw < 1 || sh < 1 || sw > kMaxBitmapSide || sh > kMaxBitmapSide) return picture;
  abi::VideoFrame scaled = picture.to(abi::VideoFormat(abi::bgra), sw, sh);
  if (!scaled) scaled = nearestScaled(picture, sw, sh);  // no scaler at hand
  // Up to here outX and outY hold the unscaled corner, which fits the picture returned on failure.
  // Below they move by half the growth to keep the centre in place: a width of 200 at x 100,
  // scaled by 1.5, becomes 300 wide at x 50.
  if (!scaled) return picture;
  *outX = static_cast<int>(static_cast<float>(box.x0) - static_cast<float>(w) * (scale - 1) * 0.5f);
  *outY = static_cast<int>(static_cast<float>(box.y0) - static_cast<float>(h) * (scale - 1) * 0.5f);
  return scaled;
}

// The set is never null: when no bitmap can be drawn, it carries the canvas size, timestamp and
// duration but no images.
std::shared_ptr<abi::SubImageSet> bitmapFrameToImageSet(const abi::SubtitleFrame& frame, float scale, bool log) {
  std::shared_ptr<abi::SubImageSet> made = makeSubImageSet(frame.width(), frame.height());
  made->timestamp = frame.timestamp();
  made->duration = frame.duration();
  const Clock::time_point t0 = Clock::now();
  int x = 0, y = 0;
  abi::VideoFrame picture = bitmapsToFrame(frame, &x, &y, scale);
  if (log) {
    std::clog << LogLevel::Debug
              << formatString("convert %dx%d/%dx%d *%f bitmap@%f elapsed: ", picture.width(), picture.height(),
                              frame.width(), frame.height(), static_cast<double>(scale), frame.timestamp())
              << microsecondsSince(t0) << "us" << std::endl;
  }
  if (picture) {
    picture.setTimestamp(frame.timestamp());
    made->images.push_back(std::move(picture));
    made->positions.push_back({x, y});
  }
  return made;
}

}  // namespace zel
