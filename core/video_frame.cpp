/*
 * Implements a frame as a handle to a shared record, together with the processor base that
 * converts frames. Copying a VideoFrame copies the handle, so a setter called through one copy
 * shows in the others. The record holds planes in host memory, native buffers, an optional alpha
 * layer, the picture's properties and the encoding of its planes. to() ties these together: it
 * takes host planes, or maps the native buffer and copies it to a host frame, runs a
 * VideoProcessor on that and then puts the source's properties on the result. The record's lock
 * guards the metadata map; the plain setters take no lock, so callers must not race them.
 */
#include "zel/video_frame.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace zel::abi {
namespace {

using Primary = ColorSpace::Primary;
using Transfer = ColorSpace::Transfer;
using Matrix = ColorSpace::Matrix;
using Range = ColorSpace::Range;

// Shared by the whole process and atomic, so frames made on different threads get different ids.
std::atomic<int64_t> g_nextFrameId{0};

// Gives the number behind a scoped enum, for the range tests on matrix and primaries in
// setColorSpace().
template <typename E>
constexpr int value(E e) {
  return static_cast<int>(e);
}

// Fields the colour space does not know yet take the given values.
void fillUnknown(ColorSpace& cs, Primary p, Transfer t, Matrix m, Range r) {
  if (isUnknown(cs.primaries)) cs.primaries = p;
  if (isUnknown(cs.transfer)) cs.transfer = t;
  if (isUnknown(cs.matrix)) cs.matrix = m;
  if (isUnknown(cs.range)) cs.range = r;
}

// Peak signal relative to SDR white of a transfer; above 1 for HDR transfers.
float transferPeak(Transfer t) {
  // setColorSpace() uses the result just to tell HDR from SDR, by asking whether it is above 1.
  if (t == Transfer::PQ) return 49.261086f;
  if (t == Transfer::HLG) return 3.7741191f;
  return 1.0f;
}

// Compares without tolerance, so the slightest change in a value makes copyIfDifferent() report a
// difference.
bool sameMastering(const MasteringMetadata& a, const MasteringMetadata& b) {
  return a.rx == b.rx && a.ry == b.ry && a.gx == b.gx && a.gy == b.gy && a.bx == b.bx && a.by == b.by &&
         a.wx == b.wx && a.wy == b.wy && a.maxLuminance == b.maxLuminance && a.minLuminance == b.minLuminance;
}

// Rows of a plane: the frame height for plane 0 and the alpha plane, else subsampled.
int planeRows(const VideoFormat& f, int height, int plane) { return f.height(height, plane); }

// bytes < 0: the plane sizes cannot be computed at all.
void logNoMemory(const VideoFrame& frame, int64_t bytes) {
  const std::string what = bytes < 0 ? std::string("planes of no computable size")
                                     : zel::formatString("%lld bytes of planes", static_cast<long long>(bytes));
  std::clog << LogLevel::Warning
            << zel::formatString("VideoFrame %dx%d %s: cannot allocate %s", frame.width(), frame.height(),
                                 frame.format().name(), what.c_str())
            << std::endl;
}

// Keys ordered by length, then by their bytes: most look-ups are decided by the length alone, and the rest
// compare a few bytes in place (a memcmp call took longer than the keys are).
struct KeyOrder {
  using is_transparent = void;
  // "b" sorts before "aa" because length is compared first; metadata(cb) visits keys in this order
  // too. The unsigned casts make the order independent of whether char is signed. The transparent
  // tag above lets find() take a string_view without building a string.
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return false;
  }
};
using MetadataMap = std::map<std::string, std::string, KeyOrder>;

// The value of key, added empty when the map has none.
std::string& valueSlot(MetadataMap& map, std::string_view key) {
  auto it = map.find(key);
  // The key string is built on a miss alone, so changing an existing entry allocates nothing for
  // its key.
  if (it == map.end()) it = map.emplace(std::string(key), std::string()).first;
  return it->second;
}
}  // namespace

// What the picture is and how it is shown, whatever its planes: one record, copied whole wherever a
// frame is made from another, so no path can forget a property.
struct PictureProperties {
  double timestamp = 0;
  double duration = 0;
  float pixelAspectRatio = 1.0f;
  VideoFrame::FieldStruct fieldStruct = VideoFrame::Progressive;
  int rotation = 0;
  bool rotationFlag = false;
  RawMetadata raw;
  // A frame carries a few keys at most: an ordered map looks one up by a view of its name with a compare
  // or two, where hashing the name took longer than the edit (every frame a renderer queues is tagged and
  // untagged). Its nodes stay where they are, so metadata(key) stays valid while other keys are added.
  MetadataMap metadata;
};

