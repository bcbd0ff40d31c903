// ShaderGenerator: turns a decoded frame's description (pixel format, colour space, HDR and camera RAW
// metadata, sampling mode) and the output's colour into shader text for one shading language, the uniform
// block that text reads, and a 64-bit id of the text. Every GPU renderer owns one per video renderer and
// keys its compiled-program caches on id().
//
// Threads: one thread at a time (the renderer's render thread) calls the setters, build, source and
// uniformData. Only the set of changed uniforms is locked: value updates and build mark it, updateUniforms
// drains it and calls its callback outside the lock.
// Ownership: the generator owns its state; setFrameColor copies the metadata it is given (the pointer in
// the record is not kept). Nodes passed to the updateUniforms callback are copies that share their name
// records with the generator's list and are valid during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/shader/dolby_vision_record.h"
#include "render/shader/uniform_node.h"
#include "zel/color_space.h"
#include "zel/video_format.h"
#include "zel/video_frame.h"

namespace zel {

enum class ShaderLanguage : int { GLSL = 1, HLSL = 2, Metal = 3, VulkanGLSL = 4 };
enum class TransferKind : uint8_t { Linear = 0, Gamma = 1, SRGB = 2, PQ = 3, HLG = 4, SCRGB = 5, BFG = 6 };

// The colour part of a frame or an output. Ownership: both pointers are borrowed for the call they are
// passed to; the generator copies what it keeps.
struct ShaderColor {
  abi::ColorSpace space;
  abi::HDRMetadata hdr;  // hdr.dynamic may be null
  // The generator's record of the RPU a dynamic record of type 1 carries (doviRecordFromRpu); a type 1
  // record without one is not Dolby Vision to the shader.
  const DolbyVisionMetadata* dolbyVision = nullptr;
};

struct TransferInfo {
  TransferKind kind;
  float gamma;  // 0 unless the kind is Gamma
};
TransferInfo transferKindOf(const abi::ColorSpace& cs);

// Built-in compiled shaders, keyed by shader id; installed by the Vulkan side. Null or false: none.
using PrecompiledSpirvLookup = bool (*)(int stage, uint64_t id, std::vector<uint32_t>* blob);
void setPrecompiledSpirvLookup(PrecompiledSpirvLookup lookup);

// With a null out: whether env GPU_GENERIC_PACKED_YUV is a non-zero integer (read once). Otherwise the
// 4x4 map (column-major) that samples uyvy422, vyuy422, yuyv422 or yvyu422 as half-width RGBA; false for
// every other format.
bool genericPackedYUVChannelMap(abi::PixelFormat format, float* out);

class ShaderGenerator {
 public:
  ShaderGenerator();
  ~ShaderGenerator();
  ShaderGenerator(const ShaderGenerator&) = delete;
  ShaderGenerator& operator=(const ShaderGenerator&) = delete;

  ShaderGenerator& setLanguage(ShaderLanguage language);
  ShaderGenerator& setFormat(abi::VideoFormat format);  // a Bayer format clears the YUV-sampler flag
  ShaderGenerator& setAlphaLayer(bool on);
  // Copies the colour and applies its dynamic metadata (uniform values may change without a rebuild).
  // *rebuild (when not null): Dolby Vision reshaping appeared, went away or changed its kind, so the
  // shader must be built again; otherwise the new curves and matrices are uniform values only.
  ShaderGenerator& setFrameColor(const ShaderColor& color, bool* rebuild = nullptr);
  ShaderGenerator& setSignalPeak(float peak);  // negative: kept as given, tone mapping off
  ShaderGenerator& setOutputColor(const ShaderColor& color);
  const ShaderColor& outputColor() const;
  ShaderGenerator& setTexture16(bool on);
  ShaderGenerator& setChannelMap(const float* m4x4);
  ShaderGenerator& setGenericPackedYUV(bool on);
  // HLSL only: bit i declares texture register t<i> a Texture2DArray (a view of one slice of a texture
  // array, as hardware decoders hand out); its element 0 is sampled, the view picks the slice.
  ShaderGenerator& setTextureArrays(unsigned mask);
  // The Bayer texture's size in texels, which the HLSL demosaic reads from a uniform (a value change
  // needs no rebuild). Renderers set it for every frame.
  ShaderGenerator& setBayerSize(int width, int height);
  ShaderGenerator& setYUVSampler(bool on);  // true clears the UI sampler
  ShaderGenerator& setUISampler(int bits);   // positive clears the YUV sampler
  // *changed (when not null): RAW metadata appeared or went away, so the shader must be rebuilt.
  ShaderGenerator& setRawMetadata(const abi::RawMetadata* raw, bool* changed);
  ShaderGenerator& setBrightness(float v);
  ShaderGenerator& setContrast(float v);
  ShaderGenerator& setHue(float v);
  ShaderGenerator& setSaturation(float v);
  // One user matrix: the later of the two calls decides it.
  ShaderGenerator& setColorScale(float r, float g, float b);
  ShaderGenerator& setColorOffset(float r, float g, float b);

  void build();
  uint64_t id() const;
  std::string source() const;
  // Block bytes under the rule; also stores the offsets that UniformNode::write uses afterwards.
  std::vector<uint8_t> uniformData(UniformLayout rule);
  // Passes the changed uniforms (index order) to the callback; true unless nothing had changed. An empty
  // callback only clears the marks; a callback returning false keeps them.
  bool updateUniforms(const std::function<bool(const UniformNode* first, int count)>& callback);
  // The built-in compiled vertex shader (stage 0) or the fragment shader of id() (stage 1).
  bool precompiledSpirv(int stage, std::vector<uint32_t>* blob) const;

  // Read-only views for renderers and tests.
  const std::vector<UniformNode>& uniforms() const;
  float inputSignalPeak() const;
  float outputSignalPeak() const;
  int toneMapping() const;
  const float* colorMatrix() const;  // value of u_colorMatrix, 4x4 column-major

  class Private;

 private:
  std::unique_ptr<Private> d_;
};

}  // namespace zel
