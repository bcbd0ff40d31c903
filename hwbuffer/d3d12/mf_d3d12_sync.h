// Media Foundation's Direct3D 12 synchronisation object, which mingw-w64's headers do not declare: the
// interface as Windows documents it (the four methods after IUnknown, in that order). Windows only.
//
// Threads: as Media Foundation's object.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <unknwn.h>

MIDL_INTERFACE("09D0F835-92FF-4E53-8EFA-40FAA551F233")
IMFD3D12SynchronizationObjectCommands : public IUnknown {
 public:
  // The producer's queue signals the object once the resource is written.
  virtual HRESULT STDMETHODCALLTYPE EnqueueResourceReady(ID3D12CommandQueue* producerQueue) = 0;
  // The consumer's queue waits on the GPU until the resource is ready.
  virtual HRESULT STDMETHODCALLTYPE EnqueueResourceReadyWait(ID3D12CommandQueue* consumerQueue) = 0;
  // event is set once the resource is ready.
  virtual HRESULT STDMETHODCALLTYPE SignalEventOnResourceReady(HANDLE event) = 0;
  // The consumer's queue signals that it is done with the resource.
  virtual HRESULT STDMETHODCALLTYPE EnqueueResourceRelease(ID3D12CommandQueue* consumerQueue) = 0;
};
__CRT_UUID_DECL(IMFD3D12SynchronizationObjectCommands, 0x09d0f835, 0x92ff, 0x4e53, 0x8e, 0xfa, 0x40, 0xfa, 0xa5,
                0x51, 0xf2, 0x33)