// How the planes hold the picture (bottom-up rows, colour coding, HDR signal): kept with the planes (a host
// copy of a GPU picture), made anew by a converter for the planes it writes.
struct PlaneEncoding {
  bool flip = false;
  // Holds the force argument of the latest setColorSpace() call and is what colorSpace() returns.
  // It does not say whether the fields below are known.
  bool colorSpaceSet = false;
  ColorSpace colorSpace;
  // Kept apart from the values, which stay readable even when this is false.
  bool masteringPresent = false;
  MasteringMetadata mastering;
  bool contentLightPresent = false;
  ContentLightMetadata contentLight;
  // Made when a frame gets a record (5 KB): most frames never do. Shared by the copies of the encoding and
  // never written after it is made (set replaces it).
  std::shared_ptr<const HDRDynamicMetadata> dynamic;
};

// The record that copies of a frame share. It is destroyed with the last handle, and that is when
// the unrendered warning and the onDestroy callback run.
class VideoFrame::Private {
 public:
  // One null slot per plane of the format, which addBuffer() can then fill in order when it is
  // given a negative plane.
  explicit Private(const VideoFormat& f) : format(f), planes(static_cast<size_t>(f.planeCount())) {}
  ~Private() {
    {
      // A non-empty ".rt" value at this point means the tag was not cleared before the frame
      // ended, and its text is logged. No lock is taken, since no other handle is left.
      auto it = props.metadata.find(".rt");
      if (it != props.metadata.end() && !it->second.empty()) {
        std::clog << LogLevel::All
                  << zel::formatString("VideoFrame%lld@%f to be destroyed is not rendered by %s",
                                       static_cast<long long>(id), props.timestamp, it->second.c_str())
                  << std::endl;
      }
    }
    // The callback runs while planes, layer and native buffers still exist; releasing them comes
    // after it.
    if (onDestroy) {
      onDestroy();
      onDestroy = nullptr;
    }
    props.metadata.clear();
    // Release order is the layer frame, the extra native buffer, the main native buffer and then
    // the planes.
    layerFrame.reset();
    native[1].reset();
    native[0].reset();
    planes.clear();
  }

  // Drawn once per record, so copies of a frame report the same id.
  const int64_t id = g_nextFrameId.fetch_add(1);
  int width = 0;
  int height = 0;
  VideoFormat format;
  // A null entry is a plane that has not been supplied.
  std::vector<std::shared_ptr<Buffer2D>> planes;
  // Names the layer that native[1] and layerFrame belong to. While it is Main, neither can be
  // reached through the layer getters.
  Layer extraLayer = Main;
  // Entry 0 is the main picture, entry 1 the extra layer.
  std::shared_ptr<NativeVideoBuffer> native[2];
  // A handle of its own, which keeps the attached frame's record alive.
  std::unique_ptr<VideoFrame> layerFrame;
  PictureProperties props;  // metadata under metadataLock
  PlaneEncoding encoding;
  mutable std::mutex metadataLock;

  // A copy taken, and a copy stored, under the metadata lock.
  PictureProperties properties() const {
    std::lock_guard lock(metadataLock);
    return props;
  }
  // Takes its argument by value, so in a call such as setProperties(other.properties()) the other
  // record's lock is released before this one is taken. The two locks are never held together, and
  // copying a record onto itself does not block.
  void setProperties(PictureProperties p) {
    std::lock_guard lock(metadataLock);
    props = std::move(p);
  }
  std::function<void()> onDestroy;
};

VideoFrame::VideoFrame() : d_(std::make_shared<Private>(VideoFormat())) {}

VideoFrame::VideoFrame(const VideoFormat& format) : d_(std::make_shared<Private>(format)) {}

VideoFrame::VideoFrame(int width, int height, const VideoFormat& format, int* strides, const uint8_t** data)
    : VideoFrame(format) {
  d_->width = width;
  d_->height = height;
  // Size must be set before this call, because setBuffers() derives row counts and default strides
  // from it. With null strides no planes are made and data is ignored. Otherwise both arrays are
  // rewritten.
  if (strides) setBuffers(data, strides);
}

VideoFrame::VideoFrame(int width, int height, const VideoFormat& format,
                       const std::shared_ptr<NativeVideoBuffer>& buf, const int* strides)
    : VideoFrame(format) {
  d_->width = width;
  d_->height = height;
  d_->native[0] = buf;
  for (int i = 0; i < format.planeCount(); ++i) {
    // A zero entry, or no array at all, means tightly packed rows.
    const int64_t stride = (strides && strides[i] != 0) ? strides[i] : format.bytesPerLine(width, i);
    const int64_t size = stride * planeRows(format, height, i);
    // The view is made without a data pointer: it records stride and size while the pixels stay in
    // buf. to() looks at constData() of plane 0 to tell such planes from readable ones. Negative
    // values are clamped so that the cast to size_t cannot turn them into huge ones.
    addBuffer(std::make_shared<PlaneView>(nullptr, static_cast<size_t>(size < 0 ? 0 : size),
                                          static_cast<size_t>(stride < 0 ? 0 : stride)),
              i);
  }
}

