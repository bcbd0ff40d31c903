/*
 * Carries out the video layer's calls on a device's own Direct3D 11 video interfaces. The
 * enumerator comes first, since the processor and both kinds of view are created from it; the
 * context must be open before any stream setting or blt. A blt then joins the processor, the last
 * input view and one of the output views. openVideoLayer hands out this implementation unless
 * another opener has been set.
 */
#include "hwbuffer/d3d11/d3d11_video_layer.h"

#include <wrl/client.h>

#include <atomic>
#include <vector>

namespace zel::d3d11 {
namespace {

using Microsoft::WRL::ComPtr;

class DriverVideoLayer final : public VideoLayer {
 public:
  DriverVideoLayer(ComPtr<ID3D11Device> device, ComPtr<ID3D11VideoDevice> video)
      : dev_(std::move(device)), viddev_(std::move(video)) {}

  HRESULT createEnumerator(UINT width, UINT height) override {
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC d{};
    d.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    d.InputWidth = width;
    d.InputHeight = height;
    d.OutputWidth = width;
    d.OutputHeight = height;
    d.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
    // GetAddressOf does not release what the pointer held, so it is emptied first. After a failed
    // creation it stays null, and featureCaps, checkFormat and createProcessor answer E_POINTER.
    enum_.Reset();
    return viddev_->CreateVideoProcessorEnumerator(&d, enum_.GetAddressOf());
  }
  HRESULT featureCaps(UINT* caps) override {
    D3D11_VIDEO_PROCESSOR_CAPS c{};
    const HRESULT hr = enum_ ? enum_->GetVideoProcessorCaps(&c) : E_POINTER;
    *caps = SUCCEEDED(hr) ? c.FeatureCaps : 0;
    return hr;
  }
  HRESULT checkFormat(DXGI_FORMAT format, UINT* flags) override {
    return enum_ ? enum_->CheckVideoProcessorFormat(format, flags) : E_POINTER;
  }
  HRESULT createProcessor() override {
    vp_.Reset();
    // vp_ is emptied beforehand, so hasProcessor is false after any failure here, even if an
    // earlier processor existed.
    return enum_ ? viddev_->CreateVideoProcessor(enum_.Get(), 0, vp_.GetAddressOf()) : E_POINTER;
  }
  bool hasProcessor() const override { return vp_ != nullptr; }
  HRESULT createOutputView(ID3D11Texture2D* output, UINT slice, UINT sliceCount) override {
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC d{};
    // Makes one view per call: an output of four slices takes four calls with slice 0 to 3 and the
    // same sliceCount. The array form names mip 0, the first slice and a count of one.
    if (sliceCount <= 1) {
      d.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
      d.Texture2D.MipSlice = 0;
    } else {
      d.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2DARRAY;
      d.Texture2DArray = {0, slice, 1};
    }
    // A changed count resizes the list, and entries not yet created are null. The range check
    // follows, so indexing below stays inside the list; a sliceCount of 0 empties it and gives
    // E_INVALIDARG.
    if (outViews_.size() != sliceCount) outViews_.resize(sliceCount);
    if (slice >= sliceCount) return E_INVALIDARG;
    return viddev_->CreateVideoProcessorOutputView(output, enum_.Get(), &d,
                                                   outViews_[slice].ReleaseAndGetAddressOf());
  }
  UINT outputViewCount() const override { return static_cast<UINT>(outViews_.size()); }
  void dropOutputViews() override { outViews_.clear(); }
  HRESULT createInputView(ID3D11Texture2D* input, UINT slice) override {
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC d{};
    // Zero lets the view take the format of the texture itself.
    d.FourCC = 0;
    d.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    d.Texture2D = {0, slice};
    return viddev_->CreateVideoProcessorInputView(input, enum_.Get(), &d, inView_.ReleaseAndGetAddressOf());
  }
  HRESULT openContext() override {
    ComPtr<ID3D11DeviceContext> ctx;
    dev_->GetImmediateContext(ctx.GetAddressOf());
    const HRESULT hr = ctx.As(&vctx_);
    if (SUCCEEDED(hr)) {
      vctx1_.Reset();
      vctx2_.Reset();
      // The newer interfaces are optional, so these results are not tested: a pointer left null is
      // what hasContext1 and hasContext2 report.
      vctx_.As(&vctx1_);
      vctx_.As(&vctx2_);
    }
    return hr;
  }
  bool hasContext1() const override { return vctx1_ != nullptr; }
  bool hasContext2() const override { return vctx2_ != nullptr; }
  void setStreamSourceRect(const RECT& rect) override {
    vctx_->VideoProcessorSetStreamSourceRect(vp_.Get(), 0, TRUE, &rect);
  }
  void setStreamAutoProcessingOff() override { vctx_->VideoProcessorSetStreamAutoProcessingMode(vp_.Get(), 0, FALSE); }
  void setLegacyColorSpaces(const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& stream,
                            const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& output) override {
    vctx_->VideoProcessorSetStreamColorSpace(vp_.Get(), 0, &stream);
    vctx_->VideoProcessorSetOutputColorSpace(vp_.Get(), &output);
  }
  void setStreamHDR10Metadata(const DXGI_HDR_METADATA_HDR10& metadata) override {
    // Without the second context interface the metadata is silently left out, so a caller that
    // must know asks hasContext2.
    if (vctx2_)
      vctx2_->VideoProcessorSetStreamHDRMetaData(vp_.Get(), 0, DXGI_HDR_METADATA_TYPE_HDR10, sizeof metadata,
                                                 &metadata);
  }
  void setColorSpaces1(DXGI_COLOR_SPACE_TYPE stream, DXGI_COLOR_SPACE_TYPE output) override {
    // Needs hasContext1 to be true, as does setOutputShaderUsage: neither tests the pointer.
    vctx1_->VideoProcessorSetStreamColorSpace1(vp_.Get(), 0, stream);
    vctx1_->VideoProcessorSetOutputColorSpace1(vp_.Get(), output);
  }
  void setOutputShaderUsage(bool on) override { vctx1_->VideoProcessorSetOutputShaderUsage(vp_.Get(), on); }
  HRESULT blt(UINT outputView) override {
    if (outputView >= outViews_.size()) return E_INVALIDARG;
    // Zeroed, so the stream has no past or future reference frames; only the current input view is
    // given.
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = inView_.Get();
    return vctx_->VideoProcessorBlt(vp_.Get(), outViews_[outputView].Get(), 0, 1, &stream);
  }

