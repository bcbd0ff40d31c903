// A video layer standing in for a driver's Direct3D 11 video processor (Wine has none): it records what
// the processor asks for (enumerator sizes, formats, source rectangles, colour spaces, HDR metadata) and
// its blit copies the input slice's source rectangle into the output with CopySubresourceRegion (so BGRA
// pictures can be compared). Installed with VideoLayerDouble::Install. Windows only.
//
// Threads: the test's thread. Ownership: the log lives in the test; layers made by the opener write to it.
#pragma once

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hwbuffer/d3d11/d3d11_video_layer.h"

namespace zel::test {

struct VideoLayerLog {
  std::string failing;  // the call that answers E_FAIL: "enumerator", "caps", "format", "processor",
                        // "output view", "input view", "context", "blit"
  UINT featureCaps = 0;
  UINT formatFlags = 1;  // input supported
  bool context1 = true, context2 = true;
  int enumerators = 0, processors = 0, outputViews = 0, blits = 0;
  std::vector<RECT> sourceRects;
  std::vector<UINT> legacyStream;
  std::vector<DXGI_COLOR_SPACE_TYPE> streamColorSpaces, outputColorSpaces;
  std::vector<DXGI_HDR_METADATA_HDR10> metadata;
};

class VideoLayerDouble final : public d3d11::VideoLayer {
 public:
  VideoLayerDouble(ID3D11Device* device, VideoLayerLog* log) : dev_(device), log_(log) {}

  // Installs the opener for the log's lifetime (the scope's).
  class Install {
   public:
    explicit Install(VideoLayerLog* log) {
      current() = log;
      d3d11::setVideoLayerOpener(&open);
    }
    ~Install() {
      d3d11::setVideoLayerOpener(nullptr);
      current() = nullptr;
    }
  };

  HRESULT createEnumerator(UINT, UINT) override {
    ++log_->enumerators;
    return answer("enumerator");
  }
  HRESULT featureCaps(UINT* caps) override {
    *caps = log_->featureCaps;
    return answer("caps");
  }
  HRESULT checkFormat(DXGI_FORMAT, UINT* flags) override {
    *flags = log_->formatFlags;
    return answer("format");
  }
  HRESULT createProcessor() override {
    ++log_->processors;
    processor_ = log_->failing != "processor";
    return answer("processor");
  }
  bool hasProcessor() const override { return processor_; }
  HRESULT createOutputView(ID3D11Texture2D* output, UINT, UINT sliceCount) override {
    ++log_->outputViews;
    output_ = output;
    views_ = sliceCount;
    return answer("output view");
  }
  UINT outputViewCount() const override { return views_; }
  void dropOutputViews() override { views_ = 0; }
  HRESULT createInputView(ID3D11Texture2D* input, UINT slice) override {
    input_ = input;
    slice_ = slice;
    return answer("input view");
  }
  HRESULT openContext() override { return answer("context"); }
  bool hasContext1() const override { return log_->context1; }
  bool hasContext2() const override { return log_->context2; }
  void setStreamSourceRect(const RECT& rect) override {
    log_->sourceRects.push_back(rect);
    rect_ = rect;
  }
  void setStreamAutoProcessingOff() override {}
  void setLegacyColorSpaces(const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& stream,
                            const D3D11_VIDEO_PROCESSOR_COLOR_SPACE&) override {
    UINT bits = 0;
    static_assert(sizeof bits == sizeof stream);
    std::memcpy(&bits, &stream, sizeof bits);
    log_->legacyStream.push_back(bits);
  }
  void setStreamHDR10Metadata(const DXGI_HDR_METADATA_HDR10& metadata) override { log_->metadata.push_back(metadata); }
  void setColorSpaces1(DXGI_COLOR_SPACE_TYPE stream, DXGI_COLOR_SPACE_TYPE output) override {
    log_->streamColorSpaces.push_back(stream);
    log_->outputColorSpaces.push_back(output);
  }
  void setOutputShaderUsage(bool) override {}
  HRESULT blt(UINT view) override {
    if (view >= views_ || !input_ || !output_) return E_INVALIDARG;
    if (FAILED(answer("blit"))) return E_FAIL;
    ++log_->blits;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> ctx;
    dev_->GetImmediateContext(ctx.GetAddressOf());
    D3D11_TEXTURE2D_DESC in{};
    input_->GetDesc(&in);
    const D3D11_BOX box{static_cast<UINT>(rect_.left), static_cast<UINT>(rect_.top), 0, static_cast<UINT>(rect_.right),
                        static_cast<UINT>(rect_.bottom), 1};
    ctx->CopySubresourceRegion(output_, 0, 0, 0, 0, input_, D3D11CalcSubresource(0, slice_, in.MipLevels),
                               rect_.right > 0 ? &box : nullptr);
    return S_OK;
  }

 private:
  HRESULT answer(const char* call) const { return log_->failing == call ? E_FAIL : S_OK; }
  static VideoLayerLog*& current() {
    static VideoLayerLog* log = nullptr;
    return log;
  }
  static std::unique_ptr<d3d11::VideoLayer> open(ID3D11Device* device, HRESULT* hr) {
    *hr = S_OK;
    return std::make_unique<VideoLayerDouble>(device, current());
  }

  Microsoft::WRL::ComPtr<ID3D11Device> dev_;
  VideoLayerLog* log_;
  bool processor_ = false;
  UINT views_ = 0;
  ID3D11Texture2D* output_ = nullptr;
  ID3D11Texture2D* input_ = nullptr;
  UINT slice_ = 0;
  RECT rect_{0, 0, 0, 0};
};

}  // namespace zel::test
