/*
 * Builds GLSL programs from sources adapted to the current context and keeps the shader objects by
 * key, normally the material type. ProgramCache::get() finds or makes the object for a material,
 * and MaterialShader::update() compiles it when the material type differs or an earlier build
 * failed. compile() creates the program object once; build() then assembles and compiles both
 * stages, binds the attribute names and links. use() binds the program around drawing and restores
 * the earlier one. Building, using and destroying a program need its GL context current.
 */
#include "opengl/shader.h"

#include <chrono>
#include <iostream>
#include <mutex>
#include <vector>

#include "core/env_number.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/gl_check.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

namespace {

// GLSL_VER is read once per process, so changing it later has no effect. Unset, or set to 1 or
// more, it gives false; 0 gives true.
bool glslVersionBelowOne() {
  static const bool below = [] {
    int32_t value = 0;
    return zel::envInt32("GLSL_VER", &value) && value < 1;
  }();
  return below;
}

bool contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The text a GL string query writes (an info log or a shader's source) for a reported length; empty when
// the entry point is missing or the length is below 1.
using TextQuery = void (*)(GLuint, GLsizei, GLsizei*, GLchar*);
// The length GL reports counts the terminating nul: for 12, a query that writes 11 characters
// gives a string of 11. If the written count is 0 or not below the length, length - 1 is used.
std::string queryText(TextQuery query, GLuint id, GLint length) {
  if (!query || length < 1) return {};
  std::string text(static_cast<size_t>(length), '\0');
  GLsizei written = 0;
  query(id, length, &written, text.data());
  text.resize(static_cast<size_t>(written > 0 && written < length ? written : length - 1));
  return text;
}

std::mutex& cacheInsertMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

ShaderTextTarget shaderTextTarget(const Context& ctx) {
  ShaderTextTarget t;
  t.gles = ctx.isGLES();
  t.major = ctx.major();
  t.glslVersion = ctx.glslVersion();
  t.externalEssl3 = ctx.hasExtension({"GL_OES_EGL_image_external_essl3"});
  t.versionDisabled = t.gles && glslVersionBelowOne();
  return t;
}

// The #version line goes at the very start, since GLSL allows only comments and white space before
// it, while the definitions go where the source has its marker. A source without the marker gets
// no definitions.
std::string assembleShaderText(GLenum stage, const std::string& source, const ShaderTextTarget& t) {
  const bool fragment = stage == GL_FRAGMENT_SHADER;
  // Such a source is compiled as GLSL ES 1.00 where the essl3 form of the extension is missing.
  const bool wanted = !(t.gles && t.major >= 3 && !t.externalEssl3 && source.size() >= 36 &&
                        contains(source, "#extension GL_OES_EGL_image_external"));
  const bool allowed = !t.versionDisabled;
  std::string header;
  if (wanted && allowed) {
    header = "#version " + std::to_string(t.glslVersion);
    if (t.gles && t.major >= 3) header += " es";
    header += "\n";
  }
  std::string defs;
  // Lets one source use either texture or texture2D: the name that does not fit the language
  // version is defined as the other.
  if (fragment)
    defs += "\n#if __VERSION__ < 130\n# ifndef texture\n#   define texture texture2D\n# endif\n#else\n"
            "# define texture2D texture\n#endif // < 130\n";
  if (t.gles) {
    if (fragment) defs += "\n#ifndef GL_FRAGMENT_PRECISION_HIGH\n#define highp mediump\n#endif\n";
    defs += "\nprecision mediump int;\nprecision highp float;\n";
  } else {
    defs += "\n#define highp\n#define mediump\n#define lowp\n";
  }
  // Newer GLSL replaces attribute and varying with in and out. In the fragment stage the macro
  // also rewrites the declaration after it, so out vec4 gl_FragColor becomes out vec4 out_color.
  if (allowed && t.glslVersion >= 130)
    defs += fragment ? "#define varying in\n#define gl_FragColor out_color\nout vec4 gl_FragColor;\n"
                     : "#define attribute in\n#define varying out\n";
  static constexpr char kMarker[] = "%builtin_header%";
  std::string text = source;
  const size_t at = text.size() >= 16 ? text.find(kMarker) : std::string::npos;
  if (at != std::string::npos) text.replace(at, sizeof kMarker - 1, "*/\n" + defs + "/*");
  return header + text;
}

// shaders holds the ids from the last build, so that the next one can detach them. programSaved is
// separate from savedProgram because 0, no program bound, is also a value that can be saved.
struct Shader::Private {
  bool rebuildRequested = false;
  GLuint programId = 0;
  GLuint savedProgram = 0;
  bool programSaved = false;
  std::vector<GLuint> shaders;
  std::string linkLog;
};

Shader::Shader() : d(std::make_unique<Private>()) {}

// Deleting the program also frees the shaders still attached to it, as build() has already flagged
// them for deletion.
Shader::~Shader() {
  if (!d->programId) return;
  GLApi& api = gl();
  if (api.DeleteProgram)
    ZEL_GL_GUARD(api, api.DeleteProgram(d->programId), "gl.DeleteProgram(d->id)", 43, "XRB::opengl::Shader::~Shader");
}

const char* const* Shader::attributeNames() const {
  static const char* const kNone[] = {nullptr};
  return kNone;
}

GLuint Shader::programId() const { return d->programId; }
bool Shader::rebuildRequested() const { return d->rebuildRequested; }
const std::string& Shader::linkLog() const { return d->linkLog; }

GLint Shader::uniformLocation(const char* name) const {
  GLApi& api = gl();
  if (!d->programId || !name || !api.GetUniformLocation) return -1;
  return api.GetUniformLocation(d->programId, name);
}

// Calls come in pairs and do not nest: with program 7 bound, use(true) saves 7 and binds this one,
// and use(false) binds 7 again and clears the saved state.
bool Shader::use(bool on) {
  GLApi& api = gl();
  if (!d->programId || !api.UseProgram || !api.GetIntegerv) return false;
  if (on && !d->programSaved) {
    GLint current = 0;
    api.GetIntegerv(GL_CURRENT_PROGRAM, &current);
    d->savedProgram = static_cast<GLuint>(current);
    d->programSaved = true;
    api.UseProgram(d->programId);
  } else {
    api.UseProgram(d->savedProgram);
    d->savedProgram = 0;
    d->programSaved = false;
  }
  return true;
}

GLuint Shader::compile() {
  const auto start = std::chrono::steady_clock::now();
  GLApi& api = gl();
  if (!api.CreateProgram) {
    std::clog << LogLevel::Warning << "Shader::compile: no current GL context" << std::endl;
    return 0;
  }
  // Kept across rebuilds, so the id stays the same. After a failed build this method returns 0
  // while programId() still gives the id.
  if (!d->programId) d->programId = api.CreateProgram();
  if (!d->programId || !build(d->programId)) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::clog << LogLevel::Debug << "build glsl elapsed: " << us.count() << "us" << std::endl;
  return d->programId;
}

// Returns a compiled shader that the caller must attach or delete. On a failed compile it logs the
// driver's message and the source, and returns 0.
GLuint Shader::buildShader(GLenum stage, const std::string& text) {
  GLApi& api = gl();
  if (!api.CreateShader || !api.ShaderSource || !api.CompileShader || !api.GetShaderiv) return 0;
  int32_t logShader = 0;
  if (zel::envInt32("LOG_SHADER", &logShader) && logShader != 0)
    std::clog << LogLevel::Debug << "gl shader source: " << text << std::endl;
  const GLuint id = api.CreateShader(stage);
  if (!id) return 0;
  const GLchar* sources[] = {text.c_str()};
  api.ShaderSource(id, 1, sources, nullptr);
  api.CompileShader(id);
  GLint status = 0;
  api.GetShaderiv(id, GL_COMPILE_STATUS, &status);
  if (status == GL_TRUE) return id;
  GLint length = 0;
  api.GetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
  const std::string log = queryText(api.GetShaderInfoLog, id, length);
  std::clog << LogLevel::Error << "***ERROR! bad " << (stage == GL_FRAGMENT_SHADER ? "fragment" : "vertex")
            << " shader: " << id << " ***" << std::endl;
  if (!log.empty()) std::clog << LogLevel::Error << "shader error log: " << log << std::endl;
  GLint sourceLength = 0;
  api.GetShaderiv(id, GL_SHADER_SOURCE_LENGTH, &sourceLength);
  if (sourceLength > 0 && api.GetShaderSource)
    std::clog << LogLevel::Error << "shader source: " << queryText(api.GetShaderSource, id, sourceLength)
              << std::endl;
  if (api.DeleteShader)
    ZEL_GL_GUARD(api, api.DeleteShader(id), "gl.DeleteShader(id)", 135, "XRB::opengl::Shader::buildShader");
  return 0;
}

bool Shader::build(GLuint program) {
  GLApi& api = gl();
  Context* ctx = Context::current();
  if (!ctx || !api.AttachShader || !api.DetachShader || !api.LinkProgram || !api.GetProgramiv || !api.DeleteShader) {
    std::clog << LogLevel::Warning << "Shader::build: no current GL context" << std::endl;
    return false;
  }
  d->linkLog.clear();
  // The last build's shaders must leave first, or old and new shaders of one stage would meet in
  // the program. They are already flagged for deletion, so detaching lets GL free them.
  for (GLuint s : d->shaders) api.DetachShader(program, s);
  d->shaders.clear();
  const ShaderTextTarget target = shaderTextTarget(*ctx);
  std::string texts[2];
  const GLenum stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  for (int i = 0; i < 2; ++i) {
    texts[i] = assembleShaderText(stages[i], shaderSource(stages[i]), target);
    const GLuint id = buildShader(stages[i], texts[i]);
    if (!id) {
      // Nothing is attached yet, so a vertex shader made in the first pass has to be deleted here
      // when the fragment shader fails.
      for (GLuint s : d->shaders)
        ZEL_GL_GUARD(api, api.DeleteShader(s), "gl.DeleteShader(id)", 171, "XRB::opengl::Shader::build");
      d->shaders.clear();
      d->rebuildRequested = true;
      return false;
    }
    d->shaders.push_back(id);
  }
  for (GLuint s : d->shaders) {
    api.AttachShader(program, s);
    // Flagged for deletion; it lives on while attached.
    ZEL_GL_GUARD(api, api.DeleteShader(s), "gl.DeleteShader(id)", 179, "XRB::opengl::Shader::build");
  }
  GLint maxAttributes = 0;
  if (api.GetIntegerv) api.GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes);
  const char* const* names = attributeNames();
  // A name's index becomes its location, and an empty name leaves a gap: with a second name that
  // is empty, the first and third are bound to 0 and 2. Bindings take effect at the next link, so
  // this loop runs before LinkProgram.
  for (GLint j = 0; names && names[j]; ++j) {
    if (j >= maxAttributes) {
      std::clog << LogLevel::Error << "Error! Too many attribute names or not null-terminated." << std::endl;
      std::clog << LogLevel::Error << "Maximum number of attributes: " << maxAttributes << std::endl;
      std::clog << LogLevel::Error << "Vertex shader: " << texts[0] << std::endl;
      std::clog << LogLevel::Error << "Fragment shader: " << texts[1] << std::endl;
    }
    if (!*names[j] || !api.BindAttribLocation) continue;
    api.BindAttribLocation(program, static_cast<GLuint>(j), names[j]);
    std::clog << LogLevel::Debug << "bind attribute: " << names[j] << " => " << j << std::endl;
  }
  api.LinkProgram(program);
  GLint linked = 0, length = 0;
  api.GetProgramiv(program, GL_LINK_STATUS, &linked);
  api.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length > 1 && api.GetProgramInfoLog) {
    const std::string log = queryText(api.GetProgramInfoLog, program, length);
    d->linkLog = log;
    std::clog << (linked ? LogLevel::Debug : LogLevel::Error) << "shader program link "
              << (linked ? "info :" : "error: ") << log << std::endl;
  }
  if (!linked) {
    d->rebuildRequested = true;
    return false;
  }
  d->rebuildRequested = false;
  // Runs after each successful link, when uniform locations can be queried; a relink may change
  // them.
  programReady();
  return true;
}

