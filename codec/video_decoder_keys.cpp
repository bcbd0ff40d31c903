// The property keys the VideoDecoder base interprets, dispatched by the FNV-1a hash of the key.
#include <stdexcept>

#include "codec/video_decoder_private.h"
#include "core/key_text.h"
#include "core/parse_number.h"

namespace zel::abi {
namespace {

// The value as a base-10 int (leading blanks and a sign allowed, trailing text ignored). Property::set
// refuses the value, keeping the old one, when this throws.
int32_t integerValue(const std::string& key, const std::string& value) {
  int32_t v = 0;
  if (!zel::parseInt32(value, &v)) throw std::invalid_argument(key + ": \"" + value + "\" is not an integer");
  return v;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

VideoDecoder::DropOption dropOptionFromWords(const std::string& v) {
  // The first match wins, so the order matters: "nonbidir" also contains "non" and "i" and would
  // become NonIntra if that test came before Bidir. "none" passes the "non" tests because it has
  // no "ref", "i" or "key".
  if (contains(v, "non") && contains(v, "ref")) return VideoDecoder::NonRef;
  if (contains(v, "bi") && contains(v, "dir")) return VideoDecoder::Bidir;
  if (contains(v, "non") && contains(v, "i")) return VideoDecoder::NonIntra;
  if (contains(v, "non") && contains(v, "key")) return VideoDecoder::NonKey;
  if (contains(v, "all")) return VideoDecoder::All;
  if (v == "no" || v == "0" || v == "none") return VideoDecoder::None;
  // Default is not None: with Default, preprocess drops non-reference pictures while the packet is
  // well before the drop target.
  return VideoDecoder::Default;
}

// Keys whose integer value turns one option on (not 0) or off (0).
struct OptionKey {
  uint32_t hash;
  VideoDecoder::Options option;
};
constexpr OptionKey kOptionKeys[] = {
    {zel::key::kDecoderCaptions.hash, VideoDecoder::Captions},
    {zel::key::kDecoderSei.hash, VideoDecoder::SEI},
    {zel::key::kDecoderStripLayers.hash, VideoDecoder::StripLayers},
    {zel::key::kDecoderDropToFrameRate.hash, VideoDecoder::DropToFrameRate},
};

}  // namespace

// Changing an option bit makes no parser by itself: chooseParser reads the bits when parameters or
// extra data arrive, and preprocess reads them for each packet.
void VideoDecoder::onPropertyChanged(const std::string& key, const std::string& value) {
  namespace k = zel::key;
  Private& d = *d_;
  const uint32_t hash = zel::fnv1a32(key);
  for (const OptionKey& entry : kOptionKeys) {
    if (entry.hash != hash) continue;
    // integerValue may throw, and it runs before setOption, so a refused value leaves the bit as
    // it was.
    d.setOption(entry.option, integerValue(key, value) != 0);
    return;
  }
  switch (hash) {
    case k::kDecoderDolbyVision.hash:
    case k::kDecoderDolbyVisionAlias.hash:
    case k::kDecoderDolbyVisionAlias2.hash: {
      const int32_t v = integerValue(key, value);
      // 0 turns Dolby Vision off, 1 turns it on, and 2 or more also sets doviMode. The mode is
      // stored as well as passed on, so a parser chosen later gets it from chooseParser.
      d.doviMode = v > 1;
      if (d.parser) d.parser->setDoviMode(d.doviMode);
      d.setOption(DolbyVision, v != 0);
      break;
    }
    case k::kDecoderAlpha.hash: {
      // The two packing words are compared by hash and leave the Layer option alone; any other
      // value is read as a number.
      const uint32_t where = zel::fnv1a32(value);
      if (where == k::kDecoderAlphaBottom.hash) {
        d.alphaPacking = zel::AlphaPacking::Bottom;
        break;
      }
      if (where == k::kDecoderAlphaRight.hash) {
        d.alphaPacking = zel::AlphaPacking::Right;
        break;
      }
      // Only 1 turns the option on. An empty value turns it off without being parsed, and other
      // text throws.
      d.setOption(Layer, !value.empty() && integerValue(key, value) == 1);
      break;
    }
    case k::kDecoderLayer.hash:
      d.setOption(Layer, integerValue(key, value) == 1);
      break;
    case k::kDecoderRaw.hash: {
      const int32_t v = integerValue(key, value);
      // A negative value leaves the option as it is.
      if (v >= 0) d.setOption(Raw, v != 0);
      break;
    }
    case k::kDecoderDrop.hash:
      d.dropOption = dropOptionFromWords(value);
      break;
    case k::kDecoderSkip.hash:
      // Whole words are compared here, and a word outside this list keeps the current dropOption,
      // where the drop key would fall back to Default.
      if (value == "all") d.dropOption = None;
      if (value == "ref") d.dropOption = NonRef;
      if (value == "i") d.dropOption = NonIntra;
      if (value == "key") d.dropOption = NonKey;
      break;
    default:
      break;
  }
}

}  // namespace zel::abi
