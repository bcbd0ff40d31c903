/*
 * Turns compressed packets into video frames through NVDEC. open builds a decoder from the stream
 * parameters and then a parser; decode only feeds that parser, which calls back during the call.
 * The sequence callback rebuilds the decoder when the stream's shape differs, the decode callback
 * submits a picture, and the display callback maps the finished surface and passes it to
 * frameDecoded. These steps meet at dec_, where null means there is nothing to decode with. The
 * decoder has to exist before the parser, because making the parser already feeds it the sequence
 * header and can trigger callbacks.
 */
#include "hwbuffer/cuda/cuda_video_decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "core/format_string.h"
#include "core/parse_number.h"
#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/cuda/cuda_context_scope.h"
#include "hwbuffer/cuda/cuvid_api.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"
#include "zel/video_decoder.h"

namespace zel::abi {

using namespace cuda;

namespace {

struct CodecRow {
  const char* prefix;
  int codec;
};
constexpr CodecRow kCodecs[] = {{"h264", kCodecH264}, {"hevc", kCodecHEVC},   {"vc1", kCodecVC1},
                                {"vp8", kCodecVP8},   {"vp9", kCodecVP9},     {"mpeg1", kCodecMPEG1},
                                {"mpeg2", kCodecMPEG2}, {"mpeg4", kCodecMPEG4}, {"mjpeg", kCodecJPEG},
                                {"av1", kCodecAV1}};

struct NamedValue {
  const char* name;
  int value;
};
// Option words for NVIDIA's decoder creation flags and, below, its deinterlace modes; namedOption
// accepts exactly these spellings.
constexpr NamedValue kCreationFlags[] = {{"default", 0}, {"cuda", 1}, {"dxva", 2}, {"cuvid", 4}};
constexpr NamedValue kDeinterlaceModes[] = {{"weave", 0}, {"bob", 1}, {"adaptive", 2}};

// Matches the start of the name, since rfind from position 0 looks nowhere else: mpeg2video gives
// kCodecMPEG2. No prefix in the table begins another, so the row order does not matter. An unknown
// name gives -1, which open refuses.
int codecOf(const std::string& name) {
  for (const CodecRow& row : kCodecs)
    if (name.rfind(row.prefix, 0) == 0) return row.codec;
  return -1;
}

// The surface NVDEC writes and the frame format that describes it.
struct OutputFormat {
  int surface;
  PixelFormat format;
};
// Depths above 8 share a 16-bit surface and differ only in the frame format: 4:2:0 at 10 bits
// gives kSurfaceP016 with p010le, at 12 bits the same surface with p016le. Monochrome takes the
// default branch, NV12.
OutputFormat outputFormatOf(int chroma, int depth) {
  switch (chroma) {
    case kChroma420:
      if (depth == 8) return {kSurfaceNV12, PixelFormat::nv12};
      return {kSurfaceP016, depth == 10 ? PixelFormat::p010le : PixelFormat::p016le};
    case kChroma422:
      // NV16 and P216 are semi-planar with a chroma plane of full height.
      return depth == 8 ? OutputFormat{kSurfaceNV16, PixelFormat::nv16} : OutputFormat{kSurfaceP216, PixelFormat::p216le};
    case kChroma444:
      return depth == 8 ? OutputFormat{kSurfaceYUV444, PixelFormat::yuv444p}
                        : OutputFormat{kSurfaceYUV444_16, PixelFormat::yuv444p16le};
    default:
      return {kSurfaceNV12, PixelFormat::nv12};
  }
}

int chromaOf(const VideoFormat& format) {
  if (format.channels() == 1) return kChromaMonochrome;
  const int entry = format.subsampleWidth(2) * format.subsampleHeight(2) / 2;
  constexpr int kChroma[] = {kChroma420, kChroma422, kChroma444};
  return kChroma[std::clamp(entry, 0, 2)];
}

// Every context pop of the decoder reports under this tag.
constexpr const char* kPopTag = "zel::abi::CUDAVideoDecoder::<lambda_1>::operator ()";

using DecoderHandle = std::shared_ptr<CUvideodecoder_st>;

// The parser keeps this object's address as user data and a pointer to ext_info_, so an instance
// must stay at one address while it has a parser.
class CUDAVideoDecoder final : public VideoDecoder {
 public:
  CUDAVideoDecoder() : pool_(NativeVideoBufferPool::create("CUDA")) {
    set(static_cast<Options>(635), true);
  }
  ~CUDAVideoDecoder() override {
    // The parser's callbacks point at this decoder: it goes with it even without close.
    if (parser_ || vidlock_) close();
    dec_.reset();
    pool_.reset();
  }

