// DecodedFrames: the frame list of decoders whose frames are produced and taken on one thread (audio and
// subtitle decoders), with the decoded count and the drop-until rule they share.
//
// Threads: none of its own; the owning decoder's thread uses it, so there is no lock.
// Ownership: holds shared frame handles until they are taken or cleared.
#pragma once

#include <deque>
#include <utility>

namespace zel {

template <typename Frame>
class DecodedFrames {
 public:
  // Counts the frame; false when it ends before the drop time. The first frame kept ends dropping, even
  // when later frames would end earlier.
  bool admit(const Frame& frame) {
    ++decoded_;
    if (dropUntil_ > frame.timestamp() + frame.duration()) return false;
    dropUntil_ = 0;
    return true;
  }
  void push(Frame&& frame) { frames_.push_back(std::move(frame)); }

  // The queued count before the call; with out not null the oldest frame moves into *out.
  int take(Frame* out) {
    const int n = static_cast<int>(frames_.size());
    if (out && n > 0) {
      *out = std::move(frames_.front());
      frames_.pop_front();
    }
    return n;
  }

  // Forgets the queued frames and the drop time; the decoded count stays.
  void flush() {
    dropUntil_ = 0;
    frames_.clear();
  }
  void resetDecoded() { decoded_ = 0; }

  int decoded() const { return decoded_; }
  void setDropUntil(double seconds) { dropUntil_ = seconds; }
  double dropUntil() const { return dropUntil_; }

 private:
  int decoded_ = 0;
  double dropUntil_ = 0;
  std::deque<Frame> frames_;
};

}  // namespace zel
