// AudioDecoder: the base of every audio decoder, with its registry of named factories. An implementation
// decodes packets and hands each frame to frameDecoded; the base drops frames before a seek target, gives
// frames that arrive with timestamp 0 the end of the previous one, and queues them for take.
//
// Threads: one thread (the owning decode thread) calls everything, frameDecoded included: the frame list
// has no lock. The registry takes no lock (registration at load or in plug-in entries only).
// Ownership: create's pointer owns the decoder (its deleter destroys it). Frames are shared handles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/audio_frame.h"
#include "zel/decoder.h"
#include "zel/export.h"
#include "zel/media_info.h"
#include "zel/packet.h"
#include "zel/property.h"

namespace zel::abi {

class ZEL_API AudioDecoder : public Decoder {
 public:
  using Factory = std::function<AudioDecoder*()>;
  using Ptr = std::unique_ptr<AudioDecoder, std::function<void(AudioDecoder*)>>;

  // A new name goes to the end of registered() (true); a known name gets the new factory (false).
  static bool registerOnce(const char* name, Factory&& factory);
  static const std::vector<std::string>& registered();
  // null or exactly "auto": "FFmpeg". Otherwise the factory named by the text before the first ':' (no
  // fallback); the text from that ':' on sets properties. Empty when nothing gives a decoder.
  static Ptr create(const char* name = nullptr, const AudioCodecParameters* parameters = nullptr);

  ~AudioDecoder() override;

 protected:
  // Called by take before it looks at the queue.
  virtual bool processOutput(int flags);

 public:
  using Property::set;
  void set(const AudioCodecParameters& parameters);
  const AudioCodecParameters& parameters() const;
  bool isOpen() const;
  // Frames handed to frameDecoded since onOpen.
  int decoded() const;
  // Frames that end before t are discarded until the first one that does not.
  void dropFramesUntil(double t);
  double dropFramesUntil() const;
  // The oldest frame into *out when out is not null. The queued count before the call.
  int take(AudioFrame* out);
  // codec: flushCodec(); otherwise only onFlush() (true).
  bool flush(bool codec);

 protected:
  AudioDecoder();
  void onOpen();
  void onClose();
  void onFlush();
  void frameDecoded(AudioFrame&& frame);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
