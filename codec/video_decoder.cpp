// VideoDecoder base: registry and choice rules, codec parameters and the parser choice, the lifecycle
// (open, close, flush) and the second-layer decoder.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <thread>

#include "codec/auto_preference.h"
#include "codec/codec_names.h"
#include "codec/codec_registry.h"
#include "codec/video_decoder_private.h"
#include "core/format_string.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

constexpr uint32_t kTagProResRawHq = 0x61707268u;  // 'aprh'
constexpr uint32_t kTagProResRaw = 0x6170726Eu;    // 'aprn'

}  // namespace

bool VideoDecoder::registerOnce(const char* name, Factory&& factory) {
  return zel::codecRegistry<VideoDecoder>().registerOnce(name, std::move(factory));
}

const std::vector<std::string>& VideoDecoder::registered() { return zel::codecRegistry<VideoDecoder>().names(); }

VideoDecoder::Ptr VideoDecoder::create(const char* name, const VideoCodecParameters* parameters) {
  const std::string_view text = name ? name : "";
  const NameWithOptions parts = splitNameOptions(text);
  Ptr decoder;
  // Anything that starts with "auto" counts as automatic, as does a null name. The order is Hap
  // for Hap streams, then the preferred decoder for the codec, then FFmpeg; each later choice is
  // tried only if the earlier one gave no decoder. Without parameters it goes straight to FFmpeg.
  if (!name || text.substr(0, 4) == "auto") {
    if (parameters && parameters->codec == zel::kHapCodec) decoder = zel::createExactly<VideoDecoder>(zel::kHapCodec);
    if (!decoder && parameters) {
      const std::string preferred = zel::autoVideoPreference(parameters->codec);
      if (!preferred.empty()) decoder = zel::createExactly<VideoDecoder>(preferred);
    }
    if (!decoder) decoder = zel::createExactly<VideoDecoder>(zel::kFFmpegCodec);
  } else if (zel::codecRegistry<VideoDecoder>().find(parts.name)) {
    decoder = zel::createExactly<VideoDecoder>(parts.name);
  } else {
    // An unknown name is a hardware acceleration of the FFmpeg decoder.
    decoder = zel::createExactly<VideoDecoder>(zel::kFFmpegCodec);
    if (decoder) {
      decoder->set("hwaccel", std::string(text));
      decoder->set("hwcontext", std::string(text));
    }
  }
  if (!decoder) return decoder;
  // Options go in before the parameters: set(parameters) may choose the parser, and chooseParser
  // makes none while no option bit is on.
  if (!parts.options.empty()) decoder->parse(std::string(parts.options).c_str(), ':');
  if (parameters) decoder->set(*parameters);
  return decoder;
}

VideoDecoder::VideoDecoder() : d_(std::make_unique<Private>(*this)) {}

VideoDecoder::~VideoDecoder() = default;

// 0 means frames come out in presentation order: take pops the queue directly and frameDecoded
// learns the picture spacing. An override that returns another value sends take through
// takeSorted.
int VideoDecoder::sortFrames() { return 0; }
bool VideoDecoder::processOutput(int) { return true; }
void VideoDecoder::onParametersChange(const std::shared_ptr<Buffer>&) {}

void VideoDecoder::set(const VideoCodecParameters& parameters) {
  d_->parameters = parameters;
  // An existing parser is kept, so new parameters do not discard its state.
  if (!d_->parser) d_->chooseParser(parameters.extra && parameters.extra->size() > 0);
}

const VideoCodecParameters& VideoDecoder::parameters() const { return d_->parameters; }
bool VideoDecoder::isOpen() const { return d_->open; }
int VideoDecoder::decoded() const { return d_->decoded.load(); }

bool VideoDecoder::flush(bool codec) {
  if (d_->subDecoder) d_->subDecoder->flush(codec);
  // With codec true the rest is left to flushCodec; otherwise only the base class's own state is
  // cleared.
  if (codec) return flushCodec();
  onFlush();
  return true;
}

void VideoDecoder::onDrop(std::function<void(double)>&& callback) { d_->dropCallback = std::move(callback); }

void VideoDecoder::onDecoderChange(std::function<void(const char*)>&& callback) {
  d_->decoderChange = std::move(callback);
}

void VideoDecoder::onOpen() {
  d_->open = true;
  d_->decoded.store(0);
  // A codec that has already reported a name through decoderReady keeps it; name() is only the
  // fallback.
  if (d_->decoderName.empty()) decoderReady(name());
  DolbyVisionConfig config;
  const std::string& bytes = get(".dovi");
  // The copy is capped at the struct's size, so a longer property value cannot write past config.
  std::memcpy(&config, bytes.data(), std::min(bytes.size(), sizeof(config)));
  if (d_->parser) d_->parser->setDolbyVisionConfig(config);
}

void VideoDecoder::onClose() {
  d_->open = false;
  d_->decoderName.clear();
  {
    // A codec closed to be reopened for new parameters keeps dropping to the seek target.
    std::lock_guard<std::mutex> lock(d_->dropMutex);
    d_->lastDropped.reset();
  }
  d_->rateDrops.reset();
  d_->clearOutput();
  d_->clearAttachments();
  // A codec reopened for new parameters keeps what the stream set up.
  if (!d_->reconfiguring) {
    // parametersChanged is called by the parser itself and may lead here through
    // onParametersChange. Freeing the parser during that call would destroy an object whose method
    // is still running.
    d_->parser.reset();
    d_->subDecoder.reset();
  }
}

