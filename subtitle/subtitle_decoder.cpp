// SubtitleDecoder base: registry and choice by name, and the frame queue with the drop-until rule.
#include "zel/subtitle_decoder.h"

#include "codec/codec_registry.h"
#include "codec/decoded_frames.h"

namespace zel::abi {

// The state behind d_. It is defined only in this source file, so its members can change without
// touching the public header.
class SubtitleDecoder::Private {
 public:
  bool open = false;
  SubtitleCodecParameters parameters;
  zel::DecodedFrames<SubtitleFrame> frames;
};

bool SubtitleDecoder::registerOnce(const char* name, Factory&& factory) {
  return zel::codecRegistry<SubtitleDecoder>().registerOnce(name, std::move(factory));
}

const std::vector<std::string>& SubtitleDecoder::registered() {
  return zel::codecRegistry<SubtitleDecoder>().names();
}

SubtitleDecoder::Ptr SubtitleDecoder::create(const char* name, const SubtitleCodecParameters* parameters) {
  return zel::createDecoder<SubtitleDecoder>(name, parameters);
}

SubtitleDecoder::SubtitleDecoder() : d_(std::make_unique<Private>()) {}
// Defaulted here and not in the header, because destroying d_ needs the complete Private.
SubtitleDecoder::~SubtitleDecoder() = default;

void SubtitleDecoder::set(const SubtitleCodecParameters& parameters) { d_->parameters = parameters; }
const SubtitleCodecParameters& SubtitleDecoder::parameters() const { return d_->parameters; }
bool SubtitleDecoder::isOpen() const { return d_->open; }
int SubtitleDecoder::decoded() const { return d_->frames.decoded(); }
void SubtitleDecoder::dropFramesUntil(double t) { d_->frames.setDropUntil(t); }
double SubtitleDecoder::dropFramesUntil() const { return d_->frames.dropUntil(); }
int SubtitleDecoder::take(SubtitleFrame* out) { return d_->frames.take(out); }

// Opening restarts the decoded count; onClose leaves the count and the queued frames alone.
void SubtitleDecoder::onOpen() {
  d_->open = true;
  d_->frames.resetDecoded();
}

void SubtitleDecoder::onClose() { d_->open = false; }
void SubtitleDecoder::onFlush() { d_->frames.flush(); }

void SubtitleDecoder::frameDecoded(SubtitleFrame&& frame) {
  // admit has to look at the frame before the move. A refused frame is not queued.
  if (d_->frames.admit(frame)) d_->frames.push(std::move(frame));
}

// With codec true the call goes to flushCodec and returns its result, and the queue is not flushed
// here. With false only onFlush runs, which clears the frame queue, and the result is true.
bool SubtitleDecoder::flush(bool codec) {
  if (codec) return flushCodec();
  onFlush();
  return true;
}

}  // namespace zel::abi
