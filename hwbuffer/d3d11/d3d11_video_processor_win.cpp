/*
 * Each process call walks one chain: make enumerator, processor and output views fit the input
 * texture, create an input view on the requested slice, set the rectangle and colour state, blit,
 * and wait if asked to. The Direct3D video objects live in the layer, while the class remembers
 * the size they were made for and whether the driver takes HDR10 metadata. An output texture must
 * be set before process can succeed. Replacing it costs only new output views on the next call, as
 * long as the input size stays the same.
 */
#include "hwbuffer/d3d11/d3d11_video_processor.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "d3d/d3d_log.h"
#include "d3d/dxgi_color.h"
#include "zel/color_space.h"

namespace zel::d3d11 {

using Microsoft::WRL::ComPtr;

namespace {

constexpr UINT kLegacyStreamColorSpace = 22;  // RGB 16-235, BT.709 matrix, nominal range 16-235
constexpr UINT kLegacyOutputColorSpace = 12;  // BT.709 matrix, xvYCC
constexpr UINT kHDR10MetadataCap = 0x800;     // D3D11_VIDEO_PROCESSOR_FEATURE_CAPS_METADATA_HDR10
constexpr UINT kInputSupport = 1;             // D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT

// The record the pool hands over as the consumer's colour: the picture's colour space, then its HDR
// metadata.
struct PictureColor {
  abi::ColorSpace cs;
  abi::HDRMetadata hdr;
};

// Copies the bits unchanged into the driver's bit-field struct, whose fields from bit 0 up are
// usage, RGB range, matrix, xvYCC and a two-bit nominal range. 22 is 16 + 4 + 2, giving nominal
// range 1, matrix 1 and RGB range 1; 12 is 8 + 4, giving xvYCC 1 and matrix 1.
D3D11_VIDEO_PROCESSOR_COLOR_SPACE legacyColorSpace(UINT bits) {
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE cs{};
  static_assert(sizeof cs == sizeof bits);
  std::memcpy(&cs, &bits, sizeof bits);
  return cs;
}

// The environment is read once, at the first call, so later changes have no effect. Unset, "0" and
// non-numeric text are all off, because atoi gives 0 for such text; "1" is on.
bool hdrVpWanted() {
  static const bool on = [] {
    const char* v = std::getenv("D3D11_HDR_VP");
    return v && std::atoi(v) > 0;
  }();
  return on;
}

}  // namespace

D3D11VP::D3D11VP(ID3D11Device* device) : dev_(device) {
  if (dev_) openLayer();
}

D3D11VP::~D3D11VP() = default;  // the sync, the layer (views, processor, enumerator), then the textures

bool D3D11VP::openLayer() {
  HRESULT hr = S_OK;
  layer_ = openVideoLayer(dev_.Get(), &hr);
  if (!layer_) {
    ZEL_D3D_FAILED("D3D11VP", "dev_.As(&viddev_)", hr);
    return false;
  }
  // A fresh layer has no enumerator, even when width_ and height_ still match the input and the
  // size test alone would skip making one.
  haveEnumerator_ = false;
  return true;
}

void D3D11VP::setOutput(ID3D11Texture2D* texture) {
  out_tex_ = texture;
  if (layer_) layer_->dropOutputViews();
}

void D3D11VP::setSourceRect(int width, int height) { src_ = RECT{0, 0, width, height}; }

bool D3D11VP::process(ID3D11Texture2D* texture, UINT subresource, const void* cs, uint8_t* hdrApplied) {
  constexpr const char* tag = "D3D11VP::process";
  if (!texture || !out_tex_) return false;
  if (!layer_) {
    // GetAddressOf does not release what the pointer holds, so the old device reference has to go
    // before the texture's device is stored.
    dev_.Reset();
    texture->GetDevice(dev_.GetAddressOf());
    if (!openLayer()) return false;
  }
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (!ensureResource(desc.Width, desc.Height, desc.Format)) return false;
  if (hdrApplied) *hdrApplied = 0;
  HRESULT hr = layer_->createInputView(texture, subresource);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "viddev_->CreateVideoProcessorInputView(texture, enum_.Get(), &inviewDesc, &inview)", hr);
    return false;
  }
  hr = layer_->openContext();
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "ctx.As(&vctx)", hr);
    return false;
  }
  // The initial all-zero rectangle fails this test, so no source rectangle is set until
  // setSourceRect gives a positive size. With 1920 x 1080 on a 1920 x 1088 decoder texture, the 8
  // padding rows stay out of the picture.
  if (src_.left >= 0 && src_.top >= 0 && src_.right > 0 && src_.bottom > 0) layer_->setStreamSourceRect(src_);
  layer_->setStreamAutoProcessingOff();
  // Without the newer context interface only the two fixed legacy colour spaces can be set, and cs
  // is not looked at.
  if (!layer_->hasContext1()) {
    layer_->setLegacyColorSpaces(legacyColorSpace(kLegacyStreamColorSpace), legacyColorSpace(kLegacyOutputColorSpace));
  } else {
    auto stream = static_cast<DXGI_COLOR_SPACE_TYPE>(dxgi::YCBCR_STUDIO_G22_LEFT_P709);
    if (cs) {
      const auto* color = static_cast<const PictureColor*>(cs);
      using T = abi::ColorSpace::Transfer;
      const bool hdr = color->cs.transfer == T::PQ || color->cs.transfer == T::HLG ||
                       color->cs.range == abi::ColorSpace::Range::Wide;
      // SDR pictures pass their own colour space on. PQ, HLG or wide-range ones do so only when
      // the driver cap, the environment switch and the context all allow HDR10 metadata; otherwise
      // the stream keeps the BT.709 studio default and hdrApplied stays 0.
      if (!hdr) {
        stream = static_cast<DXGI_COLOR_SPACE_TYPE>(toDXGIColorSpace(color->cs));
      } else if (hdr10_ && hdrVpWanted() && layer_->hasContext2()) {
        const dxgi::HDRMetadataHDR10 ours = toDXGIHDRMetadata(color->hdr);
        DXGI_HDR_METADATA_HDR10 metadata{};
        static_assert(sizeof metadata == sizeof ours);
        std::memcpy(&metadata, &ours, sizeof ours);
        layer_->setStreamHDR10Metadata(metadata);
        if (hdrApplied) *hdrApplied = 1;
        stream = static_cast<DXGI_COLOR_SPACE_TYPE>(toDXGIColorSpace(color->cs));
      }
    }
    layer_->setColorSpaces1(stream, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
    layer_->setOutputShaderUsage(true);
  }
  hr = layer_->blt(ov_idx_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "vctx->VideoProcessorBlt(vp_.Get(), out_view_[ov_idx_].Get(), 0, 1, &stream)", hr);
    return false;
  }
  if (waitForBlit) {
    out_tex_->AddRef();  // wait consumes one
    sync_.wait(out_tex_.Get());
  }
  return true;
}

