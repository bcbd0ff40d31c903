// The calls the Direct3D 11 video processor (D3D11VP) makes of a driver's video device and video context,
// behind one interface of our own: the library's implementation goes to ID3D11VideoDevice and
// ID3D11VideoContext (1, 2); tests hand in a double through setVideoLayerOpener (Wine has no video
// device). The layer keeps the enumerator, the processor, the output views and the last input view it
// made. Windows only.
//
// Threads: a layer belongs to one processor and is used on its mapping thread. The opener is set by tests
// before any processor opens a layer; openVideoLayer reads it on any thread.
// Ownership: the processor owns its layer; the layer holds references to what it made and to the
// device's video interfaces; textures given to it are borrowed.
#pragma once

#include <windows.h>
#include <d3d11_4.h>

#include <memory>

namespace zel::d3d11 {

class VideoLayer {
 public:
  virtual ~VideoLayer() = default;

  // Enumerator for progressive input of width x height into the same size, playback-normal usage.
  virtual HRESULT createEnumerator(UINT width, UINT height) = 0;
  virtual HRESULT featureCaps(UINT* caps) = 0;             // D3D11_VIDEO_PROCESSOR_CAPS.FeatureCaps
  virtual HRESULT checkFormat(DXGI_FORMAT format, UINT* flags) = 0;
  virtual HRESULT createProcessor() = 0;                   // rate conversion index 0
  virtual bool hasProcessor() const = 0;
  // count output views of output, one a slice (2D for one slice, else 2D array slice i).
  virtual HRESULT createOutputView(ID3D11Texture2D* output, UINT slice, UINT sliceCount) = 0;
  virtual UINT outputViewCount() const = 0;
  virtual void dropOutputViews() = 0;
  virtual HRESULT createInputView(ID3D11Texture2D* input, UINT slice) = 0;
  // The device's immediate context as a video context; how far it goes (1: colour spaces by DXGI value,
  // 2: HDR metadata).
  virtual HRESULT openContext() = 0;
  virtual bool hasContext1() const = 0;
  virtual bool hasContext2() const = 0;
  virtual void setStreamSourceRect(const RECT& rect) = 0;
  virtual void setStreamAutoProcessingOff() = 0;
  virtual void setLegacyColorSpaces(const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& stream,
                                    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& output) = 0;
  virtual void setStreamHDR10Metadata(const DXGI_HDR_METADATA_HDR10& metadata) = 0;
  virtual void setColorSpaces1(DXGI_COLOR_SPACE_TYPE stream, DXGI_COLOR_SPACE_TYPE output) = 0;
  virtual void setOutputShaderUsage(bool on) = 0;
  // One stream (the last input view) into output view index, output frame 0.
  virtual HRESULT blt(UINT outputView) = 0;
};

// Opens the layer of device (null with the failing code in *hr).
using VideoLayerOpener = std::unique_ptr<VideoLayer> (*)(ID3D11Device* device, HRESULT* hr);
std::unique_ptr<VideoLayer> openVideoLayer(ID3D11Device* device, HRESULT* hr);
// null restores the library's own (ID3D11VideoDevice of the device).
void setVideoLayerOpener(VideoLayerOpener opener);

}  // namespace zel::d3d11
