// The Direct3D 11 video renderer: host frames into plane textures, the generated HLSL colour pipeline,
// the quad draw that keeps the application's state, and the renderer registration.
#include "d3d/d3d11_video_renderer.h"

#include <d3d11_4.h>
#include <wrl/client.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/format_string.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d11_render_context.h"
#include "d3d/d3d11_state_backup.h"
#include "d3d/d3d11_texture.h"
#include "d3d/dx_sync.h"
#include "core/config.h"
#include "zel/native_video_buffer.h"
#include "d3d/d3d_debug.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_format_table.h"
#include "d3d/hlsl_compiler.h"
#include "d3d/load_hooks.h"
#include "d3d/video_engine_helpers.h"
#include "render/shader/dolby_vision_record.h"
#include "render/shader/shader_generator.h"
#include "render/shader/uniform_node.h"
#include "zel/render_api.h"

namespace zel::d3d {

using abi::LogLevel;
using abi::VideoFormat;
using abi::VideoFrame;
using Microsoft::WRL::ComPtr;

namespace {

// The identity serves twice: as the neutral channel map that host textures start from, and as the
// matrix of an untransformed grab. Being its own transpose, it reads the same in row or column
// order.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Tells whether shaders built for one colour fit another by comparing the colour space and the two
// static HDR blocks. The dynamic metadata and the Dolby Vision record are left out, so a frame
// that differs only there keeps its shaders unless the generator reports a change of reshaping.
bool sameColor(const ShaderColor& a, const ShaderColor& b) {
  return a.space == b.space && std::memcmp(&a.hdr.mastering, &b.hdr.mastering, sizeof a.hdr.mastering) == 0 &&
         std::memcmp(&a.hdr.contentLight, &b.hdr.contentLight, sizeof a.hdr.contentLight) == 0;
}

// The drawing engine: one frame's textures, shaders, constants and quad on one device.
class Engine {
 public:
  // lost: the loss flag of the device, shared by the engines drawing on it; sibling: the other engine on
  // it, whose objects go as well when this one finds the device lost.
  Engine(bool* lost, Engine* sibling) : lost_(lost), sibling_(sibling) {}
  // Called with the frame's timestamp right after its draw call is issued. The renderer sets it on
  // the video engine only, so drawing an overlay reports nothing.
  std::function<void(double)> rendered;

  // Binds the context and target of a record; a new device drops every device object.
  void set(ID3D11DeviceContext* context, ID3D11DeviceChild* target);
  void clear(float r, float g, float b, float a);
  void setFrame(const VideoFrame& frame, int linearFilter);
  void setViewport(float x, float y, float width, float height) { viewport_ = {x, y, width, height, 0, 1}; }
  // The pointer is kept, not the points: updateGeometry reads them at the next draw, so they must
  // still be alive then. Null brings back the quad that fills the viewport.
  void setPointMap(const float* points) {
    pointMap_ = points;
    geometryDirty_ = true;
  }
  // The output colour is part of the generated pipeline, not just a uniform value, so a change has
  // the shaders built again at the next draw.
  void setOutputColor(const ShaderColor& color) {
    generator_.setOutputColor(color);
    shadersDirty_ = true;
  }
  void setEffect(abi::VideoEffect effect, const float* v);
  // One frame with the transform (its version decides whether the constants are written again).
  void render(const float* matrix, uint64_t version);
  // The current frame drawn again into an RGBA texture of out's size and read back into out's plane 0;
  // with matrix null the last draw's transform and point map, else matrix without a point map. An out
  // frame that cannot take the picture (another format, a short plane) becomes a new rgba frame.
  bool grab(VideoFrame* out, const float* matrix);
  ID3D11DeviceContext* context() const { return context_.Get(); }
  ID3D11Device* device() const { return dev_.Get(); }