// Works in stages, each skipped when its result still fits: enumerator, format check, processor,
// output views. width_ and height_ are stored only on success, so a new size that failed halfway
// counts as changed again on the next try.
bool D3D11VP::ensureResource(UINT width, UINT height, DXGI_FORMAT format) {
  constexpr const char* tag = "D3D11VP::ensureResource";
  if (!layer_) return false;
  const bool sizeChanged = width != width_ || height != height_;
  if (sizeChanged || !haveEnumerator_) {
    haveEnumerator_ = false;
    HRESULT hr = layer_->createEnumerator(width, height);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "viddev_->CreateVideoProcessorEnumerator(&vpdesc, &enum_)", hr);
      return false;
    }
    haveEnumerator_ = true;
    UINT caps = 0;
    hr = layer_->featureCaps(&caps);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "enum_->GetVideoProcessorCaps(&caps)", hr);
      return false;
    }
    hdr10_ = (caps & kHDR10MetadataCap) != 0;
  }
  UINT flags = 0;
  // Asked on every call, because the format can change, say from NV12 to P010, while the size
  // stays the same.
  HRESULT hr = layer_->checkFormat(format, &flags);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "enum_->CheckVideoProcessorFormat(format, &flags)", hr);
    return false;
  }
  if (!(flags & kInputSupport)) {
    // The log, not the application's standard error: a library writes nothing there.
    std::clog << abi::LogLevel::Warning << "unsupported input format for d3d11 video processor: "
              << static_cast<unsigned>(format) << std::endl;
    return false;
  }
  if (sizeChanged || !layer_->hasProcessor()) {
    hr = layer_->createProcessor();
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "viddev_->CreateVideoProcessor(enum_.Get(), 0, &vp_)", hr);
      return false;
    }
  }
  if (!sizeChanged && layer_->outputViewCount() > 0) {
    width_ = width;
    height_ = height;
    return true;
  }
  if (!out_tex_) return false;
  D3D11_TEXTURE2D_DESC out{};
  out_tex_->GetDesc(&out);
  const UINT slices = out.ArraySize < 1 ? 1 : out.ArraySize;
  for (UINT i = 0; i < slices; ++i) {
    hr = layer_->createOutputView(out_tex_.Get(), i, slices);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag,
                     "viddev_->CreateVideoProcessorOutputView(out_tex_.Get(), enum_.Get(), &vpovDesc, &out_view_[i])",
                     hr);
      // A partial set must not survive: the view count test above would take it for a complete one
      // on the next call.
      layer_->dropOutputViews();
      return false;
    }
  }
  width_ = width;
  height_ = height;
  return true;
}

}  // namespace zel::d3d11
