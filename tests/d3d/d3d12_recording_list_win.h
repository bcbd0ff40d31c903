// A recording stand-in over a real Direct3D 12 graphics command list: every call is forwarded and its
// name (with the barriers of ResourceBarrier) kept in order, so tests can check what a renderer recorded.
// The renderer still executes the real list. Windows only.
//
// Threads: the recording thread; the test reads calls after the renderer returned.
// Ownership: counted like a COM object (starts at one reference); holds one reference to the real list.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "tests/d3d/d3d12_forwarding_win.h"

namespace zel::test {

// Puts a log in front of a real graphics command list. Each recording override first appends a
// Call to calls, then makes the same call with the same arguments on inner_, so an entry exists
// even when the real call fails. GetType and the object and device-child calls of the base leave
// no entry. The base's QueryInterface answers for ID3D12CommandList and ID3D12GraphicsCommandList
// with this object and refuses later list interfaces, so their calls cannot slip past the log.
// Tests read the log through count and barriersRecorded, or walk calls when order matters; calls
// has no lock.
class RecordingList final : public D3D12Forwarding<ID3D12GraphicsCommandList, ID3D12CommandList> {
 public:
  // One logged call. Of the arguments only barriers are kept, so two draws with different vertex
  // counts leave equal entries.
  struct Call {
    std::string name;
    // Empty for every call but ResourceBarrier. The structs are copies, but the resource pointers
    // in them hold no reference: compare them freely, and follow one only while the test itself
    // keeps that resource alive.
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
  };

  // The base's ComPtr adds its own reference to inner, so the caller still has to release the one
  // it holds. inner must not be null, since every forward goes through it. The new object already
  // counts one reference: give it up with Release, or let a ComPtr take it over with Attach,
  // because plain assignment would add a second.
  explicit RecordingList(ID3D12GraphicsCommandList* inner) : D3D12Forwarding(inner) {}

  // Calls named name, in order.
  size_t count(const std::string& name) const {
    // The whole name must match, case included: "SetGraphicsRoot32BitConstant" does not count the
    // calls of "SetGraphicsRoot32BitConstants". A misspelled name gives 0, just like a call that
    // was not made, so take care when expecting 0.
    size_t n = 0;
    for (const Call& c : calls)
      if (c.name == name) ++n;
    return n;
  }
  // Joins the barriers of all ResourceBarrier calls into one list: a call with 2 barriers followed
  // by one with 1 gives 3, in recording order. Which call a barrier came from, and whether it
  // stood before or after a draw, is lost here; walk calls for that.
  std::vector<D3D12_RESOURCE_BARRIER> barriersRecorded() const {
    std::vector<D3D12_RESOURCE_BARRIER> all;
    for (const Call& c : calls) all.insert(all.end(), c.barriers.begin(), c.barriers.end());
    return all;
  }

  // Grows for as long as the object lives, as no method here empties it. A test that wants one
  // frame by itself clears it before that frame, or starts from the last "Reset" entry.
  std::vector<Call> calls;

