// The bitstream parsers of NAL-unit codecs: NalParser (the shared packet and extra-data path, alone the
// parser of VVC), H264Parser and HevcParser (parameter sets, drop classification, SEI and captions; HEVC
// also Dolby Vision RPUs and a second, alpha layer). Also the SPS readers they use.
//
// Threads: a parser is used only by its decoder's decode thread (see BitstreamParser).
// Ownership: a parser owns its kept parameter sets and RPU state; units point into the caller's bytes
// for the duration of a call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codec/bitstream_parser.h"
#include "codec/dovi_rpu.h"
#include "codec/nal_units.h"

namespace zel {

// What the drop decision needs of a packet's first picture unit.
struct PictureKind {
  bool found = false;
  bool key = false;
  bool intra = false;
  bool bidir = false;
  bool nonRef = false;
};

class NalParser : public BitstreamParser {
 public:
  using Classify = PictureKind (*)(const NalUnit&);
  using ConvertExtra = std::vector<uint8_t> (*)(const uint8_t*, size_t, int*);
  using ReadLengthSize = int (*)(const uint8_t*, size_t);

  explicit NalParser(ParserEvents& events, Classify classify = nullptr, ConvertExtra convertExtra = nullptr,
                     ReadLengthSize readLengthSize = nullptr, std::vector<NalUnit> (*recordUnits)(const uint8_t*, size_t) = nullptr);

  std::shared_ptr<abi::Buffer> parsePacket(const abi::Packet& packet, uint16_t options, uint8_t drop) override;
  std::shared_ptr<abi::Buffer> parseExtraData(std::shared_ptr<abi::Buffer> extra, uint16_t options) override;

  int nalLengthSize() const { return nalLengthSize_; }

 protected:
  // SEI and parameter sets of a packet's or extra data's units (base: nothing).
  virtual void parseNal(const std::vector<NalUnit>& units, double time, uint16_t options);
  // A Dolby Vision RPU in this unit (base: none).
  virtual bool parseRpu(const NalUnit& unit, double time);
  // The units of data in this parser's framing (length fields or start codes).
  std::vector<NalUnit> unitsOf(const uint8_t* data, size_t size) const;
  // Whether the drop option drops this packet.
  bool dropped(const abi::Packet& packet, uint8_t drop) const;

  std::vector<uint8_t> captionBytes_;

 private:
  Classify classify_;
  ConvertExtra convertExtra_;
  ReadLengthSize readLengthSize_;
  std::vector<NalUnit> (*recordUnits_)(const uint8_t*, size_t);
  int nalLengthSize_ = 0;
  std::shared_ptr<abi::Buffer> parameterSets_;
  bool parameterSetsSent_ = false;
};

struct H264Sps {
  int profile = 0;
  int level = 0;
  int widthInMbs = 0;
  int heightInMbs = 0;  // in macroblocks of a frame
  // The cropped picture (not what the parser reports, which is the macroblock size).
  int width = 0;
  int height = 0;
};
// The unit including its header byte.
std::optional<H264Sps> parseH264Sps(const NalUnit& unit);
PictureKind classifyH264(const NalUnit& unit);

struct HevcSps {
  int profileSpace = 0, tier = 0, profile = 0, level = 0;
  uint32_t compatibility = 0;
  uint8_t constraints[6] = {};
  int maxSubLayers = 1;
  int temporalIdNesting = 0;
  int chromaFormat = 0;
  int bitDepthLuma = 8, bitDepthChroma = 8;
  int codedWidth = 0, codedHeight = 0;
  int width = 0, height = 0;  // inside the conformance window
};
std::optional<HevcSps> parseHevcSps(const NalUnit& unit);
PictureKind classifyHevc(const NalUnit& unit);
// The layer id of an HEVC unit; 0 for units under 2 bytes.
int hevcLayerId(const NalUnit& unit);
// An hvcC record of the parameter sets (then kNalPadding zero bytes); vps may be empty.
std::vector<uint8_t> buildHvcc(const HevcSps& sps, const NalUnit& vps, const NalUnit& spsUnit, const NalUnit& pps,
                               int lengthSize);

class H264Parser final : public NalParser {
 public:
  explicit H264Parser(ParserEvents& events);

 protected:
  void parseNal(const std::vector<NalUnit>& units, double time, uint16_t options) override;
};

class HevcParser final : public NalParser {
 public:
  explicit HevcParser(ParserEvents& events);

  std::shared_ptr<abi::Buffer> parsePacket(const abi::Packet& packet, uint16_t options, uint8_t drop) override;
  std::shared_ptr<abi::Buffer> parseExtraData(std::shared_ptr<abi::Buffer> extra, uint16_t options) override;

  int layerId() const { return layerId_; }
  bool layerIsAlpha() const { return layerIsAlpha_; }

 protected:
  void parseNal(const std::vector<NalUnit>& units, double time, uint16_t options) override;
  bool parseRpu(const NalUnit& unit, double time) override;

 private:
  void probeLayers(const abi::Buffer& extra);
  // The units of one layer (and every VPS), layer bits cleared, framed as start codes or length fields.
  std::vector<uint8_t> layerUnits(const std::vector<NalUnit>& units, int layer, int lengthSize) const;

  DoviRpuState rpu_;
  int layerId_ = -1;
  bool layerIsAlpha_ = false;
};

}  // namespace zel
