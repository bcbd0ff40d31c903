/*
 * Presents the memory of a decoded sample as the planes of a video frame. setBuffersTo tries three
 * ways to lock the buffer, gives the lock to a shared MFBuffer2DState and then divides the bytes
 * with planeLayoutIn. Every later exit can simply return: if no LockedPlane took a share of the
 * state, the lock ends with the function.
 */
#include "mf/mf_locked_planes_win.h"

#include <algorithm>

#include "mf/mf_failure_win.h"
#include "mf/mft_video_rules.h"

namespace zel {

using Microsoft::WRL::ComPtr;

namespace {

// One plane of the locked memory; it keeps the lock for as long as it lives.
class LockedPlane final : public abi::Buffer2D {
 public:
  LockedPlane(std::shared_ptr<MFBuffer2DState> state, const uint8_t* data, size_t size, size_t stride)
      : state_(std::move(state)), data_(data), size_(size), stride_(stride) {}
  const uint8_t* constData() const override { return data_; }
  size_t size() const override { return size_; }
  size_t stride() const override { return stride_; }

 private:
  // data_ is a bare pointer into the locked memory and is valid only because this share keeps the
  // lock.
  std::shared_ptr<MFBuffer2DState> state_;
  const uint8_t* data_;
  size_t size_;
  size_t stride_;
};

}  // namespace

MFBuffer2DState::~MFBuffer2DState() {
  // setBuffersTo fills just one of the two pointers, so the unlock matches the lock that was
  // taken. keep_ is released after this body, so the sample is still held while unlocking.
  if (buf2d_) MF_FAILED(buf2d_->Unlock2D(), "~MFBuffer2DState");
  if (buf_) MF_FAILED(buf_->Unlock(), "~MFBuffer2DState");
}

bool setBuffersTo(abi::VideoFrame& frame, IMFSample* sample, IMFMediaBuffer* buffer, int stride, int rows, bool copy) {
  const ComPtr<IUnknown> keep(sample);
  BYTE* data = nullptr;
  LONG pitch = 0;
  DWORD length = 0;
  std::shared_ptr<MFBuffer2DState> state;
  ComPtr<IMF2DBuffer2> buffer2d2;
  ComPtr<IMF2DBuffer> buffer2d;
  BYTE* start = nullptr;
  // An interface that exists but fails to lock also moves on to the next way; a failed attempt
  // leaves nothing to unlock.
  if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&buffer2d2))) &&
      SUCCEEDED(buffer2d2->Lock2DSize(MF2DBuffer_LockFlags_Read, &data, &pitch, &start, &length))) {
    // IMF2DBuffer2 derives from IMF2DBuffer, so one field and one Unlock2D serve both kinds of 2D
    // lock.
    state = std::make_shared<MFBuffer2DState>(nullptr, buffer2d2, keep);
  } else if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&buffer2d))) &&
             SUCCEEDED(buffer2d->Lock2D(&data, &pitch))) {
    state = std::make_shared<MFBuffer2DState>(nullptr, buffer2d, keep);
    // Lock2D tells no length: the buffer's allocation bounds the scan lines.
    DWORD maxLength = 0;
    if (FAILED(buffer->GetMaxLength(&maxLength))) maxLength = 0;
    length = maxLength;
  } else {
    DWORD maxLength = 0;
    if (MF_FAILED(buffer->Lock(&data, &maxLength, &length), "setBuffersTo")) return false;
    state = std::make_shared<MFBuffer2DState>(buffer, nullptr, keep);
    pitch = 0;
  }
  const abi::VideoFormat format = frame.format();
  const int width = frame.width();
  // A pitch of 0, as after the plain Lock, is replaced by the caller's stride, and if that is
  // below 1 too, by the format's own line length.
  if (pitch < 1) pitch = stride;
  if (pitch < 1) pitch = format.bytesPerLine(width, 0);
  PlaneLayout layout;
  // This check comes before any plane address is formed, so a buffer that is too short leaves the
  // frame untouched.
  if (!planeLayoutIn(format, width, static_cast<size_t>(pitch), rows, length, &layout)) return false;
  if (copy) {
    // Entries past the layout's plane count stay null and 0.
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int i = 0; i < layout.planes; ++i) {
      planes[i] = data + layout.offset[i];
      strides[i] = static_cast<int>(layout.pitch[i]);
    }
    frame.setBuffers(planes, strides);
    return true;  // the lock ends with state
  }
  for (int i = 0; i < layout.planes; ++i) {
    // The last plane's last row may end short of the pitch: the view ends with the locked bytes.
    const size_t size = std::min(layout.pitch[i] * static_cast<size_t>(layout.rows[i]), length - layout.offset[i]);
    // With a pitch of 2048, 540 rows and 1920 bytes used per row, the full size is 1105920, but
    // the memory may end after 539 * 2048 + 1920 = 1105792 bytes; the view then gets the smaller
    // size.
    frame.addBuffer(std::make_shared<LockedPlane>(state, data + layout.offset[i], size, layout.pitch[i]), i);
  }
  return true;
}

}  // namespace zel
