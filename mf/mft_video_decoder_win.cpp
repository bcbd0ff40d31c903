/*
 * Decodes video through a Media Foundation transform and turns its samples into VideoFrames.
 * Opening settles the options and the subtype first; the transform is then given a Direct3D
 * device, settings and media types, falling back from newer to older Direct3D as configured. Each
 * output type change builds a template frame, guarded by a mutex, from which every later sample's
 * frame takes its size, format and metadata. Finished frames wait in a queue and are handed on
 * only from decode and processOutput, so an asynchronous transform's thread never delivers them
 * itself.
 */
#include "mf/mft_video_decoder_win.h"

#include <codecapi.h>

#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "core/format_string.h"
#include "core/parse_number.h"
#include "core/platform/platform.h"
#include "mf/mf_buffer_win.h"
#include "mf/mf_dump_win.h"
#include "mf/mf_failure_win.h"
#include "mf/mf_guid_win.h"
#include "mf/mf_locked_planes_win.h"
#include "mf/mf_names.h"
#include "mf/mf_sdk_guids_win.h"
#include "mf/mft_gpu_picture_win.h"
#include "mf/mft_options.h"
#include "mf/mft_video_rules.h"
#include "d3d/feature_level.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace zel::abi {

namespace {

// What the bitstream parser does for this decoder: Annex B, parameter sets, captions, Dolby Vision,
// layers, base layer only, raw metadata.
constexpr uint16_t kParserOptions = 635;

void debugLine(const std::string& text) { std::clog << LogLevel::Debug << text << std::endl; }

// A missing attribute and one of another type both give nullopt, so a stored 0 stays distinct from
// no value.
std::optional<uint32_t> uint32Of(IMFAttributes* type, const GUID& key) {
  UINT32 value = 0;
  if (FAILED(type->GetUINT32(key, &value))) return std::nullopt;
  return value;
}

GUID named(const char* name) { return toGUID(guidNamed(name)); }

// A case-sensitive substring test: "hevc_main" matches, "HEVC" does not. It only picks the default
// of "low_latency".
bool isHevc(const std::string& codec) {
  return codec.find("hevc") != std::string::npos || codec.find("h265") != std::string::npos;
}

}  // namespace

MFTVideoDecoder::MFTVideoDecoder() { set(static_cast<Options>(kParserOptions), true); }

// The codec must be closed here, because this class's own members are already destroyed when a
// base destructor runs. onClose is not called on this path.
MFTVideoDecoder::~MFTVideoDecoder() { closeCodec(); }

bool MFTVideoDecoder::open() {
  int32_t copy = 0, ignoreProfile = 0, ignoreLevel = 1;
  if (!readMFTNumber(*this, "copy", "0", &copy) || !readMFTNumber(*this, "ignore_profile", "0", &ignoreProfile) ||
      !readMFTNumber(*this, "ignore_level", "1", &ignoreLevel))
    return false;
  // Stored apart from the option text because onPropertyChanged may replace it while decoding
  // runs; convert loads it once per sample.
  copy_ = copy;
  const std::string formatName = get_or("format", "unknown");
  format_ = VideoFormat::fromName(formatName.c_str());
  const VideoCodecParameters& p = parameters();
  VideoOpenRules rules;
  rules.blacklist = get_or("blacklist", "");
  rules.ignoreProfile = ignoreProfile != 0;
  rules.ignoreLevel = ignoreLevel != 0;
  rules.osMajor = platform::getOsVersion(nullptr, 1);
  // Null means the rules turned the codec, profile or level down; open then fails before any
  // transform is created.
  const MFGuid* subtype = acceptedVideoSubtype(p, rules);
  if (!subtype) return false;
  subtype_ = toGUID(*subtype);
  const std::shared_ptr<Buffer> extra = VideoDecoder::preprocess(p.extra);  // prepares the parser
  pending_.clear();
  // One frame's length: 25 frames per second give 0.04 s. An unknown rate gives 0.
  setOutputTimeDelay(p.frameRate > 0 ? 1.0 / p.frameRate : 0);
  if (!openCodec(MediaType::Video, subtype_, *this)) return false;
  std::clog << LogLevel::Info << "MFT decoder is ready" << std::endl;
  onOpen();
  return true;
}