  // Only asks for the list's type and records no command, so it is left out of the log.
  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return inner_->GetType(); }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Logged before forwarding, so a Close that fails is counted too; the caller gets the real
    // list's result unchanged.
    calls.push_back({"Close", {}});
    return inner_->Close();
  }
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator *allocator, ID3D12PipelineState *initial_state) override {
    // Reset starts a new recording on the real list but only adds an entry here. After Reset,
    // DrawInstanced, Close done twice, count("DrawInstanced") is 2, not 1.
    calls.push_back({"Reset", {}});
    return inner_->Reset(allocator, initial_state);
  }
  HRESULT STDMETHODCALLTYPE ClearState(ID3D12PipelineState *pipeline_state) override {
    calls.push_back({"ClearState", {}});
    return inner_->ClearState(pipeline_state);
  }
  void STDMETHODCALLTYPE DrawInstanced(UINT vertex_count_per_instance, UINT instance_count, UINT start_vertex_location, UINT start_instance_location) override {
    calls.push_back({"DrawInstanced", {}});
    inner_->DrawInstanced(vertex_count_per_instance, instance_count, start_vertex_location, start_instance_location);
  }
  // Indexed draws have a name of their own, so a check that nothing was drawn has to look at
  // DrawInstanced, DrawIndexedInstanced and ExecuteIndirect.
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT index_count_per_instance, UINT instance_count, UINT start_vertex_location, INT base_vertex_location, UINT start_instance_location) override {
    calls.push_back({"DrawIndexedInstanced", {}});
    inner_->DrawIndexedInstanced(index_count_per_instance, instance_count, start_vertex_location, base_vertex_location, start_instance_location);
  }
  void STDMETHODCALLTYPE Dispatch(UINT x, UINT u, UINT z) override {
    calls.push_back({"Dispatch", {}});
    inner_->Dispatch(x, u, z);
  }
  void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource *dst_buffer, UINT64 dst_offset, ID3D12Resource *src_buffer, UINT64 src_offset, UINT64 byte_count) override {
    calls.push_back({"CopyBufferRegion", {}});
    inner_->CopyBufferRegion(dst_buffer, dst_offset, src_buffer, src_offset, byte_count);
  }
  // One entry per call, whatever the box covers; a null src_box, which means the whole source
  // subresource, is passed on as it is.
  void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION *dst, UINT dst_x, UINT dst_y, UINT dst_z, const D3D12_TEXTURE_COPY_LOCATION *src, const D3D12_BOX *src_box) override {
    calls.push_back({"CopyTextureRegion", {}});
    inner_->CopyTextureRegion(dst, dst_x, dst_y, dst_z, src, src_box);
  }
  void STDMETHODCALLTYPE CopyResource(ID3D12Resource *dst_resource, ID3D12Resource *src_resource) override {
    calls.push_back({"CopyResource", {}});
    inner_->CopyResource(dst_resource, src_resource);
  }
  void STDMETHODCALLTYPE CopyTiles(ID3D12Resource *tiled_resource, const D3D12_TILED_RESOURCE_COORDINATE *tile_region_start_coordinate, const D3D12_TILE_REGION_SIZE *tile_region_size, ID3D12Resource *buffer, UINT64 buffer_offset, D3D12_TILE_COPY_FLAGS flags) override {
    calls.push_back({"CopyTiles", {}});
    inner_->CopyTiles(tiled_resource, tile_region_start_coordinate, tile_region_size, buffer, buffer_offset, flags);
  }
  void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource *dst_resource, UINT dst_sub_resource, ID3D12Resource *src_resource, UINT src_sub_resource, DXGI_FORMAT format) override {
    calls.push_back({"ResolveSubresource", {}});
    inner_->ResolveSubresource(dst_resource, dst_sub_resource, src_resource, src_sub_resource, format);
  }
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY primitive_topology) override {
    calls.push_back({"IASetPrimitiveTopology", {}});
    inner_->IASetPrimitiveTopology(primitive_topology);
  }
  // Logged once per call, not once per viewport: a call that sets 2 viewports adds one entry.
  void STDMETHODCALLTYPE RSSetViewports(UINT viewport_count, const D3D12_VIEWPORT *viewports) override {
    calls.push_back({"RSSetViewports", {}});
    inner_->RSSetViewports(viewport_count, viewports);
  }
  void STDMETHODCALLTYPE RSSetScissorRects(UINT rect_count, const D3D12_RECT *rects) override {
    calls.push_back({"RSSetScissorRects", {}});
    inner_->RSSetScissorRects(rect_count, rects);
  }
  void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT blend_factor[4]) override {
    calls.push_back({"OMSetBlendFactor", {}});
    inner_->OMSetBlendFactor(blend_factor);
  }
  void STDMETHODCALLTYPE OMSetStencilRef(UINT stencil_ref) override {
    calls.push_back({"OMSetStencilRef", {}});
    inner_->OMSetStencilRef(stencil_ref);
  }
  void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState *pipeline_state) override {
    calls.push_back({"SetPipelineState", {}});
    inner_->SetPipelineState(pipeline_state);
  }
  void STDMETHODCALLTYPE ResourceBarrier(UINT barrier_count, const D3D12_RESOURCE_BARRIER *barriers) override {
    // The array is copied before forwarding because it belongs to the caller and is often a local,
    // as in readTexture's barrier helper, gone by the time the test looks. A barrier_count of 0
    // gives an entry with no barriers. Each struct holds a union, so check Type before reading
    // Transition.
    calls.push_back({"ResourceBarrier", std::vector<D3D12_RESOURCE_BARRIER>(barriers, barriers + barrier_count)});
    inner_->ResourceBarrier(barrier_count, barriers);
  }
  void STDMETHODCALLTYPE ExecuteBundle(ID3D12GraphicsCommandList *command_list) override {
    calls.push_back({"ExecuteBundle", {}});
    inner_->ExecuteBundle(command_list);
  }
  void STDMETHODCALLTYPE SetDescriptorHeaps(UINT heap_count, ID3D12DescriptorHeap *const *heaps) override {
    calls.push_back({"SetDescriptorHeaps", {}});
    inner_->SetDescriptorHeaps(heap_count, heaps);
  }
  void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature *root_signature) override {
    calls.push_back({"SetComputeRootSignature", {}});
    inner_->SetComputeRootSignature(root_signature);
  }
  // The order of entries matters here: changing the root signature makes the earlier root bindings
  // stale, so the tables, constants and views a draw relies on should be logged after this entry.
  // The compute side has separate bindings and separate names.
  void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature *root_signature) override {
    calls.push_back({"SetGraphicsRootSignature", {}});
    inner_->SetGraphicsRootSignature(root_signature);
  }
  void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT root_parameter_index, D3D12_GPU_DESCRIPTOR_HANDLE base_descriptor) override {
    calls.push_back({"SetComputeRootDescriptorTable", {}});
    inner_->SetComputeRootDescriptorTable(root_parameter_index, base_descriptor);
  }
  void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT root_parameter_index, D3D12_GPU_DESCRIPTOR_HANDLE base_descriptor) override {
    calls.push_back({"SetGraphicsRootDescriptorTable", {}});
    inner_->SetGraphicsRootDescriptorTable(root_parameter_index, base_descriptor);
  }
  void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT root_parameter_index, UINT data, UINT dst_offset) override {
    calls.push_back({"SetComputeRoot32BitConstant", {}});
    inner_->SetComputeRoot32BitConstant(root_parameter_index, data, dst_offset);
  }
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT root_parameter_index, UINT data, UINT dst_offset) override {
    calls.push_back({"SetGraphicsRoot32BitConstant", {}});
    inner_->SetGraphicsRoot32BitConstant(root_parameter_index, data, dst_offset);
  }
  void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT root_parameter_index, UINT constant_count, const void *data, UINT dst_offset) override {
    calls.push_back({"SetComputeRoot32BitConstants", {}});
    inner_->SetComputeRoot32BitConstants(root_parameter_index, constant_count, data, dst_offset);
  }
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT root_parameter_index, UINT constant_count, const void *data, UINT dst_offset) override {
    calls.push_back({"SetGraphicsRoot32BitConstants", {}});
    inner_->SetGraphicsRoot32BitConstants(root_parameter_index, constant_count, data, dst_offset);
  }
  void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT root_parameter_index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
    calls.push_back({"SetComputeRootConstantBufferView", {}});
    inner_->SetComputeRootConstantBufferView(root_parameter_index, address);
  }
  void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT root_parameter_index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
    calls.push_back({"SetGraphicsRootConstantBufferView", {}});
    inner_->SetGraphicsRootConstantBufferView(root_parameter_index, address);
  }
  void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT root_parameter_index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
    calls.push_back({"SetComputeRootShaderResourceView", {}});
    inner_->SetComputeRootShaderResourceView(root_parameter_index, address);
  }
  void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT root_parameter_index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
    calls.push_back({"SetGraphicsRootShaderResourceView", {}});
    inner_->SetGraphicsRootShaderResourceView(root_parameter_index, address);
  }
  void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT root_parameter_index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
    calls.push_back({"SetComputeRootUnorderedAccessView", {}});
    inner_->SetComputeRootUnorderedAccessView(root_parameter_index, address);
  }
  void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT root_parameter_index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
    calls.push_back({"SetGraphicsRootUnorderedAccessView", {}});
    inner_->SetGraphicsRootUnorderedAccessView(root_parameter_index, address);
  }
  void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW *view) override {
    calls.push_back({"IASetIndexBuffer", {}});
    inner_->IASetIndexBuffer(view);
  }
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT start_slot, UINT view_count, const D3D12_VERTEX_BUFFER_VIEW *views) override {
    calls.push_back({"IASetVertexBuffers", {}});
    inner_->IASetVertexBuffers(start_slot, view_count, views);
  }
  void STDMETHODCALLTYPE SOSetTargets(UINT start_slot, UINT view_count, const D3D12_STREAM_OUTPUT_BUFFER_VIEW *views) override {
    calls.push_back({"SOSetTargets", {}});
    inner_->SOSetTargets(start_slot, view_count, views);
  }
  // override makes the compiler reject a parameter list that differs from the interface's. WINBOOL
  // is the spelling of BOOL in the MinGW-w64 headers.
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT render_target_descriptor_count, const D3D12_CPU_DESCRIPTOR_HANDLE *render_target_descriptors, WINBOOL single_descriptor_handle, const D3D12_CPU_DESCRIPTOR_HANDLE *depth_stencil_descriptor) override {
    calls.push_back({"OMSetRenderTargets", {}});
    inner_->OMSetRenderTargets(render_target_descriptor_count, render_target_descriptors, single_descriptor_handle, depth_stencil_descriptor);
  }
  void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE dsv, D3D12_CLEAR_FLAGS flags, FLOAT depth, UINT8 stencil, UINT rect_count, const D3D12_RECT *rects) override {
    calls.push_back({"ClearDepthStencilView", {}});
    inner_->ClearDepthStencilView(dsv, flags, depth, stencil, rect_count, rects);
  }
  // A clear limited to rects and a clear of the whole view (rect_count 0) leave the same entry, as
  // neither the colour nor the rectangles are kept.
  void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE rtv, const FLOAT color[4], UINT rect_count, const D3D12_RECT *rects) override {
    calls.push_back({"ClearRenderTargetView", {}});
    inner_->ClearRenderTargetView(rtv, color, rect_count, rects);
  }
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpu_handle, D3D12_CPU_DESCRIPTOR_HANDLE cpu_handle, ID3D12Resource *resource, const UINT values[4], UINT rect_count, const D3D12_RECT *rects) override {
    calls.push_back({"ClearUnorderedAccessViewUint", {}});
    inner_->ClearUnorderedAccessViewUint(gpu_handle, cpu_handle, resource, values, rect_count, rects);
  }
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpu_handle, D3D12_CPU_DESCRIPTOR_HANDLE cpu_handle, ID3D12Resource *resource, const float values[4], UINT rect_count, const D3D12_RECT *rects) override {
    calls.push_back({"ClearUnorderedAccessViewFloat", {}});
    inner_->ClearUnorderedAccessViewFloat(gpu_handle, cpu_handle, resource, values, rect_count, rects);
  }
  void STDMETHODCALLTYPE DiscardResource(ID3D12Resource *resource, const D3D12_DISCARD_REGION *region) override {
    calls.push_back({"DiscardResource", {}});
    inner_->DiscardResource(resource, region);
  }
  void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap *heap, D3D12_QUERY_TYPE type, UINT index) override {
    calls.push_back({"BeginQuery", {}});
    inner_->BeginQuery(heap, type, index);
  }
  // Timestamp queries use EndQuery with no BeginQuery, so the two counts need not be equal.
  void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap *heap, D3D12_QUERY_TYPE type, UINT index) override {
    calls.push_back({"EndQuery", {}});
    inner_->EndQuery(heap, type, index);
  }
  void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap *heap, D3D12_QUERY_TYPE type, UINT start_index, UINT query_count, ID3D12Resource *dst_buffer, UINT64 aligned_dst_buffer_offset) override {
    calls.push_back({"ResolveQueryData", {}});
    inner_->ResolveQueryData(heap, type, start_index, query_count, dst_buffer, aligned_dst_buffer_offset);
  }
  // Predication acts when the GPU runs the list: draws recorded under it are still logged, even if
  // the GPU then skips them. A null buffer turns it off and is logged under the same name.
  void STDMETHODCALLTYPE SetPredication(ID3D12Resource *buffer, UINT64 aligned_buffer_offset, D3D12_PREDICATION_OP operation) override {
    calls.push_back({"SetPredication", {}});
    inner_->SetPredication(buffer, aligned_buffer_offset, operation);
  }
  void STDMETHODCALLTYPE SetMarker(UINT metadata, const void *data, UINT size) override {
    calls.push_back({"SetMarker", {}});
    inner_->SetMarker(metadata, data, size);
  }
  void STDMETHODCALLTYPE BeginEvent(UINT metadata, const void *data, UINT size) override {
    calls.push_back({"BeginEvent", {}});
    inner_->BeginEvent(metadata, data, size);
  }
  // Events nest in pairs, so a finished recording should show as many "EndEvent" as "BeginEvent"
  // entries.
  void STDMETHODCALLTYPE EndEvent() override {
    calls.push_back({"EndEvent", {}});
    inner_->EndEvent();
  }
  // One entry however many commands the GPU takes from arg_buffer; the draws or dispatches it
  // causes do not add to the DrawInstanced, DrawIndexedInstanced or Dispatch counts.
  void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature *command_signature, UINT max_command_count, ID3D12Resource *arg_buffer, UINT64 arg_buffer_offset, ID3D12Resource *count_buffer, UINT64 count_buffer_offset) override {
    calls.push_back({"ExecuteIndirect", {}});
    inner_->ExecuteIndirect(command_signature, max_command_count, arg_buffer, arg_buffer_offset, count_buffer, count_buffer_offset);
  }
};

}  // namespace zel::test