  const char* name() const override { return "CUDA"; }
  bool open() override;
  bool close() override;
  // Replaces the parser, which drops the stream state and the undisplayed pictures it held, while
  // dec_ stays for the pictures that follow. The new parser is made from the parameters that open
  // stored.
  bool flushCodec() override {
    ensureParser();
    onFlush();
    return true;
  }
  int decode(const Packet& packet) override;

 protected:
  // Pictures reach frameDecoded from the display callback, already in display order, so these
  // hooks have nothing left to reorder or collect.
  int sortFrames() override { return 0; }
  bool processOutput(int) override { return true; }
  void onParametersChange(const std::shared_ptr<Buffer>&) override {}

 private:
  static int sequenceCallback(void* self, CUVIDEOFORMAT* format);
  static int decodeCallback(void* self, CUVIDPICPARAMS* picture);
  static int displayCallback(void* self, CUVIDPARSERDISPINFO* display);

  bool ensureParser();
  bool ensureDecoder(int codec, int depth, int chroma, int width, int height, int codedWidth, int codedHeight,
                     int minSurfaces);
  int doDecodePicture(CUVIDPICPARAMS* pic);
  bool processDecodedData(const CUVIDPARSERDISPINFO* disp, int field);
  // The option key as a decimal integer (fallback when unset); false, logged, for another text.
  bool intOption(const char* key, const char* fallback, int* out) const;
  // The option key looked up in table; false, logged, for a name not in it.
  template <size_t N>
  bool namedOption(const char* key, const char* fallback, const NamedValue (&table)[N], int* out) const;