 private:
  void releaseDeviceObjects();
  // A removed, reset or hung device: the reason logged once; frames and grabs are skipped until a set
  // binds a device that works (the same one too, once it recovers).
  bool deviceLost(HRESULT hr);
  // True when the device is lost (asking the device when no call has told yet).
  bool checkLost();
  // At the end of a draw that found the device lost: every device object of both engines goes.
  void releaseIfLost();
  void releaseAfterLoss();
  bool ensureTextures();
  bool createHostTextures();
  // A frame's Direct3D 11 textures taken over (adopted, shared or copied); false when the frame has no
  // native buffer or is to be uploaded from host memory (bindHostMapped made it a host frame).
  bool bindNativeBuffer();
  void bindHostMapped(abi::MapParameter& param);
  void finishNativeFrame();
  bool ensureAlphaTexture();
  void setAlphaLayer(bool on);
  bool planesComplete(const VideoFrame& frame);
  bool ensureShaders();
  bool ensureVertConstBuffers(const float* matrix, uint64_t version);
  bool ensureFragConstBuffers();
  void updateFragConstBuffers();
  bool updateGeometry();

  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11Device> dev_;
  // The targets that successive draws take in turn, one for each array slice of a texture. Empty
  // means that the application's bound targets are drawn into.
  std::vector<ComPtr<ID3D11RenderTargetView>> views_;
  size_t current_ = 0;
  ComPtr<ID3D11RasterizerState> rasterizer_;
  ComPtr<ID3D11BlendState> blend_;
  ComPtr<ID3D11SamplerState> sampler_;
  // The shader resource views bound from register t0 on: the colour planes first, then the alpha
  // layer in the slot after the last plane.
  ComPtr<ID3D11ShaderResourceView> slots_[4];
  // Slots bound for a draw. It equals the plane count of textureFormat_, or one more while an
  // alpha layer has a texture.
  int viewCount_ = 0;
  unsigned textureArrays_ = 0;  // the slots holding a view of an array slice
  ComPtr<ID3D11VertexShader> vertexShader_;
  ComPtr<ID3D11PixelShader> pixelShader_;
  ComPtr<ID3D11InputLayout> layout_;
  ComPtr<ID3D11Buffer> mvp_, vbuf_, ubo_;
  // The vertex byte code outlives the shader's creation because updateGeometry needs it whenever
  // it makes an input layout.
  std::string vertexCode_, pixelCode_;
  std::vector<D3D11::Texture> textures_;
  // Frame pixels per texel across: 2 for packed YUV carried in RGBA8 texels, where a 1920 pixel
  // row fills 960 texels, otherwise 1.
  int divisor_ = 1;
  VideoFrame frame_;
  // textureFormat_ is what the textures hold and the shader reads; inputFormat_ is what the frames
  // arrive in. They differ when frames are converted to rgba or mapped to another format.
  VideoFormat textureFormat_, inputFormat_;
  bool frameChanged_ = true, blendOn_ = false, geometryDirty_ = true, shadersDirty_ = true;
  bool convert_ = true;
  // The share of the texture that the frame fills, used as the far texture coordinate so that
  // padding is not sampled.
  float planeScale_[2] = {1, 1};
  bool hostMap_ = false;       // native frames of the current size go through host memory
  bool nativeMapped_ = false;  // the current frame is mapped for Direct3D 11 until its draw is queued
  ComPtr<ID3D11Fence> texFence_;
  ComPtr<D3D::IDXSync> frameSync_;
  UINT frameSlot_ = 0;
  ComPtr<ID3D11ShaderResourceView> previousSlots_[4];  // kept one frame longer than the draw that used them
  float alphaScale_[2] = {1, 1};
  bool alphaLayer_ = false;   // the generator's alpha-layer flag
  bool layoutAlpha_ = false;  // the input layout has the alpha layer's coordinates
  const float* pointMap_ = nullptr;
  int frameWidth_ = 0, frameHeight_ = 0;
  int linearFilter_ = 1;
  bool hasTransform_ = false;
  uint64_t transformVersion_ = 0;
  // The matrix of the last draw, kept by address for a grab that repeats the view. It is null
  // until the first render, and grab refuses to run before that.
  const float* lastMatrix_ = nullptr;
  uint64_t lastVersion_ = 0;
  float channelMatrix_[16];
  ShaderGenerator generator_;
  // frameColor_ describes the current frame, builtColor_ the one the present shaders were made
  // for. Comparing them tells ensureShaders when a new pipeline is due.
  ShaderColor frameColor_, builtColor_;
  DolbyVisionDynamicMetadata dovi_;  // the generator's record of the current frame's RPU
  // The CPU copy of the pixel shader's constant block. Changed uniforms are written here first,
  // then the whole block goes to the GPU.
  std::vector<uint8_t> uniformData_;
  D3D11_VIEWPORT viewport_ = {};
  double timestamp_ = -1;
  bool* lost_;
  Engine* sibling_;
};

// Sorts a result into loss or ordinary failure: E_INVALIDARG, for example, returns false and stays
// with the caller. After the first loss the shared flag answers true at once, so the two engines
// log it a single time between them.
bool Engine::deviceLost(HRESULT hr) {
  if (hr != DXGI_ERROR_DEVICE_REMOVED && hr != DXGI_ERROR_DEVICE_RESET && hr != DXGI_ERROR_DEVICE_HUNG) return false;
  if (*lost_) return true;
  const HRESULT reason = dev_ ? dev_->GetDeviceRemovedReason() : hr;
  std::clog << LogLevel::Warning
            << formatString("%ld Device loss. reason: %lx", static_cast<long>(hr), static_cast<unsigned long>(reason))
            << std::endl;
  *lost_ = true;
  return true;
}

// The removed reason is S_OK on a working device, which deviceLost turns into false. An engine
// without a device reports a loss only if the shared flag is already set.
bool Engine::checkLost() { return *lost_ || (dev_ && deviceLost(dev_->GetDeviceRemovedReason())); }

void Engine::releaseIfLost() {
  if (!*lost_) return;
  releaseAfterLoss();
  // The sibling's releaseAfterLoss is called, not its releaseIfLost, which would call back into
  // this engine without end.
  if (sibling_) sibling_->releaseAfterLoss();
}

// Drops what releaseDeviceObjects leaves alone: target views, the older slots and the sync
// objects. The device and context stay bound, so that a later set can tell whether it gets the
// same device back.
void Engine::releaseAfterLoss() {
  releaseDeviceObjects();
  views_.clear();
  for (auto& s : previousSlots_) s.Reset();
  texFence_.Reset();
  frameSync_.Reset();
}

void Engine::releaseDeviceObjects() {
  // An invalid texture format makes the next frame count as a new format, which has the textures,
  // channel map and shaders made again on the new device.
  textureFormat_ = VideoFormat();
  frameChanged_ = true;  // the frame's textures went with the device
  mvp_.Reset();
  ubo_.Reset();
  vbuf_.Reset();
  pixelShader_.Reset();
  vertexShader_.Reset();
  rasterizer_.Reset();
  layout_.Reset();
  blend_.Reset();
  sampler_.Reset();
  for (auto& s : slots_) s.Reset();
  vertexCode_.clear();
  pixelCode_.clear();
  textures_.clear();
  geometryDirty_ = true;
  shadersDirty_ = true;
  hasTransform_ = false;
}

// Works from a context, a target or both: the device comes from the context if there is one,
// otherwise from the target. The views are dropped even when the device stays the same, so
// references to the application's old target do not linger.
void Engine::set(ID3D11DeviceContext* context, ID3D11DeviceChild* target) {
  if (context != context_.Get()) context_ = context;
  views_.clear();
  current_ = 0;
  ComPtr<ID3D11Device> device;
  if (context)
    context->GetDevice(&device);
  else if (target)
    target->GetDevice(&device);
  if (device.Get() != dev_.Get()) {
    // A loss belongs to the device it happened on; the other engine may have bound this one already.
    if (!sibling_ || sibling_->dev_.Get() != device.Get()) *lost_ = false;
    if (device) {
      device->AddRef();  // the reference DumpInfo consumes
      DumpInfo(device.Get(), "set d3d11 device.");
    }
    releaseDeviceObjects();
  }
  dev_ = device;
  if (!dev_) return;
  // A device still lost keeps the frames skipped (and logs nothing again); one that works ends the loss.
  if (deviceLost(dev_->GetDeviceRemovedReason())) {
    releaseIfLost();
    return;
  }
  *lost_ = false;
  // With only a target given, the draws go through the immediate context of the target's device.
  if (!context) {
    context_.Reset();
    dev_->GetImmediateContext(&context_);
  }
  if (context_->GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE)
    std::clog << LogLevel::Warning << "ERROR: only immediate context is supported!" << std::endl;
  // No culling, because a transform that mirrors the quad reverses its winding and would make it
  // vanish. The scissor test is off too, so rectangles the application has set do not cut the
  // picture.
  D3D11_RASTERIZER_DESC rd = {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  rasterizer_.Reset();
  HRESULT hr = dev_->CreateRasterizerState(&rd, &rasterizer_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("set", "dev->CreateRasterizerState(&desc, &rasterizer)", hr);
    if (deviceLost(hr)) {
      releaseIfLost();
      return;
    }
  }
  if (!target) return;
  ComPtr<ID3D11RenderTargetView> view;
  // A view is tried first and used as it is, with the application's own format and slice. Only an
  // object that is not a view is taken as a texture and gets views made for it.
  if (SUCCEEDED(target->QueryInterface(IID_PPV_ARGS(&view)))) {
    views_.push_back(view);
    return;
  }
  ComPtr<ID3D11Texture2D> texture;
  hr = target->QueryInterface(IID_PPV_ARGS(&texture));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("set", "target.As(&texture)", hr);
    return;
  }
  D3D11_TEXTURE2D_DESC td = {};
  texture->GetDesc(&td);
  // The views gather in a local list and replace views_ only when the last slice has one. A
  // failure halfway thus leaves no partial list, whose rotation would skip slices.
  std::vector<ComPtr<ID3D11RenderTargetView>> made;
  for (UINT i = 0; i < td.ArraySize; ++i) {
    D3D11_RENDER_TARGET_VIEW_DESC vd = {};
    vd.Format = td.Format;
    if (td.ArraySize == 1) {
      vd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    } else {
      vd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
      // Mip level 0, first slice i, one slice: a two-slice texture gets one view for slice 0 and
      // one for slice 1.
      vd.Texture2DArray = {0, i, 1};
    }
    ComPtr<ID3D11RenderTargetView> v;
    hr = dev_->CreateRenderTargetView(texture.Get(), &vd, &v);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("set", "dev->CreateRenderTargetView(texture, &desc, &rtv)", hr);
      if (deviceLost(hr)) releaseIfLost();
      return;
    }
    v->AddRef();  // the reference trace consumes
    trace(v.Get(), formatString("RTV%u", i).c_str());
    made.push_back(v);
  }
  views_ = std::move(made);
}

// Clears the view that the next render will draw into, since current_ moves on only in render.
// Without a named target nothing is cleared, and the application's own picture stays beneath the
// video.
void Engine::clear(float r, float g, float b, float a) {
  if (views_.empty() || !context_ || *lost_) return;
  for (float c : {r, g, b, a})
    if (!(c >= 0.0f && c <= 1.0f)) return;
  const float colour[4] = {r, g, b, a};
  context_->ClearRenderTargetView(views_[current_ % views_.size()].Get(), colour);
}

void Engine::setFrame(const VideoFrame& frame, int linearFilter) {
  // Stays set until a draw has prepared the frame (a new device, or a failed preparation, does it again).
  if (!frame_.isValid() || frame.id() != frame_.id()) frameChanged_ = true;
  frame_ = frame;
  blendOn_ = frame.isValid() && frame.format().hasAlpha();
  timestamp_ = frame.isValid() ? frame.timestamp() : -1;
  if (linearFilter != linearFilter_) sampler_.Reset();
  linearFilter_ = linearFilter;
}

void Engine::setEffect(abi::VideoEffect effect, const float* v) { applyVideoEffect(generator_, effect, v); }

// A plane shorter than stride x rows (an application's frame) would be read past its end by the upload.
bool Engine::planesComplete(const VideoFrame& frame) {
  for (int j = 0; j < frame.format().planeCount(); ++j) {
    const auto buffer = frame.buffer(j);
    const size_t rows = static_cast<size_t>(frame.height(j));
    // A negative row length is taken as 0, because converting it to an unsigned size would give a
    // huge number. As for the size test, a stride of 2048 with 1080 rows needs 2,211,840 bytes.
    const size_t row = static_cast<size_t>(std::max(frame.bytesPerLine(j), 0));
    if (!buffer || !buffer->constData() || buffer->stride() < row || buffer->size() < buffer->stride() * rows) {
      std::clog << LogLevel::Warning
                << formatString("plane %d of the frame holds less than its rows: frame skipped", j) << std::endl;
      return false;
    }
  }
  return true;
}

// Brings the current frame into textures and slots. Colour data and sampler come first, then the
// native path, and host upload if that declines. For host frames new textures are made on a change
// of format or size, otherwise the pixels are copied into the existing ones.
bool Engine::ensureTextures() {
  if (!frame_.isValid()) return false;
  // The same frame drawn again, as a grab does, uses the textures already filled and is neither
  // uploaded nor mapped a second time.
  if (!frameChanged_) return !textures_.empty();
  frame_.colorSpace(&frameColor_.space, false);
  frame_.masteringMetadata(&frameColor_.hdr.mastering);
  frame_.contentLightMetadata(&frameColor_.hdr.contentLight);
  frameColor_.hdr.dynamic = frame_.hdrDynamicMetadata();  // valid while frame_ holds the frame
  frameColor_.dolbyVision = frameColor_.hdr.dynamic && doviRecordFromRpu(*frameColor_.hdr.dynamic, &dovi_)
                                ? &dovi_.dovi
                                : nullptr;
  if (!sampler_) {
    D3D11_SAMPLER_DESC sd = {};
    sd.Filter = linearFilter_ ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_MIN_MAG_MIP_POINT;
    sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sd.MaxAnisotropy = 1;
    sd.ComparisonFunc = D3D11_COMPARISON_NEVER;
    sd.MaxLOD = FLT_MAX;
    const HRESULT hr = dev_->CreateSamplerState(&sd, &sampler_);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("ensureTextures", "dev->CreateSamplerState(&desc, &sampler)", hr);
      deviceLost(hr);
      return false;
    }
  }
  if (bindNativeBuffer()) return true;
  const VideoFormat format = frame_.format();
  // The comparison is with the format of the previous input, not with that of the textures. Frames
  // drawn through an rgba conversion would otherwise look new each time and have textures and
  // shaders rebuilt per frame.
  const bool newFormat = format.format() != inputFormat_.format() || !inputFormat_.isValid() || !textureFormat_.isValid();
  inputFormat_ = format;
  if (newFormat) textureFormat_ = format;
  const bool newSize = textures_.empty() || textures_[0].width * divisor_ != frame_.width() ||
                       textures_[0].height != frame_.height();
  if (newFormat || newSize) {
    if (newFormat) shadersDirty_ = true;
    frameWidth_ = frame_.width();
    frameHeight_ = frame_.height();
    // No copy follows here, because createHostTextures passes the pixels along as each texture is
    // created.
    return createHostTextures();
  }
  VideoFrame host = frame_;
  // The input format had no textures of its own and fell back to rgba earlier, so this frame takes
  // the same conversion before its planes are copied.
  if (textureFormat_.format() != format.format()) host = frame_.to(textureFormat_, frame_.width(), frame_.height());
  if (!host.isValid() || !planesComplete(host)) return false;
  // The planes only: an alpha layer's texture comes last and has its own upload.
  const size_t planes = std::min(textures_.size(), static_cast<size_t>(textureFormat_.planeCount()));
  for (size_t j = 0; j < planes; ++j) {
    const auto buffer = host.buffer(static_cast<int>(j));
    textures_[j].copyFromHost(context_.Get(), buffer->constData(), static_cast<UINT>(buffer->stride()));
  }
  return true;
}