// The queue is emptied after closeCodec, so frames pushed while the transform shuts down are
// dropped too. onClose runs even when closing the codec failed.
bool MFTVideoDecoder::close() {
  const bool closed = closeCodec();
  pending_.clear();
  onClose();
  return closed;
}

// Same order as in close: the base flush comes first, then the frames that were decoded but not
// yet delivered are dropped. Clearing first would let a frame pushed during the flush survive it.
bool MFTVideoDecoder::flushCodec() {
  const bool flushed = MFTCodec::flushCodec();
  pending_.clear();
  onFlush();
  return flushed;
}

// Frames that onOutput queued are delivered on the calling thread before returning, whatever the
// result, so a failing packet does not hold back pictures already decoded.
int MFTVideoDecoder::decode(const Packet& packet) {
  const int result = decodePacket(packet);
  deliverPending();
  return result;
}

bool MFTVideoDecoder::processOutput(int) {
  // An asynchronous transform is not pulled from here: its output reaches pending_ from its own
  // thread, and this call only delivers what has gathered.
  const bool ok = isAsync() ? true : MFTCodec::processOutput();
  deliverPending();
  return ok;
}

void MFTVideoDecoder::deliverPending() {
  for (VideoFrame& frame : pending_.takeAll()) frameDecoded(std::move(frame));
}

// Applies changes to a decoder that is already open. A "copy" text that is not a number keeps the
// previous value; for "pool" every text but "0" means on.
void MFTVideoDecoder::onPropertyChanged(const std::string& key, const std::string& value) {
  VideoDecoder::onPropertyChanged(key, value);
  int32_t number = 0;
  if (key == "copy" && parseInt32(value, &number)) copy_ = number;
  else if (key == "pool") setPoolInUse(value != "0");
}