  bool copy_ = false;
  int surfaces_ = 20;
  CUcontext ctx_ = nullptr;
  CUstream stream_ = nullptr;
  CUvideoparser parser_ = nullptr;
  // Shared with the release function of each mapped surface, so resetting it here does not destroy
  // the NVDEC decoder while a surface is still out.
  DecoderHandle dec_;
  CUvideoctxlock vidlock_ = nullptr;
  // Holds the sequence header for the parser's whole life: parser_par_ points at it, and
  // ensureParser sends it again to every new parser.
  CUVIDEOFORMATEX ext_info_{};
  CUVIDPARSERPARAMS parser_par_{};
  int codec_ = kCodecH264;
  int chroma_ = kChroma420;
  // Timestamp ticks per second, here 100 ns each. decode multiplies by it and processDecodedData
  // divides by it, so both must use the same value: 1.5 s becomes 15000000 and comes back as 1.5.
  uint32_t clock_rate_ = 10000000;
  // surface_height_ is the even output height NVDEC was asked for, which can exceed height_; it
  // locates the planes after the first.
  int width_ = 0, height_ = 0, surface_height_ = 0;
  // Shape of the last decoder made successfully, compared with each new sequence.
  int bit_depth_ = 0, coded_width_ = 0, coded_height_ = 0;
  PixelFormat format_ = PixelFormat::nv12;
  ColorSpace color_space_{};
  std::shared_ptr<NativeVideoBufferPool> pool_;
};

// out is written only on success, so a member passed in keeps its old value on error. A number
// beyond int, such as 3000000000, is refused rather than truncated.
bool CUDAVideoDecoder::intOption(const char* key, const char* fallback, int* out) const {
  const std::string text = get_or(key, fallback);
  int64_t value = 0;
  if (!parseInt64(text, &value) || value < INT_MIN || value > INT_MAX) {
    std::clog << LogLevel::Warning << formatString("CUDA decoder option %s: '%s' is not a decimal integer", key,
                                                   text.c_str())
              << std::endl;
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

template <size_t N>
bool CUDAVideoDecoder::namedOption(const char* key, const char* fallback, const NamedValue (&table)[N],
                                   int* out) const {
  const std::string text = get_or(key, fallback);
  for (const NamedValue& row : table)
    if (text == row.name) {
      *out = row.value;
      return true;
    }
  std::clog << LogLevel::Warning << formatString("CUDA decoder option %s: unknown value '%s'", key, text.c_str())
            << std::endl;
  return false;
}

bool CUDAVideoDecoder::open() {
  const VideoCodecParameters& par = parameters();
  const int codec = codecOf(par.codec);
  if (codec < 0) {
    std::clog << LogLevel::Warning << formatString("CUDA unsupported codec %s", par.codec.c_str()) << std::endl;
    return false;
  }
  const VideoFormat format(par.format);
  // A format that reports fewer than 8 bits, for instance 0, counts as 8; otherwise depth - 8
  // would go negative and wrap in the unsigned bitDepthMinus8.
  const int depth = codec == kCodecH264 || format.bitsPerChannel() < 8 ? 8 : format.bitsPerChannel();
  int copy = 0;
  if (!intOption("copy", "0", &copy) || !intOption("surfaces", "20", &surfaces_)) return false;
  copy_ = copy > 0;
  if (!pool_) {
    std::clog << LogLevel::Warning << "CUDA buffer pool is not available" << std::endl;
    return false;
  }
  // The pool publishes a null-terminated list of the option names it understands. Only options
  // with a value are passed on, so the pool's own defaults stand for the others.
  if (auto** names = static_cast<const char**>(pool_->nativeResource("names"))) {
    for (; *names; ++names) {
      const std::string value = get_or(*names, "");
      if (!value.empty()) pool_->setNativeResource(*names, value.c_str());
    }
  }
  // Keep this order: options first, then this call, and only then the reads of context and stream,
  // so that both are taken from a pool that has received its settings.
  pool_->setNativeResource(nullptr, nullptr);
  ctx_ = static_cast<CUcontext>(pool_->nativeResource(nullptr));
  stream_ = static_cast<CUstream>(pool_->nativeResource("stream"));
  codec_ = codec;
  // The stream parameters serve as both display and coded size here. An H.264 stream announced as
  // 1920x1080 normally has a coded height of 1088, so its first sequence callback rebuilds this
  // decoder.
  if (!ensureDecoder(codec, depth, chromaOf(format), par.width, par.height, par.width, par.height, 20) || !dec_)
    return false;

  int maxDelay = 2;
  if (!intOption("maxdelay", "2", &maxDelay)) return false;
  parser_par_ = CUVIDPARSERPARAMS{};
  parser_par_.CodecType = codec;
  parser_par_.ulMaxNumDecodeSurfaces = static_cast<unsigned>(surfaces_);
  parser_par_.ulClockRate = clock_rate_;
  parser_par_.ulErrorThreshold = 0;
  // Number of pictures the parser may hold back before displaying them; a larger value lets NVDEC
  // work further ahead at the cost of latency.
  parser_par_.ulMaxDisplayDelay = static_cast<unsigned>(maxDelay);
  parser_par_.pUserData = this;
  parser_par_.pfnSequenceCallback = sequenceCallback;
  parser_par_.pfnDecodePicture = decodeCallback;
  parser_par_.pfnDisplayPicture = displayCallback;
  // Cleared so that opening again does not send the header of the previous stream.
  ext_info_ = CUVIDEOFORMATEX{};
  parser_par_.pExtVideoInfo = &ext_info_;
  if (const std::shared_ptr<Buffer> extra = preprocess(par.extra); extra && extra->size() && !hasNALU()) {
    // The parser's record has room for 1024 header bytes; a longer header is cut there instead of
    // running past the array.
    const size_t bytes = std::min(extra->size(), sizeof(ext_info_.raw_seqhdr_data));
    std::memcpy(ext_info_.raw_seqhdr_data, extra->constData(), bytes);
    ext_info_.format.seqhdr_data_length = static_cast<unsigned>(bytes);
  }
  if (!ensureParser()) return false;
  onOpen();
  return true;
}

// Leaves parser, lock and decoder null, so a second call destroys nothing twice, and a decode
// after it answers -1. pool_ is kept, which lets open run again.
bool CUDAVideoDecoder::close() {
  dec_.reset();
  if (parser_) CUDA_CHECK("zel::abi::CUDAVideoDecoder::close", cuvidDestroyVideoParser(parser_));
  if (vidlock_) CUDA_CHECK("zel::abi::CUDAVideoDecoder::close", cuvidCtxLockDestroy(vidlock_));
  parser_ = nullptr;
  vidlock_ = nullptr;
  onClose();
  return true;
}

// Always starts from a fresh parser; parser_ is null after a failure. Needs parser_par_ filled,
// and ctx_ and stream_ set, because the header sent below can run the callbacks before this
// returns.
bool CUDAVideoDecoder::ensureParser() {
  preprocess(parameters().extra);
  if (parser_) CUDA_CHECK("zel::abi::CUDAVideoDecoder::ensureParser", cuvidDestroyVideoParser(parser_));
  parser_ = nullptr;
  if (CUDA_CHECK("zel::abi::CUDAVideoDecoder::ensureParser", cuvidCreateVideoParser(&parser_, &parser_par_)) !=
      kSuccess) {
    parser_ = nullptr;
    return false;
  }
  CUVIDSOURCEDATAPACKET seq_pkt{};
  seq_pkt.payload = ext_info_.raw_seqhdr_data;
  seq_pkt.payload_size = ext_info_.format.seqhdr_data_length;
  // An AV1 codec configuration record: its 4-byte head is not part of the sequence header.
  if (parameters().codec == "av1" && seq_pkt.payload_size > 4 && (seq_pkt.payload[0] & 0x80)) {
    seq_pkt.payload += 4;
    seq_pkt.payload_size -= 4;
  }
  CUDA_CHECK("zel::abi::CUDAVideoDecoder::ensureParser", cuvidParseVideoData(parser_, &seq_pkt));
  return true;
}

// Used by open and by the sequence callback. The options are read before anything changes, so a
// bad option value leaves the current decoder in place.
bool CUDAVideoDecoder::ensureDecoder(int codec, int depth, int chroma, int width, int height, int codedWidth,
                                     int codedHeight, int minSurfaces) {
  if (codec == kCodecH264) depth = 8;
  const OutputFormat output = outputFormatOf(chroma, depth);
  int padding = 0, lock = 0, flags = 0, deinterlace = 0, map = 8;
  if (!intOption("padding", "0", &padding) || !intOption("lock", "0", &lock) ||
      !namedOption("flags", "default", kCreationFlags, &flags) ||
      !namedOption("deinterlace", "weave", kDeinterlaceModes, &deinterlace) || !intOption("map", "8", &map))
    return false;
  format_ = output.format;
  // The lock is made once and kept when the decoder is rebuilt; close destroys it.
  if (lock > 0 && !vidlock_ &&
      CUDA_CHECK("zel::abi::CUDAVideoDecoder::ensureDecoder", cuvidCtxLockCreate(&vidlock_, ctx_)) != kSuccess) {
    vidlock_ = nullptr;
    return false;
  }
  // From here on a failure leaves no decoder: decode answers -1 and the callbacks skip their
  // pictures. Surfaces still mapped keep the old NVDEC decoder alive through their own reference.
  dec_.reset();

  CUVIDDECODECREATEINFO dec_info{};
  dec_info.ulWidth = static_cast<unsigned long>(codedWidth);
  dec_info.ulHeight = static_cast<unsigned long>(codedHeight);
  // The stream's minimum wins over a smaller option: with surfaces at 20 and a sequence that needs
  // 24, 24 are allocated.
  dec_info.ulNumDecodeSurfaces = static_cast<unsigned long>(std::max(surfaces_, minSurfaces));
  dec_info.CodecType = codec;
  dec_info.ChromaFormat = chroma;
  dec_info.ulCreationFlags = static_cast<unsigned long>(flags);
  dec_info.bitDepthMinus8 = static_cast<unsigned long>(depth - 8);
  dec_info.display_area = {0, 0, static_cast<short>(width), static_cast<short>(height)};
  dec_info.OutputFormat = output.surface;
  dec_info.DeinterlaceMode = deinterlace;
  const int targetWidth = padding > 0 ? codedWidth : width;
  const int targetHeight = padding > 0 ? codedHeight : height;
  // Rounds up to even, as subsampled chroma needs: 853 becomes 854, while 1080 stays 1080. With
  // padding on, the coded size is output instead of the display size.
  dec_info.ulTargetWidth = static_cast<unsigned long>((targetWidth + 1) & ~1);
  dec_info.ulTargetHeight = static_cast<unsigned long>((targetHeight + 1) & ~1);
  // Upper limit of surfaces mapped at the same time. Without the copy option every frame a
  // consumer still holds uses one of them.
  dec_info.ulNumOutputSurfaces = static_cast<unsigned long>(map);
  dec_info.vidLock = vidlock_;

  const CudaContextScope context(ctx_, "zel::abi::CUDAVideoDecoder::ensureDecoder", kPopTag, !vidlock_);
  if (context.failed()) return false;
  CUvideodecoder dec = nullptr;
  if (CUDA_CHECK("zel::abi::CUDAVideoDecoder::ensureDecoder", cuvidCreateDecoder(&dec, &dec_info)) != kSuccess)
    return false;
  dec_ = DecoderHandle(dec, [](CUvideodecoder_st* d) {
    CUDA_CHECK("zel::abi::CUDAVideoDecoder::ensureDecoder::<lambda_1>::operator ()", cuvidDestroyDecoder(d));
  });
  // Recorded only after success. After a failure the old values remain, but the null dec_ still
  // makes the next sequence callback try again.
  chroma_ = chroma;
  bit_depth_ = depth;
  coded_width_ = codedWidth;
  coded_height_ = codedHeight;
  width_ = width;
  height_ = height;
  surface_height_ = static_cast<int>(dec_info.ulTargetHeight);
  return true;
}

// Answers -1 on failure, 0 for a packet taken or skipped, and INT_MAX after the end packet. Frames
// are delivered from inside cuvidParseVideoData, so a 0 says nothing about how many came out.
int CUDAVideoDecoder::decode(const Packet& packet) {
  if (!dec_) return -1;
  if (packet.isEnd()) {
    // The end packet carries no data; it makes the parser decode and display what it still holds
    // before the call returns.
    CUVIDSOURCEDATAPACKET pkt{};
    pkt.flags = kPacketEndOfStream;
    CUDA_CHECK("zel::abi::CUDAVideoDecoder::decode", cuvidParseVideoData(parser_, &pkt));
    return INT_MAX;
  }
  if (!packet.isValid()) {
    std::clog << LogLevel::Debug << "CUDA decoder: a packet without data is skipped" << std::endl;
    return 0;
  }
  const std::shared_ptr<Buffer> data = preprocess(packet);
  if (!data || data->size() == 0) return 0;
  CUVIDSOURCEDATAPACKET cupkt{};
  cupkt.payload = data->constData();
  cupkt.payload_size = static_cast<unsigned long>(data->size());
  // A time whose units do not fit in 64 bits goes without a timestamp rather than as garbage.
  const double units = packet.pts * static_cast<double>(clock_rate_);
  // The limit lies just below the largest signed 64-bit value, about 9.223e18, past which the cast
  // would be undefined. A negative time also goes without the flag.
  if (packet.pts >= 0 && units < 9.2e18) {
    cupkt.flags = kPacketTimestamp;
    cupkt.timestamp = static_cast<CUvideotimestamp>(units);
  }
  if (CUDA_CHECK("zel::abi::CUDAVideoDecoder::decode", cuvidParseVideoData(parser_, &cupkt)) != kSuccess) return -1;
  return 0;
}

int CUDAVideoDecoder::sequenceCallback(void* self, CUVIDEOFORMAT* format) {
  auto* d = static_cast<CUDAVideoDecoder*>(self);
  if (!format) return 1;
  const int depth = format->bit_depth_luma_minus8 + 8;
  const int codedWidth = static_cast<int>(format->coded_width), codedHeight = static_cast<int>(format->coded_height);
  // A change of display area or codec alone does not rebuild the decoder; only depth, coded size
  // and chroma are compared.
  if (d->dec_ && depth == d->bit_depth_ && codedWidth == d->coded_width_ && codedHeight == d->coded_height_ &&
      format->chroma_format == d->chroma_)
    return 1;
  std::clog << formatString("video sequence is changed. recreate cuvid decoder. %dbit %dx%d=>%dbit %dx%d",
                            d->bit_depth_, d->coded_width_, d->coded_height_, depth, codedWidth, codedHeight)
            << std::endl;
  const auto& signal = format->video_signal_description;
  d->color_space_.primaries = static_cast<ColorSpace::Primary>(signal.color_primaries);
  d->color_space_.transfer = static_cast<ColorSpace::Transfer>(signal.transfer_characteristics);
  d->color_space_.matrix = static_cast<ColorSpace::Matrix>(signal.matrix_coefficients);
  d->color_space_.range = signal.video_full_range_flag ? ColorSpace::Range::Full : ColorSpace::Range::Limited;
  const auto& area = format->display_area;
  d->ensureDecoder(format->codec, depth, format->chroma_format, area.right - area.left, area.bottom - area.top,
                   codedWidth, codedHeight, format->min_num_decode_surfaces);
  // To the parser, 1 means success with its surface count unchanged, while a larger number would
  // replace that count.
  return 1;
}

int CUDAVideoDecoder::decodeCallback(void* self, CUVIDPICPARAMS* picture) {
  return static_cast<CUDAVideoDecoder*>(self)->doDecodePicture(picture);
}

int CUDAVideoDecoder::doDecodePicture(CUVIDPICPARAMS* pic) {
  // A decoder that could not be made again for a new sequence decodes nothing.
  if (!dec_) return 0;
  const CudaContextScope context(ctx_, "zel::abi::CUDAVideoDecoder::doDecodePicture", kPopTag, !vidlock_);
  return CUDA_CHECK("zel::abi::CUDAVideoDecoder::doDecodePicture", cuvidDecodePicture(dec_.get(), pic)) == kSuccess
             ? 1
             : 0;
}

// Runs when a picture is due for display, which can be well after it was submitted for decoding. A
// picture that fails to map is dropped and parsing goes on, as the answer stays 1.
int CUDAVideoDecoder::displayCallback(void* self, CUVIDPARSERDISPINFO* disp) {
  auto* d = static_cast<CUDAVideoDecoder*>(self);
  if (!disp) {
    std::clog << LogLevel::Warning << "null CUVIDPARSERDISPINFO" << std::endl;
    return 0;
  }
  if (!d->dec_) return 0;
  // A progressive picture gives one frame and an interlaced one gives two, one per field. With
  // repeat_first_field at 1 there are three.
  const int outputs = disp->progressive_frame ? 1 : 2 + disp->repeat_first_field;
  for (int field = 0; field < outputs; ++field) d->processDecodedData(disp, field);
  return 1;
}

// Maps one decoded surface, wraps it as a pool buffer and delivers it as a frame. Once the mapping
// succeeds, the surface must be unmapped exactly once, either by the buffer's release or by the
// direct call after a refusal.
bool CUDAVideoDecoder::processDecodedData(const CUVIDPARSERDISPINFO* disp, int field) {
  const VideoFormat format(format_);
  CUDAFrame cuframe;
  cuframe.format = static_cast<int32_t>(format_);
  {
    const CudaContextScope context(ctx_, "zel::abi::CUDAVideoDecoder::processDecodedData", kPopTag, !vidlock_);
    if (context.failed()) return false;
    CUVIDPROCPARAMS params{};
    params.progressive_frame = disp->progressive_frame;
    params.top_field_first = disp->top_field_first;
    // Of three outputs, field 0 shows the first field, field 1 the second, and field 2 the first
    // again.
    params.second_field = field == 1;
    params.unpaired_field = disp->progressive_frame == 1;
    params.output_stream = stream_;
    if (CUDA_CHECK("zel::abi::CUDAVideoDecoder::processDecodedData",
                   cuvidMapVideoFrame64(dec_.get(), disp->picture_index, &cuframe.cuptr[0],
                                        (unsigned*)&cuframe.stride[0], &params)) != kSuccess)
      return false;
  }
  const int planes = std::min(format.planeCount(), 3);
  for (int p = 1; p < planes; ++p) {
    // NVDEC returns one address and one pitch, with the planes stacked below each other. With 1080
    // surface rows and a pitch of 2048, NV12 chroma starts 1080 * 2048 = 2211840 bytes in. Using
    // height_ here would miss it whenever the output height was rounded or padded.
    const int rows = p == 1 ? surface_height_ : format.height(surface_height_, p - 1);
    cuframe.cuptr[p] = cuframe.cuptr[p - 1] + static_cast<CUdeviceptr>(rows) * static_cast<CUdeviceptr>(cuframe.stride[0]);
    cuframe.stride[p] = cuframe.stride[0];
  }
  const bool locked = vidlock_ != nullptr;
  // Captures copies and not this, because the last holder of a frame may release it after the
  // CUDAVideoDecoder is gone.
  auto unmap = [dec = dec_, ctx = ctx_, locked, cuframe]() mutable {
    const CudaContextScope context(ctx, "zel::abi::CUDAVideoDecoder::processDecodedData::<lambda_1>::operator ()",
                                   kPopTag, !locked);
    CUDA_CHECK("zel::abi::CUDAVideoDecoder::processDecodedData::<lambda_1>::operator ()",
               cuvidUnmapVideoFrame64(dec.get(), cuframe.cuptr[0]));
    // Dropped while the context scope is still open: if this is the last reference, the NVDEC
    // decoder is destroyed right here.
    dec.reset();
  };
  // unmap is passed by copy, so the local one remains callable if the pool returns nothing.
  std::shared_ptr<NativeVideoBuffer> buffer = pool_->getBuffer(&cuframe, unmap);
  if (!buffer) {
    // The pool refused the picture: the surface goes back at once.
    unmap();
    return false;
  }
  VideoFrame frame;
  if (copy_) {
    MapParameter param;
    param.format = -1;
    param.width[0] = width_;
    param.height[0] = height_;
    param.stride[0] = param.stride[1] = cuframe.stride[0];
    param.stride[2] = param.stride[3] = 0;
    auto** host = static_cast<uint8_t**>(buffer->map(NativeVideoBuffer::HostMemory, &param));
    if (!host) return false;
    frame = VideoFrame(width_, height_, format);
    const uint8_t* data[4] = {host[0], host[1], host[2], host[3]};
    frame.setBuffers(data, param.stride);
    buffer.reset();  // unmaps the surface
  } else {
    // The frame holds the buffer, so the surface stays mapped until the consumer lets go of the
    // frame.
    frame = VideoFrame(width_, height_, format, buffer);
  }
  frame.setTimestamp(static_cast<double>(disp->timestamp) / clock_rate_);
  frame.setColorSpace(color_space_, true);
  frameDecoded(std::move(frame));
  return true;
}

}  // namespace

void registerCudaVideoDecoder() {
  VideoDecoder::registerOnce("CUDA", [] { return new CUDAVideoDecoder(); });
}

}  // namespace zel::abi