// Makes one texture for each plane, filled with the frame's pixels. The format table is asked
// first; a format it cannot map is converted to rgba and asked for again. On failure the texture
// list ends up empty, so a later attempt starts afresh.
bool Engine::createHostTextures() {
  textures_.clear();
  std::memcpy(channelMatrix_, kIdentity, sizeof channelMatrix_);
  uint32_t formats[4] = {};
  VideoFrame host = frame_;
  if (textureFormat_.format() != frame_.format().format()) {  // a format drawn from rgba before
    host = frame_.to(textureFormat_, frame_.width(), frame_.height());
    if (!host.isValid()) {
      std::clog << LogLevel::Warning << "Failed to convert to rgba" << std::endl;
      return false;
    }
  }
  int planes = from(dev_.Get(), textureFormat_, formats, channelMatrix_);
  if (planes <= 0) {
    if (!textureFormat_.isValid()) return false;
    std::clog << LogLevel::Warning << "unsupported pixel format for dxgi: " << textureFormat_.name() << std::endl;
    if (!convert_) return false;
    // Only textureFormat_ changes to rgba. inputFormat_ keeps the frame's real format, which lets
    // ensureTextures recognise the following frames as the same kind.
    textureFormat_ = VideoFormat(abi::rgba);
    host = frame_.to(textureFormat_, frame_.width(), frame_.height());
    if (!host.isValid()) {
      std::clog << LogLevel::Warning << "Failed to convert to rgba" << std::endl;
      return false;
    }
    std::memcpy(channelMatrix_, kIdentity, sizeof channelMatrix_);
    planes = from(dev_.Get(), textureFormat_, formats, channelMatrix_);
    if (planes <= 0) return false;
  }
  if (!planesComplete(host)) return false;
  viewCount_ = textureFormat_.planeCount();
  // One plane with three or more channels that is neither RGB nor XYZ, yet is stored as RGBA8, is
  // packed YUV with two pixels in a texel. The shader must pick the right luma sample, and the
  // texture is half as wide as the frame.
  const bool genericPacked = viewCount_ == 1 && textureFormat_.channels() >= 3 && !textureFormat_.isRGB() &&
                             !textureFormat_.isXYZ() && formats[0] == DXGI_FORMAT_R8G8B8A8_UNORM;
  generator_.setGenericPackedYUV(genericPacked);
  divisor_ = genericPacked ? 2 : 1;
  textures_.resize(static_cast<size_t>(viewCount_));
  for (int j = 0; j < viewCount_; ++j) {
    const auto format = static_cast<DXGI_FORMAT>(formats[j]);
    if (shadersDirty_)
      std::clog << LogLevel::Info << formatString("dxgi format %d: %s", j, dxgiFormatName(format)) << std::endl;
    // A one-channel plane in an R8G8 texture has its sample split over two bytes, which the shader
    // must join. In the other cases a channel of the texture already holds a whole sample.
    generator_.setTexture16(!(format == DXGI_FORMAT_R8G8_UNORM && textureFormat_.channels(j) == 1));
    const auto buffer = host.buffer(j);
    D3D11::Texture& t = textures_[static_cast<size_t>(j)];
    t.set(dev_.Get());
    t.height = host.height(j);
    t.width = host.width(j) / divisor_;
    t.depth = 0;
    t.format = format;
    t.rowPitch = static_cast<UINT>(buffer->stride());
    t.slicePitch = 0;
    if (!t.create(buffer->constData())) {
      textures_.clear();
      return false;
    }
  }
  for (int j = 0; j < viewCount_; ++j) {
    ID3D11ShaderResourceView* v = textures_[static_cast<size_t>(std::min<int>(j, static_cast<int>(textures_.size()) - 1))].view(0);
    if (slots_[j].Get() != v) slots_[j] = v;
  }
  // These textures are made to the frame's own size, so there is no padding to leave out.
  planeScale_[0] = planeScale_[1] = 1;
  geometryDirty_ = true;
  return true;
}