// Unlike onClose, this cancels the drop target and discards the last dropped picture, but keeps
// the parser, the second-layer decoder and the decoder name.
void VideoDecoder::onFlush() {
  d_->clearDrop();
  d_->rateDrops.reset();
  d_->clearOutput();
  d_->clearAttachments();
}

void VideoDecoder::decoderReady(const char* name) {
  const std::string text = name ? name : "";
  // Repeats of the same name are not reported. onClose clears the stored name, so the same decoder
  // is announced again after a reopen.
  if (text == d_->decoderName) return;
  d_->decoderName = text;
  if (d_->decoderChange) d_->decoderChange(d_->decoderName.c_str());
}

void VideoDecoder::set(Options options, bool on) { d_->setOption(options, on); }
uint16_t VideoDecoder::options() const { return d_->options.load(); }
uint16_t VideoDecoder::processed() const { return d_->processed.load(); }
void VideoDecoder::set(DropOption option) { d_->dropOption = option; }
VideoDecoder::DropOption VideoDecoder::dropOption() const { return d_->dropOption; }
bool VideoDecoder::hasNALU() const { return d_->hasNALU; }

// Switching on 0 clears every option, which createSubDecoder uses; switching off 0 changes
// nothing, as ~0 keeps all bits. The atomic operations let single bits change without losing
// another thread's change.
void VideoDecoder::Private::setOption(uint16_t bits, bool on) {
  if (!on)
    options.fetch_and(static_cast<uint16_t>(~bits));
  else if (bits == 0)
    options.store(0);
  else
    options.fetch_or(bits);
}

// All state from the previous parser is reset before the early returns, so a stream that gets no
// parser starts clean. attachmentState -1 makes applyAttachments return at once. isVPx is set here
// as well because preprocess needs it even without a parser.
void VideoDecoder::Private::chooseParser(bool hasExtra) {
  hasNALU = false;
  parser.reset();
  processed.store(0);
  attachmentState.store(-1);
  spsWidth = spsHeight = 0;
  const std::string& codec = parameters.codec;
  isVPx = codec == "vp8" || codec == "vp9";
  const uint16_t bits = options.load();
  const bool raw = (codec == "prores_raw" || parameters.tag == kTagProResRaw || parameters.tag == kTagProResRawHq) &&
                   (bits & Raw);
  // ProRes RAW may have a parser without extra data; other codecs need it.
  if ((!raw && !hasExtra) || bits == 0) return;
  const zel::ParserKind* kind = zel::findBitstreamParser(codec);
  // The tag alone can mark a stream as raw, so a codec name with no parser of its own falls back
  // to the raw one.
  if (!kind && raw) kind = zel::findBitstreamParser("prores_raw");
  if (!kind) return;
  parser = kind->make(*this);
  if (!parser) return;
  hasNALU = kind->nalUnits;
  parser->setDoviMode(doviMode);
}

void VideoDecoder::Private::createSubDecoder(int flags, const std::shared_ptr<Buffer>& extra) {
  std::string name = owner.get_or("el.decoder", zel::kFFmpegCodec);
  const bool alpha = (flags & Layer) != 0;
  if (alpha) {
    const std::string alphaDecoder = owner.get("alpha.decoder");
    if (!alphaDecoder.empty()) name = alphaDecoder;
  }
  const char* label = alpha ? "alpha" : "el";
  subDecoder = VideoDecoder::create(name.c_str(), nullptr);
  // subDecoder stays null here, so the next layer packet tries again.
  if (!subDecoder) return;
  VideoCodecParameters layerParameters = parameters;
  // Without extra data of its own the layer uses the main stream's, copied with the parameters.
  if (extra) layerParameters.extra = extra;
  // This has to precede set(layerParameters): with no option bits chooseParser makes no parser, so
  // the layer's packets pass through preprocess unchanged.
  subDecoder->set(static_cast<Options>(0), true);
  subDecoder->set(layerParameters);
  subDecoder->set("el", "0");
  subDecoder->set("sw_fallback", "1");
  subDecoder->set("copy", "1");
  subDecoder->set("threads", "1");
  if (alpha) subDecoder->set("alpha", "0");
  const std::string subName = subDecoder->name() ? subDecoder->name() : "";
  if (subName == zel::kFFmpegCodec || subName == "AVCodec") {
    subDecoder->set("thread_type", "slice");
    // Half the hardware threads, from 1 to 4: 6 give 3, 16 give 4, and an unknown count, reported
    // as 0, gives 1.
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency() / 2), 1, 4);
    subDecoder->set("threads", std::to_string(threads));
  }
  // After a failed open subDecoder stays set, so layerExtraData and layerPacket, which create one
  // only when there is none, do not open it again.
  if (!subDecoder->open())
    std::clog << LogLevel::Warning << zel::formatString("failed to open el decoder (%s)", label) << std::endl;
}

}  // namespace zel::abi