VideoFrame& VideoFrame::operator=(const VideoFrame& other) {
  // Shares the other record. If this was the last handle to the old one, that record is destroyed
  // here and its callback runs.
  d_ = other.d_;
  return *this;
}

VideoFrame::~VideoFrame() = default;

void VideoFrame::swap(VideoFrame& other) noexcept { d_.swap(other.d_); }

bool VideoFrame::isValid() const {
  // One picture source is enough: the main native buffer or plane 0. Later planes are not tested,
  // so a valid frame can still have null planes.
  return d_->format.isValid() && d_->width >= 1 && d_->height >= 1 &&
         (d_->native[0] || (!d_->planes.empty() && d_->planes[0]));
}

int64_t VideoFrame::id() const { return d_->id; }
const VideoFormat& VideoFrame::format() const { return d_->format; }
int VideoFrame::width(int plane) const { return d_->format.width(d_->width, plane); }
int VideoFrame::height(int plane) const { return d_->format.height(d_->height, plane); }

VideoFrame& VideoFrame::pixelAspectRatio(float ratio) {
  d_->props.pixelAspectRatio = ratio;
  return *this;
}
float VideoFrame::pixelAspectRatio() const { return d_->props.pixelAspectRatio; }
VideoFrame& VideoFrame::setTimestamp(double seconds) {
  d_->props.timestamp = seconds;
  return *this;
}
double VideoFrame::timestamp() const { return d_->props.timestamp; }
VideoFrame& VideoFrame::setDuration(double seconds) {
  d_->props.duration = seconds;
  return *this;
}
double VideoFrame::duration() const { return d_->props.duration; }
VideoFrame& VideoFrame::setFieldStruct(FieldStruct fields) {
  d_->props.fieldStruct = fields;
  return *this;
}
VideoFrame::FieldStruct VideoFrame::fieldStruct() const { return d_->props.fieldStruct; }

VideoFrame& VideoFrame::setRotation(int degrees, bool flag) {
  // The second modulo brings negative angles into 0 to 359: -90 becomes (-90 + 360) % 360 = 270,
  // and 450 becomes 90.
  d_->props.rotation = ((degrees % 360) + 360) % 360;
  d_->props.rotationFlag = flag;
  return *this;
}

int VideoFrame::rotation(bool* flag) const {
  if (flag) *flag = d_->props.rotationFlag;
  return d_->props.rotation;
}

VideoFrame& VideoFrame::flip(bool flipped) {
  d_->encoding.flip = flipped;
  return *this;
}
bool VideoFrame::flip() const { return d_->encoding.flip; }

std::shared_ptr<Buffer2D> VideoFrame::buffer(int plane) const {
  // Null can therefore mean a bad plane number or an empty slot.
  if (plane < 0 || plane >= static_cast<int>(d_->planes.size())) return nullptr;
  return d_->planes[static_cast<size_t>(plane)];
}

int VideoFrame::bytesPerLine(int plane) const {
  auto b = buffer(plane);
  // The stride as stored, padding included; effectiveBytesPerLine() computes the used bytes from
  // format and width and needs no buffer.
  return b ? static_cast<int>(b->stride()) : 0;
}

int VideoFrame::effectiveBytesPerLine(int plane) const { return d_->format.bytesPerLine(d_->width, plane); }

double VideoFrame::effectiveBytesPerLineNormalized(int plane) const {
  const int stride = bytesPerLine(plane);
  // The share of a stored row that holds picture: 1800 used bytes in a stride of 1920 give 0.9375.
  // A missing plane has stride 0 and must not reach the division.
  return stride ? static_cast<double>(effectiveBytesPerLine(plane)) / stride : 0.0;
}

// Stores a buffer in a plane slot. An explicit plane replaces what was there; a negative one takes
// the first empty slot and fails when there is none. A null buffer is refused and leaves the slot
// as it was.
bool VideoFrame::addBuffer(const std::shared_ptr<Buffer2D>& buf, int plane) {
  if (!buf) return false;
  const int count = d_->format.planeCount();
  if (plane >= count) return false;
  if (plane < 0) {
    for (int i = 0; i < count && i < static_cast<int>(d_->planes.size()); ++i) {
      if (!d_->planes[static_cast<size_t>(i)]) {
        plane = i;
        break;
      }
    }
    if (plane < 0) return false;
  }
  // The vector can be shorter than the format's plane count when the format was changed after
  // construction; this can only grow it, as plane is already below count.
  if (plane >= static_cast<int>(d_->planes.size())) d_->planes.resize(static_cast<size_t>(count));
  d_->planes[static_cast<size_t>(plane)] = buf;
  return true;
}