// Maps the frame for Direct3D 11, queues a wait for its producer, makes or reuses the textures and
// puts their views into the slots. When mapping or sharing fails, the same buffer is mapped to
// host memory and false sends ensureTextures down its upload path.
bool Engine::bindNativeBuffer() {
  const std::shared_ptr<abi::NativeVideoBuffer> buffer = frame_.nativeBuffer();
  if (!buffer) return false;
  inputFormat_ = frame_.format();
  // The parameter works both ways: map may change the format, and a cleared colorSpace says that
  // the picture was already converted. Both are therefore read again after the call.
  abi::MapParameter param;
  param.format = frame_.format().format();
  param.width[0] = frame_.width();
  param.height[0] = frame_.height();
  param.colorSpace = &frameColor_;
  param.device = dev_.Get();
  // Sharing already failed for frames of this size, so the attempt is not repeated for each one. A
  // frame of another size clears hostMap_ below and tries Direct3D 11 again.
  if (hostMap_ && frame_.width() == frameWidth_ && frame_.height() == frameHeight_) {
    bindHostMapped(param);
    return false;
  }
  hostMap_ = false;
  const auto* mapped = static_cast<const abi::D3D11MapResult*>(buffer->map(abi::NativeVideoBuffer::D3D11, &param));
  if (!param.colorSpace) {  // the pool turned the picture into display RGB
    frameColor_.space = {abi::ColorSpace::Primary::BT709, abi::ColorSpace::Transfer::GAMMA22,
                         abi::ColorSpace::Matrix::BT709, abi::ColorSpace::Range::Full};
  }
  if (!mapped || !mapped->textures[0]) {
    bindHostMapped(param);
    return false;
  }
  // From here on the mapping has to be given back; finishNativeFrame reads this flag to do it
  // exactly once.
  nativeMapped_ = true;
  const VideoFormat mappedFormat(static_cast<abi::PixelFormat>(param.format));
  if (!mappedFormat.isValid()) return true;
  if (mapped->fence) {
    // The producer's fence: the draw waits on the GPU only when the frame is not finished yet.
    ComPtr<ID3D11Device5> device5;
    ComPtr<ID3D11DeviceContext4> context4;
    HRESULT hr = dev_.As(&device5);
    if (SUCCEEDED(hr)) hr = device5->OpenSharedFence(static_cast<HANDLE>(mapped->fence), IID_PPV_ARGS(&texFence_));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("bindNativeBuffer", "dev5->OpenSharedFence(fence, &texFence)", hr);
    } else if (texFence_->GetCompletedValue() < mapped->fenceValue) {
      hr = context_.As(&context4);
      if (SUCCEEDED(hr)) hr = context4->Wait(texFence_.Get(), mapped->fenceValue);
      if (FAILED(hr)) ZEL_D3D_FAILED("bindNativeBuffer", "ctx4->Wait(texFence, value)", hr);
    }
  }
  int resources = mapped->planeCount;
  // Without a plane count the textures are counted up to the first null one, three at most: two
  // textures followed by null give 2.
  if (resources < 1)
    for (resources = 0; resources < 3 && mapped->textures[resources];) ++resources;
  if (!globalConfig().d3d11SyncKmt.load()) {
    frameSync_.Reset();
    // Attach takes over the returned reference without adding one. The object is kept because
    // finishNativeFrame signals through it after the draw.
    frameSync_.Attach(D3D::EnsureResourceSync(mapped->textures[0]));
  }
  frameSlot_ = static_cast<UINT>(mapped->arrayIndex);
  const bool formatChanged = mappedFormat.format() != textureFormat_.format();
  if (formatChanged || frame_.width() != frameWidth_ || frame_.height() != frameHeight_ ||
      static_cast<int>(textures_.size()) < resources) {
    textures_.clear();
    textures_.resize(static_cast<size_t>(resources));
    for (int j = 0; j < resources; ++j) {
      D3D11::Texture& t = textures_[static_cast<size_t>(j)];
      t.set(dev_.Get());
      t.cpuWait = globalConfig().d3d11SyncCpu.load();
      if (!t.ensureOnDevice(mapped->textures[j])) {
        std::clog << LogLevel::Warning << "can't share with mapped texture, fallback to host map" << std::endl;
        hostMap_ = true;
        textures_.clear();
        // The Direct3D 11 mapping must go back before the host mapping starts: bindHostMapped
        // replaces frame_, and finishNativeFrame finds the buffer to unmap through frame_.
        finishNativeFrame();
        break;
      }
    }
    if (textures_.empty()) {
      bindHostMapped(param);
      return false;
    }
    std::clog << LogLevel::Info << textureFormat_.name() << " => mapped " << mappedFormat.name() << std::endl;
    frameWidth_ = frame_.width();
    frameHeight_ = frame_.height();
    textureFormat_ = mappedFormat;
    viewCount_ = mappedFormat.planeCount();
    mappedFormat.channelMap4x4(channelMatrix_);
    if (formatChanged) shadersDirty_ = true;
    // Mapped textures may be larger than the picture: a 1080-row frame in a texture of 1088 rows
    // gives 1080 / 1088, about 0.993, and the quad then stops short of the 8 padding rows.
    planeScale_[0] = static_cast<float>(frameWidth_) / static_cast<float>(textures_[0].width);
    planeScale_[1] = static_cast<float>(frameHeight_) / static_cast<float>(textures_[0].height);
    geometryDirty_ = true;
    uint32_t formats[4] = {};
    const int planes = from(dev_.Get(), textureFormat_, formats, channelMatrix_);
    for (int j = 0; j < planes; ++j)
      std::clog << LogLevel::Info
                << formatString("dxgi format %d: %s", j, dxgiFormatName(static_cast<DXGI_FORMAT>(formats[j])))
                << std::endl;
  }
  for (int j = 0; j < resources && j < static_cast<int>(textures_.size()); ++j) {
    D3D11::Texture& t = textures_[static_cast<size_t>(j)];
    t.from(mapped->textures[j], static_cast<UINT>(mapped->arrayIndex));
    // The old view moves to previousSlots_ before it is replaced, so its texture is not released
    // while the GPU may still be reading it for the last draw.
    previousSlots_[j] = slots_[j];
    slots_[j] = t.view(0);
  }
  // Further planes of one multi-plane texture (NV12): the last texture's second view.
  for (int j = resources; j < viewCount_ && j < 4; ++j) {
    previousSlots_[j] = slots_[j];
    ID3D11ShaderResourceView* second = textures_.back().view(1);
    // A texture without a second view lends the previous plane's view instead, so the slot is not
    // left empty. Index j - 1 exists because at least one resource was mapped.
    slots_[j] = second ? second : slots_[j - 1].Get();
  }
  return true;
}