// Prepares a new transform in a fixed order: size limits, Direct3D device, then codec settings.
// Returning false rejects the transform; a Direct3D step that fails may instead move on to an
// older version.
bool MFTVideoDecoder::onMFTCreated(IMFTransform* mft) {
  const VideoCodecParameters& p = parameters();
  ComPtr<IMFAttributes> attributes;
  // Without attributes there is nothing to query or set, so the transform is accepted with system
  // memory output and none of the options below are read.
  if (FAILED(mft->GetAttributes(&attributes)) || !attributes) {
    d3d_ = 0;
    return true;
  }
  const std::optional<uint32_t> maxWidth = uint32Of(attributes.Get(), named("CODECAPI_AVDecVideoMaxCodedWidth"));
  const std::optional<uint32_t> maxHeight = uint32Of(attributes.Get(), named("CODECAPI_AVDecVideoMaxCodedHeight"));
  // The limit is checked only when the transform states both sides; one alone is ignored.
  if (maxWidth && maxHeight) {
    debugLine(formatString("max supported size: %ux%u", *maxWidth, *maxHeight));
    if (!frameSizeSupported(*maxWidth, *maxHeight, p.width, p.height)) {
      std::clog << LogLevel::Info << "unsupported frame size" << std::endl;
      return false;
    }
  }
  int32_t d3d = 11, fallback = 2, adapter = 0, debug = 0;
  if (!readMFTNumber(*this, "d3d", "11", &d3d) || !readMFTNumber(*this, "fallback", "2", &fallback) ||
      !readMFTNumber(*this, "adapter", "0", &adapter) || !readMFTNumber(*this, "debug", "0", &debug))
    return false;
  const std::string vendorText = get_or("vendor", "");
  const char* vendor = vendorText.empty() ? nullptr : vendorText.c_str();
  // A text that is not a level fails the Direct3D 12 and 11 device steps (then "fallback" decides).
  std::string levelError;
  const std::string levelText = get_or("feature_level", "0");
  const uint32_t featureLevel = d3d::featureLevelFromString(levelText.c_str(), &levelError);
  const bool levelOk = levelError.empty();
  if (!levelOk)
    std::clog << LogLevel::Warning << "MFT option feature_level: \"" << levelText << "\": " << levelError << std::endl;
  if (d3d >= 11) {
    UINT32 aware = 0;
    if (MF_FAILED(attributes->GetUINT32(MF_SA_D3D11_AWARE, &aware), "onMFTCreated")) aware = 0;
    // A transform that does not report Direct3D 11 awareness goes straight to 9, even when 12 was
    // asked for. This skips both steps below without consulting "fallback".
    if (!aware) d3d = 9;
  }
  // Hands a device manager to the transform; false when the transform refuses it.
  const auto handOver = [&](IUnknown* manager) {
    return !MF_FAILED(mft->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager)),
                      "onMFTCreated");
  };
  // The Direct3D 12 or 11 step: true when the transform took the manager of a new device.
  const auto dxgiStep = [&](bool deviceMade, const char* pool, const char* version) {
    ComPtr<IMFDXGIDeviceManager> manager;
    // Attach takes over the reference that create returns without adding another, so the ComPtr
    // releases it when the step ends.
    if (deviceMade) manager.Attach(dxgi_.create());
    if (manager && handOver(manager.Get())) {
      usePool(pool);
      return true;
    }
    std::clog << LogLevel::Warning << "failed to create IMFDXGIDeviceManager. MFT " << version << " will be disabled."
              << std::endl;
    return false;
  };
  // Each failed step lowers d3d so that the next condition picks it up. With "fallback" 2, a
  // failed 12 tries 11, then 9, and a manager refused at 9 leaves 0. With 1 the chain still
  // reaches 9 but a refusal there rejects the transform; with 0 the first failure at 12 or 11
  // does.
  if (d3d == 12 && !dxgiStep(levelOk && dxgi_.createD3D12Device(vendor, adapter, featureLevel), "D3D12", "d3d12")) {
    if (fallback == 0) return false;
    d3d = 11;
  }
  if (d3d == 11 &&
      !dxgiStep(levelOk && dxgi_.createD3D11Device(vendor, adapter, featureLevel, debug ? 2u : 0u), "D3D11", "d3d11")) {
    if (fallback == 0) return false;
    d3d = 9;
  }
  if (d3d == 9) {
    UINT32 aware = 0;
    if (SUCCEEDED(attributes->GetUINT32(MF_SA_D3D_AWARE, &aware)) && aware && d3d9_.ensureDevice(vendor, adapter)) {
      ComPtr<IDirect3DDeviceManager9> manager;
      manager.Attach(d3d9_.create());
      // A manager the transform took keeps Direct3D 9; one it refused rejects it with "fallback" 1 or
      // less and else leaves system memory.
      if (manager && handOver(manager.Get())) {
        usePool("D3D9");
      } else {
        if (fallback <= 1) return false;
        d3d = 0;
      }
    }
  }
  // Kept for setD3D11OutputAttributes, which bases its choice on the version reached here and not
  // on the one requested.
  d3d_ = d3d;

  // The result is deliberately dropped: a transform that refuses one of these settings is still
  // used.
  const auto setting = [&](const char* name, uint32_t value) {
    MF_FAILED(attributes->SetUINT32(named(name), value), "onMFTCreated");
  };
  setting("CODECAPI_AVDecVideoAcceleration_H264", 1);
  int32_t lowLatency = 0, threads = 0, priority = 0, fast = 0, power = -1, deinterlace = 0;
  // Low latency is on by default except for HEVC, where it must be asked for.
  if (!readMFTNumber(*this, "low_latency", isHevc(p.codec) ? "0" : "1", &lowLatency) ||
      !readMFTNumber(*this, "threads", "0", &threads) || !readMFTNumber(*this, "priority", "0", &priority) ||
      !readMFTNumber(*this, "fast", "0", &fast) || !readMFTNumber(*this, "power", "-1", &power) ||
      !readMFTNumber(*this, "deinterlace", "0", &deinterlace))
    return false;
  if (lowLatency) setting("CODECAPI_AVLowLatencyMode", 1);
  // hardware_concurrency may return 0 when the count is unknown; the maximum keeps at least one
  // worker thread.
  setting("CODECAPI_AVDecNumWorkerThreads",
          threads > 0 ? static_cast<uint32_t>(threads) : std::max(1u, std::thread::hardware_concurrency()));
  if (priority) setting("CODECAPI_AVPriorityControl", static_cast<uint32_t>(priority));
  if (fast) setting("CODECAPI_AVDecVideoFastDecodeMode", static_cast<uint32_t>(fast));
  // Zero is a value that can be set here, so -1 is what leaves the transform's own level in place.
  if (power >= 0) setting("CODECAPI_AVDecVideoSWPowerLevel", static_cast<uint32_t>(power));
  if (deinterlace) setting("CODECAPI_AVDecVideoSoftwareDeinterlaceMode", static_cast<uint32_t>(deinterlace));
  return true;
}

