// The adapters between the library's buffers and Media Foundation's: an output IMFMediaBuffer or
// IMF2DBuffer seen as a Buffer or Buffer2D without copying (the Buffer keeps the Media Foundation buffer
// and its output sample alive), a library Buffer seen as an IMFMediaBuffer, and the input
// sample of a packet.
//
// Threads: a Buffer made here may be read by any thread that holds it; its first data access locks the
// Media Foundation buffer under a small mutex, so two threads reading one frame at once lock it once. The
// lock stays until the Buffer goes, so the address stays valid for the frame's lifetime. The `from`
// functions run on the decode thread.
// Ownership: makeMFBuffer* take a new reference of the Media Foundation buffer and of its owner;
// MediaBufferOnBuffer holds a shared reference to the library buffer while Media Foundation holds the media buffer.
#pragma once

#include <windows.h>
#include <mfobjects.h>
#include <wrl/client.h>

#include <memory>

#include "zel/buffer.h"
#include "zel/packet.h"

namespace zel {

// Null for a null input. The Buffer also holds the owner (the output sample the buffer belongs to, or
// null) for as long as it lives: a plane kept after its frame is gone still holds its sample, so a
// sample pool never hands that sample to the transform again under it.
std::shared_ptr<abi::Buffer> makeMFBuffer(const Microsoft::WRL::ComPtr<IMFMediaBuffer>& buffer,
                                          const Microsoft::WRL::ComPtr<IUnknown>& owner = nullptr);
std::shared_ptr<abi::Buffer2D> makeMFBuffer2D(const Microsoft::WRL::ComPtr<IMF2DBuffer>& buffer,
                                              const Microsoft::WRL::ComPtr<IUnknown>& owner = nullptr);

// An IMFMediaBuffer over the library buffer: wrapped when its address is a multiple of the alignment (at
// least 16; a non-power of two is rounded up to the next one), else copied into an aligned Media
// Foundation buffer. Null on failure (logged).
Microsoft::WRL::ComPtr<IMFMediaBuffer> from(const std::shared_ptr<abi::Buffer>& buffer, int alignment);
// The input sample of a data packet: its bytes, time (pts x 10^7, truncated; NaN, infinite or out of
// range gives INT64_MIN), duration when above 0 and in range, and the clean-point mark of a key frame.
// Null for a packet without bytes, or on failure (logged).
Microsoft::WRL::ComPtr<IMFSample> from(const abi::Packet& packet, int alignment);

// The sample time of a packet time in seconds (100 ns units); INT64_MIN when it is not representable.
int64_t sampleTimeOf(double seconds);

}  // namespace zel
