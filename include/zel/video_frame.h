// VideoFrame: a reference-counted handle to one picture, held as host planes (Buffer2D) or as a native
// (GPU) buffer with data-less plane descriptors, with everything a renderer needs to show it.
// VideoProcessor: the base of video frame converters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zel/buffer.h"
#include "zel/color_space.h"
#include "zel/export.h"
#include "zel/frame_processor.h"
#include "zel/video_format.h"

struct ID3D11Device;

namespace zel::abi {

class NativeVideoBuffer;
class NativeVideoBufferPool;
// Resource records of the Direct3D, CUDA and VA-API interop; defined with that code.
struct DX11Resource;
struct DX9Resource;
struct CUDAResource;
struct VAAPIResource;
namespace drm {
struct Frame;
}

// Camera-raw parameters of Bayer frames, stored and returned verbatim.
struct RawMetadata {
  uint8_t present = 0;  // 1 when the record holds data
  float blackLevel = 0;
  float whiteLevel = 0;
  float redGain = 0;
  float blueGain = 0;
  float colorMatrix[9] = {};  // row-major
  float scale = 0;
};

class VideoProcessor;

// Threads: copies of a handle share one record. Only the metadata map is locked; every other setter runs
// before the frame is handed to another thread (decoders fill a frame, then queue it). The on-destroy
// callback and the ".rt" log line run on the thread that drops the last handle.
// Ownership: the record owns its planes, native buffers, layer frame and callback until the last handle
// goes; buffer() and nativeBuffer() give shared references. layer(), hdrDynamicMetadata(), rawMetadata()
// and metadata(key) point into the record: valid while a handle lives (metadata: until that key is set).
class ZEL_API VideoFrame {
 public:
  enum Layer : uint8_t { Main = 0, Alpha = 1 };
  enum FieldStruct : uint8_t { Progressive = 0, TopFieldFirst = 1, BottomFieldFirst = 2 };

  VideoFrame();
  explicit VideoFrame(const VideoFormat& format);
  // strides non-null: the planes are copied from data (or allocated without data) by setBuffers, which
  // rewrites strides and data; null: no plane is allocated.
  VideoFrame(int width, int height, const VideoFormat& format, int* strides = nullptr,
             const uint8_t** data = nullptr);
  // A frame whose picture is buf, with one data-less plane descriptor per plane (zero strides become the
  // format's bytes per line).
  VideoFrame(int width, int height, const VideoFormat& format, const std::shared_ptr<NativeVideoBuffer>& buf,
             const int* strides = nullptr);
  // Copies share the record (there is no moved-from state: every handle has a record).
  VideoFrame(const VideoFrame& other) : d_(other.d_) {}
  VideoFrame& operator=(const VideoFrame& other);
  ~VideoFrame();
  // Exchanges the records of two handles; no count of either record changes (a queue handing a frame on).
  void swap(VideoFrame& other) noexcept;

  bool isValid() const;
  explicit operator bool() const;  // isValid()
  // Handles sharing this frame's picture (0 for an empty handle).
  long use_count() const;
  int64_t id() const;

  const VideoFormat& format() const;
  // The frame size for plane <= 0 and the alpha plane, else the subsampled size.
  int width(int plane = -1) const;
  int height(int plane = -1) const;
  VideoFrame& pixelAspectRatio(float ratio);
  float pixelAspectRatio() const;
  VideoFrame& setTimestamp(double seconds);
  double timestamp() const;
  VideoFrame& setDuration(double seconds);
  double duration() const;
  VideoFrame& setFieldStruct(FieldStruct fields);
  FieldStruct fieldStruct() const;
  // Stored as 0 ... 359.
  VideoFrame& setRotation(int degrees, bool flag = false);
  int rotation(bool* flag = nullptr) const;
  VideoFrame& flip(bool flipped);
  bool flip() const;

  std::shared_ptr<Buffer2D> buffer(int plane) const;
  int bytesPerLine(int plane) const;
  int effectiveBytesPerLine(int plane) const;
  double effectiveBytesPerLineNormalized(int plane) const;

  // plane < 0: the first empty slot. No copy.
  bool addBuffer(const std::shared_ptr<Buffer2D>& buf, int plane = -1);
  // Copies the plane (a negative stride reads rows bottom-up), or with opaque and cleanup both set wraps
  // it without a copy: the memory stays the caller's until cleanup(&opaque) runs, when the plane is
  // released (on the thread that drops it). False (logged) when the copy cannot be allocated.
  bool addBuffer(const uint8_t* data, int stride, int plane = -1, void* opaque = nullptr,
                 void (*cleanup)(void** opaque) = nullptr);
  // Copies all planes into one block; zero strides become the format's bytes per line and data entries
  // are set to the planes' memory. data may be null (allocation only), strides may be null. Planes that
  // cannot be allocated (more than INT32_MAX bytes, memory short, an INT_MIN stride) leave the frame
  // without planes, so invalid, and the data entries null; that is logged.
  void setBuffers(const uint8_t** data, int* strides = nullptr);

