// VideoEncoder and AudioEncoder: the bases of all encoders, one design for both frame types. An
// implementation encodes frames and hands every packet to onOutput; the base stamps the media type and
// queues the packet until the consumer takes it. Each frame type has its own registry of named factories.
//
// Threads: onOutput may run on threads inside the encoder while one consumer thread calls take (the
// output queue takes no lock). Everything else (set, open, encode, close, the registry) runs on one
// thread. The registry takes no lock (registration at load or in plug-in entries only).
// Ownership: create's pointer owns the encoder (its deleter destroys it); queued packets are freed by the
// destructor.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zel/audio_frame.h"
#include "zel/export.h"
#include "zel/media_info.h"
#include "zel/packet.h"
#include "zel/property.h"
#include "zel/video_frame.h"

namespace zel::abi {

// Frame and Parameters: VideoFrame with VideoCodecParameters, or AudioFrame with AudioCodecParameters.
template <typename Frame, typename Parameters>
class ZEL_API Encoder : public Property {
 public:
  using Factory = std::function<Encoder*()>;
  using Ptr = std::unique_ptr<Encoder, std::function<void(Encoder*)>>;

  // A new name goes to the end of registered() (true); a known name gets the new factory (false).
  static bool registerOnce(const char* name, Factory&& factory);
  static const std::vector<std::string>& registered();
  // null: "FFmpeg". The text before the first ':' names the factory and the text from that ':' on sets
  // properties ("hap:compressor=none"). Empty for an unknown name.
  static Ptr create(const char* name = nullptr);
  // The first registered encoder whose codecs() holds exactly codec; empty when none does.
  static Ptr createForCodec(const char* codec);

  ~Encoder() override;

  virtual const char* name() const = 0;
  // Fills the names of the codecs the encoder can produce.
  virtual void codecs(std::set<std::string>& names) const = 0;
  // Prepares encoding from parameters() and the properties; calls onOpen on success.
  virtual bool open() = 0;
  // Calls onClose.
  virtual bool close() = 0;
  // Encodes one frame; each resulting packet goes to onOutput.
  virtual bool encode(const Frame& frame) = 0;

  using Property::set;
  void set(const Parameters& parameters);
  const Parameters& parameters() const;
  Parameters& parameters();
  bool isOpen() const;
  // The next packet into *out (null: discarded). The queued count before the call, 0 when empty.
  int take(Packet* out);
  // Called with the name an implementation reports through onReady when it changes.
  void onCoderChange(const std::function<void(const char*)>& callback);

 protected:
  Encoder();
  void onOpen();
  void onClose();
  // Any thread. Queues a copy of packet stamped with the media type (Video or Audio); never blocks.
  void onOutput(const Packet& packet);
  void onReady(const char* name);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

using VideoEncoder = Encoder<VideoFrame, VideoCodecParameters>;
using AudioEncoder = Encoder<AudioFrame, AudioCodecParameters>;

}  // namespace zel::abi
