// SubtitleDecoder: the base of every subtitle decoder, with its registry of named factories. An
// implementation decodes packets and hands each subtitle to frameDecoded; the base drops subtitles that
// end before a seek target and queues the others for take.
//
// Threads: a decoder is used by one thread at a time (its decode thread, or the caption path of a
// subtitle renderer); the base takes no lock. The registry is filled at load and read without a lock.
// Ownership: create's pointer owns the decoder (its deleter destroys it). Frames are shared handles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/decoder.h"
#include "zel/export.h"
#include "zel/media_info.h"
#include "zel/packet.h"
#include "zel/property.h"
#include "zel/subtitle_frame.h"

namespace zel::abi {

class ZEL_API SubtitleDecoder : public Decoder {
 public:
  using Factory = std::function<SubtitleDecoder*()>;
  using Ptr = std::unique_ptr<SubtitleDecoder, std::function<void(SubtitleDecoder*)>>;

  // A new name goes to the end of registered() (true); a known name gets the new factory (false).
  static bool registerOnce(const char* name, Factory&& factory);
  static const std::vector<std::string>& registered();
  // null or exactly "auto": "FFmpeg". Otherwise the factory named by the text before the first ':' (no
  // fallback); the text from that ':' on sets properties. Empty when nothing gives a decoder.
  static Ptr create(const char* name = nullptr, const SubtitleCodecParameters* parameters = nullptr);

  ~SubtitleDecoder() override;

  using Property::set;
  // Copies the record; the extra data is shared, not copied.
  void set(const SubtitleCodecParameters& parameters);
  const SubtitleCodecParameters& parameters() const;
  bool isOpen() const;
  // Frames handed to frameDecoded since onOpen.
  int decoded() const;
  // Frames that end before t are discarded until the first one that does not.
  void dropFramesUntil(double t);
  double dropFramesUntil() const;
  // The oldest frame into *out when out is not null. The queued count before the call.
  int take(SubtitleFrame* out);
  // codec: flushCodec(); otherwise only onFlush() (true).
  bool flush(bool codec);

  // Forgets the queued frames and the drop time; decoded() keeps its count. Public for the reader, which
  // flushes without the codec on seeks served from buffered packets.
  void onFlush();

 protected:
  SubtitleDecoder();
  void onOpen();
  void onClose();
  void frameDecoded(SubtitleFrame&& frame);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
