// ParserEvents: what a bitstream parser reports to the video decoder that owns it. All times are
// presentation times in seconds.
//
// Threads: the parser calls these on its decoder's decode thread; the decoder's implementation takes its
// own locks (attachments) inside.
// Ownership: shared arguments are kept by the decoder as long as it needs them.
#pragma once

#include <memory>
#include <string>

#include "zel/buffer.h"
#include "zel/color_space.h"
#include "zel/packet.h"
#include "zel/video_frame.h"

namespace zel {

class ParserEvents {
 public:
  virtual ~ParserEvents() = default;
  // A picture size from a sequence parameter set, with the parameter sets as new extra data when found.
  // True when the decoder took it as a change.
  virtual bool parametersChanged(int width, int height, std::shared_ptr<abi::Buffer> extra) = 0;
  virtual void rawMetadata(double time, std::shared_ptr<abi::RawMetadata> metadata) = 0;
  virtual void hdrMetadata(double time, std::shared_ptr<abi::HDRDynamicMetadata> metadata) = 0;
  // A/53 cc_data triplets.
  virtual void captions(double time, std::shared_ptr<abi::Buffer> data) = 0;
  virtual void sei(double time, int type, std::string payload) = 0;
  // Extra data of a second layer; flags are VideoDecoder::Options bits.
  virtual void layerExtraData(std::shared_ptr<abi::Buffer> extra, int flags) = 0;
  // A packet of a second layer.
  virtual void layerPacket(const abi::Packet& packet, int flags) = 0;
};

}  // namespace zel