bool VideoFrame::addBuffer(const uint8_t* data, int stride, int plane, void* opaque, void (*cleanup)(void**)) {
  if (!data) return false;
  const VideoFormat& f = d_->format;
  if (plane >= f.planeCount()) return false;
  // The slot is settled here and not left to the other overload, because the row count and the
  // default stride depend on which plane it is.
  if (plane < 0) {
    for (int i = 0; i < f.planeCount() && i < static_cast<int>(d_->planes.size()); ++i) {
      if (!d_->planes[static_cast<size_t>(i)]) {
        plane = i;
        break;
      }
    }
    if (plane < 0) return false;
  }
  const int64_t rows = std::max(planeRows(f, d_->height, plane), 0);
  // A negative stride marks bottom-up rows, which are copied into top-down order. A copy of zero
  // rows may be null without a failure, hence the test before logging. A null copy makes
  // addBuffer() return false.
  if (stride < 0) {
    auto copy = MemBuffer2D::copyBottomUp(data, stride, rows);
    if (!copy && rows > 0) logNoMemory(*this, rows * -static_cast<int64_t>(stride));
    return addBuffer(copy, plane);
  }
  if (stride == 0) stride = f.bytesPerLine(d_->width, plane);
  // opaque and cleanup belong together, and one without the other is refused. With both, the
  // buffer refers to the caller's memory, which must stay valid as long as the buffer uses it.
  // With neither, the rows are copied.
  if ((opaque == nullptr) != (cleanup == nullptr)) return false;
  const int64_t size = static_cast<int64_t>(stride) * rows;
  if (opaque) {
    return addBuffer(std::make_shared<ExternalBuffer2D>(data, static_cast<size_t>(size), static_cast<size_t>(stride),
                                                        opaque, cleanup),
                     plane);
  }
  auto copy = MemBuffer2D::create(stride, rows, data);
  if (!copy) logNoMemory(*this, size);
  return addBuffer(copy, plane);
}

// Gives the frame planes of its own and copies the caller's pixels into them. A first pass settles
// strides, rows and the total size, so bad sizes are caught before memory is taken; a second pass
// places and fills the planes. Strides of 0 are replaced by the computed line size, and negative
// ones come back positive.
void VideoFrame::setBuffers(const uint8_t** data, int* strides) {
  const VideoFormat& f = d_->format;
  const int count = f.planeCount();
  int localStrides[4] = {};
  // Local zeros stand in for a missing array: each stride then takes its default, and the rewrites
  // below have somewhere to go.
  if (!strides) strides = localStrides;
  // A frame whose planes cannot be had is left without planes (invalid), with null data entries.
  auto fail = [&](int64_t bytes) {
    logNoMemory(*this, bytes);
    d_->planes.assign(d_->planes.size(), nullptr);
    if (data)
      for (int i = 0; i < count; ++i) data[i] = nullptr;
  };
  int64_t rows[4] = {};
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (strides[i] == 0) strides[i] = f.bytesPerLine(d_->width, i);
    rows[i] = planeRows(f, d_->height, i);
    // A row without bytes cannot be stored, and |INT_MIN| cannot be handed back as a rewritten stride.
    if (strides[i] == INT_MIN || (rows[i] > 0 && strides[i] == 0 && d_->width > 0)) return fail(-1);
    // Rows of 640 bytes, 480 in plane 0 and 240 in plane 1, add up to 307200 + 153600 = 460800.
    // Row count times stride stays below 2^63, and the check on the next line keeps the running
    // sum small, so the 64-bit arithmetic does not overflow.
    if (rows[i] > 0) total += rows[i] * std::abs(static_cast<int64_t>(strides[i]));
    if (total > INT32_MAX) return fail(total);
  }
  // One allocation serves the planes back to back; offset below tracks where the next one starts.
  AlignedBytes block = AlignedBytes::create(total, 0);
  if (!block.holds(total)) return fail(total);
  // Must be read before the loop, which overwrites data[0] with the frame's own pointer.
  const uint8_t* base = data ? data[0] : nullptr;
  int64_t offset = 0;
  for (int i = 0; i < count; ++i) {
    if (strides[i] < 0) {
      // A bottom-up source gets a top-down copy of its own.
      if (data && data[i]) {
        auto copy = MemBuffer2D::copyBottomUp(data[i], strides[i], rows[i]);
        // Failing here also clears planes stored in earlier rounds, so no half-filled frame
        // remains.
        if (!copy && rows[i] > 0) return fail(rows[i] * -static_cast<int64_t>(strides[i]));
        addBuffer(copy, i);
      }
      strides[i] = -strides[i];
      continue;
    }
    const int64_t size = rows[i] > 0 ? rows[i] * strides[i] : total - offset;
    auto view = std::make_shared<MemBuffer2D>(block, offset, strides[i], size);
    if (data) {
      // A missing plane pointer follows the previous planes in the caller's contiguous block.
      const uint8_t* source = data[i] ? data[i] : (base ? base + offset : nullptr);
      // With data = {p, null} and a first plane of 480 rows of 640 bytes, plane 1 is read from p +
      // 307200. Without a data array nothing is copied.
      if (source && size > 0) std::memcpy(view->data(), source, static_cast<size_t>(size));
      data[i] = view->data();
    }
    addBuffer(view, i);
    if (rows[i] > 0) offset += rows[i] * strides[i];
  }
}