 private:
  ComPtr<ID3D11Device> dev_;
  ComPtr<ID3D11VideoDevice> viddev_;
  ComPtr<ID3D11VideoProcessorEnumerator> enum_;
  ComPtr<ID3D11VideoProcessor> vp_;
  // The index is the output's array slice, and the size is the sliceCount of the last
  // createOutputView.
  std::vector<ComPtr<ID3D11VideoProcessorOutputView>> outViews_;
  ComPtr<ID3D11VideoProcessorInputView> inView_;
  ComPtr<ID3D11VideoContext> vctx_;
  ComPtr<ID3D11VideoContext1> vctx1_;
  ComPtr<ID3D11VideoContext2> vctx2_;
};

// *hr is written on every path, with E_POINTER for a null device. The layer takes its own
// reference to the borrowed device.
std::unique_ptr<VideoLayer> openDriverLayer(ID3D11Device* device, HRESULT* hr) {
  ComPtr<ID3D11VideoDevice> video;
  *hr = device ? device->QueryInterface(IID_PPV_ARGS(&video)) : E_POINTER;
  if (FAILED(*hr)) return nullptr;
  return std::make_unique<DriverVideoLayer>(ComPtr<ID3D11Device>(device), std::move(video));
}

// Atomic because it may be read on any thread; null selects openDriverLayer.
std::atomic<VideoLayerOpener> g_opener{nullptr};

}  // namespace

std::unique_ptr<VideoLayer> openVideoLayer(ID3D11Device* device, HRESULT* hr) {
  const VideoLayerOpener opener = g_opener.load();
  return opener ? opener(device, hr) : openDriverLayer(device, hr);
}

void setVideoLayerOpener(VideoLayerOpener opener) { g_opener = opener; }

}  // namespace zel::d3d11
