// D3D11StateBackup: the pipeline state of an immediate context around one draw of the renderer. The bound
// render targets are always saved and put back; the rest of the state the draw changes (blend, viewport,
// rasterizer, scissors, shaders, constant buffers, input layout, vertex buffers, topology, samplers and
// shader-resource views) only when the draw goes to a target other than the bound one. Windows build only.
//
// Threads: the context's drawing thread. Ownership: every saved interface holds one reference, released
// after the restore; the context is borrowed for the backup's life.
#pragma once

#include <d3d11.h>

namespace zel::d3d {

class D3D11StateBackup {
 public:
  // Saves the render targets, and the whole state when target is set and is not the first bound view.
  D3D11StateBackup(ID3D11DeviceContext* context, ID3D11RenderTargetView* target);
  // Restores what was saved.
  ~D3D11StateBackup();
  D3D11StateBackup(const D3D11StateBackup&) = delete;
  D3D11StateBackup& operator=(const D3D11StateBackup&) = delete;

  bool savedAll() const { return saved_; }

 private:
  static constexpr UINT kConstantBuffers = 14, kVertexBuffers = 32, kSamplers = 16, kViews = 128;

  ID3D11DeviceContext* const context_;
  ID3D11RenderTargetView* targets_[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  ID3D11DepthStencilView* depth_ = nullptr;
  bool saved_ = false;
  ID3D11BlendState* blend_ = nullptr;
  FLOAT blendFactor_[4] = {};
  UINT sampleMask_ = 0;
  UINT viewportCount_ = 1;
  D3D11_VIEWPORT viewport_ = {};
  ID3D11RasterizerState* rasterizer_ = nullptr;
  ID3D11VertexShader* vertexShader_ = nullptr;
  ID3D11Buffer* vertexConstants_[kConstantBuffers] = {};
  ID3D11InputLayout* layout_ = nullptr;
  ID3D11Buffer* vertexBuffers_[kVertexBuffers] = {};
  UINT strides_[kVertexBuffers] = {}, offsets_[kVertexBuffers] = {};
  D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  ID3D11PixelShader* pixelShader_ = nullptr;
  ID3D11Buffer* pixelConstants_[kConstantBuffers] = {};
  ID3D11SamplerState* samplers_[kSamplers] = {};
  ID3D11ShaderResourceView* views_[kViews] = {};
};

}  // namespace zel::d3d