VideoFrame& VideoFrame::setNativeBuffer(const std::shared_ptr<NativeVideoBuffer>& buf, Layer layer) {
  // The main buffer leaves the recorded extra-layer kind alone, so an attached layer stays visible.
  if (layer == Main) {
    d_->native[0] = buf;
  } else {
    // There is a single extra slot, so setting another layer kind replaces this buffer. It also
    // hides a layer frame attached under the former kind, because both share extraLayer.
    d_->native[1] = buf;
    d_->extraLayer = layer;
  }
  return *this;
}

std::shared_ptr<NativeVideoBuffer> VideoFrame::nativeBuffer(Layer layer) const {
  if (layer == Main) return d_->native[0];
  // The buffer is handed out just for the layer kind it was stored under; asking for another kind
  // gives null.
  return layer == d_->extraLayer ? d_->native[1] : nullptr;
}

// Attaches frame as the alpha layer. A one-channel frame is used as it is. One whose plane 0 holds
// a single channel, such as planar YUV, is first cut down to that plane. With several channels
// packed in plane 0, nothing is attached.
VideoFrame& VideoFrame::set(Layer layer, const VideoFrame& frame) {
  // A frame cannot be its own layer: the record would keep itself alive.
  if (layer != Alpha || frame.d_ == d_) return *this;
  Private& src = *frame.d_;
  if (src.format.channels() == 1) {
    d_->layerFrame = std::make_unique<VideoFrame>(frame);
  } else if (src.format.channels(0) == 1) {
    // The format must be replaced in step with the planes, so that planeCount() and the plane
    // vector agree. src is the shared record, so other handles to that frame see the cut as well.
    src.format = src.format.channelFormat(0);
    src.planes.resize(1);
    d_->layerFrame = std::make_unique<VideoFrame>(frame);
  } else {
    return *this;
  }
  d_->extraLayer = Alpha;
  return *this;
}

const VideoFrame* VideoFrame::layer(Layer layer) const {
  if (layer == Main) return this;
  // The pointer belongs to this record and ends when another layer is set or the last handle goes.
  return layer == d_->extraLayer ? d_->layerFrame.get() : nullptr;
}

VideoFrame VideoFrame::addAlphaPlane(const VideoFrame& alpha) const {
  VideoFrame self(*this);
  const VideoFormat withAlpha = d_->format.addAlphaPlane();
  // Merging needs host planes, equal strides in both planes 0, and a sibling format with alpha. If
  // one of these is lacking, the alpha is attached as a separate layer instead.
  if (d_->native[0] || bytesPerLine(0) != alpha.bytesPerLine(0) || !withAlpha.isValid()) {
    self.set(Alpha, alpha);
    return self;
  }
  // The format changes first because addBuffer() checks plane numbers against it. The resize adds
  // a null slot at the end, which the call with -1 finds when the earlier planes are filled. self
  // shares this frame's record, so this frame gains the plane too.
  d_->format = withAlpha;
  d_->planes.resize(static_cast<size_t>(withAlpha.planeCount()));
  self.addBuffer(alpha.buffer(0), -1);
  return self;
}

