// The GLSL text given to the compiler, over made-up context records: version line, " es", the external
// image exception, GLSL_VER, and the definitions that replace the marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opengl/shader.h"

namespace {

using namespace XRB::opengl;

// The two flags at the end default to the ordinary case, so a row passes them just when it needs
// them. major and glsl are separate inputs: target(true, 3, 320, true) is a GLES 3 context whose
// version line reads "#version 320 es".
ShaderTextTarget target(bool gles, int major, int glsl, bool essl3 = false, bool disabled = false) {
  ShaderTextTarget t;
  t.gles = gles, t.major = major, t.glslVersion = glsl, t.externalEssl3 = essl3, t.versionDisabled = disabled;
  return t;
}

// The extension line stands ahead of the marker, so the inserted definitions land after it. GLSL
// ES wants #extension before any non-preprocessor text, and a precision statement in front of it
// would break that order.
const std::string kExternal = "#extension GL_OES_EGL_image_external : require\n/*%builtin_header%*/\nvoid main(){}\n";
const std::string kMarked = "/*%builtin_header%*/\nvoid main(){}\n";
const std::string kPlain = "void main(){}\n";

struct TextCase {
  const char* what;
  GLenum stage;
  std::string source;
  ShaderTextTarget target;
  std::string expected;  // the whole text, or empty when only the checks below matter
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// The first three rows pin the complete text and so guard order and line breaks too; the others
// look for fragments. In the complete texts an empty comment is left before and after the
// definitions that took the marker's place.
TEST(ShaderText, Assembly) {
  const std::vector<TextCase> cases = {
      {"desktop 330 vertex", GL_VERTEX_SHADER, kMarked, target(false, 3, 330),
       "#version 330\n/**/\n\n#define highp\n#define mediump\n#define lowp\n#define attribute in\n#define varying out\n"
       "/**/\nvoid main(){}\n",
       {}, {}},
      {"GLES 3 fragment", GL_FRAGMENT_SHADER, kMarked, target(true, 3, 300),
       "#version 300 es\n/**/\n\n#if __VERSION__ < 130\n# ifndef texture\n#   define texture texture2D\n# endif\n"
       "#else\n# define texture2D texture\n#endif // < 130\n\n#ifndef GL_FRAGMENT_PRECISION_HIGH\n#define highp "
       "mediump\n#endif\n\nprecision mediump int;\nprecision highp float;\n#define varying in\n#define gl_FragColor "
       "out_color\nout vec4 gl_FragColor;\n/**/\nvoid main(){}\n",
       {}, {}},
      {"no marker: the version line only", GL_FRAGMENT_SHADER, kPlain, target(false, 4, 450), "#version 450\n" + kPlain,
       {}, {}},
      {"desktop 120: no in/out definitions", GL_VERTEX_SHADER, kMarked, target(false, 2, 120), "",
       {"#version 120\n", "#define highp\n"}, {"#define attribute in", " es"}},
      {"GLES 2: no es suffix", GL_VERTEX_SHADER, kMarked, target(true, 2, 100), "",
       {"#version 100\n", "precision highp float;"}, {" es\n", "#define attribute"}},
      {"GLES 3 external image without essl3: GLSL ES 1.00", GL_FRAGMENT_SHADER, kExternal, target(true, 3, 320), "",
       {"#define varying in"}, {"#version"}},
      {"GLES 3 external image with essl3", GL_FRAGMENT_SHADER, kExternal, target(true, 3, 320, true), "",
       {"#version 320 es\n"}, {}},
      {"GLSL_VER=0 on GLES", GL_VERTEX_SHADER, kMarked, target(true, 3, 300, false, true), "",
       {"precision mediump int;"}, {"#version", "#define attribute", "#define varying"}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = assembleShaderText(c.stage, c.source, c.target);
    // An empty expected switches the exact comparison off, so a row cannot use it to demand empty
    // output.
    if (!c.expected.empty()) {
      EXPECT_EQ(text, c.expected);
    }
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    // The search covers the shader body as well, so a fragment listed as absent must not occur in
    // the row's own source.
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
  }
}

}  // namespace