// The name is kept only when the pool was made. nativeBufferOf compares it with the kind of each
// GPU picture, so a failed creation does not stop decoding but sends every frame through host
// memory.
void MFTVideoDecoder::usePool(const char* name) {
  nativePool_ = NativeVideoBufferPool::create(name);
  nativePoolName_ = nativePool_ ? name : "";
  if (!nativePool_)
    std::clog << LogLevel::Warning << "MFT: no \"" << name << "\" buffer pool; frames are read from host memory" << std::endl;
}

bool MFTVideoDecoder::setInputTypeAttributes(IMFAttributes* type) {
  const VideoCodecParameters& p = parameters();
  if (MF_FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), "from")) return false;
  GUID present = GUID_NULL;
  // A subtype already in the type is kept; only a type without one gets the subtype derived from
  // the codec name.
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &present))) {
    const MFGuid* subtype = codec_for(p.codec, MediaType::Video, 0);
    if (!subtype || MF_FAILED(type->SetGUID(MF_MT_SUBTYPE, toGUID(*subtype)), "from")) return false;
  }
  // Negative sizes become 0 first, since the cast to unsigned would turn -1 into 4294967295.
  if (MF_FAILED(MFSetAttributeSize(type, MF_MT_FRAME_SIZE, static_cast<UINT32>(p.width > 0 ? p.width : 0),
                                   static_cast<UINT32>(p.height > 0 ? p.height : 0)),
                "from") ||
      MF_FAILED(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_MixedInterlaceOrProgressive), "from"))
    return false;
  // The rate is rounded to a whole number over 1, so 29.97 becomes 30/1. The upper bound keeps the
  // cast in range, and a refusal is not fatal, unlike for the size and the bit rate.
  if (p.frameRate > 0 && p.frameRate < 1e6f)
    MF_FAILED(MFSetAttributeRatio(type, MF_MT_FRAME_RATE, static_cast<UINT32>(p.frameRate + 0.5f), 1), "from");
  if (p.bitRate > 0 &&
      MF_FAILED(type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(p.bitRate > UINT32_MAX ? UINT32_MAX : p.bitRate)),
                "from"))
    return false;
  const uint8_t* extra = p.extra ? p.extra->constData() : nullptr;
  const size_t extraSize = extra ? static_cast<size_t>(p.extra->size()) : 0;
  UINT32 blobSize = 0;
  // The codec's extra data is written only when the type reports that it has no user data, so a
  // blob already there is never overwritten.
  if (extraDataGoesToUserData(p.codec, extra, extraSize) &&
      type->GetBlobSize(MF_MT_USER_DATA, &blobSize) == MF_E_ATTRIBUTENOTFOUND &&
      MF_FAILED(type->SetBlob(MF_MT_USER_DATA, extra, static_cast<UINT32>(extraSize)), "from"))
    return false;
  return true;
}