  VideoFrame& setNativeBuffer(const std::shared_ptr<NativeVideoBuffer>& buf, Layer layer = Main);
  std::shared_ptr<NativeVideoBuffer> nativeBuffer(Layer layer = Main) const;
  VideoFrame& set(Layer layer, const VideoFrame& frame);
  const VideoFrame* layer(Layer layer) const;
  // The frame with alpha as an extra plane, or as the alpha layer when planes cannot be merged. Changes
  // this frame's record in place.
  VideoFrame addAlphaPlane(const VideoFrame& alpha) const;

  VideoFrame& setColorSpace(const ColorSpace& cs, bool force = false);
  // Returns whether the colour space was set explicitly; guess fills unknown fields of *out.
  bool colorSpace(ColorSpace* out, bool guess = false) const;
  VideoFrame& setMasteringMetadata(const MasteringMetadata& m, bool present = true);
  bool masteringMetadata(MasteringMetadata* out) const;
  VideoFrame& setContentLightMetadata(const ContentLightMetadata& m, bool present = true);
  bool contentLightMetadata(ContentLightMetadata* out) const;
  VideoFrame& set(const HDRDynamicMetadata& m);
  const HDRDynamicMetadata* hdrDynamicMetadata() const;
  // False when *cs and *hdr already hold this frame's colour; else copies them and gives true.
  bool copyIfDifferent(ColorSpace* cs, HDRMetadata* hdr) const;
  VideoFrame& set(const RawMetadata& m);
  const RawMetadata* rawMetadata() const;

  // Locked; any thread. The key "palette" holds a palette format's colours: 256 entries of 4 bytes (the
  // native-endian 32-bit ARGB word), 1024 bytes. Entries the text does not reach (all of them when the key
  // is unset) are zero, transparent black, so a palette frame without a palette still converts and draws.
  VideoFrame& setMetadata(std::string_view key, const std::string& value);
  // Locked; any thread: edit changes the key's value in place (a key not set starts empty and is added),
  // one look-up where reading and setting again would take two and copy the text. Const as metadata(cb):
  // the map belongs to the record every handle shares, not to this handle.
  void editMetadata(std::string_view key, const std::function<void(std::string& value)>& edit) const;
  const std::string& metadata(std::string_view key) const;
  // Calls cb under the lock for every entry until it returns false.
  void metadata(std::function<bool(std::string_view, const std::string&)>&& cb) const;

  VideoFrame& onDestroy(std::function<void()>&& cb);

  // A frame in format f and size w x h (<= 0 keeps the size) through p (borrowed for the call) or a
  // processor from the calling thread's pool.
  VideoFrame to(const VideoFormat& f, int w = -1, int h = -1, const ColorSpace* cs = nullptr,
                VideoProcessor* p = nullptr) const;
  // Writes the frame to path: its raw planes when the path's extension or format names the pixel format
  // (or there is neither), else encoded as a one-frame file. quality is not used. False on failure, logged.
  bool save(const char* path, const char* format = nullptr, float quality = -1) const;
  // Fills *res with the frame's Direct3D 11 textures on dev; false when the frame cannot be shared so.
  bool get(DX11Resource* res, ID3D11Device* dev) const;
  // Wrap an interop resource as a frame through the pool of its kind ("CUDA", "VAAPI", "D3D11", "D3D9"),
  // created into *pool when that is null or empty; an invalid frame on failure.
  static VideoFrame from(std::shared_ptr<NativeVideoBufferPool>* pool, const CUDAResource& res, int w, int h);
  static VideoFrame from(std::shared_ptr<NativeVideoBufferPool>* pool, const VAAPIResource& res, int w, int h);
  static VideoFrame from(std::shared_ptr<NativeVideoBufferPool>* pool, const DX11Resource& res, int w, int h);
  static VideoFrame from(std::shared_ptr<NativeVideoBufferPool>* pool, const DX9Resource& res, int w, int h);
  static VideoFrame from(std::shared_ptr<NativeVideoBufferPool>* pool, const drm::Frame& frame, int w, int h);

 private:
  class Private;
  std::shared_ptr<Private> d_;
};

// Threads: one thread at a time, as every FrameProcessor.
// Ownership: as FrameProcessor; frames come and go as handles, so the converter shares their records.
class ZEL_API VideoProcessor : public FrameProcessor<VideoFrame> {
 public:
  VideoProcessor();
  ~VideoProcessor() override;
  VideoProcessor(const VideoProcessor&) = delete;
  VideoProcessor& operator=(const VideoProcessor&) = delete;

  // A changed size requires reinitialisation.
  VideoProcessor& outSize(int w, int h);
  int outWidth() const;
  int outHeight() const;
  VideoProcessor& outColorSpace(const ColorSpace& cs);
  const ColorSpace& outColorSpace() const;

  // Adopts out's size and colour space, then the base conversion.
  bool process(const VideoFrame& in, VideoFrame& out) override;
  using FrameProcessor<VideoFrame>::process;

 protected:
  // Store v and return the previous value.
  bool updateSizeRequired(bool v);
  bool updateColorSpaceRequired(bool v);

 private:
  struct Private;
  Private* d_;
};

}  // namespace zel::abi