// With force the colour space is replaced whole; without it, known fields are kept and gaps are
// filled, apart from the HDR case below.
VideoFrame& VideoFrame::setColorSpace(const ColorSpace& cs, bool force) {
  ColorSpace& c = d_->encoding.colorSpace;
  d_->encoding.colorSpaceSet = force;
  if (force) {
    c = cs;
    return *this;
  }
  // Runs before the HDR test: a transfer that was unknown has already taken the new value, so the
  // test below deals with a known SDR transfer, such as BT.709 meeting PQ.
  fillUnknown(c, cs.primaries, cs.transfer, cs.matrix, cs.range);
  // An HDR transfer of the same wide-gamut matrix replaces an SDR one.
  if (transferPeak(cs.transfer) > 1.0f && transferPeak(c.transfer) <= 1.0f && value(c.matrix) >= 9 &&
      c.matrix == cs.matrix) {
    c.transfer = cs.transfer;
    // Primaries already numbered 8 to 12 are kept; others would not suit the new transfer and
    // follow it.
    if (value(c.primaries) < 8 || value(c.primaries) > 12) c.primaries = cs.primaries;
  }
  return *this;
}

// Copies the stored colour space and, with guess, fills gaps in the copy; the stored one is not
// changed. The return value tells whether it was set by force, not whether a guess was made.
bool VideoFrame::colorSpace(ColorSpace* out, bool guess) const {
  if (!out) return d_->encoding.colorSpaceSet;
  *out = d_->encoding.colorSpace;
  if (!guess) return d_->encoding.colorSpaceSet;
  const VideoFormat& f = d_->format;
  const int w = d_->width, h = d_->height;
  if (f.isXYZ()) {
    fillUnknown(*out, Primary::XYZ, Transfer::XYZ, Matrix::UNSPECIFIED, Range::Full);
  } else if (f.isRGB()) {
    fillUnknown(*out, Primary::BT709, Transfer::sRGB, Matrix::RGB, Range::Full);
  } else {
    // The matrix is the stronger hint and is tried first, then the picture size: 1280x720 gives
    // BT.709, 720x480 SMPTE 170M, 720x576 BT.470BG and 640x360 BT.709. The transfer is not guessed
    // in this branch.
    if (out->primaries == Primary::INVALID || out->primaries == Primary::UNSPECIFIED) {
      if (out->matrix == Matrix::BT2020_NCL || out->matrix == Matrix::BT2020_CL) {
        out->primaries = Primary::BT2100;
      } else if (out->matrix == Matrix::BT709 || w >= 1280 || h > 576) {
        out->primaries = Primary::BT709;
      } else if (h == 480 || h == 486) {
        out->primaries = Primary::SMPTE170M;
      } else if (h == 576) {
        out->primaries = Primary::BT470BG;
      } else {
        out->primaries = Primary::BT709;
      }
    }
    if (out->range == Range::INVALID) out->range = Range::Limited;
  }
  // 1280x720 gets BT.709 through its height, 720x576 gets BT.601.
  if (out->matrix == Matrix::UNSPECIFIED) out->matrix = (w >= 1920 || h > 576) ? Matrix::BT709 : Matrix::BT601;
  return d_->encoding.colorSpaceSet;
}

VideoFrame& VideoFrame::setMasteringMetadata(const MasteringMetadata& m, bool present) {
  d_->encoding.mastering = m;
  d_->encoding.masteringPresent = present;
  return *this;
}

bool VideoFrame::masteringMetadata(MasteringMetadata* out) const {
  // The stored values are copied even when the result is false, so the caller must go by the
  // return value.
  if (out) *out = d_->encoding.mastering;
  return d_->encoding.masteringPresent;
}

VideoFrame& VideoFrame::setContentLightMetadata(const ContentLightMetadata& m, bool present) {
  d_->encoding.contentLight = m;
  d_->encoding.contentLightPresent = present;
  return *this;
}

bool VideoFrame::contentLightMetadata(ContentLightMetadata* out) const {
  if (out) *out = d_->encoding.contentLight;
  return d_->encoding.contentLightPresent;
}

VideoFrame& VideoFrame::set(const HDRDynamicMetadata& m) {
  // Type 0 removes the record. A new one is made rather than the old one edited, because other
  // encodings may share it.
  d_->encoding.dynamic = m.type != 0 ? std::make_shared<const HDRDynamicMetadata>(m) : nullptr;
  if (m.type == 1) {  // Dolby Vision carries its own RGB reconstruction
    ColorSpace dv;
    dv.primaries = Primary::BT2100;
    dv.transfer = Transfer::PQ;
    dv.matrix = Matrix::RGB;
    dv.range = Range::Full;
    // Forced, so it also overrides fields that were already known.
    setColorSpace(dv, true);
  }
  return *this;
}

const HDRDynamicMetadata* VideoFrame::hdrDynamicMetadata() const {
  // Borrowed from the encoding: it ends when the record is replaced here and no copy of the
  // encoding still holds it.
  return d_->encoding.dynamic.get();
}

