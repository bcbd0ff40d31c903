// Shader: a linked GL program built from GLSL text of a subclass, with the version line and the definitions
// that let one source compile as old and new GLSL and as GLSL ES. MaterialShader rebuilds itself when the
// type of the material it draws changes; ProgramCache keeps one program per material type.
//
// Threads: a Shader is built and used on the thread of the GL context that owns its program. A ProgramCache
// belongs to one node on one thread: its lookups take no lock, only insertions are serialised (by one
// process-wide mutex). Ownership: a Shader owns its program and deletes it at destruction (with the context
// current); a ProgramCache owns its programs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "opengl/gl_types.h"

namespace XRB::opengl {

class Context;

// What the assembled text depends on, taken from a context (and GLSL_VER) or made up by tests.
struct ShaderTextTarget {
  bool gles = false;
  int major = 0;
  int glslVersion = 0;
  bool externalEssl3 = false;     // GL_OES_EGL_image_external_essl3
  bool versionDisabled = false;   // GLSL_VER below 1 (on GLES only)
};
// The current context's target; GLSL_VER is read once per process.
ShaderTextTarget shaderTextTarget(const Context& ctx);
// The text given to the compiler for one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER).
std::string assembleShaderText(GLenum stage, const std::string& source, const ShaderTextTarget& target);

class Shader {
 public:
  Shader();
  virtual ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  // Null-terminated; entry i is bound to attribute location i, an empty name skips it.
  virtual const char* const* attributeNames() const;
  virtual std::string shaderSource(GLenum stage) const = 0;
  virtual void programReady() {}

  // Builds the program (reusing its object); the program name, or 0 on failure.
  GLuint compile();
  bool build(GLuint program);
  GLuint buildShader(GLenum stage, const std::string& text);
  GLuint programId() const;
  GLint uniformLocation(const char* name) const;
  // use(true) saves the current program and binds this one; every other call restores the saved one.
  bool use(bool on = true);
  bool rebuildRequested() const;
  const std::string& linkLog() const;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

class MaterialShader;

class Material {
 public:
  virtual ~Material() = default;
  virtual std::unique_ptr<MaterialShader> createShader() = 0;
  virtual void setupShader(MaterialShader* shader);
  virtual uint64_t type() const = 0;
  virtual bool bind() { return true; }
  virtual void unbind() { dirty = false; }

  bool dirty = true;
};

class MaterialShader : public Shader {
 public:
  // Rebuilds when the material type changed or the last link failed; true also when that build failed.
  virtual bool update(Material& material);
  uint64_t materialType() const { return materialType_; }
  void setMaterialType(uint64_t type) { materialType_ = type; }

 private:
  uint64_t materialType_ = 0;
};

class ProgramCache {
 public:
  ProgramCache() = default;
  ProgramCache(const ProgramCache&) = delete;
  ProgramCache& operator=(const ProgramCache&) = delete;
  ~ProgramCache() = default;

  // The program for key (material.type() when key is 0), made by the material on a miss; null when the
  // material made none.
  MaterialShader* get(Material& material, uint64_t key = 0);
  // Deletes every program; call with their context current.
  void cleanup();
  size_t size() const { return programs_.size(); }

 private:
  std::unordered_map<uint64_t, std::unique_ptr<MaterialShader>> programs_;
};

}  // namespace XRB::opengl
