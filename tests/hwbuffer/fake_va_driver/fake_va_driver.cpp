// The tests' libva driver over host memory (fake_va_driver.h).
#include "fake_va_driver.h"

#include <va/va.h>
#include <va/va_backend.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hwbuffer/va_api.h"

// The library declares libva's records itself; they must match.
static_assert(sizeof(zel::va::VAImage) == sizeof(VAImage));
// Equal sizes alone would not show two members that changed places, so the members that locate the
// pixels are compared by offset too.
static_assert(offsetof(zel::va::VAImage, buf) == offsetof(VAImage, buf));
static_assert(offsetof(zel::va::VAImage, pitches) == offsetof(VAImage, pitches));
static_assert(offsetof(zel::va::VAImage, offsets) == offsetof(VAImage, offsets));
static_assert(sizeof(zel::va::VAImageFormat) == sizeof(VAImageFormat));

namespace {

// Packs four characters with the first in the lowest byte: NV12 becomes 0x3231564E. Each character
// goes through uint8_t first, so one above 0x7F cannot sign-extend into the other bytes. The text
// must hold at least four characters.
constexpr uint32_t fourcc(const char* t) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// Plane layout of one fourcc: bytes per sample group, chroma subsampling, plane order.
struct Layout {
  // Stays 0, like the rest of the layout, for a fourcc layoutOf does not know.
  uint32_t planes = 0;
  uint32_t pitches[3] = {};
  uint32_t offsets[3] = {};
  // Bytes of all planes together; it sizes the surface and image memory and is reported as the
  // image's data_size.
  uint32_t size = 0;
  uint32_t bpp = 0;
};

bool packedRgb(uint32_t f) {
  return f == fourcc("RGBA") || f == fourcc("RGBX") || f == fourcc("BGRA") || f == fourcc("BGRX") ||
         f == fourcc("ARGB") || f == fourcc("XRGB");
}

// The formats that both layoutOf and fill can handle. It decides which fourcc createImage and the
// environment settings accept, and it is the default list of image formats, so a new entry needs
// its branch in layoutOf and its byte order in fill.
const uint32_t kWritable[] = {fourcc("NV12"), fourcc("NV21"), fourcc("I420"), fourcc("IYUV"), fourcc("YV12"),
                              fourcc("422H"), fourcc("YV16"), fourcc("444P"), fourcc("Y800"), fourcc("UYVY"),
                              fourcc("YUY2"), fourcc("P010"), fourcc("RGBA"), fourcc("RGBX"), fourcc("BGRA"),
                              fourcc("BGRX"), fourcc("ARGB"), fourcc("XRGB")};

bool writable(uint32_t f) {
  for (uint32_t w : kWritable) {
    if (w == f) return true;
  }
  return false;
}

// Computes tightly packed planes. Chroma sizes round up, so an odd last column or row keeps its
// sample: NV12 at 5 x 3 has cw 3 and ch 2, hence pitches 5 and 6, offsets 0 and 15, and 15 + 12 =
// 27 bytes.
Layout layoutOf(uint32_t f, uint32_t w, uint32_t h) {
  Layout l;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Each plane starts where the running size stands, so the planes follow one another without
  // padding and size ends as their sum.
  auto planar = [&](uint32_t count, const uint32_t* pw, const uint32_t* ph, uint32_t bpp) {
    l.planes = count;
    l.bpp = bpp;
    for (uint32_t i = 0; i < count; ++i) {
      l.pitches[i] = pw[i];
      l.offsets[i] = l.size;
      l.size += pw[i] * ph[i];
    }
  };
  if (f == fourcc("NV12") || f == fourcc("NV21")) {
    const uint32_t pw[] = {w, cw * 2}, ph[] = {h, ch};
    planar(2, pw, ph, 12);
  } else if (f == fourcc("P010")) {
    const uint32_t pw[] = {w * 2, cw * 4}, ph[] = {h, ch};
    planar(2, pw, ph, 24);
  } else if (f == fourcc("I420") || f == fourcc("IYUV") || f == fourcc("YV12")) {
    const uint32_t pw[] = {w, cw, cw}, ph[] = {h, ch, ch};
    planar(3, pw, ph, 12);
  } else if (f == fourcc("422H") || f == fourcc("YV16")) {
    const uint32_t pw[] = {w, cw, cw}, ph[] = {h, h, h};
    planar(3, pw, ph, 16);
  } else if (f == fourcc("444P")) {
    const uint32_t pw[] = {w, w, w}, ph[] = {h, h, h};
    planar(3, pw, ph, 24);
  } else if (f == fourcc("Y800")) {
    const uint32_t pw[] = {w}, ph[] = {h};
    planar(1, pw, ph, 8);
  } else if (f == fourcc("UYVY") || f == fourcc("YUY2")) {
    // Four bytes carry two pixels, so the pitch counts pairs: a width of 5 takes 3 groups, 12
    // bytes.
    const uint32_t pw[] = {cw * 4}, ph[] = {h};
    planar(1, pw, ph, 16);
  } else if (packedRgb(f)) {
    const uint32_t pw[] = {w * 4}, ph[] = {h};
    planar(1, pw, ph, 32);
  }
  return l;
}

// Writes the known values into memory laid out as f, luma y.
void fill(uint32_t f, uint32_t w, uint32_t h, const Layout& l, uint8_t* data, uint8_t y) {
  const uint32_t cw = (w + 1) / 2;
  // Calls row with the start of each of the first count rows of a plane; the pitch comes from the
  // layout, so l must be the one computed for this f, w and h.
  auto rows = [&](int plane, uint32_t count, auto&& row) {
    for (uint32_t r = 0; r < count; ++r) row(data + l.offsets[plane] + r * l.pitches[plane]);
  };
  if (packedRgb(f)) {
    // One pixel is put together in memory order and repeated. The luma y plays no part here, so
    // packed RGB content is the same for every surface and picture. The X formats get kFakeVaA in
    // their fourth channel as well, which makes RGBX and RGBA identical byte for byte.
    uint8_t px[4];
    if (f == fourcc("RGBA") || f == fourcc("RGBX")) { px[0] = kFakeVaR; px[1] = kFakeVaG; px[2] = kFakeVaB; px[3] = kFakeVaA; }
    if (f == fourcc("BGRA") || f == fourcc("BGRX")) { px[0] = kFakeVaB; px[1] = kFakeVaG; px[2] = kFakeVaR; px[3] = kFakeVaA; }
    if (f == fourcc("ARGB") || f == fourcc("XRGB")) { px[0] = kFakeVaA; px[1] = kFakeVaR; px[2] = kFakeVaG; px[3] = kFakeVaB; }
    rows(0, h, [&](uint8_t* r) { for (uint32_t x = 0; x < w; ++x) std::memcpy(r + 4 * x, px, 4); });
    return;
  }
  if (f == fourcc("UYVY") || f == fourcc("YUY2")) {
    // A group holds two luma samples around one U and one V. For an odd width the last group is
    // still written whole, which the pitch of cw * 4 leaves room for.
    const uint8_t uyvy[4] = {kFakeVaU, y, kFakeVaV, y}, yuy2[4] = {y, kFakeVaU, y, kFakeVaV};
    rows(0, h, [&](uint8_t* r) { for (uint32_t x = 0; x < cw; ++x) std::memcpy(r + 4 * x, f == fourcc("UYVY") ? uyvy : yuy2, 4); });
    return;
  }
  if (f == fourcc("P010")) {
    // P010 keeps its significant bits at the top of each 16-bit sample, so the 8-bit value moves
    // to the high byte: 0x80 becomes 0x8000. The memcpy avoids writing a uint16_t through a byte
    // pointer.
    auto put16 = [](uint8_t* at, uint8_t v) { const uint16_t s = uint16_t(v) << 8; std::memcpy(at, &s, 2); };
    rows(0, h, [&](uint8_t* r) { for (uint32_t x = 0; x < w; ++x) put16(r + 2 * x, y); });
    // One chroma group is four bytes, 16-bit U and then 16-bit V, and serves two columns and two
    // rows.
    rows(1, (h + 1) / 2, [&](uint8_t* r) { for (uint32_t x = 0; x < cw; ++x) { put16(r + 4 * x, kFakeVaU); put16(r + 4 * x + 2, kFakeVaV); } });
    return;
  }
  const uint32_t lumaRows = h;
  rows(0, lumaRows, [&](uint8_t* r) { std::memset(r, y, w); });
  if (l.planes < 2) return;
  // Gets the row count back from the layout instead of repeating the subsampling rules. I420 at 5
  // x 3 has 12 bytes after the luma: 12 / 3 / 2 planes = 2 rows, while 422H has 18 / 3 / 2 = 3.
  // The return above must come first, because a luma-only layout has a chroma pitch of 0.
  const uint32_t chromaRows = (l.size - l.offsets[1]) / l.pitches[1] / (l.planes == 3 ? 2 : 1);
  if (f == fourcc("NV12") || f == fourcc("NV21")) {
    const bool uFirst = f == fourcc("NV12");
    rows(1, chromaRows, [&](uint8_t* r) {
      for (uint32_t x = 0; x < cw; ++x) { r[2 * x] = uFirst ? kFakeVaU : kFakeVaV; r[2 * x + 1] = uFirst ? kFakeVaV : kFakeVaU; }
    });
    return;
  }
  // Three planes: YV12 and YV16 store V before U.
  const bool vFirst = f == fourcc("YV12") || f == fourcc("YV16");
  // Here the pitch of a chroma plane is exactly its width in samples, so setting pitch bytes fills
  // the row and no more.
  rows(1, chromaRows, [&](uint8_t* r) { std::memset(r, vFirst ? kFakeVaV : kFakeVaU, l.pitches[1]); });
  rows(2, chromaRows, [&](uint8_t* r) { std::memset(r, vFirst ? kFakeVaU : kFakeVaV, l.pitches[2]); });
}

// A surface's pixels and what is needed to write them again in another format. The bytes are
// allocated once, in makeSurfaces, and must not be resized while derived is above 0, since the
// buffers of derived images point straight into them.
struct Surface {
  uint32_t width = 0, height = 0, fourcc = 0;
  std::vector<uint8_t> data;
  Layout layout;
  uint8_t luma = 0;  // the luma value last written
  int derived = 0;   // images over this memory
};

// Bytes a caller can map. They are either held in own or, for a derived image, borrowed through
// external, and data() hides the difference. Destroying a buffer therefore never frees surface
// memory.
struct Buffer {
  std::vector<uint8_t> own;
  uint8_t* external = nullptr;  // a derived image's surface memory
  unsigned int elementSize = 0, elements = 0;
  VABufferType type = VAImageBufferType;
  bool mapped = false;
  uint8_t* data() { return external ? external : own.data(); }
};

// Keeps the record handed to the caller, so that destroyImage and getImage can find the buffer and
// the format from the image id alone.
struct Image {
  VAImage image;
  // Stays VA_INVALID_ID for an image with its own memory; otherwise it names the surface whose
  // derived count this image holds up.
  VASurfaceID derivedFrom = VA_INVALID_ID;
};

// The target is set by beginPicture and cleared by endPicture, so VA_INVALID_ID means that no
// picture is open.
struct Context {
  VASurfaceID target = VA_INVALID_ID;
};

// All state of one initialised display, reached through pDriverData. The settings at the top are
// written during initialisation and only read afterwards; the maps and counters change under the
// mutex.
struct Driver {
  std::mutex mutex;
  uint32_t surfaceFourcc = fourcc("NV12");
  bool noDerive = false;
  std::vector<uint32_t> imageFormats;
  std::map<VASurfaceID, Surface> surfaces;
  std::map<VABufferID, Buffer> buffers;
  std::map<VAImageID, Image> images;
  std::map<VAContextID, Context> contexts;
  std::map<VAConfigID, VAProfile> configs;
  // Shared by configs, contexts, buffers and images, so an id of one kind is not also a live id of
  // another. Surfaces count separately, from 0.
  unsigned int nextId = 1;
  VASurfaceID nextSurface = 0;  // surface 0 is a valid surface
  // Pictures finished so far over all contexts; endPicture turns the number into the luma it
  // writes.
  unsigned int pictures = 0;
};

Driver* driverOf(VADriverContextP ctx) { return static_cast<Driver*>(ctx->pDriverData); }

// Declares d and a lock that lasts until the calling function returns. The mutex is not recursive,
// so an entry point must not call another one that uses this macro; shared helpers such as
// makeSurfaces and imageOf take the Driver and rely on the caller's lock.
#define LOCKED(ctx)               \
  Driver& d = *driverOf(ctx);     \
  std::lock_guard<std::mutex> lock(d.mutex)

VAImageFormat formatOf(uint32_t f) {
  VAImageFormat format{};
  format.fourcc = f;
  format.byte_order = VA_LSB_FIRST;
  // Bits per pixel do not depend on the size, so any size would do for this query.
  format.bits_per_pixel = layoutOf(f, 2, 2).bpp;
  if (packedRgb(f)) {
    // Depth counts the meaningful bits: 24 where the fourth byte is padding, 32 where it is alpha.
    // It stays 0 for YUV and grey formats.
    format.depth = f == fourcc("RGBX") || f == fourcc("BGRX") || f == fourcc("XRGB") ? 24 : 32;
  }
  return format;
}

// One body for every vtable signature: stub deduces the parameter types from the slot it is given,
// so the function stored there has exactly the slot's type and needs no cast.
template <typename... A>
struct Unimplemented {
  static VAStatus call(A...) { return VA_STATUS_ERROR_UNIMPLEMENTED; }
};
template <typename... A>
void stub(VAStatus (*&fn)(A...)) {
  fn = &Unimplemented<A...>::call;
}

// Frees the driver with all its surfaces, buffers and images, so pointers from mapBuffer end here.
// No lock is taken, because the mutex is part of the object being deleted; no other call may be
// running on this context.
VAStatus terminate(VADriverContextP ctx) {
  if (ctx->info_callback) ctx->info_callback(ctx, "zel fake VA driver: terminated\n");
  delete driverOf(ctx);
  ctx->pDriverData = nullptr;
  return VA_STATUS_SUCCESS;
}

const VAProfile kProfiles[] = {VAProfileH264ConstrainedBaseline, VAProfileH264Main, VAProfileH264High};

// The list must have room for max_profiles entries, the number announced at initialisation; count
// is only written, not read as a capacity.
VAStatus queryProfiles(VADriverContextP, VAProfile* list, int* count) {
  for (size_t i = 0; i < std::size(kProfiles); ++i) list[i] = kProfiles[i];
  *count = int(std::size(kProfiles));
  return VA_STATUS_SUCCESS;
}
VAStatus queryEntrypoints(VADriverContextP, VAProfile, VAEntrypoint* list, int* count) {
  list[0] = VAEntrypointVLD;
  *count = 1;
  return VA_STATUS_SUCCESS;
}
VAStatus getConfigAttributes(VADriverContextP, VAProfile, VAEntrypoint, VAConfigAttrib* list, int count) {
  for (int i = 0; i < count; ++i) {
    // An unknown attribute is answered in its value field and the call still succeeds, so one
    // query can mix known and unknown types.
    list[i].value = list[i].type == VAConfigAttribRTFormat ? VA_RT_FORMAT_YUV420 : VA_ATTRIB_NOT_SUPPORTED;
  }
  return VA_STATUS_SUCCESS;
}
VAStatus createConfig(VADriverContextP ctx, VAProfile profile, VAEntrypoint entrypoint, VAConfigAttrib*, int,
                      VAConfigID* id) {
  if (entrypoint != VAEntrypointVLD) return VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT;
  LOCKED(ctx);
  *id = d.nextId++;
  // The profile is kept only for queryConfigAttributes to give back.
  d.configs[*id] = profile;
  return VA_STATUS_SUCCESS;
}
VAStatus destroyConfig(VADriverContextP ctx, VAConfigID id) {
  LOCKED(ctx);
  // Erasing by key returns the number of entries removed, so an unknown or already destroyed id
  // becomes the error. The other destroy calls for contexts and buffers work the same way.
  return d.configs.erase(id) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_CONFIG;
}
VAStatus queryConfigAttributes(VADriverContextP ctx, VAConfigID id, VAProfile* profile, VAEntrypoint* entrypoint,
                               VAConfigAttrib* list, int* count) {
  LOCKED(ctx);
  auto it = d.configs.find(id);
  if (it == d.configs.end()) return VA_STATUS_ERROR_INVALID_CONFIG;
  *profile = it->second;
  *entrypoint = VAEntrypointVLD;
  list[0].type = VAConfigAttribRTFormat;
  list[0].value = VA_RT_FORMAT_YUV420;
  *count = 1;
  return VA_STATUS_SUCCESS;
}

// Creates n surfaces in the configured format and writes their ids to out. The caller must hold
// the lock. A count of 0 succeeds and creates nothing.
VAStatus makeSurfaces(Driver& d, unsigned w, unsigned h, int n, VASurfaceID* out) {
  // The upper limit keeps the layout within 32 bits: the largest format takes 16384 * 16384 * 4 =
  // 2^30 bytes. It also catches negative sizes from createSurfaces, since -1 arrives here as
  // 4294967295.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || n < 0) return VA_STATUS_ERROR_INVALID_PARAMETER;
  for (int i = 0; i < n; ++i) {
    Surface s;
    s.width = w;
    s.height = h;
    s.fourcc = d.surfaceFourcc;
    s.layout = layoutOf(s.fourcc, w, h);
    s.data.assign(s.layout.size, 0);
    const VASurfaceID id = d.nextSurface++;
    // A new surface can be told from its neighbours before anything is decoded into it: surface 3
    // starts with kFakeVaLumaBase + 3. The sum is cut to 8 bits, so values repeat after 256
    // surfaces.
    s.luma = uint8_t(kFakeVaLumaBase + id);
    fill(s.fourcc, w, h, s.layout, s.data.data(), s.luma);
    d.surfaces[id] = std::move(s);
    out[i] = id;
  }
  return VA_STATUS_SUCCESS;
}
// The requested render format is ignored here, as are the format and the attributes in
// createSurfaces2; the surface layout follows d.surfaceFourcc alone.
VAStatus createSurfaces(VADriverContextP ctx, int w, int h, int, int n, VASurfaceID* out) {
  LOCKED(ctx);
  return makeSurfaces(d, unsigned(w), unsigned(h), n, out);
}
VAStatus createSurfaces2(VADriverContextP ctx, unsigned int, unsigned int w, unsigned int h, VASurfaceID* out,
                         unsigned int n, VASurfaceAttrib*, unsigned int) {
  LOCKED(ctx);
  return makeSurfaces(d, w, h, int(n), out);
}
VAStatus destroySurfaces(VADriverContextP ctx, VASurfaceID* list, int n) {
  LOCKED(ctx);
  // The list is worked through in order and the first failure ends the call, with the surfaces
  // before it already destroyed.
  for (int i = 0; i < n; ++i) {
    auto it = d.surfaces.find(list[i]);
    if (it == d.surfaces.end()) return VA_STATUS_ERROR_INVALID_SURFACE;
    // Destroying a surface an image still reads would leave the image dangling.
    if (it->second.derived > 0) return VA_STATUS_ERROR_SURFACE_BUSY;
    d.surfaces.erase(it);
  }
  return VA_STATUS_SUCCESS;
}
VAStatus querySurfaceAttributes(VADriverContextP ctx, VAConfigID, VASurfaceAttrib* list, unsigned int* count) {
  LOCKED(ctx);
  // The usual two-step query: a null list asks for the count, and a second call passes a list with
  // its capacity in count.
  if (!list) {
    *count = 1;
    return VA_STATUS_SUCCESS;
  }
  if (*count < 1) return VA_STATUS_ERROR_MAX_NUM_EXCEEDED;
  list[0].type = VASurfaceAttribPixelFormat;
  list[0].flags = VA_SURFACE_ATTRIB_GETTABLE | VA_SURFACE_ATTRIB_SETTABLE;
  list[0].value.type = VAGenericValueTypeInteger;
  list[0].value.value.i = int(d.surfaceFourcc);
  *count = 1;
  return VA_STATUS_SUCCESS;
}
// There is nothing to wait for, because endPicture writes the pixels before it returns. For the
// same reason querySurfaceStatus reports every existing surface as ready.
VAStatus syncSurface(VADriverContextP ctx, VASurfaceID id) {
  LOCKED(ctx);
  return d.surfaces.count(id) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_SURFACE;
}
VAStatus querySurfaceStatus(VADriverContextP ctx, VASurfaceID id, VASurfaceStatus* status) {
  LOCKED(ctx);
  if (!d.surfaces.count(id)) return VA_STATUS_ERROR_INVALID_SURFACE;
  *status = VASurfaceReady;
  return VA_STATUS_SUCCESS;
}

// Only the config id is checked. It is not stored, so destroying the config later leaves the
// context usable.
VAStatus createContext(VADriverContextP ctx, VAConfigID config, int, int, int, VASurfaceID*, int, VAContextID* id) {
  LOCKED(ctx);
  if (!d.configs.count(config)) return VA_STATUS_ERROR_INVALID_CONFIG;
  *id = d.nextId++;
  d.contexts[*id] = Context();
  return VA_STATUS_SUCCESS;
}
VAStatus destroyContext(VADriverContextP ctx, VAContextID id) {
  LOCKED(ctx);
  return d.contexts.erase(id) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_CONTEXT;
}

VAStatus createBuffer(VADriverContextP ctx, VAContextID, VABufferType type, unsigned int size, unsigned int n,
                      void* data, VABufferID* id) {
  LOCKED(ctx);
  Buffer b;
  b.type = type;
  b.elementSize = size;
  b.elements = n;
  // Widened before multiplying, because 65536 elements of 65536 bytes would come to 0 in 32 bits.
  // Without initial data the buffer stays zeroed.
  b.own.assign(size_t(size) * n, 0);
  if (data && !b.own.empty()) std::memcpy(b.own.data(), data, b.own.size());
  *id = d.nextId++;
  d.buffers[*id] = std::move(b);
  return VA_STATUS_SUCCESS;
}
VAStatus bufferSetNumElements(VADriverContextP ctx, VABufferID id, unsigned int n) {
  LOCKED(ctx);
  auto it = d.buffers.find(id);
  // A derived image's buffer cannot be resized, since its bytes belong to the surface.
  if (it == d.buffers.end() || it->second.external) return VA_STATUS_ERROR_INVALID_BUFFER;
  it->second.elements = n;
  // Keeps the leading bytes and zeroes added ones. Growing may move the storage, so a pointer from
  // an earlier mapBuffer must not be used afterwards.
  it->second.own.resize(size_t(it->second.elementSize) * n);
  return VA_STATUS_SUCCESS;
}
VAStatus bufferInfo(VADriverContextP ctx, VABufferID id, VABufferType* type, unsigned int* size, unsigned int* n) {
  LOCKED(ctx);
  auto it = d.buffers.find(id);
  if (it == d.buffers.end()) return VA_STATUS_ERROR_INVALID_BUFFER;
  *type = it->second.type;
  *size = it->second.elementSize;
  *n = it->second.elements;
  return VA_STATUS_SUCCESS;
}
// Returns a pointer to the bytes themselves, not a copy, so writing through a derived image's
// buffer changes the surface. The lock ends with the call and does not cover what the caller does
// with the pointer.
VAStatus mapBuffer(VADriverContextP ctx, VABufferID id, void** out) {
  LOCKED(ctx);
  auto it = d.buffers.find(id);
  if (it == d.buffers.end()) return VA_STATUS_ERROR_INVALID_BUFFER;
  it->second.mapped = true;
  *out = it->second.data();
  return VA_STATUS_SUCCESS;
}
VAStatus unmapBuffer(VADriverContextP ctx, VABufferID id) {
  LOCKED(ctx);
  auto it = d.buffers.find(id);
  // The mapped state is a flag and not a count: one unmap ends any number of maps, and a second
  // unmap is an error.
  if (it == d.buffers.end() || !it->second.mapped) return VA_STATUS_ERROR_INVALID_BUFFER;
  it->second.mapped = false;
  return VA_STATUS_SUCCESS;
}
// For a derived image's buffer this leaves the surface's derived count as it is; only destroyImage
// lowers it.
VAStatus destroyBuffer(VADriverContextP ctx, VABufferID id) {
  LOCKED(ctx);
  return d.buffers.erase(id) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_BUFFER;
}

// Opens a picture by noting its target. The surface is written in endPicture, so until then its
// old content can still be read.
VAStatus beginPicture(VADriverContextP ctx, VAContextID id, VASurfaceID target) {
  LOCKED(ctx);
  auto it = d.contexts.find(id);
  if (it == d.contexts.end()) return VA_STATUS_ERROR_INVALID_CONTEXT;
  if (!d.surfaces.count(target)) return VA_STATUS_ERROR_INVALID_SURFACE;
  it->second.target = target;
  return VA_STATUS_SUCCESS;
}
VAStatus renderPicture(VADriverContextP ctx, VAContextID id, VABufferID* buffers, int n) {
  LOCKED(ctx);
  if (!d.contexts.count(id)) return VA_STATUS_ERROR_INVALID_CONTEXT;
  // Buffers are checked for existence and their content is never read, so what a test submits does
  // not influence the picture.
  for (int i = 0; i < n; ++i) {
    if (!d.buffers.count(buffers[i])) return VA_STATUS_ERROR_INVALID_BUFFER;
  }
  return VA_STATUS_SUCCESS;
}
VAStatus endPicture(VADriverContextP ctx, VAContextID id) {
  LOCKED(ctx);
  auto it = d.contexts.find(id);
  if (it == d.contexts.end()) return VA_STATUS_ERROR_INVALID_CONTEXT;
  // Looked up again because the surface may have been destroyed since beginPicture. Without an
  // open picture the target is VA_INVALID_ID, which fails here too.
  auto s = d.surfaces.find(it->second.target);
  if (s == d.surfaces.end()) return VA_STATUS_ERROR_INVALID_SURFACE;
  // Counted only after the checks, so a failed call uses up no number. The first finished picture
  // has luma kFakeVaLumaBase + 1, whichever surface it goes to, which lets a reader tell pictures
  // apart in decode order.
  ++d.pictures;
  s->second.luma = uint8_t(kFakeVaLumaBase + d.pictures);
  // Rewrites the bytes in place, so images already derived from this surface show the new picture
  // without being derived again.
  fill(s->second.fourcc, s->second.width, s->second.height, s->second.layout, s->second.data.data(), s->second.luma);
  it->second.target = VA_INVALID_ID;
  return VA_STATUS_SUCCESS;
}

VAStatus queryImageFormats(VADriverContextP ctx, VAImageFormat* list, int* count) {
  LOCKED(ctx);
  for (size_t i = 0; i < d.imageFormats.size(); ++i) list[i] = formatOf(d.imageFormats[i]);
  *count = int(d.imageFormats.size());
  return VA_STATUS_SUCCESS;
}

// Fills in the record and draws two ids, one for the image and the next for its buffer. Nothing is
// registered yet: the caller, who holds the lock, must add both to the maps.
VAImage imageOf(Driver& d, uint32_t f, uint32_t w, uint32_t h, const Layout& l) {
  VAImage img{};
  img.image_id = d.nextId++;
  img.format = formatOf(f);
  // Sizes are at most 16384 by now, so they fit the 16-bit fields.
  img.width = uint16_t(w);
  img.height = uint16_t(h);
  img.data_size = l.size;
  img.num_planes = l.planes;
  for (int i = 0; i < 3; ++i) {
    img.pitches[i] = l.pitches[i];
    img.offsets[i] = l.offsets[i];
  }
  img.buf = d.nextId++;
  return img;
}

VAStatus createImage(VADriverContextP ctx, VAImageFormat* format, int w, int h, VAImage* out) {
  LOCKED(ctx);
  // Checked against everything fill can write, not against the list that queryImageFormats
  // reports.
  if (!format || !writable(format->fourcc)) return VA_STATUS_ERROR_INVALID_IMAGE_FORMAT;
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return VA_STATUS_ERROR_INVALID_PARAMETER;
  const Layout l = layoutOf(format->fourcc, unsigned(w), unsigned(h));
  VAImage img = imageOf(d, format->fourcc, unsigned(w), unsigned(h), l);
  Buffer b;
  // The image starts zeroed and gets its content from getImage.
  b.own.assign(l.size, 0);
  b.elementSize = l.size;
  b.elements = 1;
  d.buffers[img.buf] = std::move(b);
  d.images[img.image_id] = Image{img, VA_INVALID_ID};
  *out = img;
  return VA_STATUS_SUCCESS;
}
VAStatus deriveImage(VADriverContextP ctx, VASurfaceID surface, VAImage* out) {
  LOCKED(ctx);
  // With this setting the content of a surface is still reachable through createImage and
  // getImage.
  if (d.noDerive) return VA_STATUS_ERROR_OPERATION_FAILED;
  auto s = d.surfaces.find(surface);
  if (s == d.surfaces.end()) return VA_STATUS_ERROR_INVALID_SURFACE;
  VAImage img = imageOf(d, s->second.fourcc, s->second.width, s->second.height, s->second.layout);
  Buffer b;
  // Borrowed from the surface. It stays valid because the derived count raised below makes
  // destroySurfaces refuse the surface until destroyImage has run.
  b.external = s->second.data.data();
  b.elementSize = s->second.layout.size;
  b.elements = 1;
  d.buffers[img.buf] = std::move(b);
  d.images[img.image_id] = Image{img, surface};
  ++s->second.derived;
  *out = img;
  return VA_STATUS_SUCCESS;
}
VAStatus destroyImage(VADriverContextP ctx, VAImageID id) {
  LOCKED(ctx);
  auto it = d.images.find(id);
  if (it == d.images.end()) return VA_STATUS_ERROR_INVALID_IMAGE;
  // Gives up the hold on the surface; once its count is back at 0 the surface can be destroyed.
  if (it->second.derivedFrom != VA_INVALID_ID) {
    auto s = d.surfaces.find(it->second.derivedFrom);
    if (s != d.surfaces.end()) --s->second.derived;
  }
  // The buffer goes first, because its id is read from the image entry that the next line removes.
  // If the caller has already destroyed the buffer, this erases nothing.
  d.buffers.erase(it->second.image.buf);
  d.images.erase(it);
  return VA_STATUS_SUCCESS;
}
// Copies the surface's content in the image's fourcc: same fourcc byte for byte, another one rewritten
// with the surface's luma and the fixed chroma and colour values.
VAStatus getImage(VADriverContextP ctx, VASurfaceID surface, int x, int y, unsigned int w, unsigned int h,
                  VAImageID id) {
  LOCKED(ctx);
  auto s = d.surfaces.find(surface);
  if (s == d.surfaces.end()) return VA_STATUS_ERROR_INVALID_SURFACE;
  auto it = d.images.find(id);
  if (it == d.images.end()) return VA_STATUS_ERROR_INVALID_IMAGE;
  const VAImage& img = it->second.image;
  // Reads must start at the origin and fit both image and surface. The requested size is only
  // checked; the whole image is written.
  if (x != 0 || y != 0 || w > img.width || h > img.height || w > s->second.width || h > s->second.height) {
    return VA_STATUS_ERROR_INVALID_PARAMETER;
  }
  uint8_t* out = d.buffers[img.buf].data();
  const Layout l = layoutOf(img.format.fourcc, img.width, img.height);
  // The sizes must match as well as the fourcc, since pitches and offsets follow the width and
  // height. When all three agree, both layouts are equal and l.size is also the size of the
  // surface's data.
  if (img.format.fourcc == s->second.fourcc && img.width == s->second.width && img.height == s->second.height) {
    std::memcpy(out, s->second.data.data(), l.size);
  } else {
    // Uses the recorded luma instead of reading the pixels, so bytes a caller wrote through a
    // derived image do not show in a converted one.
    fill(img.format.fourcc, img.width, img.height, l, out, s->second.luma);
  }
  return VA_STATUS_SUCCESS;
}
// No memory is exported; the answer tells whether the flags were read-only composed layers.
VAStatus exportSurfaceHandle(VADriverContextP ctx, VASurfaceID surface, uint32_t, uint32_t flags, void*) {
  LOCKED(ctx);
  if (!d.surfaces.count(surface)) return VA_STATUS_ERROR_INVALID_SURFACE;
  // The descriptor is not written in either case, so a caller must not read it.
  return flags == (VA_EXPORT_SURFACE_READ_ONLY | VA_EXPORT_SURFACE_COMPOSED_LAYERS) ? VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE
                                                                                   : VA_STATUS_ERROR_INVALID_PARAMETER;
}
VAStatus querySubpictureFormats(VADriverContextP, VAImageFormat*, unsigned int*, unsigned int* count) {
  *count = 0;
  return VA_STATUS_SUCCESS;
}
VAStatus queryDisplayAttributes(VADriverContextP, VADisplayAttribute*, int* count) {
  *count = 0;
  return VA_STATUS_SUCCESS;
}

// Splits at commas and drops items that are not exactly four characters. Spaces count: in "NV12,
// P010" the second item has five characters and is skipped.
std::vector<uint32_t> fourccList(const char* text) {
  std::vector<uint32_t> list;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.size() == 4) list.push_back(fourcc(item.c_str()));
  }
  return list;
}

}  // namespace