// A type whose subtype cannot be read scores -1. Otherwise the score weighs an exact match with
// the subtype chosen in open and the stream's own tag against the type's FourCC.
int MFTVideoDecoder::getInputTypeScore(IMFAttributes* type) {
  GUID subtype = GUID_NULL;
  if (MF_FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype), "getInputTypeScore")) return -1;
  return videoInputTypeScore(subtype == subtype_, parameters().tag, fourccOf(toMFGuid(subtype)));
}

int MFTVideoDecoder::getOutputTypeScore(IMFAttributes* type) {
  GUID subtype = GUID_NULL;
  if (MF_FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype), "getOutputTypeScore")) return -1;
  // Both the format asked for by the "format" option and the stream's own format go into the
  // score.
  return videoOutputTypeScore(pixelFormatOfSubtype(fourccOf(toMFGuid(subtype))), format_, parameters().format);
}

bool MFTVideoDecoder::setD3D11OutputAttributes(DWORD streamId) {
  constexpr const char* tag = "onOutputTypeChanged";
  int32_t version[3] = {};
  platform::getOsVersion(version, 2);
  const bool hasPool = nativePool_ != nullptr;
  // A trial run with the default option values: when nothing applies to this Direct3D version,
  // pool and system, the options are not read at all, so a malformed one cannot fail a decoder
  // that has no use for it.
  if (!d3d11OutputAttributes(d3d_, hasPool, version[0], version[1], 0, 0, 1, 1).apply) return true;
  int32_t nthandle = 0, kmt = 0, shared = 1, shaderResource = 1;
  // "shared" is read only while "nthandle" and "kmt" are both 0. When either is set, shared keeps
  // its 1 and the text of the option does not matter.
  if (!readMFTNumber(*this, "nthandle", "0", &nthandle) || !readMFTNumber(*this, "kmt", "0", &kmt) ||
      (nthandle == 0 && kmt == 0 && !readMFTNumber(*this, "shared", "1", &shared)) ||
      !readMFTNumber(*this, "shader_resource", "1", &shaderResource))
    return false;
  const D3D11OutputAttributes wanted =
      d3d11OutputAttributes(d3d_, hasPool, version[0], version[1], nthandle, kmt, shared, shaderResource);
  IMFTransform* mft = transform();
  if (!mft) return true;
  ComPtr<IMFAttributes> attributes;
  const HRESULT hr = mft->GetOutputStreamAttributes(streamId, &attributes);
  // Transforms may leave stream attributes unimplemented; that counts as success with nothing set,
  // while other errors reject the output type.
  if (hr == E_NOTIMPL) return true;
  if (MF_FAILED(hr, tag) || !attributes) return false;
  if (wanted.shared && (MF_FAILED(attributes->SetUINT32(MF_SA_D3D11_SHARED, 1), tag) ||
                        MF_FAILED(attributes->SetUINT32(MF_SA_D3D11_SHARED_WITHOUT_MUTEX, wanted.withoutMutex ? 1 : 0), tag)))
    return false;
  if (wanted.shaderResource && MF_FAILED(attributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, D3D11_BIND_SHADER_RESOURCE), tag))
    return false;
  return true;
}

