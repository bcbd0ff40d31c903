// Saving and restoring an immediate context's pipeline state around one draw.
#include "d3d/d3d11_state_backup.h"

namespace zel::d3d {

namespace {

// The array size is deduced, so each slot is visited; empty slots are skipped because the getters
// leave them null.
template <typename T, size_t n>
void releaseAll(T* (&objects)[n]) {
  for (T*& o : objects)
    if (o) {
      o->Release();
      o = nullptr;
    }
}

template <typename T>
void releaseOne(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

D3D11StateBackup::D3D11StateBackup(ID3D11DeviceContext* context, ID3D11RenderTargetView* target)
    : context_(context) {
  context_->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets_, &depth_);
  // Only the first slot is compared. A null target or the one already bound leaves saved_ false,
  // so the destructor then restores the render targets alone.
  if (!target || target == targets_[0]) return;
  saved_ = true;
  context_->OMGetBlendState(&blend_, blendFactor_, &sampleMask_);
  // viewportCount_ goes in as 1, the room in viewport_, and comes back as the count that the
  // restore passes on.
  context_->RSGetViewports(&viewportCount_, &viewport_);
  context_->RSGetState(&rasterizer_);
  context_->VSGetShader(&vertexShader_, nullptr, nullptr);
  context_->VSGetConstantBuffers(0, kConstantBuffers, vertexConstants_);
  context_->IAGetInputLayout(&layout_);
  context_->IAGetVertexBuffers(0, kVertexBuffers, vertexBuffers_, strides_, offsets_);
  context_->IAGetPrimitiveTopology(&topology_);
  context_->PSGetShader(&pixelShader_, nullptr, nullptr);
  context_->PSGetConstantBuffers(0, kConstantBuffers, pixelConstants_);
  context_->PSGetSamplers(0, kSamplers, samplers_);
  context_->PSGetShaderResources(0, kViews, views_);
}

D3D11StateBackup::~D3D11StateBackup() {
  // Targets go back before the shader views: Direct3D 11 binds null in place of a view whose
  // resource is still bound for output, so a saved view of the draw's target would otherwise be
  // lost.
  context_->OMSetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets_, depth_);
  releaseAll(targets_);
  releaseOne(depth_);
  if (!saved_) return;
  context_->OMSetBlendState(blend_, blendFactor_, sampleMask_);
  context_->RSSetViewports(viewportCount_, &viewport_);
  context_->RSSetState(rasterizer_);
  context_->RSSetScissorRects(0, nullptr);
  context_->VSSetShader(vertexShader_, nullptr, 0);
  context_->VSSetConstantBuffers(0, kConstantBuffers, vertexConstants_);
  context_->IASetInputLayout(layout_);
  context_->IASetVertexBuffers(0, kVertexBuffers, vertexBuffers_, strides_, offsets_);
  context_->IASetPrimitiveTopology(topology_);
  context_->PSSetShader(pixelShader_, nullptr, 0);
  context_->PSSetConstantBuffers(0, kConstantBuffers, pixelConstants_);
  context_->PSSetSamplers(0, kSamplers, samplers_);
  context_->PSSetShaderResources(0, kViews, views_);
  // The context took its own references when the state was set, so those the getters added can go
  // now.
  releaseOne(blend_);
  releaseOne(rasterizer_);
  releaseOne(vertexShader_);
  releaseAll(vertexConstants_);
  releaseOne(layout_);
  releaseAll(vertexBuffers_);
  releaseOne(pixelShader_);
  releaseAll(pixelConstants_);
  releaseAll(samplers_);
  releaseAll(views_);
}

}  // namespace zel::d3d