void Material::setupShader(MaterialShader* shader) {
  if (shader) shader->setMaterialType(type());
}

bool MaterialShader::update(Material& material) {
  const uint64_t type = material.type();
  if (type == materialType_ && !rebuildRequested()) return true;
  std::clog << LogLevel::Debug << "Rebuild shader program requested: " << (rebuildRequested() ? 1 : 0)
            << ". Material type " << materialType_ << "=>" << type << std::endl;
  // The new type is recorded before the build. A failed compile or link sets rebuildRequested(),
  // so the next update() tries again even though the type now matches.
  material.setupShader(this);
  compile();
  return true;
}

MaterialShader* ProgramCache::get(Material& material, uint64_t key) {
  if (!key) key = material.type();
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second.get();
  const std::lock_guard lock(cacheInsertMutex());
  it = programs_.find(key);
  if (it != programs_.end()) return it->second.get();
  std::unique_ptr<MaterialShader> shader = material.createShader();
  if (!shader) {
    std::clog << LogLevel::Warning << "ProgramCache: the material made no program for type " << key << std::endl;
    return nullptr;
  }
  // The cache keeps ownership, so the returned pointer is good only until cleanup() or the end of
  // the cache. A null from createShader() is not stored, and the next get() asks the material
  // again.
  return programs_.emplace(key, std::move(shader)).first->second.get();
}

// Destroys the shader objects and their GL programs, so pointers from get() must no longer be in
// use.
void ProgramCache::cleanup() {
  std::clog << LogLevel::Debug << "cleanup shader cache" << std::endl;
  programs_.clear();
}

}  // namespace XRB::opengl
