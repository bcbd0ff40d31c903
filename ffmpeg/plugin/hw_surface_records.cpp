#include "ffmpeg/plugin/hw_surface_records.h"

#include <cstring>

namespace ffmpeg {
namespace {

constexpr unsigned versionInt(unsigned major, unsigned minor, unsigned micro) {
  return major << 16 | minor << 8 | micro;
}
// AVD3D12VAFrame: the texture first; its sync context {fence, event, fence value} after the texture up to
// avutil 60.8, after an added subresource index from 60.26 on (the measured minors of release 8).
constexpr unsigned kD3D12SyncMoved = versionInt(60, 26, 0);
constexpr size_t kD3D12SyncOld = 8, kD3D12SyncNew = 16;
// mfxFrameSurface1.Data.MemId, the same on every 64-bit target of the MFX runtime.
constexpr size_t kQsvMemIdOffset = 168;
constexpr unsigned kQsvHandlePairFrom = versionInt(57, 5, 100);

template <typename T>
T readAt(const void* base, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof value);
  return value;
}

}  // namespace

zel::abi::D3D12NativeResource d3d12RecordOf(const void* frame, unsigned avutil) {
  zel::abi::D3D12NativeResource r;
  if (!frame) return r;
  const size_t sync = avutil >= kD3D12SyncMoved ? kD3D12SyncNew : kD3D12SyncOld;
  r.resource = readAt<ID3D12Resource*>(frame, 0);
  r.subresource = 0;
  r.fence = readAt<ID3D12Fence*>(frame, sync);
  r.reserved = readAt<void*>(frame, sync + 8);  // the event
  r.fenceValue = readAt<uint64_t>(frame, sync + 16);
  r.sync = nullptr;
  return r;
}

QsvSurfaceHandles qsvHandlesOf(const void* surface, unsigned avutil) {
  QsvSurfaceHandles h;
  if (!surface) return h;
  h.memId = readAt<void*>(surface, kQsvMemIdOffset);
  if (!h.memId || avutil < kQsvHandlePairFrom) return h;
  h.handlePair = true;
  h.texture = readAt<void*>(h.memId, 0);
  const auto second = readAt<intptr_t>(h.memId, sizeof(void*));
  h.slice = second == -1 ? 0 : static_cast<int32_t>(second);
  return h;
}

}  // namespace ffmpeg
