/*
 * Builds the text of both stages for a video program and feeds the program before a draw. The
 * definitions put in front of the generator's source follow the bits of the material type and what
 * the current context offers, so text made with one context need not suit another. After a link
 * programReady finds the uniforms and marks everything for sending; update then sends to those
 * locations and returns early when nothing changed. The format and the alpha layer flag fix the
 * number of samplers looked up, so they must be set before the link.
 */
#include "opengl/video_shader.h"

#include <cstdio>
#include <iostream>

#include "core/config.h"
#include "core/log.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/gl_check.h"
#include "opengl/gl_format.h"
#include "opengl/video_material.h"
#include "render/shader/uniform_node.h"

namespace zel::abi::opengl {

using namespace XRB::opengl;

namespace {
constexpr GLenum kTextureExternal = 0x8D65;
constexpr GLuint kUboBinding = 0;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool bit(uint64_t type, int n) { return ((type >> n) & 1) != 0; }

// shaderSource and programReady both ask this and must get the same answer: the first defines
// HAS_UBO in the text, the second binds the block. Without a context it is false.
bool uboMode(const Context* ctx) { return ctx && globalConfig().glUbo.load() && ctx->hasFeature(Context::UBO); }
}  // namespace

VideoShader::VideoShader() = default;
VideoShader::~VideoShader() = default;

// A picture in one plane needs one sampler whatever its channels; with more planes there is one
// for each channel, even where two channels share a plane. Two planes with three channels give 3,
// an alpha layer makes it 4.
int VideoShader::samplerCount() const {
  const VideoFormat f(format_);
  return (f.planeCount() < 2 ? 1 : f.channels()) + (alphaLayer_ ? 1 : 0);
}

// One set of texture coordinates is enough only while the planes are cropped alike; an alpha
// layer, or a planar picture in rectangle textures, needs several in any case.
bool VideoShader::multiCoord() const {
  const uint64_t t = materialType();
  if (bit(t, 32) || (target_ == GL_TEXTURE_RECTANGLE && bit(t, 0))) return true;
  return !sameCrop_;
}

// The lists end with null and are static, so the returned pointer outlives the call. With several
// coordinate sets, 2 or 3 samplers get as many; other counts get four.
const char* const* VideoShader::attributeNames() const {
  static const char* const kOne[] = {"a_Position", "a_TexCoords0", nullptr};
  static const char* const kTwo[] = {"a_Position", "a_TexCoords0", "a_TexCoords1", nullptr};
  static const char* const kThree[] = {"a_Position", "a_TexCoords0", "a_TexCoords1", "a_TexCoords2", nullptr};
  static const char* const kFour[] = {"a_Position",   "a_TexCoords0", "a_TexCoords1",
                                      "a_TexCoords2", "a_TexCoords3", nullptr};
  if (!multiCoord()) return kOne;
  switch (samplerCount()) {
    case 2: return kTwo;
    case 3: return kThree;
    default: return kFour;
  }
}

// Definitions and extension lines go ahead of the generator's source, because the preprocessor
// must see them before the code they change and GLSL wants #extension before other statements.
std::string VideoShader::shaderSource(GLenum stage) const {
  const uint64_t t = materialType();
  const Context* ctx = Context::current();
  std::string s;
  if (stage == GL_VERTEX_SHADER) {
    s = "#define GLSL_STAGE_VERTEX\n";
    // With neither bit 2 nor bit 3 set the textures are rectangles, whose coordinates count
    // texels, so planes of different sizes cannot share one set.
    if (!bit(t, 33) || bit(t, 32) || (!bit(t, 2) && !bit(t, 3) && VideoFormat(format_).planeCount() > 1))
      s += "#define MULTI_COORD\n";
    if (bit(t, 1)) s += "#define HAS_ALPHA\n";
    return s + "/*%builtin_header%*/\n" + generatorSource_;
  }
  char line[512];
  std::snprintf(line, sizeof line,
                "planar: %d, alpha: %d, alpha layer: %d, texture 2d: %d, external: %d, same crop: %d, rg semi-planar: "
                "%d, 16=>8: %d, xyz: %d, yuv %d ui %d sampler, generic packed yuv: %d, cocgsy: %d, primaries diff: "
                "%d, trc: %lld=>%lld, tone map: %d",
                bit(t, 0), bit(t, 1), bit(t, 32), bit(t, 2), bit(t, 3), bit(t, 33), bit(t, 4), bit(t, 5), bit(t, 6),
                bit(t, 31), bit(t, 34), bit(t, 17), bit(t, 18), bit(t, 7), static_cast<long long>((t >> 8) & 7),
                static_cast<long long>((t >> 11) & 7), static_cast<int>((t >> 14) & 7));
  std::clog << LogLevel::Debug << line << std::endl;
  if (bit(t, 4) || (!legacyTextureParameters() && ctx && ctx->hasFeature(Context::RGTexture))) s += "#define USE_RG\n";
  if (bit(t, 3)) {
    if (bit(t, 31)) s += "#extension GL_EXT_YUV_target : enable\n";
    // The sampler type is swapped by a macro, so source written for sampler2D also reads external
    // images. The extension has another name from GLSL 3.00 on, and the shader text itself tests
    // the version.
    s += "\n#if __VERSION__ >= 300\n#extension GL_OES_EGL_image_external_essl3 : enable\n#else\n"
         "#extension GL_OES_EGL_image_external : enable\n#endif\n#define sampler2D samplerExternalOES\n"
         "#define EXT_TEX_YUV_HACK 1\n";
    if (ctx && ctx->hasExtension({"GL_NV_EGL_stream_consumer_external"}))
      s += "\n#extension GL_NV_EGL_stream_consumer_external : enable // RG texture is required, e.g. es3 // not "
           "required\n";
  } else if (bit(t, 2)) {
    if (!bit(t, 33)) s += "#define MULTI_COORD\n";
  } else {
    s += "\n#extension GL_ARB_texture_rectangle : enable\n#define sampler2D sampler2DRect\n#define TEXTURE_RECTANGLE 1\n";
    // Before GLSL 1.40 rectangle samplers are read with texture2DRect, so the name texture is
    // mapped to it.
    if (ctx && ctx->glslVersion() < 140) s += "\n#undef texture\n#define texture texture2DRect\n";
    s += "#define MULTI_COORD\n";
  }
  if (ctx && ctx->hasExtension({"GL_ARB_uniform_buffer_object"}))
    s += "\n#extension GL_ARB_uniform_buffer_object : enable\n";
  if (uboMode(ctx)) s += "\n#define HAS_UBO 1\n";
  return s + "/*%builtin_header%*/\n" + generatorSource_;
}

void VideoShader::programReady() {
  GLApi& api = gl();
  const GLuint program = programId();
  if (uboMode(Context::current()) && api.GetUniformBlockIndex) {
    // This is GL's invalid index, also the answer when the program has no active block named
    // ConstBuffer; the binding is then left out.
    GLuint uboIdx = 0xFFFFFFFFu;
    ZEL_GL_GUARD(api, uboIdx = api.GetUniformBlockIndex(program, "ConstBuffer"),
                 "uboIdx = gl.GetUniformBlockIndex(programId(), \"ConstBuffer\")", __LINE__,
                 "zel::abi::opengl::VideoShader::programReady");
    std::clog << LogLevel::Debug << "UBO ConstBuffer: " << uboIdx << "/" << 4294967295u << std::endl;
    if (uboIdx != 0xFFFFFFFFu && api.UniformBlockBinding)
      ZEL_GL_GUARD(api, api.UniformBlockBinding(program, uboIdx, kUboBinding),
                   "gl.UniformBlockBinding(programId(), uboIdx, kUboBinding)", __LINE__,
                   "zel::abi::opengl::VideoShader::programReady");
  }
  matrixLocation_ = uniformLocation("u_Matrix");
  texMatrixLocation_ = uniformLocation("u_TexMatrix");
  texelSizeLocation_ = uniformLocation("u_texelSize");
  textureSizeLocation_ = uniformLocation("u_textureSize");
  tileLocation_ = uniformLocation("u_tile");
  textureLocations_.assign(static_cast<size_t>(samplerCount()), -1);
  std::clog << LogLevel::Debug << "uniform locations:" << std::endl;
  for (size_t i = 0; i < textureLocations_.size(); ++i) {
    const std::string name = "u_Texture" + std::string(1, static_cast<char>('0' + i));
    textureLocations_[i] = uniformLocation(name.c_str());
    std::clog << LogLevel::Debug << name << ": " << textureLocations_[i] << std::endl;
  }
  std::clog << LogLevel::Debug << "u_Matrix: " << matrixLocation_ << ", u_TexMatrix: " << texMatrixLocation_
            << std::endl;
  if (texelSizeLocation_ >= 0) std::clog << LogLevel::Debug << "u_texelSize: " << texelSizeLocation_ << std::endl;
  if (textureSizeLocation_ >= 0)
    std::clog << LogLevel::Debug << "u_textureSize: " << textureSizeLocation_ << std::endl;
  if (tileLocation_ >= 0) std::clog << LogLevel::Debug << "u_tile: " << tileLocation_ << std::endl;
  // A newly linked program has not received these values and may place its uniforms elsewhere, so
  // all is sent again and the cached locations are dropped.
  resendUniforms_ = true;
  uniformLocations_.clear();
}

void VideoShader::setMatrix(const float* matrix) {
  GLApi& api = gl();
  if (matrixLocation_ >= 0 && api.UniformMatrix4fv) api.UniformMatrix4fv(matrixLocation_, 1, 0, matrix ? matrix : kIdentity);
}

// Goes down to the leaves and sends each by its path, "cb." in front. The location is remembered
// even when it is -1, so a name the program lacks is looked up once per link.
void VideoShader::sendNode(const zel::UniformNode& node) {
  if (node.childCount() > 0) {
    const zel::UniformNode* children = node.children();
    for (int i = 0; i < node.childCount(); ++i) sendNode(children[i]);
    return;
  }
  const std::string name = "cb." + node.path();
  auto it = uniformLocations_.find(name);
  if (it == uniformLocations_.end()) {
    const GLint location = uniformLocation(name.c_str());
    std::clog << LogLevel::Debug << "uniform " << name << ": " << location << std::endl;
    it = uniformLocations_.emplace(name, location).first;
  }
  const GLint loc = it->second;
  if (loc < 0) return;
  GLApi& api = gl();
  const int n = node.isArray() ? node.arraySize() : 1;
  if (node.type() == zel::UniformNode::Float) {
    const float* v = node.floats();
    // Matrices are keyed by ten times their columns so that they cannot be mistaken for vectors: 3
    // columns give 30, a vector of 3 components gives 3.
    switch (node.columns() > 1 ? node.columns() * 10 : node.components()) {
      case 20: if (api.UniformMatrix2fv) api.UniformMatrix2fv(loc, n, 0, v); break;
      case 30: if (api.UniformMatrix3fv) api.UniformMatrix3fv(loc, n, 0, v); break;
      case 40: if (api.UniformMatrix4fv) api.UniformMatrix4fv(loc, n, 0, v); break;
      case 2: if (api.Uniform2fv) api.Uniform2fv(loc, n, v); break;
      case 3: if (api.Uniform3fv) api.Uniform3fv(loc, n, v); break;
      case 4: if (api.Uniform4fv) api.Uniform4fv(loc, n, v); break;
      default: if (api.Uniform1fv) api.Uniform1fv(loc, n, v); break;
    }
  } else if (node.type() == zel::UniformNode::Int) {
    const GLint* v = node.ints();
    switch (node.components()) {
      case 2: if (api.Uniform2iv) api.Uniform2iv(loc, n, v); break;
      case 3: if (api.Uniform3iv) api.Uniform3iv(loc, n, v); break;
      case 4: if (api.Uniform4iv) api.Uniform4iv(loc, n, v); break;
      default: if (api.Uniform1iv) api.Uniform1iv(loc, n, v); break;
    }
  }
}

bool VideoShader::update(XRB::opengl::Material& material) {
  MaterialShader::update(material);
  auto* m = dynamic_cast<GLVideoMaterial*>(&material);
  if (!m) return true;
  GLApi& api = gl();
  format_ = m->textureFormat();
  const float* texMatrix = m->textureMatrix();
  const bool identity = std::equal(texMatrix, texMatrix + 16, kIdentity);
  if (!(texMatrix == lastTextureMatrix_ && identity) && texMatrixLocation_ >= 0 && api.UniformMatrix4fv)
    api.UniformMatrix4fv(texMatrixLocation_, 1, 0, texMatrix);
  lastTextureMatrix_ = texMatrix;
  const std::vector<zel::UniformNode> changed = m->changedUniforms();
  // The program keeps sampler units and plane sizes between draws, so they are sent again only
  // after a link, for a dirty material or along with changed colour uniforms.
  if (!resendUniforms_ && !m->dirty && changed.empty()) return true;
  resendUniforms_ = false;
  sharedCoordPlane_ = INT_MAX;
  if (api.Uniform1i) {
    const VideoFormat f(format_);
    GLint unit = 0;
    for (size_t i = 0; i < textureLocations_.size(); ++i) {
      // With one plane fewer than channels, the second and third samplers read the same plane: two
      // planes and three channels give units 0, 1, 1, and an alpha layer's sampler then takes unit
      // 2. sharedCoordPlane_ records that plane; INT_MAX means none is shared.
      if (i < 2) {
        unit = static_cast<GLint>(i);
      } else if (i == 2 && f.channels() > 2 && f.planeCount() == f.channels() - 1) {
        unit = 1;
        sharedCoordPlane_ = 1;
      } else {
        unit += 1;
      }
      if (textureLocations_[i] >= 0) api.Uniform1i(textureLocations_[i], unit);
    }
  }
  const GLsizei planes = static_cast<GLsizei>(m->planeCount());
  if (api.Uniform2fv) {
    if (texelSizeLocation_ >= 0) api.Uniform2fv(texelSizeLocation_, planes, m->texelSizes());
    if (textureSizeLocation_ >= 0) api.Uniform2fv(textureSizeLocation_, planes, m->textureSizes());
    if (tileLocation_ >= 0) api.Uniform2fv(tileLocation_, 1, m->tile());
  }
  for (const zel::UniformNode& node : changed) sendNode(node);
  return true;
}

}  // namespace zel::abi::opengl