// Turns a native frame into an ordinary host frame whose planes point into the mapped memory, so
// that the upload path can treat it like any other. If mapping fails or yields no valid format,
// frame_ stays as it was.
void Engine::bindHostMapped(abi::MapParameter& param) {
  const std::shared_ptr<abi::NativeVideoBuffer> buffer = frame_.nativeBuffer();
  const auto* host = static_cast<const abi::HostMapResult*>(buffer->map(abi::NativeVideoBuffer::HostMemory, &param));
  if (!host || param.format < 0) return;
  const VideoFormat format(static_cast<abi::PixelFormat>(param.format));
  if (!format.isValid()) return;
  if (format.format() != textureFormat_.format()) {
    std::clog << LogLevel::Info << textureFormat_.name() << " => host mapped " << format.name() << std::endl;
    textureFormat_ = format;
    shadersDirty_ = true;
  }
  if (format.format() != frame_.format().format()) {
    VideoFrame f(frame_.width(), frame_.height(), format, buffer);
    f.setTimestamp(frame_.timestamp());
    frame_ = f;
  }
  VideoFrame hostFrame(frame_.width(), frame_.height(), format);
  for (int j = 0; j < format.planeCount() && host->planes[j]; ++j) {
    // A reported stride of 16 or less is not used; the row size then follows from the format and
    // the frame's width.
    const int stride = param.stride[j] > 16 ? param.stride[j] : format.bytesPerLine(frame_.width(), j);
    hostFrame.addBuffer(host->planes[j], stride, j, buffer.get(), [](void**) {});  // the map's memory, not owned
  }
  hostFrame.setTimestamp(frame_.timestamp());
  frame_ = hostFrame;
}

// Gives the mapping back and signals that the array slice has been read. It is called after the
// draw and again by render's guard; the flag makes the second call do nothing.
void Engine::finishNativeFrame() {
  if (!nativeMapped_) return;
  nativeMapped_ = false;
  if (const auto buffer = frame_.nativeBuffer()) buffer->unmap(abi::NativeVideoBuffer::D3D11);
  if (frameSync_) frameSync_->SignalRead(context_.Get(), frameSlot_);
}

// The layer changes the generated shader, so only an actual change marks the shaders dirty.
// Setting the same value for frame after frame costs nothing.
void Engine::setAlphaLayer(bool on) {
  if (on == alphaLayer_) return;
  alphaLayer_ = on;
  generator_.setAlphaLayer(on);
  shadersDirty_ = true;
}

// Keeps the layer's texture as the last entry of textures_ and in the slot after the planes: with
// two-plane NV12 it is slot 2 and viewCount_ becomes 3. Whatever this returns, render goes on with
// the draw.
bool Engine::ensureAlphaTexture() {
  if (!frameChanged_) return true;
  const VideoFrame* layer = frame_.layer(VideoFrame::Alpha);
  const int planes = textureFormat_.planeCount();
  if (!layer || !layer->isValid()) {
    // The layer's texture is removed from the end, so the colour planes keep their places and
    // viewCount_ falls back to the plane count.
    if (viewCount_ > planes && static_cast<int>(textures_.size()) > planes) {  // a layer of earlier frames
      textures_.pop_back();
      slots_[planes].Reset();
      viewCount_ = planes;
    }
    setAlphaLayer(false);
    return true;
  }
  const auto plane = layer->buffer(0);
  if (!plane || !plane->constData() || plane->size() < plane->stride() * static_cast<size_t>(layer->height(0))) {
    std::clog << LogLevel::Warning << "the alpha layer holds less than its rows: drawn without it" << std::endl;
    setAlphaLayer(false);
    return false;
  }
  // viewCount_ equal to the plane count means that no layer texture exists yet. Otherwise the last
  // texture is the layer's and is simply overwritten below.
  if (viewCount_ == planes) {
    uint32_t formats[4] = {};
    if (from(dev_.Get(), layer->format(), formats, nullptr) <= 0) {
      setAlphaLayer(false);
      return false;
    }
    const auto format = static_cast<DXGI_FORMAT>(formats[0]);
    std::clog << LogLevel::Info
              << formatString("dxgi format %d: %s, size: %dx%d", planes, dxgiFormatName(format), layer->width(0),
                              layer->height(0))
              << std::endl;
    D3D11::Texture t;
    t.set(dev_.Get());
    t.width = layer->width(0);
    t.height = layer->height(0);
    t.depth = 0;
    t.format = format;
    t.rowPitch = static_cast<UINT>(plane->stride());
    if (!t.create(plane->constData())) return false;
    viewCount_ = planes + 1;
    slots_[planes] = t.view(0);
    alphaScale_[0] = static_cast<float>(layer->width(0)) / static_cast<float>(t.width);
    alphaScale_[1] = static_cast<float>(layer->height(0)) / static_cast<float>(t.height);
    textures_.push_back(t);
    setAlphaLayer(true);
    geometryDirty_ = true;
    blendOn_ = true;
    return true;
  }
  D3D11::Texture& t = textures_.back();
  t.copyFromHost(context_.Get(), plane->constData(), static_cast<UINT>(plane->stride()));
  if (slots_[planes].Get() != t.view(0)) slots_[planes] = t.view(0);
  blendOn_ = true;
  return true;
}

// Finds out whether the present shaders still fit the frame, and if not has the generator build
// new source and takes the compiled code from the cache. It runs after the textures and the alpha
// layer are in place, because it inspects the bound views.
bool Engine::ensureShaders() {
  // A view of a texture array's slice is sampled as an array: the shader declares what is bound.
  unsigned arrays = 0;
  for (int j = 0; j < viewCount_ && j < 4; ++j) {
    if (!slots_[j]) continue;
    D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    slots_[j]->GetDesc(&v);
    if (v.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DARRAY) arrays |= 1u << j;
  }
  if (arrays != textureArrays_) {
    textureArrays_ = arrays;
    shadersDirty_ = true;
  }
  generator_.setBayerSize(frameWidth_, frameHeight_);
  bool rawChanged = false;
  generator_.setRawMetadata(frame_.rawMetadata(), &rawChanged);
  if (rawChanged) shadersDirty_ = true;
  // A frame of another colour gets another pipeline (transfer, tone mapping); the rest are uniform values.
  if (!sameColor(frameColor_, builtColor_)) shadersDirty_ = true;
  bool reshapingChanged = false;  // Dolby Vision reshaping came, went or changed its kind
  generator_.setFrameColor(frameColor_, &reshapingChanged);
  if (reshapingChanged) shadersDirty_ = true;
  if (!shadersDirty_) return true;
  if (!textureFormat_.isValid()) return false;
  std::clog << LogLevel::Debug << "frame format: " << textureFormat_.name() << std::endl;
  generator_.setLanguage(ShaderLanguage::HLSL)
      .setFormat(textureFormat_)
      .setFrameColor(frameColor_)
      .setSignalPeak(0)
      .setChannelMap(channelMatrix_)
      .setTextureArrays(textureArrays_);
  generator_.build();
  // The constant block belongs to the old program and may not match the new one in size or order.
  // ensureFragConstBuffers makes it again from the generator's full data.
  ubo_.Reset();
  blend_.Reset();
  const uint32_t level = static_cast<uint32_t>(dev_->GetFeatureLevel());
  // The cache is keyed by generator id and feature level. A miss compiles the source and then
  // reads the cache again, so both paths take the code from the same place.
  if (!cachedHLSL(generator_.id(), level, &vertexCode_, &pixelCode_)) {
    if (!buildHLSL(generator_.id(), generator_.source(), level)) return false;
    if (!cachedHLSL(generator_.id(), level, &vertexCode_, &pixelCode_)) return false;
  }
  // The new shaders stay in locals until both exist, so a vertex shader is not paired with a pixel
  // shader of another program. On failure shadersDirty_ remains set and the next draw tries again.
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  HRESULT hr = dev_->CreateVertexShader(vertexCode_.data(), vertexCode_.size(), nullptr, &vs);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensureShaders", "dev->CreateVertexShader(code, size, nullptr, &vs)", hr);
    deviceLost(hr);
    return false;
  }
  hr = dev_->CreatePixelShader(pixelCode_.data(), pixelCode_.size(), nullptr, &ps);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensureShaders", "dev->CreatePixelShader(code, size, nullptr, &ps)", hr);
    deviceLost(hr);
    return false;
  }
  vertexShader_ = vs;
  pixelShader_ = ps;
  layout_.Reset();  // made against the new vertex code
  geometryDirty_ = true;
  builtColor_ = frameColor_;
  shadersDirty_ = false;
  return true;
}

