// The default frame processor of a frame type as the typed handle an encoder converts its input with.
//
// Threads: the caller's (one encoder thread). Ownership: the handle owns the processor; its deleter is the
// registry's.
#pragma once

#include <functional>
#include <memory>

#include "zel/frame_processor.h"

namespace ffmpeg {

template <typename Processor, typename Frame>
std::unique_ptr<Processor, std::function<void(Processor*)>> createFrameProcessor() {
  using Base = zel::abi::FrameProcessor<Frame>;
  typename Base::Ptr base = Base::create(nullptr);
  auto* typed = dynamic_cast<Processor*>(base.get());
  if (!typed) return {nullptr, [](Processor*) {}};
  typename Base::Deleter deleter = base.get_deleter();
  base.release();
  return {typed, [deleter](Processor* p) {
            if (p) deleter(p);
          }};
}

}  // namespace ffmpeg