// Builds the whole state in a local and publishes it last. Every early false therefore leaves the
// previous output_ in force, and a concurrent onOutput never sees a half-filled template.
bool MFTVideoDecoder::onOutputTypeChanged(DWORD streamId, const ComPtr<IMFMediaType>& mediaType) {
  ComPtr<IMFAttributes> type;
  if (MF_FAILED(mediaType.As(&type), "onOutputTypeChanged")) return false;
  std::string text;
  dumpText(type.Get(), &text);
  std::clog << LogLevel::Info << "onOutputTypeChanged: " << text << std::endl;
  GUID subtype = GUID_NULL;
  if (MF_FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype), "to")) return false;
  const VideoFormat format(pixelFormatOfSubtype(fourccOf(toMFGuid(subtype))));
  if (!format.isValid()) {
    std::clog << LogLevel::Warning << "MFT output subtype " << nameOf(toMFGuid(subtype)) << " is not supported" << std::endl;
    return false;
  }
  std::clog << LogLevel::Info << "output format: " << format.name() << std::endl;
  UINT32 codedWidth = 0, codedHeight = 0;
  if (MF_FAILED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &codedWidth, &codedHeight), "onOutputTypeChanged"))
    return false;
  // Sides from 1 to 65536 pass, which also keeps the casts to int below from overflowing.
  if (codedWidth == 0 || codedHeight == 0 || codedWidth > (1u << 16) || codedHeight > (1u << 16)) {
    std::clog << LogLevel::Warning << "MFT output size " << codedWidth << "x" << codedHeight << " is not usable" << std::endl;
    return false;
  }
  OutputState state;
  // Stride and rows describe the coded picture in memory, not the visible one. 1080p H.264 is
  // commonly coded with 1088 rows: a second plane in the same buffer starts after 1088 rows, even
  // if the aperture below says 1080.
  state.stride = format.bytesPerLine(static_cast<int>(codedWidth), 0);
  state.rows = static_cast<int>(codedHeight);
  std::clog << LogLevel::Info
            << formatString("output size: %ux%u, stride: %dx%d", codedWidth, codedHeight, state.stride, state.rows)
            << std::endl;
  int width = static_cast<int>(codedWidth), height = static_cast<int>(codedHeight);
  MFVideoArea area{};
  // Without an aperture the visible size stays the coded size.
  if (SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, nullptr))) {
    std::clog << LogLevel::Info
              << formatString("video area: (%d, %d) %ldx%ld", static_cast<int>(area.OffsetX.value),
                              static_cast<int>(area.OffsetY.value), area.Area.cx, area.Area.cy)
              << std::endl;
    applyAperture(static_cast<int>(area.Area.cx), static_cast<int>(area.Area.cy), &width, &height);
  }
  // Attributes the type lacks are passed as nullopt, not as 0, so the conversion can tell "not
  // given" from a given value.
  const ColorSpace cs = colorSpaceFromMF(uint32Of(type.Get(), MF_MT_VIDEO_PRIMARIES), uint32Of(type.Get(), MF_MT_TRANSFER_FUNCTION),
                                         uint32Of(type.Get(), MF_MT_YUV_MATRIX), uint32Of(type.Get(), MF_MT_VIDEO_NOMINAL_RANGE));
  state.frame = VideoFrame(width, height, format);
  state.frame.setColorSpace(cs, true);
  MasteringMetadata mastering;
  bool hasMastering = false;
  // Any one of the two luminances or the primaries is enough to attach mastering metadata; the
  // fields not given keep their defaults.
  if (const auto v = uint32Of(type.Get(), kMFMaxMasteringLuminance)) mastering.maxLuminance = static_cast<float>(*v), hasMastering = true;
  if (const auto v = uint32Of(type.Get(), kMFMinMasteringLuminance)) mastering.minLuminance = static_cast<float>(*v), hasMastering = true;
  float primaries[8] = {};
  // Eight floats in x, y pairs: red, green, blue, then the white point.
  if (SUCCEEDED(type->GetBlob(MF_MT_CUSTOM_VIDEO_PRIMARIES, reinterpret_cast<UINT8*>(primaries), sizeof primaries, nullptr))) {
    mastering.rx = primaries[0], mastering.ry = primaries[1], mastering.gx = primaries[2], mastering.gy = primaries[3];
    mastering.bx = primaries[4], mastering.by = primaries[5], mastering.wx = primaries[6], mastering.wy = primaries[7];
    hasMastering = true;
  }
  if (hasMastering) state.frame.setMasteringMetadata(mastering);
  ContentLightMetadata light;
  const auto maxCll = uint32Of(type.Get(), kMFMaxLuminanceLevel);
  const auto maxFall = uint32Of(type.Get(), kMFMaxFrameAverageLuminanceLevel);
  if (maxCll || maxFall) {
    // When only one of the two light levels is given, the other is stored as 0.
    light.MaxCLL = maxCll.value_or(0);
    light.MaxFALL = maxFall.value_or(0);
    state.frame.setContentLightMetadata(light);
  }
  UINT32 parNum = 0, parDen = 0;
  // A zero on either side is ignored, which also avoids dividing by zero.
  if (SUCCEEDED(MFGetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, &parNum, &parDen)) && parNum && parDen)
    state.frame.pixelAspectRatio(static_cast<float>(parNum) / static_cast<float>(parDen));
  // Must succeed before the state is published, so a refused attribute does not leave a template
  // for an output type that was turned down.
  if (!setD3D11OutputAttributes(streamId)) return false;
  std::lock_guard<std::mutex> lock(output_mtx_);
  output_ = state;
  return true;
}

