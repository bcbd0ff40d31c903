// VideoShader: the program that draws video frames. Its text is the shader generator's source of both
// stages with a stage selector and the definitions the material type and the context call for; after a
// link it finds its uniforms and binds the uniform block, and before each draw it sends the sampler units,
// the plane sizes and, without a uniform buffer, the colour uniforms that changed.
//
// Threads: the thread of the GL context that owns the program. Ownership: kept by a node's ProgramCache;
// the material given to update() is borrowed for the call.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "opengl/shader.h"
#include "zel/video_format.h"

namespace zel {
class UniformNode;
}

namespace zel::abi::opengl {

using XRB::opengl::GLenum;
using XRB::opengl::GLint;

// Bits the material adds to the generator's shader id.
enum MaterialBits : uint64_t {
  kPlanarBit = 1ull << 0,
  kAlphaBit = 1ull << 1,
  kTexture2DBit = 1ull << 2,
  kExternalBit = 1ull << 3,
  kRGSemiPlanarBit = 1ull << 4,
  kAlphaLayerBit = 1ull << 32,
  kSameCropBit = 1ull << 33,
};

class VideoShader : public XRB::opengl::MaterialShader {
 public:
  VideoShader();
  ~VideoShader() override;

  const char* const* attributeNames() const override;
  std::string shaderSource(GLenum stage) const override;
  void programReady() override;
  bool update(XRB::opengl::Material& material) override;

  void setFormat(PixelFormat format) { format_ = format; }
  void setTarget(GLenum target) { target_ = target; }
  void setSameCrop(bool on) { sameCrop_ = on; }
  void setAlphaLayer(bool on) { alphaLayer_ = on; }
  void setGeneratorSource(std::string source) { generatorSource_ = std::move(source); }

  GLenum target() const { return target_; }
  int textureLocationCount() const { return static_cast<int>(textureLocations_.size()); }
  int sharedCoordPlane() const { return sharedCoordPlane_; }
  bool multiCoord() const;
  // u_Matrix; the identity for null.
  void setMatrix(const float* matrix);

 private:
  int samplerCount() const;
  void sendNode(const zel::UniformNode& node);

  GLenum target_ = 0x0DE1;
  bool sameCrop_ = true;
  bool alphaLayer_ = false;
  bool resendUniforms_ = true;
  GLint matrixLocation_ = -1, texMatrixLocation_ = -1, texelSizeLocation_ = -1, textureSizeLocation_ = -1,
        tileLocation_ = -1;
  std::vector<GLint> textureLocations_;
  int sharedCoordPlane_ = INT_MAX;
  PixelFormat format_ = static_cast<PixelFormat>(-1);
  const float* lastTextureMatrix_ = nullptr;
  std::unordered_map<std::string, GLint> uniformLocations_;
  std::string generatorSource_;
};

}  // namespace zel::abi::opengl