bool Engine::ensureVertConstBuffers(const float* matrix, uint64_t version) {
  // The base keeps one matrix address for the renderer's life: its version tells a new transform.
  if (mvp_ && hasTransform_ && version == transformVersion_) return true;
  if (!mvp_) {
    // 64 bytes are the 16 floats of a 4 x 4 matrix.
    const D3D11_BUFFER_DESC bd = {64, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const HRESULT hr = dev_->CreateBuffer(&bd, nullptr, &mvp_);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("ensureVertConstBuffers", "dev->CreateBuffer(&desc, nullptr, &mvp)", hr);
      deviceLost(hr);
      return false;
    }
  }
  context_->UpdateSubresource(mvp_.Get(), 0, nullptr, matrix, 0, 0);
  transformVersion_ = version;
  hasTransform_ = true;
  return true;
}

// Runs after ensureShaders, which drops the buffer whenever it builds a new program. An existing
// buffer is kept here and brought up to date by updateFragConstBuffers.
bool Engine::ensureFragConstBuffers() {
  if (ubo_) return true;
  uniformData_ = generator_.uniformData(UniformLayout::HLSL);
  const D3D11_BUFFER_DESC bd = {static_cast<UINT>(uniformData_.size()), D3D11_USAGE_DEFAULT,
                                D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA init = {uniformData_.data(), 0, 0};
  const HRESULT hr = dev_->CreateBuffer(&bd, &init, &ubo_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("ensureFragConstBuffers", "dev->CreateBuffer(&desc, &data, &ubo)", hr);
    deviceLost(hr);
    return false;
  }
  generator_.updateUniforms({});  // the block was written whole
  return true;
}

// Collects the changed uniforms in the CPU copy and uploads once, and not at all when nothing
// changed. The block goes up whole because Direct3D 11.0 does not allow partial updates of a
// constant buffer.
void Engine::updateFragConstBuffers() {
  if (!ubo_) return;
  bool any = false;
  generator_.updateUniforms([&](const UniformNode* nodes, int count) {
    for (int i = 0; i < count; ++i) nodes[i].write(uniformData_.data());
    any = count > 0;
    return true;
  });
  if (any) context_->UpdateSubresource(ubo_.Get(), 0, nullptr, uniformData_.data(), 0, 0);
}

// Rewrites the four vertices only when something they depend on has changed, but binds layout and
// buffer at each draw, since the application's own are put back after every one.
bool Engine::updateGeometry() {
  // A vertex is six floats, 24 bytes: position at 0, plane coordinates at 8, alpha coordinates at
  // 16. The buffer has this form with or without an alpha layer; only the layout leaves out the
  // third element.
  const UINT stride = 24, offset = 0;
  // An alpha layer that appears (or goes) later needs the layout with (or without) its coordinates.
  if (layout_ && layoutAlpha_ != alphaLayer_) layout_.Reset();
  if (geometryDirty_ || !layout_) {
    if (!layout_) {
      const D3D11_INPUT_ELEMENT_DESC elements[] = {
          {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
          {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
          {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
      };
      const HRESULT hr = dev_->CreateInputLayout(elements, alphaLayer_ ? 3 : 2, vertexCode_.data(),
                                                 vertexCode_.size(), &layout_);
      layoutAlpha_ = alphaLayer_;
      if (FAILED(hr)) {
        ZEL_D3D_FAILED("updateGeometry", "dev->CreateInputLayout(desc, 2, code, size, &layout)", hr);
        deviceLost(hr);
        return false;
      }
    }
    const float sx = planeScale_[0], sy = planeScale_[1], ax = alphaScale_[0], ay = alphaScale_[1];
    // Vertices run bottom left, top left, bottom right, top right, the order of a triangle strip.
    // Texture rows count downwards, so the top corners take coordinate 0 and the bottom ones the
    // full scale.
    float v[24] = {-1, -1, 0, sy, 0, ay, -1, 1, 0, 0, 0, 0, 1, -1, sx, sy, ax, ay, 1, 1, sx, 0, ax, 0};
    if (const float* p = pointMap_) {
      // UL, VT, XL, YT, UR, VB, XR, YB: frame points and their viewport points, y downwards.
      const float pos[4][2] = {{sx * p[2], sy * p[7]}, {sx * p[2], sy * p[3]}, {sx * p[6], sy * p[7]}, {sx * p[6], sy * p[3]}};
      const float tex[4][2] = {{p[0], p[5]}, {p[0], p[1]}, {p[4], p[5]}, {p[4], p[1]}};
      for (int i = 0; i < 4; ++i) {
        // Viewport fractions with y downwards become clip coordinates with y upwards: 0.25 across
        // gives -0.5, and 0.25 down gives 0.5.
        v[i * 6 + 0] = 2 * pos[i][0] - 1;
        v[i * 6 + 1] = 1 - 2 * pos[i][1];
        v[i * 6 + 2] = v[i * 6 + 4] = tex[i][0];
        v[i * 6 + 3] = v[i * 6 + 5] = tex[i][1];
      }
    }
    if (!vbuf_) {
      const D3D11_BUFFER_DESC bd = {sizeof v, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
      const HRESULT hr = dev_->CreateBuffer(&bd, nullptr, &vbuf_);
      if (FAILED(hr)) {
        ZEL_D3D_FAILED("updateGeometry", "dev->CreateBuffer(&desc, nullptr, &vbuf)", hr);
        deviceLost(hr);
        return false;
      }
    }
    context_->UpdateSubresource(vbuf_.Get(), 0, nullptr, v, 0, 0);
    geometryDirty_ = false;
  }
  context_->IASetInputLayout(layout_.Get());
  ID3D11Buffer* buffers[] = {vbuf_.Get()};
  context_->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
  return true;
}

// Prepares the frame, saves the application's state, binds the pipeline, draws and flushes. The
// local guards unwind in reverse order: keyed mutexes, the saved state, the frame's mapping, and
// last the clean-up after a device loss, which must not pull objects from under the others.
void Engine::render(const float* matrix, uint64_t version) {
  struct Settle {  // declared first, so it runs after every other guard has given back what it holds
    Engine* engine;
    ~Settle() { engine->releaseIfLost(); }
  } settle{this};
  lastMatrix_ = matrix;
  lastVersion_ = version;
  struct Unmap {  // a native frame mapped by ensureTextures is given back on every way out
    Engine* engine;
    ~Unmap() { engine->finishNativeFrame(); }
  } unmap{this};
  if (!dev_ || !context_ || checkLost()) return;
  if (!ensureTextures()) {
    checkLost();  // a plane texture the device could not make tells no result: the device is asked
    return;
  }
  ensureAlphaTexture();
  // Cleared only once the textures are ready. A failure above returns first, so the next draw
  // prepares the same frame again.
  frameChanged_ = false;
  ID3D11RenderTargetView* target = nullptr;
  if (!views_.empty()) {
    target = views_[current_ % views_.size()].Get();
    // Successive draws walk through the slices: with two views the order is 0, 1, 0. A caller that
    // draws both eyes into a texture array relies on one draw per slice.
    current_ = (current_ + 1) % views_.size();
  }
  // Taken before the first change to the pipeline, so the early returns below restore the
  // application's state as well.
  D3D11StateBackup backup(context_.Get(), target);
  if (!ensureShaders() || !ensureVertConstBuffers(matrix, version) || !ensureFragConstBuffers()) return;
  updateFragConstBuffers();
  // Without a target of its own the draw leaves the output merger alone and lands in whatever the
  // application has bound.
  if (target) context_->OMSetRenderTargets(1, &target, nullptr);
  context_->RSSetViewports(1, &viewport_);
  context_->RSSetState(rasterizer_.Get());
  context_->VSSetShader(vertexShader_.Get(), nullptr, 0);
  context_->PSSetShader(pixelShader_.Get(), nullptr, 0);
  ID3D11Buffer* vertexConstants[] = {mvp_.Get()};
  context_->VSSetConstantBuffers(0, 1, vertexConstants);
  ID3D11SamplerState* samplers[] = {sampler_.Get()};
  context_->PSSetSamplers(0, 1, samplers);
  // Shared plane textures are read under their keyed mutex (the producer's writes come first).
  std::vector<IDXGIKeyedMutex*> acquired;
  for (const D3D11::Texture& t : textures_)
    if (IDXGIKeyedMutex* kmt = t.keyedMutex()) {
      const HRESULT hr = kmt->AcquireSync(0, INFINITE);
      // Only mutexes that were really acquired are listed, because releasing one that is not held
      // is an error.
      if (SUCCEEDED(hr)) {
        acquired.push_back(kmt);
      } else {
        ZEL_D3D_FAILED("render", "kmt->AcquireSync(0, INFINITE)", hr);
        deviceLost(hr);
      }
    }
  struct Release {  // on every way out of the draw
    std::vector<IDXGIKeyedMutex*>& mutexes;
    ~Release() {
      for (IDXGIKeyedMutex* kmt : mutexes) kmt->ReleaseSync(0);
    }
  } release{acquired};
  ID3D11ShaderResourceView* views[4] = {};
  for (int i = 0; i < viewCount_; ++i) views[i] = slots_[i].Get();
  context_->PSSetShaderResources(0, static_cast<UINT>(viewCount_), views);
  ID3D11Buffer* pixelConstants[] = {ubo_.Get()};
  context_->PSSetConstantBuffers(1, 1, pixelConstants);  // b1; the transform is b0
  if (!updateGeometry()) return;
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  if (blendOn_ && !blend_) {
    D3D11_BLEND_DESC bd = {};
    // Colour is ordinary source-over: 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5. Alpha adds
    // up as coverage, source x (1 - destination) + destination, so 0.5 over 0.5 gives 0.75 and
    // does not lower what the target already has.
    bd.RenderTarget[0] = {TRUE,
                          D3D11_BLEND_SRC_ALPHA,
                          D3D11_BLEND_INV_SRC_ALPHA,
                          D3D11_BLEND_OP_ADD,
                          D3D11_BLEND_INV_DEST_ALPHA,
                          D3D11_BLEND_ONE,
                          D3D11_BLEND_OP_ADD,
                          D3D11_COLOR_WRITE_ENABLE_ALL};
    const HRESULT hr = dev_->CreateBlendState(&bd, &blend_);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("render", "dev->CreateBlendState(&desc, &blend)", hr);
      if (deviceLost(hr)) return;
    }
  }
  // A null state selects the default, which is no blending. It is set explicitly so that an opaque
  // frame does not inherit the application's blend state.
  context_->OMSetBlendState(blendOn_ ? blend_.Get() : nullptr, nullptr, 0xFFFFFFFF);
  context_->Draw(4, 0);
  if (rendered) rendered(timestamp_);
  finishNativeFrame();
  // Submits the draw together with the read signal queued just before it. Work left in the
  // context's command buffer could keep a producer on another device waiting for that signal.
  context_->Flush();
}

// Borrows the engine's normal draw: target, viewport and output colour are swapped for those of a
// temporary texture, render runs once, and the old values come back before the pixels are read.
// What is changed here must be restored below, or the next on-screen draw would go astray.
bool Engine::grab(VideoFrame* out, const float* matrix) {
  if (!dev_ || !out || !lastMatrix_) return false;
  if (checkLost()) {
    releaseIfLost();
    return false;
  }
  // A width or height below 1 in out asks for the current frame's own size in that direction.
  const int width = out->width() >= 1 ? out->width() : frameWidth_;
  const int height = out->height() >= 1 ? out->height() : frameHeight_;
  if (width < 1 || height < 1) return false;
  // The caller's plane 0 only when it can hold the picture: rgba, a stride of at least a row, every row.
  const auto plane = out->isValid() ? out->buffer(0) : nullptr;
  const bool usable = plane && plane->data() && out->format().format() == abi::rgba &&
                      plane->stride() >= static_cast<size_t>(width) * 4 &&
                      plane->size() >= plane->stride() * static_cast<size_t>(height);
  if (!usable) {
    int stride = width * 4;
    *out = VideoFrame(width, height, VideoFormat(abi::rgba), &stride);
  }
  const auto destination = out->buffer(0);
  if (!destination || !destination->data()) return false;
  D3D11::Texture texture;
  texture.set(dev_.Get());
  // The texture is as wide as the destination's stride, not its picture: a 1000 pixel row in a
  // stride of 4096 bytes gives 1024 texels. The viewport set below still limits the draw to the
  // picture's width.
  texture.width = static_cast<int>(destination->stride() / 4);
  texture.height = height;
  texture.depth = 0;
  texture.format = DXGI_FORMAT_R8G8B8A8_UNORM;
  if (!texture.create()) return false;
  const D3D11_VIEWPORT viewport = viewport_;
  std::vector<ComPtr<ID3D11RenderTargetView>> views;
  views.swap(views_);
  const size_t current = current_;
  const ShaderColor output = generator_.outputColor();
  ShaderColor plain;
  plain.space = {abi::ColorSpace::Primary::BT709, abi::ColorSpace::Transfer::UNSPECIFIED,
                 abi::ColorSpace::Matrix::RGB, abi::ColorSpace::Range::Full};
  setOutputColor(plain);
  views_.push_back(texture.renderTarget());
  current_ = 0;
  viewport_ = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  const float* lastMatrix = lastMatrix_;
  const uint64_t lastVersion = lastVersion_;
  if (matrix) {
    const float* points = pointMap_;
    // An untransformed picture must not be cropped or moved by the point map either. Setting it,
    // and putting it back, each mark the geometry dirty, so the vertices are right for the grab
    // and for the next draw.
    setPointMap(nullptr);
    render(matrix, lastVersion_ ^ ~uint64_t{0});  // not the last draw's transform: written for the grab
    setPointMap(points);
    hasTransform_ = false;  // the next draw writes its own transform again
  } else {
    render(lastMatrix_, lastVersion_);
  }
  // render has just recorded the grab's matrix as the last one. Restoring it lets a later grab
  // with the viewport repeat what was really shown.
  lastMatrix_ = lastMatrix;
  lastVersion_ = lastVersion;
  views_.swap(views);
  // render also moved on to the next view; putting the index back keeps the rotation through the
  // application's slices in step.
  current_ = current;
  viewport_ = viewport;
  setOutputColor(output);
  if (*lost_) {
    releaseIfLost();
    return false;
  }
  return texture.copyToHost(destination->data(), static_cast<UINT>(destination->stride()));
}

}  // namespace

class D3D11VideoRenderer::Private {
 public:
  bool lost = false;  // the device of both engines reported a loss
  // Each engine is given the other's address, and for overlay this happens before it is
  // constructed. That works because the constructor merely stores the pointer. The loss flag
  // stands first, so it outlives both engines.
  Engine video{&lost, &overlay};
  Engine overlay{&lost, &video};
  uint64_t overlayVersion = 0;  // every overlay comes with a transform of its own
  bool configured = false;
  // Values from other threads, applied at the next draw.
  std::mutex mutex;
  // Holds the latest values for each effect. Several changes between two draws collapse into the
  // last one.
  std::map<abi::VideoEffect, std::vector<float>> effects;
  bool colorChanged = false;
  ShaderColor outputColor;
};

D3D11VideoRenderer::D3D11VideoRenderer() : d_(new Private()) {
  d_->video.rendered = [this](double timestamp) { rendered(timestamp); };
}

D3D11VideoRenderer::~D3D11VideoRenderer() { delete d_; }

void D3D11VideoRenderer::set(abi::RenderAPI* api) {
  abi::VideoRenderer::set(api);
  if (!api) return;
  // The type is checked before the cast below, which does no check of its own and would read
  // another API's record as a Direct3D 11 one.
  if (api->type() != abi::RenderAPI::D3D11) {
    std::clog << LogLevel::Warning << "INTERNAL ERROR: wrong render api type, d3d11 is expected" << std::endl;
    return;
  }
  const auto* r = static_cast<const abi::D3D11RenderAPI*>(api);
  // Either member is enough, because Engine::set can find the device through the context or
  // through the target. With neither, draw and grab do nothing.
  d_->configured = r->context || r->renderTarget;
  d_->video.set(r->context, r->renderTarget);
  // Both engines share device and target but keep their own textures, shaders and geometry, so
  // drawing an overlay does not disturb the state cached for the video.
  d_->overlay.set(r->context, r->renderTarget);
}

void D3D11VideoRenderer::drawOverlays(const abi::VideoFrame& image, const float* const points, const float* transform,
                                      int) {
  Engine& o = d_->overlay;
  const float sw = surfaceWidth(), sh = surfaceHeight();
  // Position and size are fractions of the surface: x 0.25 and width 0.5 on a 1920 pixel surface
  // give a viewport from 480 that is 960 wide.
  o.setViewport(x() * sw, y() * sh, width() * sw, height() * sh);
  o.setFrame(image, 1);
  o.setPointMap(points);
  // The matrix may sit at the same address with new contents from call to call. A fresh version
  // each time makes ensureVertConstBuffers upload it.
  o.render(transform, ++d_->overlayVersion);
  o.setPointMap(nullptr);  // the points are the caller's for this call only
}

// Applies the settings waiting from other threads, clears the target, then hands the engine frame,
// point map and transform. Clearing comes before render because render moves on to the next target
// view.
abi::VideoFrame D3D11VideoRenderer::draw(const abi::VideoFrame& frame) {
  if (!d_->configured) return {};  // nothing drawn
  Engine& v = d_->video;
  {
    // Declared before the lock, so it is destroyed after it: the swapped-out vectors are freed
    // once the mutex is released and other threads wait less.
    std::map<abi::VideoEffect, std::vector<float>> effects;
    std::lock_guard lock(d_->mutex);
    effects.swap(d_->effects);
    for (auto& [effect, values] : effects) v.setEffect(effect, values.data());
    if (d_->colorChanged) {
      v.setOutputColor(d_->outputColor);
      d_->overlay.setOutputColor(d_->outputColor);
    }
    d_->colorChanged = false;
  }
  const float sw = surfaceWidth(), sh = surfaceHeight();
  v.setViewport(x() * sw, y() * sh, width() * sw, height() * sh);
  float bg[4] = {0, 0, 0, 0};
  backgroundColor(&bg[0], &bg[1], &bg[2], &bg[3]);
  v.clear(bg[0], bg[1], bg[2], bg[3]);
  v.setFrame(frame, 1);
  bool pointMapChanged = false;
  const float* points = getPointMap(&pointMapChanged);
  // The engine keeps the last map, so an unchanged one is not set again; that would have the
  // vertices rewritten for each frame.
  if (pointMapChanged) v.setPointMap(points);
  v.render(transform2d(), transformVersion());
  return frame;
}

bool D3D11VideoRenderer::grabFromOffscreenSurface(abi::VideoFrame* out, bool viewport) {
  if (!d_->configured) return false;
  // Null tells the engine to repeat its last transform and point map; the identity asks for the
  // plain frame.
  return d_->video.grab(out, viewport ? nullptr : kIdentity);
}

HWTimer* D3D11VideoRenderer::newTimer() {
  return d_->video.context() ? new D3D11Timer(d_->video.context()) : nullptr;
}

void D3D11VideoRenderer::changed(abi::VideoEffect effect, const float* values, int count) {
  if (!values || count < 1) return;
  std::lock_guard lock(d_->mutex);
  // The values are copied because they are applied at a later draw, when the caller's array may be
  // gone. A single value 0.5 is stored as 0.5, 0, 0.
  std::vector<float> copied(values, values + count);
  copied.resize(std::max<size_t>(copied.size(), 3), 0.0f);  // setEffect reads three for effects 4 and 5
  d_->effects[effect] = std::move(copied);
}

void D3D11VideoRenderer::setColorSpace(const abi::ColorSpace& output, const abi::HDRMetadata& metadata) {
  std::lock_guard lock(d_->mutex);
  d_->outputColor.space = output;
  d_->outputColor.hdr = metadata;
  // The dynamic metadata is a pointer into data the caller owns, and this colour is kept until a
  // later draw. Clearing it leaves just the values that were copied.
  d_->outputColor.hdr.dynamic = nullptr;
  d_->colorChanged = true;
}

void registerD3D11Renderer() {
  abi::D3D11RenderAPI record;
  // The cast gives the lambda the base pointer as its return type, which would otherwise be
  // deduced as the derived class.
  abi::VideoRenderer::registerOnce(record, [] { return static_cast<abi::VideoRenderer*>(new D3D11VideoRenderer()); });
}

// Returns the address of the registration function without running it, so the caller decides when
// the renderer is registered.
void (*d3d11RendererRegistration())() { return registerD3D11Renderer; }

}  // namespace zel::d3d