// Returns a copy made under the lock, so a sample is converted with one consistent state even if
// the output type changes meanwhile.
MFTVideoDecoder::OutputState MFTVideoDecoder::outputState() const {
  std::lock_guard<std::mutex> lock(output_mtx_);
  return output_;
}

// Fills the frame by one of three routes: a GPU picture ends the loop at once, as a native buffer
// or a copy; fewer buffers than planes means one buffer holds several planes, as with NV12 in a
// single buffer; otherwise buffer i becomes plane i. Buffers beyond the plane count are ignored.
bool MFTVideoDecoder::convert(const ComPtr<IMFSample>& sample, const OutputState& state, VideoFrame& frame) {
  double seconds = 0;
  if (outputTimeOf(sample.Get(), &seconds)) frame.setTimestamp(seconds);
  // A picture lasts its sample's duration (a frame of the stream without one): a seek's drop keeps the
  // picture that is on screen at the target, which a picture of no duration never is.
  LONGLONG duration = 0;
  const float rate = parameters().frameRate;
  // Sample durations are in 100 ns units: 400000 gives 0.04 s.
  if (SUCCEEDED(sample->GetSampleDuration(&duration)) && duration > 0)
    frame.setDuration(static_cast<double>(duration) / 1e7);
  else if (rate > 0)
    frame.setDuration(1.0 / rate);
  DWORD count = 0;
  if (MF_FAILED(sample->GetBufferCount(&count), "to")) return false;
  // A sample without buffers is not an error; the frame goes on with its times but no planes.
  if (count == 0) return true;
  const int planes = frame.format().planeCount();
  const bool fewerBuffers = static_cast<int>(count) < planes;
  const int copy = copy_.load();
  for (DWORD i = 0; i < count && static_cast<int>(i) < planes; ++i) {
    ComPtr<IMFMediaBuffer> buffer;
    if (MF_FAILED(sample->GetBufferByIndex(i, &buffer), "to")) return false;
    const GpuPicture picture = gpuPictureOf(buffer.Get());
    if (picture.onGpu()) {
      // The last argument differs by route: "copy" 1 passes false for a GPU picture but true for
      // the host buffer below, while 2 passes true for both.
      if (copy > 0) return setBuffersTo(frame, sample.Get(), buffer.Get(), state.stride, state.rows, copy > 1);
      // Null is not a failure: control falls through and the same buffer is read as host memory.
      if (std::shared_ptr<NativeVideoBuffer> native = nativeBufferOf(picture, sample)) {
        frame.setNativeBuffer(native);
        return true;
      }
    }
    DWORD length = 0;
    if (MF_FAILED(buffer->GetCurrentLength(&length), "to")) return false;
    if (fewerBuffers) return setBuffersTo(frame, sample.Get(), buffer.Get(), state.stride, state.rows, copy > 0);
    ComPtr<IMF2DBuffer> buffer2d;
    if (SUCCEEDED(buffer.As(&buffer2d))) {
      // The view keeps the buffer and the sample, so the sample pool does not reuse it under the plane.
      frame.addBuffer(makeMFBuffer2D(buffer2d, sample), static_cast<int>(i));
      continue;
    }
    BYTE* data = nullptr;
    if (MF_FAILED(buffer->Lock(&data, nullptr, &length), "to")) return false;
    // Plane 0 has the coded rows; the format derives the others, so a 4:2:0 chroma plane of 1088
    // luma rows has 544.
    const int rows = i == 0 ? state.rows : frame.format().height(state.rows, static_cast<int>(i));
    // A plain buffer tells no stride, so it is worked out from the length: 2088960 bytes over 1088
    // rows give 1920. Zero rows give stride 0, which the next line turns into a failure.
    const int stride = rows > 0 ? static_cast<int>(length / static_cast<DWORD>(rows)) : 0;
    const bool added = stride > 0 && frame.addBuffer(data, stride, static_cast<int>(i));
    // Unlocked before the result is checked, so a refused plane does not leave the buffer locked.
    buffer->Unlock();
    if (!added) return false;
  }
  return true;
}

