// The private record of VideoDecoder, shared by its source files (set-up and lifecycle, property keys,
// the frame path, the attachments). It is also the ParserEvents the decoder's bitstream parser reports to.
//
// Threads: the decode thread owns everything not named below. frameDecoded may run on codec threads:
// it reads the options (atomic), the drop state (dropUntil atomic for the unlocked check, the rest under
// dropMutex), pushes onto the lock-free output queue and uses the frame-rate drops (own mutex). The
// re-order set has reorderMutex, the attachments attachmentMutex; when both are held, reorderMutex is
// taken first (and dropMutex before attachmentMutex).
// Ownership: the record owns the queued frames, the parser and the sub-decoder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "codec/alpha_repack.h"
#include "codec/bitstream_parser.h"
#include "codec/frame_rate_drops.h"
#include "codec/mpsc_queue.h"
#include "codec/parser_events.h"
#include "codec/picture_spacing.h"
#include "zel/video_decoder.h"

namespace zel::abi {

// What the parser found for one frame time.
struct FrameAttachment {
  std::shared_ptr<HDRDynamicMetadata> hdr;
  std::shared_ptr<RawMetadata> raw;
  std::shared_ptr<Buffer> captions;
  std::optional<VideoFrame> layerFrame;
  int layerFlags = 0;
  std::unordered_map<int, std::string> sei;
};

class VideoDecoder::Private final : public zel::ParserEvents {
 public:
  explicit Private(VideoDecoder& decoder) : owner(decoder) {}

  // ParserEvents (video_decoder_attachments.cpp).
  bool parametersChanged(int width, int height, std::shared_ptr<Buffer> extra) override;
  void rawMetadata(double time, std::shared_ptr<RawMetadata> metadata) override;
  void hdrMetadata(double time, std::shared_ptr<HDRDynamicMetadata> metadata) override;
  void captions(double time, std::shared_ptr<Buffer> data) override;
  void sei(double time, int type, std::string payload) override;
  void layerExtraData(std::shared_ptr<Buffer> extra, int flags) override;
  void layerPacket(const Packet& packet, int flags) override;

  // Applies (and consumes) the attachments of the frame's time.
  void applyAttachments(VideoFrame& frame);
  // Empties the attachment map and the current record; the parser's reports start again.
  void clearAttachments();
  // Empties the output queue and the re-order set (consumer thread).
  void clearOutput();
  // Forgets the drop target and the latest discarded frame.
  void clearDrop();
  // Chooses the parser by codec name (hasExtra: extra data is at hand).
  void chooseParser(bool hasExtra);
  void createSubDecoder(int flags, const std::shared_ptr<Buffer>& extra);
  // take with a re-order depth s != 0.
  int takeSorted(VideoFrame* out, int s);
  void setOption(uint16_t bits, bool on);

  VideoDecoder& owner;
  bool open = false;
  std::atomic<int32_t> decoded{0};
  VideoCodecParameters parameters;

  std::mutex dropMutex;
  std::atomic<double> dropUntil{0};
  int32_t passedSinceTarget = 0;
  std::optional<VideoFrame> lastDropped;
  // How long a decoded picture stays on screen, under dropMutex: learnt from the times of pictures
  // decoded one after another outside a drop (a drop skips pictures, so its gaps are no spacing).
  PictureSpacing spacing;

  zel::MpscQueue<VideoFrame> output;
  std::mutex reorderMutex;
  std::multimap<double, VideoFrame> reorder;

  std::string decoderName;
  std::function<void(const char*)> decoderChange;
  std::function<void(double)> dropCallback;

  std::mutex attachmentMutex;
  std::map<int64_t, FrameAttachment> attachments;
  FrameAttachment current;
  std::atomic<int32_t> attachmentState{-1};

  bool hasNALU = false;
  std::unique_ptr<zel::BitstreamParser> parser;
  std::atomic<uint16_t> options{0};
  std::atomic<uint16_t> processed{0};
  bool doviMode = true;
  bool isVPx = false;
  VideoDecoder::Ptr subDecoder;
  std::atomic<zel::AlphaPacking> alphaPacking{zel::AlphaPacking::None};
  bool reconfiguring = false;
  int32_t spsWidth = 0;
  int32_t spsHeight = 0;
  zel::FrameRateDrops rateDrops;
  DropOption dropOption = Default;

 private:
  // The map entry of a time (created empty), with the first-report log line; attachmentMutex held.
  FrameAttachment& record(double time, const char* label);
};

}  // namespace zel::abi
