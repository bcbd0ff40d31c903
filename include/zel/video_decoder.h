// VideoDecoder: the base of every video decoder, with its registry of named factories and the rules that
// choose a decoder by name. An implementation decodes packets and hands each picture to frameDecoded; the
// base drops pictures before a seek target, repacks alpha carried inside the picture, attaches what the
// bitstream parser found for the picture's time and queues it until the consumer takes it.
//
// Threads: create, the property setters, set, open, close, flush, preprocess and take are called by the
// owning decode thread. frameDecoded, decoderReady and the parser's reports may also run on threads inside
// the codec. The output queue takes no lock; the re-order set, the attachments, the drop state and the
// packet send times have one mutex each. The registry takes no lock (registration at load or in plug-in
// entries only).
// Ownership: create's pointer owns the decoder (its deleter destroys it). Frames are shared handles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/decoder.h"
#include "zel/export.h"
#include "zel/media_info.h"
#include "zel/packet.h"
#include "zel/property.h"
#include "zel/video_frame.h"

namespace zel::abi {

class ZEL_API VideoDecoder : public Decoder {
 public:
  // What the bitstream parser does for the decoder.
  enum Options : uint16_t {
    AnnexB = 1,               // length-prefixed packets and extra data become Annex B
    ParameterSets = 2,        // the parameter sets go in front of the first packet
    ParseParameterSets = 4,   // parameter sets are parsed for size changes
    Captions = 8,             // A/53 captions are extracted
    DolbyVision = 16,         // Dolby Vision RPUs are parsed
    Layer = 32,               // a second layer (enhancement or alpha) is decoded by a sub-decoder
    StripLayers = 64,         // HEVC units of layers other than the base layer are removed
    SEI = 128,                // SEI payloads are attached to frames
    DropToFrameRate = 256,    // packets are dropped when decoding falls behind the frame rate
    Raw = 512,                // camera-raw metadata is parsed
  };
  // Which packets the parser drops.
  enum DropOption : uint8_t { Default = 0, None = 1, NonRef = 2, Bidir = 3, NonIntra = 4, NonKey = 5, All = 6 };

  using Factory = std::function<VideoDecoder*()>;
  using Ptr = std::unique_ptr<VideoDecoder, std::function<void(VideoDecoder*)>>;

  // A new name goes to the end of registered() (true); a known name gets the new factory (false).
  static bool registerOnce(const char* name, Factory&& factory);
  static const std::vector<std::string>& registered();
  // null or "auto...": "hap" for hap streams, else "FFmpeg". A name that is not registered is taken as a
  // hardware acceleration for "FFmpeg" (its "hwaccel" and "hwcontext" get the whole name). Text from the
  // first ':' on sets properties ("name:key=value:key=value"). Empty when nothing gives a decoder.
  static Ptr create(const char* name = nullptr, const VideoCodecParameters* parameters = nullptr);

  ~VideoDecoder() override;

 protected:
  // Re-order depth: 0 hands frames out in arrival order, otherwise they are sorted by timestamp.
  virtual int sortFrames();
  // Called by take before it looks at the queue.
  virtual bool processOutput(int flags);
  // The parser reported a new picture size; extra holds the new parameter sets when it found them.
  virtual void onParametersChange(const std::shared_ptr<Buffer>& extra);

 public:
  using Property::set;
  // Copies the parameters; chooses the bitstream parser when there is none yet.
  void set(const VideoCodecParameters& parameters);
  const VideoCodecParameters& parameters() const;
  bool isOpen() const;
  // Frames handed to frameDecoded since onOpen.
  int decoded() const;
  // Frames that end before t are discarded; 0 ends dropping and delivers the latest discarded frame.
  void dropFramesUntil(double t);
  double dropFramesUntil() const;
  // The next frame into *out (null: discarded). The queued count before the call, 0 when nothing is
  // ready.
  int take(VideoFrame* out);
  // codec: flushCodec(); otherwise only onFlush() (true).
  bool flush(bool codec);
  // Called with the time of each packet the parser drops.
  void onDrop(std::function<void(double)>&& callback);
  // Called with the name an implementation reports through decoderReady when it changes.
  void onDecoderChange(std::function<void(const char*)>&& callback);

 protected:
  VideoDecoder();
  // Handles the decoder keys; an implementation that overrides it calls it for keys it does not know.
  void onPropertyChanged(const std::string& key, const std::string& value) override;

  void onOpen();
  void onClose();
  void onFlush();
  void frameDecoded(VideoFrame&& frame);
  void decoderReady(const char* name);
  // The bytes to decode for a packet; empty means the packet is dropped.
  std::shared_ptr<Buffer> preprocess(const Packet& packet);
  // Codec extra data in the form the implementation asked for.
  std::shared_ptr<Buffer> preprocess(std::shared_ptr<Buffer> extra);
  // on with no bit set clears every option.
  void set(Options options, bool on);
  uint16_t options() const;
  // Options for which the parser has produced something.
  uint16_t processed() const;
  void set(DropOption option);
  DropOption dropOption() const;
  bool hasNALU() const;

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
