// GLVideoMaterial: the frame a video node draws, as GL textures (the native buffer's own textures, or
// host planes uploaded into textures of its own), the shader generator that builds the colour pipeline
// for it, and the uniform values that pipeline reads (a uniform buffer or plain uniforms).
//
// Threads: the GL thread of the node that owns it; only the native buffer's map call is serialised, by
// the material's own mutex. Ownership: the material shares the frame it was given until the next one;
// textures it allocated are its own, mapped textures stay the native buffer's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "opengl/gl_buffer.h"
#include "opengl/shader.h"
#include "opengl/texture.h"
#include "render/shader/shader_generator.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel::abi {

class GLVideoMaterial : public XRB::opengl::Material {
 public:
  GLVideoMaterial();
  ~GLVideoMaterial() override;

  std::unique_ptr<XRB::opengl::MaterialShader> createShader() override;
  void setupShader(XRB::opengl::MaterialShader* shader) override;
  uint64_t type() const override;
  // Makes the textures and uniforms of the frame ready; false: nothing can be drawn.
  bool bind() override;
  void unbind() override;

  void setFrame(const VideoFrame& frame, bool linearFilter);
  // After bind, when the frame is drawn unscaled into width x height pixels (0 x 0: scaled): each
  // uploaded plane of that size is sampled nearest, the others with the frame's filter. A texel centre
  // on each pixel centre reads the same either way, and the nearest filter reads a quarter of the texels
  // (with a software rasteriser most of the cost of drawing).
  void sampleUnscaledAt(int width, int height);
  void setOutputColor(const zel::ShaderColor& color);
  void setEffect(VideoEffect effect, const float* values);
  // Plain-uniform mode: copies of the uniforms changed since the last call. Uniform-buffer mode: the
  // buffer is rewritten instead and the list stays empty.
  std::vector<zel::UniformNode> changedUniforms();

  const VideoFrame& frame() const;
  int frameWidth() const;
  int frameHeight() const;
  float cropWidth() const;
  // Width crop (i < 4) or height crop (4 + plane) of a plane's texture coordinates.
  float planeCrop(int i) const;
  PixelFormat textureFormat() const;
  int planeCount() const;
  const XRB::opengl::Texture& texture(int i) const;
  const float* texelSizes() const;
  const float* textureSizes() const;
  const float* tile() const;
  const float* textureMatrix() const;
  XRB::opengl::GLenum target() const;
  bool hasAlphaLayer() const;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace zel::abi