// The entry point libva looks up by name in the driver library, hence C linkage and default
// visibility. The environment is read here only, so a test must set its variables before it
// initialises the display.
extern "C" __attribute__((visibility("default"))) VAStatus __vaDriverInit_1_17(VADriverContextP ctx) {
  auto* d = new Driver;
  // A missing, misshapen or unknown value leaves surfaces at NV12.
  if (const char* f = std::getenv("ZEL_FAKE_VA_SURFACE_FOURCC"); f && std::strlen(f) == 4 && writable(fourcc(f))) {
    d->surfaceFourcc = fourcc(f);
  }
  const char* noDerive = std::getenv("ZEL_FAKE_VA_NO_DERIVE");
  d->noDerive = noDerive && std::strcmp(noDerive, "1") == 0;
  // An unset variable offers every format, while one that is set but names no known format leaves
  // the list empty. The order of the names is the order queryImageFormats reports.
  if (const char* formats = std::getenv("ZEL_FAKE_VA_IMAGE_FORMATS")) {
    for (uint32_t f : fourccList(formats)) {
      if (writable(f)) d->imageFormats.push_back(f);
    }
  } else {
    d->imageFormats.assign(std::begin(kWritable), std::end(kWritable));
  }
  ctx->pDriverData = d;
  ctx->version_major = VA_MAJOR_VERSION;
  ctx->version_minor = VA_MINOR_VERSION;
  ctx->max_profiles = int(std::size(kProfiles));
  ctx->max_entrypoints = 1;
  ctx->max_attributes = 1;
  // An upper bound for the caller's array; a shorter configured list still reports its real length
  // in queryImageFormats.
  ctx->max_image_formats = int(std::size(kWritable));
  // libva rejects a driver that announces 0 here, so this is 1 although querySubpictureFormats
  // lists none.
  ctx->max_subpic_formats = 1;
  ctx->max_display_attributes = 1;
  ctx->str_vendor = kFakeVaVendor;

  VADriverVTable* vt = ctx->vtable;
// Every slot named below first gets a function that returns VA_STATUS_ERROR_UNIMPLEMENTED, so
// calling an operation this driver lacks gives an error instead of a jump through null. This must
// stay ahead of the assignments that follow, or it would replace the real functions.
#define ZEL_FAKE_VA_STUB(name) stub(vt->name);
  ZEL_FAKE_VA_STUB(vaTerminate) ZEL_FAKE_VA_STUB(vaQueryConfigProfiles) ZEL_FAKE_VA_STUB(vaQueryConfigEntrypoints)
  ZEL_FAKE_VA_STUB(vaGetConfigAttributes) ZEL_FAKE_VA_STUB(vaCreateConfig) ZEL_FAKE_VA_STUB(vaDestroyConfig)
  ZEL_FAKE_VA_STUB(vaQueryConfigAttributes) ZEL_FAKE_VA_STUB(vaCreateSurfaces) ZEL_FAKE_VA_STUB(vaDestroySurfaces)
  ZEL_FAKE_VA_STUB(vaCreateContext) ZEL_FAKE_VA_STUB(vaDestroyContext) ZEL_FAKE_VA_STUB(vaCreateBuffer)
  ZEL_FAKE_VA_STUB(vaBufferSetNumElements) ZEL_FAKE_VA_STUB(vaMapBuffer) ZEL_FAKE_VA_STUB(vaUnmapBuffer)
  ZEL_FAKE_VA_STUB(vaDestroyBuffer) ZEL_FAKE_VA_STUB(vaBeginPicture) ZEL_FAKE_VA_STUB(vaRenderPicture)
  ZEL_FAKE_VA_STUB(vaEndPicture) ZEL_FAKE_VA_STUB(vaSyncSurface) ZEL_FAKE_VA_STUB(vaQuerySurfaceStatus)
  ZEL_FAKE_VA_STUB(vaQuerySurfaceError) ZEL_FAKE_VA_STUB(vaPutSurface) ZEL_FAKE_VA_STUB(vaQueryImageFormats)
  ZEL_FAKE_VA_STUB(vaCreateImage) ZEL_FAKE_VA_STUB(vaDeriveImage) ZEL_FAKE_VA_STUB(vaDestroyImage)
  ZEL_FAKE_VA_STUB(vaSetImagePalette) ZEL_FAKE_VA_STUB(vaGetImage) ZEL_FAKE_VA_STUB(vaPutImage)
  ZEL_FAKE_VA_STUB(vaQuerySubpictureFormats) ZEL_FAKE_VA_STUB(vaCreateSubpicture) ZEL_FAKE_VA_STUB(vaDestroySubpicture)
  ZEL_FAKE_VA_STUB(vaSetSubpictureImage) ZEL_FAKE_VA_STUB(vaSetSubpictureChromakey)
  ZEL_FAKE_VA_STUB(vaSetSubpictureGlobalAlpha) ZEL_FAKE_VA_STUB(vaAssociateSubpicture)
  ZEL_FAKE_VA_STUB(vaDeassociateSubpicture) ZEL_FAKE_VA_STUB(vaQueryDisplayAttributes)
  ZEL_FAKE_VA_STUB(vaGetDisplayAttributes) ZEL_FAKE_VA_STUB(vaSetDisplayAttributes) ZEL_FAKE_VA_STUB(vaBufferInfo)
  ZEL_FAKE_VA_STUB(vaLockSurface) ZEL_FAKE_VA_STUB(vaUnlockSurface) ZEL_FAKE_VA_STUB(vaGetSurfaceAttributes)
  ZEL_FAKE_VA_STUB(vaCreateSurfaces2) ZEL_FAKE_VA_STUB(vaQuerySurfaceAttributes)
  ZEL_FAKE_VA_STUB(vaAcquireBufferHandle) ZEL_FAKE_VA_STUB(vaReleaseBufferHandle)
  ZEL_FAKE_VA_STUB(vaCreateMFContext) ZEL_FAKE_VA_STUB(vaMFAddContext) ZEL_FAKE_VA_STUB(vaMFReleaseContext)
  ZEL_FAKE_VA_STUB(vaMFSubmit) ZEL_FAKE_VA_STUB(vaCreateBuffer2) ZEL_FAKE_VA_STUB(vaQueryProcessingRate)
  ZEL_FAKE_VA_STUB(vaExportSurfaceHandle) ZEL_FAKE_VA_STUB(vaSyncSurface2) ZEL_FAKE_VA_STUB(vaSyncBuffer)
  ZEL_FAKE_VA_STUB(vaCopy)
#undef ZEL_FAKE_VA_STUB
  vt->vaTerminate = terminate;
  vt->vaQueryConfigProfiles = queryProfiles;
  vt->vaQueryConfigEntrypoints = queryEntrypoints;
  vt->vaGetConfigAttributes = getConfigAttributes;
  vt->vaCreateConfig = createConfig;
  vt->vaDestroyConfig = destroyConfig;
  vt->vaQueryConfigAttributes = queryConfigAttributes;
  vt->vaCreateSurfaces = createSurfaces;
  vt->vaCreateSurfaces2 = createSurfaces2;
  vt->vaDestroySurfaces = destroySurfaces;
  vt->vaQuerySurfaceAttributes = querySurfaceAttributes;
  vt->vaSyncSurface = syncSurface;
  vt->vaQuerySurfaceStatus = querySurfaceStatus;
  vt->vaCreateContext = createContext;
  vt->vaDestroyContext = destroyContext;
  vt->vaCreateBuffer = createBuffer;
  vt->vaBufferSetNumElements = bufferSetNumElements;
  vt->vaBufferInfo = bufferInfo;
  vt->vaMapBuffer = mapBuffer;
  vt->vaUnmapBuffer = unmapBuffer;
  vt->vaDestroyBuffer = destroyBuffer;
  vt->vaBeginPicture = beginPicture;
  vt->vaRenderPicture = renderPicture;
  vt->vaEndPicture = endPicture;
  vt->vaQueryImageFormats = queryImageFormats;
  vt->vaCreateImage = createImage;
  vt->vaDeriveImage = deriveImage;
  vt->vaDestroyImage = destroyImage;
  vt->vaGetImage = getImage;
  vt->vaQuerySubpictureFormats = querySubpictureFormats;
  vt->vaQueryDisplayAttributes = queryDisplayAttributes;
  vt->vaExportSurfaceHandle = exportSurfaceHandle;
  return VA_STATUS_SUCCESS;
}
