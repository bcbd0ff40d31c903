// The generator's state and the stages of build, shared by the files that make up ShaderGenerator.
// Threads and ownership: as ShaderGenerator; `dirtyMutex` guards only `dirty`.
#pragma once

#include <mutex>
#include <set>

#include "core/config.h"
#include "render/shader/dolby_vision_record.h"
#include "render/shader/shader_generator.h"

namespace zel {

using abi::mat4Identity;
using abi::mat4Multiply;
using abi::mat4Scale;
using abi::mat4Translate;

// The five texts build fills; source inserts them into the template.
struct ShaderTexts {
  std::string header;
  std::string functions;
  std::string members;
  std::string beforeRGB;
  std::string rgbProcess;
};

class ShaderGenerator::Private {
 public:
  Private();

  // Marks one uniform (by list index) as changed.
  void markDirty(int index);
  void markAllDirty();
  void updateColorMatrix();
  void addUniform(const UniformNode& node) { uniforms.push_back(node); }

  // Dolby Vision and camera RAW stages.
  bool applyDynamicMetadata(const abi::HDRDynamicMetadata* m, const DolbyVisionMetadata* payload);
  bool buildDoviReshape(float scale);
  void buildRawProcess();
  bool applyRawMetadata(const abi::RawMetadata* r);

  int dyhdr() const { return dynamic.header.type; }

  bool alphaLayer = false;
  abi::VideoFormat format;
  DolbyVisionDynamicMetadata dynamic;  // header.type 0: none
  abi::RawMetadata raw;
  bool doviMmr = false;
  float doviMatrix[16];
  UniformNode lms2rgb;
  UniformNode curves;
  UniformNode rawNode;
  int curvesIndex = -1;
  int rawIndex = -1;
  ShaderColor frameColor;
  ShaderColor outColor;
  TransferInfo transferIn{TransferKind::Gamma, 2.2f};
  TransferInfo transferOut{TransferKind::Gamma, 2.2f};
  float peakIn = 1.0f;
  float peakOut = 1.0f;
  float peakRequest = 0.0f;
  uint8_t toneMap = static_cast<uint8_t>(ToneMapping::BT2390);
  int uiSampler = 0;
  bool texture16 = true;
  bool genericPackedYUV = false;
  unsigned textureArrays = 0;  // HLSL registers t0..t3 declared Texture2DArray, one bit each
  float bayerSize[2] = {1, 1};
  int bayerSizeIndex = -1;  // of u_bayerSize in uniforms, -1 without
  bool yuvSampler = false;
  float primMatrix[9];
  float colorTransform[16];
  float channelMap[16];
  float userMatrix[16];
  float to8[2] = {0, 0};
  float hue = 0, saturation = 0, contrast = 0, brightness = 0;
  float adjustment[16];
  float finalMatrix[16];
  uint64_t shaderId = 0;
  ShaderLanguage language = ShaderLanguage::GLSL;
  ShaderTexts texts;
  bool channel16To8 = false;
  std::vector<UniformNode> uniforms;
  std::mutex dirtyMutex;
  std::set<int> dirty;
};

// Conversion between transfer characteristics with tone mapping (the colour stages after the matrix).
struct ConversionParams {
  TransferInfo in{TransferKind::Gamma, 2.2f};
  TransferInfo out{TransferKind::Gamma, 2.2f};
  float peakIn = 1.0f;   // SDR-white units; the shader uses its absolute value
  float peakOut = 1.0f;
  ToneMapping toneMapping = ToneMapping::No;
  bool convert = false;          // linearise and delinearise
  bool primariesDiffer = false;  // apply primMatrix in linear light
  const float* primMatrix = nullptr;  // 3x3 column-major
  abi::ColorSpace::Primary framePrimaries = abi::ColorSpace::Primary::BT709;
  float sdrWhite = 203.0f;
  // HLSL gets expression macros in place of helper functions and no per-pixel exp (the compilers of
  // older runtimes reject both); the other languages' text stays as it is.
  ShaderLanguage language = ShaderLanguage::GLSL;
};
void appendConversion(ShaderTexts& texts, std::vector<UniformNode>& uniforms, const ConversionParams& p);

// The PQ function text (pq_eotf and pq_oetf in float, vec3 and vec4).
void appendPqFunctions(std::string& functions);

}  // namespace zel
