// Host planes over one locked Media Foundation output buffer: setBuffersTo locks the buffer (Lock2DSize,
// Lock2D, then Lock), checks the plane layout against the locked length, and either adds plane views
// that share the lock (it ends when the last view goes) or copies the planes into the frame.
//
// Threads: setBuffersTo runs on the thread that converts the output sample (the decode thread or a
// work-queue thread); the views may be read and released on any thread (the lock ends on the thread
// that drops the last one).
// Ownership: MFBuffer2DState owns the references to the locked interfaces; each view shares the state.
#pragma once

#include <windows.h>
#include <mfobjects.h>
#include <wrl/client.h>

#include <memory>

#include "zel/video_frame.h"

namespace zel {

class MFBuffer2DState {
 public:
  // keep: the buffer's sample, held with the lock so that the transform's sample pool does not hand the
  // buffer out again while views still read it.
  MFBuffer2DState(Microsoft::WRL::ComPtr<IMFMediaBuffer> locked, Microsoft::WRL::ComPtr<IMF2DBuffer> locked2d,
                  Microsoft::WRL::ComPtr<IUnknown> keep)
      : buf_(std::move(locked)), buf2d_(std::move(locked2d)), keep_(std::move(keep)) {}
  ~MFBuffer2DState();
  MFBuffer2DState(const MFBuffer2DState&) = delete;
  MFBuffer2DState& operator=(const MFBuffer2DState&) = delete;

 private:
  Microsoft::WRL::ComPtr<IMFMediaBuffer> buf_;  // locked with Lock
  Microsoft::WRL::ComPtr<IMF2DBuffer> buf2d_;   // locked with Lock2D or Lock2DSize
  Microsoft::WRL::ComPtr<IUnknown> keep_;
};

// Fills the frame's planes (the frame's width and format) from the buffer of the sample: `stride` and
// `rows` are the output type's bytes per line and coded height, used where the lock gives no pitch. The
// views hold the sample. False (logged) when the buffer cannot be locked or is too short for its planes;
// the frame is then left without planes.
bool setBuffersTo(abi::VideoFrame& frame, IMFSample* sample, IMFMediaBuffer* buffer, int stride, int rows, bool copy);

}  // namespace zel