// cs and hdr are read as the caller's last known values and rewritten when the compared fields
// differ, so a caller can keep them between frames and act on true alone. A null hdr limits the
// test to the colour space.
bool VideoFrame::copyIfDifferent(ColorSpace* cs, HDRMetadata* hdr) const {
  if (!cs) return false;
  if (*cs == d_->encoding.colorSpace &&
      (!hdr || (sameMastering(d_->encoding.mastering, hdr->mastering) && d_->encoding.contentLight.MaxCLL == hdr->contentLight.MaxCLL &&
                d_->encoding.contentLight.MaxFALL == hdr->contentLight.MaxFALL)))
    return false;
  *cs = d_->encoding.colorSpace;
  if (hdr) {
    hdr->mastering = d_->encoding.mastering;
    hdr->contentLight = d_->encoding.contentLight;
    // A plain pointer into this frame's encoding, so it must not be used after the frame drops
    // that record.
    hdr->dynamic = hdrDynamicMetadata();
  }
  return true;
}

VideoFrame& VideoFrame::set(const RawMetadata& m) {
  d_->props.raw = m;
  return *this;
}

// Points into the shared record; null unless the stored data is marked present.
const RawMetadata* VideoFrame::rawMetadata() const { return d_->props.raw.present ? &d_->props.raw : nullptr; }

VideoFrame& VideoFrame::setMetadata(std::string_view key, const std::string& value) {
  std::lock_guard<std::mutex> lock(d_->metadataLock);
  valueSlot(d_->props.metadata, key) = value;
  return *this;
}

// Changes a value in place under the lock, adding it empty if the key is new. The callback must
// not call metadata functions of the same frame, since the mutex is not recursive and the call
// would block.
void VideoFrame::editMetadata(std::string_view key, const std::function<void(std::string&)>& edit) const {
  if (!edit) return;
  std::lock_guard<std::mutex> lock(d_->metadataLock);
  edit(valueSlot(d_->props.metadata, key));
}

// The reference is used after the lock is gone. Adding other keys does not move it, but a write to
// the same key changes the string behind it. A missing key gives one shared empty string, so it
// looks the same as an empty value.
const std::string& VideoFrame::metadata(std::string_view key) const {
  static const std::string kEmpty;
  std::lock_guard<std::mutex> lock(d_->metadataLock);
  auto it = d_->props.metadata.find(key);
  return it == d_->props.metadata.end() ? kEmpty : it->second;
}

// Visits the entries, shorter keys first, until the callback returns false. The lock is held
// throughout, so the callback must not touch this frame's metadata.
void VideoFrame::metadata(std::function<bool(std::string_view, const std::string&)>&& cb) const {
  if (!cb) return;
  std::lock_guard<std::mutex> lock(d_->metadataLock);
  for (const auto& [key, value] : d_->props.metadata) {
    if (!cb(key, value)) break;
  }
}

VideoFrame& VideoFrame::onDestroy(std::function<void()>&& cb) {
  // Replaces an earlier callback. It belongs to the shared record, so it runs once, when the last
  // copy of the frame goes.
  d_->onDestroy = std::move(cb);
  return *this;
}

