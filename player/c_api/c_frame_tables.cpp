// The C frame tables: one binding object per table (the frame handle, the reference count and the
// table itself), the table entries, and the buffer-pool handle of the import entries.
#include "player/c_api/c_frame_tables.h"

#include <atomic>
#include <cfloat>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "zel/d3d_resources.h"
#include "zel/gpu_resources.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

using namespace zel::abi;

// The handle behind zelVideoBufferPool: a shared reference to the pool that the imports make on first
// use.
struct zelVideoBufferPoolObject {
  // Starts null; each import passes its address to VideoFrame::from, so imports made through one
  // handle all work on the same pointer.
  std::shared_ptr<NativeVideoBufferPool> pool;
};

namespace zel::capi {
namespace {

// The C codes by name, each at the index of its code: lookups index the tables, and the assertions keep
// the names in the C header and the tables in step.
template <typename Format>
struct CodedFormat {
  // Must equal the entry's position in its table, because lookups from C codes index the table
  // directly and never compare this field.
  int code;
  Format format;
};
// Runs at compile time in the assertions below. A table whose third entry (index 2) carried code 3
// would give false and stop the build, as would a gap or a duplicate code.
template <typename Format, size_t N>
constexpr bool codesAreIndexes(const CodedFormat<Format> (&table)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (table[i].code != static_cast<int>(i)) return false;
  return true;
}

// Entry order is part of the C interface: the assertion below holds only while ZEL_SAMPLE_UNKNOWN
// is 0, ZEL_SAMPLE_U8 is 1 and so on up to ZEL_SAMPLE_F64P at 10. A new format needs its C code
// and its entry at the same position.
constexpr CodedFormat<AudioFormat::SampleFormat> kSampleFormats[] = {
    {ZEL_SAMPLE_UNKNOWN, AudioFormat::Unknown}, {ZEL_SAMPLE_U8, AudioFormat::U8},   {ZEL_SAMPLE_U8P, AudioFormat::U8P},
    {ZEL_SAMPLE_S16, AudioFormat::S16},         {ZEL_SAMPLE_S16P, AudioFormat::S16P}, {ZEL_SAMPLE_S32, AudioFormat::S32},
    {ZEL_SAMPLE_S32P, AudioFormat::S32P},       {ZEL_SAMPLE_F32, AudioFormat::F32}, {ZEL_SAMPLE_F32P, AudioFormat::F32P},
    {ZEL_SAMPLE_F64, AudioFormat::F64},         {ZEL_SAMPLE_F64P, AudioFormat::F64P},
};
static_assert(codesAreIndexes(kSampleFormats));

// Unlike the sample formats, this table has no entry for an unknown format: code 0 is already a
// real one, ZEL_PIXEL_YUV420P. The two lookups below therefore have to supply the unknown results
// themselves.
constexpr CodedFormat<PixelFormat> kPixelFormats[] = {
    {ZEL_PIXEL_YUV420P, PixelFormat::yuv420p},     {ZEL_PIXEL_NV12, PixelFormat::nv12},
    {ZEL_PIXEL_YUV422P, PixelFormat::yuv422p},     {ZEL_PIXEL_YUV444P, PixelFormat::yuv444p},
    {ZEL_PIXEL_P010LE, PixelFormat::p010le},       {ZEL_PIXEL_P016LE, PixelFormat::p016le},
    {ZEL_PIXEL_YUV420P10LE, PixelFormat::yuv420p10le}, {ZEL_PIXEL_UYVY422, PixelFormat::uyvy422},
    {ZEL_PIXEL_RGB24, PixelFormat::rgb24},         {ZEL_PIXEL_RGBA, PixelFormat::rgba},
    {ZEL_PIXEL_RGB0, PixelFormat::rgb0},           {ZEL_PIXEL_BGRA, PixelFormat::bgra},
    {ZEL_PIXEL_BGR0, PixelFormat::bgr0},           {ZEL_PIXEL_RGB565LE, PixelFormat::rgb565le},
    {ZEL_PIXEL_RGB48LE, PixelFormat::rgb48le},     {ZEL_PIXEL_GBRP, PixelFormat::gbrp},
    {ZEL_PIXEL_GBRP10LE, PixelFormat::gbrp10le},   {ZEL_PIXEL_XYZ12LE, PixelFormat::xyz12le},
    {ZEL_PIXEL_YUVA420P, PixelFormat::yuva420p},   {ZEL_PIXEL_BC1, PixelFormat::bc1},
    {ZEL_PIXEL_BC3, PixelFormat::bc3},             {ZEL_PIXEL_RGBA64LE, PixelFormat::rgba64le},
    {ZEL_PIXEL_BGRA64LE, PixelFormat::bgra64le},   {ZEL_PIXEL_RGBP16LE, PixelFormat::rgbp16le},
    {ZEL_PIXEL_RGBPF32LE, PixelFormat::rgbpf32le}, {ZEL_PIXEL_BGRAF32LE, PixelFormat::bgraf32le},
};
static_assert(codesAreIndexes(kPixelFormats));

// The part both binding kinds share: the count that the one ref and unref work on.
struct TableBinding {
  // Starts at 1 for the reference that the receiver of a new table holds, so a table that was
  // never ref'd goes away at its first unref.
  std::atomic<int32_t> count{1};
  // Virtual because unrefTable deletes through this base; the frame held by the derived binding is
  // destroyed only that way.
  virtual ~TableBinding() = default;
};

// Holds its own AudioFrame object beside the table that C code sees. The table is a member, so a
// table pointer is valid exactly as long as its binding and must never be freed on its own.
struct AudioBinding final : TableBinding {
  explicit AudioBinding(const AudioFrame& f) : frame(f) {}
  AudioFrame frame;
  // Value-initialised, so an entry that fill() does not set is null rather than garbage.
  zelAudioFrameAPI table{};
};

struct VideoBinding final : TableBinding {
  explicit VideoBinding(const VideoFrame& f) : frame(f) {}
  VideoFrame frame;
  zelVideoFrameAPI table{};
};

// Reads the table's first word without knowing which kind of table it is. This needs object to
// stay the first member of both C table structs, and to hold a TableBinding pointer, as fill()
// stores it.
TableBinding* bindingOfTable(void* table) { return static_cast<TableBinding*>(*static_cast<void**>(table)); }

// Returns the same pointer, not a copy, so all holders share one frame. Relaxed order is enough
// because the caller already holds a reference, which keeps the binding alive during the
// increment.
void* refTable(void* table) {
  if (table) bindingOfTable(table)->count.fetch_add(1, std::memory_order_relaxed);
  return table;
}

// Drops one reference and nulls the caller's variable, so a second call on that variable does
// nothing. Other variables holding the same pointer are not touched; each needs a reference of its
// own.
template <typename Table>
void unrefTable(Table** table) {
  if (!table || !*table) return;
  // Has to be fetched before the variable is cleared, since the table is the only way to the
  // binding.
  TableBinding* binding = bindingOfTable(*table);
  *table = nullptr;
  // fetch_sub returns the value before the decrement, so 1 means this was the last reference: with
  // two holders the first call sees 2 and leaves the binding, the second sees 1 and deletes it.
  // The acquire-release order makes what other threads did before their unref visible ahead of the
  // delete.
  if (binding->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete binding;
}

// Goes through TableBinding because that is the pointer type stored in object. The downcast is
// unchecked, so the object word must come from an audio table.
AudioFrame& audio(void* object) { return static_cast<AudioBinding*>(static_cast<TableBinding*>(object))->frame; }
VideoFrame& video(void* object) { return static_cast<VideoBinding*>(static_cast<TableBinding*>(object))->frame; }

// An invalid frame still gets a table when its timestamp is exactly DBL_MAX; an invalid frame with
// timestamp 0 does not.
bool wrappable(bool valid, double timestamp) { return valid || timestamp == DBL_MAX; }

// Audio entries.
int audioPlaneCount(void* o) { return audio(o).format().planeCount(); }
int audioSampleFormat(void* o) { return sampleFormatCode(audio(o).format().sampleFormat()); }
uint64_t audioChannelMask(void* o) { return audio(o).format().channelMap().mask(); }
int audioChannels(void* o) { return audio(o).format().channels(); }
int audioSampleRate(void* o) { return audio(o).format().sampleRate(); }
bool audioAddBuffer(void* o, const uint8_t* data, size_t size, int plane, void* buf, zelBufferDeleter deleter) {
  return audio(o).addBuffer(data, size, plane, buf, deleter);
}
void audioSetBuffers(void* o, const uint8_t** data, int bytesPerPlane) { audio(o).setBuffers(data, bytesPerPlane); }
// Gives null when the plane has no buffer. The local reference ends on return, so the pointer is
// good only while the frame, or another owner, keeps that buffer.
const uint8_t* audioBufferData(void* o, int plane) {
  std::shared_ptr<Buffer> b = audio(o).buffer(plane);
  return b ? b->constData() : nullptr;
}
// Plane 0 answers for every plane; without a buffer there the result is 0.
int audioBytesPerPlane(void* o) {
  std::shared_ptr<Buffer> b = audio(o).buffer(0);
  return b ? static_cast<int>(b->size()) : 0;
}
void audioSetSamplesPerChannel(void* o, int samples) { audio(o).setSamplesPerChannel(samples); }
int audioSamplesPerChannel(void* o) { return audio(o).samplesPerChannel(); }
void audioSetTimestamp(void* o, double seconds) { audio(o).setTimestamp(seconds); }
double audioTimestamp(void* o) { return audio(o).timestamp(); }
double audioDuration(void* o) { return audio(o).duration(); }
// The result is a separate table with its own count of 1, which the caller must unref, or null
// when the converted frame is not wrappable. A format code outside the table is passed on as
// AudioFormat::Unknown.
zelAudioFrameAPI* audioTo(void* o, int format, int channels, int sampleRate) {
  return wrapAudioFrame(audio(o).to(AudioFormat(sampleFormatOfCode(format), channels, sampleRate)));
}

// Video entries.
int videoPlaneCount(void* o) { return video(o).format().planeCount(); }
int videoWidth(void* o, int plane) { return video(o).width(plane); }
int videoHeight(void* o, int plane) { return video(o).height(plane); }
int videoFormat(void* o) { return pixelFormatCode(video(o).format().format()); }
// The C entry takes plane last, while the C++ call wants it right after the stride.
bool videoAddBuffer(void* o, const uint8_t* data, int stride, void* buf, zelBufferDeleter deleter, int plane) {
  return video(o).addBuffer(data, stride, plane, buf, deleter);
}
void videoSetBuffers(void* o, const uint8_t** data, int* strides) { video(o).setBuffers(data, strides); }
const uint8_t* videoBufferData(void* o, int plane) {
  std::shared_ptr<Buffer2D> b = video(o).buffer(plane);
  return b ? b->constData() : nullptr;
}
int videoBytesPerLine(void* o, int plane) { return video(o).bytesPerLine(plane); }
void videoSetTimestamp(void* o, double seconds) { video(o).setTimestamp(seconds); }
double videoTimestamp(void* o) { return video(o).timestamp(); }
// Like audioTo, hands out a new table that the caller must unref, or null. An unlisted format code
// becomes PixelFormat::unknown.
zelVideoFrameAPI* videoTo(void* o, int format, int width, int height) {
  return wrapVideoFrame(video(o).to(VideoFormat(pixelFormatOfCode(format)), width, height));
}
bool videoSave(void* o, const char* fileName, const char* format, float quality) {
  if (!fileName) {
    std::clog << LogLevel::Warning << "zelVideoFrameAPI.save: no file name" << std::endl;
    return false;
  }
  return video(o).save(fileName, format, quality);
}

// The pool handle of an import, made on first use; null (logged) when the caller gave no variable.
zelVideoBufferPoolObject* importPool(zelVideoBufferPool* pool, const char* entry) {
  if (!pool) {
    std::clog << LogLevel::Warning << "zelVideoFrameAPI." << entry << ": no pool variable" << std::endl;
    return nullptr;
  }
  // The variable must be null before its first import, since any other value is taken for a live
  // handle. If the allocation fails it stays null, and the import returns false.
  if (!*pool) *pool = new (std::nothrow) zelVideoBufferPoolObject();
  return *pool;
}

// Replaces the frame inside the binding, so the table pointer stays the same and every holder of
// it sees the new picture. A failed import leaves the previous frame in place.
bool takeImport(void* o, const VideoFrame& imported) {
  if (!imported.isValid()) return false;
  video(o) = imported;
  return true;
}

// The release wrapper holds copies of the C function and its opaque word, never the application's
// record, which is often gone (a local variable) when the pool lets the picture go.
std::function<void()> releaseOf(void (*release)(void*), void* opaque) {
  // Without a C function the result is an empty std::function, not a wrapper that would call null.
  if (!release) return {};
  return [release, opaque] { release(opaque); };
}

// The pool handle of an import of resource; null (logged) without a pool variable or a resource.
zelVideoBufferPoolObject* importPool(zelVideoBufferPool* pool, const void* resource, const char* entry) {
  // The handle is made before the resource is checked, so a call without a resource can still
  // leave a new handle in the caller's variable, to be freed with zelVideoBufferPoolFree.
  zelVideoBufferPoolObject* handle = importPool(pool, entry);
  if (handle && !resource) {
    std::clog << LogLevel::Warning << "zelVideoFrameAPI." << entry << ": no resource" << std::endl;
    return nullptr;
  }
  return handle;
}

bool videoFromVAAPI(void* o, zelVideoBufferPool* pool, const zelVAAPIResource* res, int width, int height) {
  zelVideoBufferPoolObject* handle = importPool(pool, res, "fromVAAPI");
  // A null handle also covers a null res, so this test must come before the fields are read.
  if (!handle) return false;
  VAAPIResource r;
  r.surface = res->surface;
  r.display = res->display;
  r.value = res->value;
  r.release = releaseOf(res->release, res->opaque);
  return takeImport(o, VideoFrame::from(&handle->pool, r, width, height));
}

bool videoFromCUDA(void* o, zelVideoBufferPool* pool, const zelCUDAResource* res, int width, int height) {
  zelVideoBufferPoolObject* handle = importPool(pool, res, "fromCUDA");
  if (!handle) return false;
  CUDAResource r;
  // All four plane slots are copied whatever the format; the plane addresses cross over as
  // integers.
  for (int i = 0; i < 4; ++i) {
    r.planes[i] = reinterpret_cast<uintptr_t>(res->planes[i]);
    r.pitches[i] = res->pitches[i];
  }
  r.width = res->width;
  r.height = res->height;
  r.format = pixelFormatOfCode(res->format);
  r.context = res->context;
  r.stream = res->stream;
  r.release = releaseOf(res->release, res->opaque);
  return takeImport(o, VideoFrame::from(&handle->pool, r, width, height));
}

// Reads only the resource and its subresource; the record's planes and planeCount, which getDX11
// fills, are ignored here.
bool videoFromDX11(void* o, zelVideoBufferPool* pool, const zelDX11Resource* res, int width, int height) {
  zelVideoBufferPoolObject* handle = importPool(pool, res, "fromDX11");
  if (!handle) return false;
  DX11Resource r;
  r.resource = static_cast<ID3D11DeviceChild*>(res->resource);
  r.subresource = res->subresource;
  return takeImport(o, VideoFrame::from(&handle->pool, r, width, height));
}

bool videoFromDX9(void* o, zelVideoBufferPool* pool, const zelDX9Resource* res, int width, int height) {
  zelVideoBufferPoolObject* handle = importPool(pool, res, "fromDX9");
  if (!handle) return false;
  DX9Resource r;
  r.surface = static_cast<IDirect3DSurface9*>(res->surface);
  return takeImport(o, VideoFrame::from(&handle->pool, r, width, height));
}

bool videoGetDX11(void* o, zelDX11Resource* out, ID3D11Device* device) {
  if (!out) {
    std::clog << LogLevel::Warning << "zelVideoFrameAPI.getDX11: no record" << std::endl;
    return false;
  }
  DX11Resource r;
  // The caller's record is written only after this succeeds, so on false it keeps its old
  // contents.
  if (!video(o).get(&r, device)) return false;
  out->resource = r.resource;
  out->subresource = r.subresource;
  for (int i = 0; i < 4; ++i) out->planes[i] = r.planes[i];
  out->planeCount = r.planeCount;
  return true;
}
int videoRotation(void* o) { return video(o).rotation(); }
// A null key yields a static empty string and size 0, so that pointer stays valid after the
// return. The size argument is optional; it leaves out the terminating zero and is the way to read
// a value that contains zero bytes.
const char* videoMetadata(void* o, const char* key, int* size) {
  static const char kNone[] = "";
  if (!key) {
    if (size) *size = 0;
    return kNone;
  }
  const std::string& value = video(o).metadata(key);
  if (size) *size = static_cast<int>(value.size());
  return value.c_str();
}

void fill(AudioBinding& b) {
  zelAudioFrameAPI& t = b.table;
  // The cast to the base matters: bindingOfTable, audio() and video() turn this void pointer back
  // into a TableBinding pointer, so exactly that type must go in.
  t.object = static_cast<TableBinding*>(&b);
  t.planeCount = audioPlaneCount;
  t.sampleFormat = audioSampleFormat;
  t.channelMask = audioChannelMask;
  t.channels = audioChannels;
  t.sampleRate = audioSampleRate;
  t.addBuffer = audioAddBuffer;
  t.setBuffers = audioSetBuffers;
  t.bufferData = audioBufferData;
  t.bytesPerPlane = audioBytesPerPlane;
  t.setSamplesPerChannel = audioSetSamplesPerChannel;
  t.samplesPerChannel = audioSamplesPerChannel;
  t.setTimestamp = audioSetTimestamp;
  t.timestamp = audioTimestamp;
  t.duration = audioDuration;
  t.to = audioTo;
}

void fill(VideoBinding& b) {
  zelVideoFrameAPI& t = b.table;
  t.object = static_cast<TableBinding*>(&b);
  t.planeCount = videoPlaneCount;
  t.width = videoWidth;
  t.height = videoHeight;
  t.format = videoFormat;
  t.addBuffer = videoAddBuffer;
  t.setBuffers = videoSetBuffers;
  t.bufferData = videoBufferData;
  t.bytesPerLine = videoBytesPerLine;
  t.setTimestamp = videoSetTimestamp;
  t.timestamp = videoTimestamp;
  t.to = videoTo;
  t.save = videoSave;
  t.fromDX11 = videoFromDX11;
  t.fromDX9 = videoFromDX9;
  t.fromVAAPI = videoFromVAAPI;
  t.fromCUDA = videoFromCUDA;
  t.getDX11 = videoGetDX11;
  t.rotation = videoRotation;
  t.metadata = videoMetadata;
}

// A table over frame whatever it holds; null (logged) when memory is short.
template <typename Binding, typename Frame>
decltype(Binding::table)* newTable(const Frame& frame) {
  // The returned address lies inside this allocation, so the table has to be given back through an
  // unref or delete entry, not with free().
  auto* binding = new (std::nothrow) Binding(frame);
  if (!binding) {
    std::clog << LogLevel::Error << "C frame table: out of memory" << std::endl;
    return nullptr;
  }
  // The binding's type picks the fill() overload. It runs once the binding is at its final
  // address, because the table stores a pointer to it.
  fill(*binding);
  return &binding->table;
}

}  // namespace

// Code 3 gives S16, while -1 or 11, just outside the eleven entries, gives Unknown.
AudioFormat::SampleFormat sampleFormatOfCode(int code) {
  return code >= 0 && code < static_cast<int>(std::size(kSampleFormats)) ? kSampleFormats[code].format
                                                                          : AudioFormat::Unknown;
}

// Searches by format, and the index found is the code, so S16 gives 3 again. A format without an
// entry is reported as ZEL_SAMPLE_UNKNOWN.
int sampleFormatCode(AudioFormat::SampleFormat format) {
  for (int code = 0; code < static_cast<int>(std::size(kSampleFormats)); ++code) {
    if (kSampleFormats[code].format == format) return code;
  }
  return ZEL_SAMPLE_UNKNOWN;
}

// Code 1 gives nv12; with 26 entries, code 26 or a negative one gives PixelFormat::unknown.
PixelFormat pixelFormatOfCode(int code) {
  return code >= 0 && code < static_cast<int>(std::size(kPixelFormats)) ? kPixelFormats[code].format
                                                                         : PixelFormat::unknown;
}

// A C++ format that has no C code comes back as ZEL_PIXEL_NONE, not as 0, which would read as
// YUV420P.
int pixelFormatCode(PixelFormat format) {
  for (int code = 0; code < static_cast<int>(std::size(kPixelFormats)); ++code) {
    if (kPixelFormats[code].format == format) return code;
  }
  return ZEL_PIXEL_NONE;
}

// The table gets its own AudioFrame copy and a count of 1. Null means that the frame was not
// wrappable or that memory ran out.
zelAudioFrameAPI* wrapAudioFrame(const AudioFrame& frame) {
  return wrappable(frame.isValid(), frame.timestamp()) ? newTable<AudioBinding>(frame) : nullptr;
}

zelVideoFrameAPI* wrapVideoFrame(const VideoFrame& frame) {
  return wrappable(frame.isValid(), frame.timestamp()) ? newTable<VideoBinding>(frame) : nullptr;
}

// Returns a frame object and leaves the table's count alone, so the caller's reference still has
// to be released. A null table gives a default-constructed frame.
AudioFrame audioFrameOf(const zelAudioFrameAPI* table) {
  return table ? audio(table->object) : AudioFrame();
}

VideoFrame videoFrameOf(const zelVideoFrameAPI* table) {
  return table ? video(table->object) : VideoFrame();
}

}  // namespace zel::capi

using namespace zel::capi;

// Goes straight to newTable without the wrappable test, so C code gets a table even when the
// arguments make an invalid frame.
ZEL_EXTERN_C zelAudioFrameAPI* zelAudioFrameAPI_new(int format, int channels, int sampleRate) {
  return newTable<AudioBinding>(AudioFrame(AudioFormat(sampleFormatOfCode(format), channels, sampleRate)));
}

// Also skips the wrappable test, which lets C code make a table first and fill it later through
// one of the from entries.
ZEL_EXTERN_C zelVideoFrameAPI* zelVideoFrameAPI_new(int width, int height, int format) {
  return newTable<VideoBinding>(VideoFrame(width, height, VideoFormat(pixelFormatOfCode(format))));
}

ZEL_EXTERN_C zelAudioFrameAPI* zelAudioFrameAPI_ref(zelAudioFrameAPI* api) {
  return static_cast<zelAudioFrameAPI*>(refTable(api));
}

ZEL_EXTERN_C zelVideoFrameAPI* zelVideoFrameAPI_ref(zelVideoFrameAPI* api) {
  return static_cast<zelVideoFrameAPI*>(refTable(api));
}

ZEL_EXTERN_C void zelAudioFrameAPI_unref(zelAudioFrameAPI** api) { unrefTable(api); }

ZEL_EXTERN_C void zelVideoFrameAPI_unref(zelVideoFrameAPI** api) { unrefTable(api); }

// Does the same as unref: it drops one reference, and the table lives on while others hold it.
ZEL_EXTERN_C void zelAudioFrameAPI_delete(zelAudioFrameAPI** api) { unrefTable(api); }

ZEL_EXTERN_C void zelVideoFrameAPI_delete(zelVideoFrameAPI** api) { unrefTable(api); }

ZEL_EXTERN_C void zelVideoBufferPoolFree(zelVideoBufferPool* pool) {
  if (!pool || !*pool) return;
  // Ends only the handle's share of the pool; the pool itself lasts while another shared reference
  // exists. Clearing the variable lets a later import start a new handle.
  delete *pool;
  *pool = nullptr;
}