std::shared_ptr<NativeVideoBuffer> MFTVideoDecoder::nativeBufferOf(const GpuPicture& picture,
                                                                   const ComPtr<IMFSample>& sample) {
  // The pool must be of the picture's own kind: a pool made for "D3D11" is not used for a picture
  // that names another.
  if (!nativePool_ || nativePoolName_ != picture.poolName()) {
    debugLine(std::string("MFT: no ") + picture.poolName() + " pool for the GPU picture; the frame is read from host memory");
    return nullptr;
  }
  return wrapGpuPicture(*nativePool_, picture, sample);
}

bool MFTVideoDecoder::onOutput(const ComPtr<IMFSample>& sample) {
  const OutputState state = outputState();
  // Before the first accepted output type the template has no valid format, and the sample is
  // refused.
  if (!state.frame.format().isValid()) return false;
  // A new frame gets only size and format from the template. Its color space, metadata and pixel
  // aspect are carried over one by one below, so anything added to the template in
  // onOutputTypeChanged needs a matching line here.
  VideoFrame frame(state.frame.width(), state.frame.height(), state.frame.format());
  if (!convert(sample, state, frame)) return false;
  ColorSpace cs;
  if (state.frame.colorSpace(&cs)) frame.setColorSpace(cs, true);
  MasteringMetadata mastering;
  if (state.frame.masteringMetadata(&mastering)) frame.setMasteringMetadata(mastering);
  ContentLightMetadata light;
  if (state.frame.contentLightMetadata(&light)) frame.setContentLightMetadata(light);
  frame.pixelAspectRatio(state.frame.pixelAspectRatio());
  // Captions come from the sample only while the parser is not set to extract them; otherwise the
  // same captions could arrive twice.
  if (!(options() & Captions)) {
    ComPtr<IMFAttributes> attributes;
    if (MF_FAILED(sample.As(&attributes), "onOutput")) return false;
    UINT32 size = 0;
    if (SUCCEEDED(attributes->GetBlobSize(kMFClosedCaptionCEA708, &size)) && size > 0) {
      std::string bytes(size, '\0');
      if (SUCCEEDED(attributes->GetBlob(kMFClosedCaptionCEA708, reinterpret_cast<UINT8*>(bytes.data()), size, &size))) {
        bytes.resize(size);
        frame.setMetadata(".a53cc", bytes);
      }
    }
  }
  // Queued and not delivered, since this may run on an asynchronous transform's thread;
  // deliverPending hands it on later.
  pending_.push(std::move(frame));
  return true;
}

}  // namespace zel::abi