VideoFrame VideoFrame::to(const VideoFormat& f, int w, int h, const ColorSpace* cs, VideoProcessor* p) const {
  const Private& d = *d_;
  // Plane 0 having a readable pointer decides the path; planes that merely describe a native
  // buffer fail this test.
  const bool hostData = !d.planes.empty() && d.planes[0] && d.planes[0]->constData();
  // A size of 0 or less means "keep". The returned frame shares this record, so no pixels are
  // copied.
  if (f == d.format && (w <= 0 || w == d.width) && (h <= 0 || h == d.height) && hostData) return *this;
  if (d.format.isCompressed()) return VideoFrame();
  const bool planeZero = !d.planes.empty() && d.planes[0];
  // There is no picture to convert, so the answer is a frame of the requested format and size that
  // carries the properties alone.
  if (!planeZero && !d.native[0]) {
    VideoFrame empty = (w < 1 || h < 1) ? VideoFrame(f) : VideoFrame(w, h, f);
    empty.d_->setProperties(d.properties());
    return empty;
  }
  if (!hostData && !d.native[0]) return *this;

  // Declared outside the block because p is a plain pointer: the pooled processor must stay alive
  // until the conversion ends.
  FrameProcessor<VideoFrame>::Ptr pooled;
  if (!p) {
    pooled = FrameProcessor<VideoFrame>::get();
    p = dynamic_cast<VideoProcessor*>(pooled.get());
    if (!p) {
      std::clog << LogLevel::Warning << "VideoFrame::to: no video processor is registered" << std::endl;
      return VideoFrame();
    }
  }
  // Output settings go in before process(), which works from them.
  p->outSize(w, h);
  p->outFormat(f.format());
  if (cs) p->outColorSpace(*cs);

  // The converter writes new planes and says how they hold the picture; what the picture is comes from
  // this frame.
  VideoFrame result;
  if (hostData) {
    p->process(*this, result);
    // Set after process(), so this frame's properties replace whatever the processor left there.
    result.d_->setProperties(d.properties());
    return result;
  }
  NativeVideoBuffer& native = *d.native[0];
  MapParameter param;
  // param works both ways: it goes in with this frame's format and size, and format, size and
  // strides are read back from it after the mapping.
  param.format = d.format.format();
  param.width[0] = d.width;
  param.height[0] = d.height;
  auto* mapped = static_cast<const HostMapResult*>(native.map(NativeVideoBuffer::HostMemory, &param));
  // When mapping fails the frame itself is returned, still in its old format.
  if (!mapped || param.format == unknown) return *this;
  // The planes are copied out of the mapping: setBuffers rewrites the pointer array it is given.
  const VideoFormat hostFormat(static_cast<PixelFormat>(param.format));
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  // Stops at the first missing plane; later entries stay null with stride 0.
  for (int i = 0; i < 4 && i < hostFormat.planeCount() && mapped->planes[i]; ++i) {
    planes[i] = mapped->planes[i];
    strides[i] = param.stride[i];
  }
  VideoFrame host(param.width[0], param.height[0], hostFormat, strides, planes);
  // Must come after the host frame has copied the pixels, as the mapped pointers are not to be
  // used once unmapped.
  native.unmap(NativeVideoBuffer::HostMemory);
  // The host copy holds the same picture in the same layout: everything about it carries over.
  host.d_->setProperties(d.properties());
  host.d_->encoding = d.encoding;
  p->process(host, result);
  result.d_->setProperties(d.properties());
  return result;
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const drm::Frame&, int, int) {
  return VideoFrame();
}

// ---- VideoProcessor ---------------------------------------------------------------------------------------

struct VideoProcessor::Private {
  // Both flags start true, so the first query by a processor asks for a full setup.
  bool colorSpaceUpdateRequired = true;
  bool sizeUpdateRequired = true;
  int32_t outWidth = 0;
  int32_t outHeight = 0;
  ColorSpace outColorSpace;
};

VideoProcessor::VideoProcessor() : d_(new Private) {}
VideoProcessor::~VideoProcessor() { delete d_; }

VideoProcessor& VideoProcessor::outSize(int w, int h) {
  // Setting the same size again raises no flag, so a processor that handles a stream of equal
  // frames is not set up anew.
  if (w != d_->outWidth || h != d_->outHeight) {
    initializeRequired(true);
    d_->sizeUpdateRequired = true;
  }
  d_->outWidth = w;
  d_->outHeight = h;
  return *this;
}

int VideoProcessor::outWidth() const { return d_->outWidth; }
int VideoProcessor::outHeight() const { return d_->outHeight; }

VideoProcessor& VideoProcessor::outColorSpace(const ColorSpace& cs) {
  // A new colour space raises its own flag but, unlike a new size, does not ask for
  // initialisation.
  if (!(cs == d_->outColorSpace)) d_->colorSpaceUpdateRequired = true;
  d_->outColorSpace = cs;
  return *this;
}

const ColorSpace& VideoProcessor::outColorSpace() const { return d_->outColorSpace; }

// Stores v and returns the former value, so updateSizeRequired(false) reads and clears in one
// step: true once after a change, then false. updateColorSpaceRequired() works the same way.
bool VideoProcessor::updateSizeRequired(bool v) {
  const bool old = d_->sizeUpdateRequired;
  d_->sizeUpdateRequired = v;
  return old;
}

bool VideoProcessor::updateColorSpaceRequired(bool v) {
  const bool old = d_->colorSpaceUpdateRequired;
  d_->colorSpaceUpdateRequired = v;
  return old;
}

bool VideoProcessor::process(const VideoFrame& in, VideoFrame& out) {
  // An output frame that already has a size overrides outSize(). to() passes an empty result, so
  // there the size set before the call stands.
  if (out.width() > 0 && out.height() > 0) outSize(out.width(), out.height());
  ColorSpace cs;
  // Guessing is off, so fields that out does not know stay unknown.
  out.colorSpace(&cs, false);
  outColorSpace(cs);
  return FrameProcessor<VideoFrame>::process(in, out);
}

VideoFrame::operator bool() const { return isValid(); }

// Counts the handles on this record, including one held as another frame's layer. Other threads
// can change the number at once, so it is a hint and not a basis for locking.
long VideoFrame::use_count() const { return d_ ? static_cast<long>(d_.use_count()) : 0; }

}  // namespace zel::abi
