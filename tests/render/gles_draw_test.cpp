// Generated GLSL drawn by Mesa (EGL surfaceless, OpenGL ES 3) into a float frame buffer and read back,
// against the CPU evaluation of the same pipeline. Skips where Mesa's EGL or float targets are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/module_loader.h"
#include "tests/render/color_math_mirror.h"
#include "tests/render/shader_cases.h"

namespace zel {
namespace {

using namespace zel::test;

using EGLDisplay = void*;
using EGLConfig = void*;
using EGLContext = void*;
using GLuint = unsigned;
using GLint = int;
using GLenum = unsigned;
using GLsizei = int;

// Entry points of EGL and OpenGL ES, filled at run time by loadGl so that the test binary needs
// neither library to link or start. Each member carries the exact name of the exported function,
// because the name is also the lookup string. The signatures are written by hand and must match
// the libraries' ABI, as the compiler has no header to check them against.
struct Gl {
  EGLDisplay (*eglGetPlatformDisplay)(GLenum, void*, const intptr_t*);
  unsigned (*eglInitialize)(EGLDisplay, GLint*, GLint*);
  unsigned (*eglChooseConfig)(EGLDisplay, const GLint*, EGLConfig*, GLint, GLint*);
  unsigned (*eglBindAPI)(GLenum);
  EGLContext (*eglCreateContext)(EGLDisplay, EGLConfig, EGLContext, const GLint*);
  unsigned (*eglMakeCurrent)(EGLDisplay, void*, void*, EGLContext);
  unsigned (*eglDestroyContext)(EGLDisplay, EGLContext);
  unsigned (*eglTerminate)(EGLDisplay);
  void (*glGenTextures)(GLsizei, GLuint*);
  void (*glBindTexture)(GLenum, GLuint);
  void (*glTexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  void (*glTexParameteri)(GLenum, GLenum, GLint);
  void (*glActiveTexture)(GLenum);
  void (*glPixelStorei)(GLenum, GLint);
  void (*glGenFramebuffers)(GLsizei, GLuint*);
  void (*glBindFramebuffer)(GLenum, GLuint);
  void (*glFramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
  GLenum (*glCheckFramebufferStatus)(GLenum);
  GLuint (*glCreateShader)(GLenum);
  void (*glShaderSource)(GLuint, GLsizei, const char* const*, const GLint*);
  void (*glCompileShader)(GLuint);
  void (*glGetShaderiv)(GLuint, GLenum, GLint*);
  void (*glGetShaderInfoLog)(GLuint, GLsizei, GLsizei*, char*);
  GLuint (*glCreateProgram)();
  void (*glAttachShader)(GLuint, GLuint);
  void (*glBindAttribLocation)(GLuint, GLuint, const char*);
  void (*glLinkProgram)(GLuint);
  void (*glGetProgramiv)(GLuint, GLenum, GLint*);
  void (*glGetProgramInfoLog)(GLuint, GLsizei, GLsizei*, char*);
  void (*glUseProgram)(GLuint);
  GLint (*glGetUniformLocation)(GLuint, const char*);
  void (*glUniform1i)(GLint, GLint);
  void (*glUniformMatrix4fv)(GLint, GLsizei, unsigned char, const float*);
  GLuint (*glGetUniformBlockIndex)(GLuint, const char*);
  void (*glUniformBlockBinding)(GLuint, GLuint, GLuint);
  void (*glGenBuffers)(GLsizei, GLuint*);
  void (*glBindBuffer)(GLenum, GLuint);
  void (*glBufferData)(GLenum, intptr_t, const void*, GLenum);
  void (*glBindBufferBase)(GLenum, GLuint, GLuint);
  void (*glGenVertexArrays)(GLsizei, GLuint*);
  void (*glBindVertexArray)(GLuint);
  void (*glVertexAttribPointer)(GLuint, GLint, GLenum, unsigned char, GLsizei, const void*);
  void (*glEnableVertexAttribArray)(GLuint);
  void (*glViewport)(GLint, GLint, GLsizei, GLsizei);
  void (*glDrawArrays)(GLenum, GLint, GLsizei);
  void (*glReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  GLenum (*glGetError)();
};

// Pairs the exported name with the member of the same name, so the two cannot drift apart. It
// expects a variable called gl in scope.
#define ZEL_GL_SLOT(name) symbolSlot(#name, gl.name)

// Fills the table and tells whether it is complete. A library that doesn't open or a single
// unresolved symbol gives false, and the fixture then skips instead of calling through a null
// pointer.
bool loadGl(Gl& gl) {
#ifdef _WIN32
  (void)gl;
  return false;  // Mesa's EGL is the Linux build's
#else
  void* egl = openModule("test EGL", "libEGL.so.1");
  void* gles = openModule("test GLES", "libGLESv2.so.2");
  if (!egl || !gles) return false;
  // Both lookups add to one count, so only a sum of zero, with nothing missing in either library,
  // is a success.
  const int missing =
      resolveSymbols("test EGL", egl,
                     {ZEL_GL_SLOT(eglGetPlatformDisplay), ZEL_GL_SLOT(eglInitialize), ZEL_GL_SLOT(eglChooseConfig),
                      ZEL_GL_SLOT(eglBindAPI), ZEL_GL_SLOT(eglCreateContext), ZEL_GL_SLOT(eglMakeCurrent),
                      ZEL_GL_SLOT(eglDestroyContext), ZEL_GL_SLOT(eglTerminate)}) +
      resolveSymbols(
          "test GLES", gles,
          {ZEL_GL_SLOT(glGenTextures), ZEL_GL_SLOT(glBindTexture), ZEL_GL_SLOT(glTexImage2D),
           ZEL_GL_SLOT(glTexParameteri), ZEL_GL_SLOT(glActiveTexture), ZEL_GL_SLOT(glPixelStorei),
           ZEL_GL_SLOT(glGenFramebuffers), ZEL_GL_SLOT(glBindFramebuffer), ZEL_GL_SLOT(glFramebufferTexture2D),
           ZEL_GL_SLOT(glCheckFramebufferStatus), ZEL_GL_SLOT(glCreateShader), ZEL_GL_SLOT(glShaderSource),
           ZEL_GL_SLOT(glCompileShader), ZEL_GL_SLOT(glGetShaderiv), ZEL_GL_SLOT(glGetShaderInfoLog),
           ZEL_GL_SLOT(glCreateProgram), ZEL_GL_SLOT(glAttachShader), ZEL_GL_SLOT(glBindAttribLocation),
           ZEL_GL_SLOT(glLinkProgram), ZEL_GL_SLOT(glGetProgramiv), ZEL_GL_SLOT(glGetProgramInfoLog),
           ZEL_GL_SLOT(glUseProgram), ZEL_GL_SLOT(glGetUniformLocation), ZEL_GL_SLOT(glUniform1i),
           ZEL_GL_SLOT(glUniformMatrix4fv), ZEL_GL_SLOT(glGetUniformBlockIndex), ZEL_GL_SLOT(glUniformBlockBinding),
           ZEL_GL_SLOT(glGenBuffers), ZEL_GL_SLOT(glBindBuffer), ZEL_GL_SLOT(glBufferData),
           ZEL_GL_SLOT(glBindBufferBase), ZEL_GL_SLOT(glGenVertexArrays), ZEL_GL_SLOT(glBindVertexArray),
           ZEL_GL_SLOT(glVertexAttribPointer), ZEL_GL_SLOT(glEnableVertexAttribArray), ZEL_GL_SLOT(glViewport),
           ZEL_GL_SLOT(glDrawArrays), ZEL_GL_SLOT(glReadPixels), ZEL_GL_SLOT(glGetError)});
  return missing == 0;
#endif
}

// The values are those of the OpenGL ES headers, which are not included. Texture units are
// numbered consecutively from kTexture0, which draw relies on when it adds the plane's index.
constexpr GLenum kTexture2D = 0x0DE1, kRed = 0x1903, kR8 = 0x8229, kUnsignedByte = 0x1401, kFloat = 0x1406,
                 kRgba = 0x1908, kRgba32f = 0x8814, kFramebuffer = 0x8D40, kColor0 = 0x8CE0,
                 kFramebufferComplete = 0x8CD5, kNearest = 0x2600, kMinFilter = 0x2801, kMagFilter = 0x2800,
                 kWrapS = 0x2802, kWrapT = 0x2803, kClampToEdge = 0x812F, kTexture0 = 0x84C0,
                 kVertexShader = 0x8B31, kFragmentShader = 0x8B30, kCompileStatus = 0x8B81, kLinkStatus = 0x8B82,
                 kUniformBuffer = 0x8A11, kArrayBuffer = 0x8892, kStaticDraw = 0x88E4, kTriangleStrip = 0x0005,
                 kUnpackAlignment = 0x0CF5;

// Owns one surfaceless context per test and draws generated shaders in it. SetUp either leaves a
// current context or skips the test; googletest runs TearDown in both cases, so the handles start
// as null and are checked there. The GL objects made by the helpers are not deleted one by one but
// live until the context is destroyed.
class GlesDraw : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's driver keeps allocations past eglTerminate, which LeakSanitizer reports as leaks.
    GTEST_SKIP() << "Mesa under AddressSanitizer";
#endif
    if (!loadGl(gl_)) GTEST_SKIP() << "no EGL/GLES libraries";
    display_ = gl_.eglGetPlatformDisplay(0x31DD /* surfaceless */, nullptr, nullptr);
    GLint major = 0, minor = 0;
    if (!display_ || !gl_.eglInitialize(display_, &major, &minor)) GTEST_SKIP() << "no surfaceless EGL display";
    const GLint attribs[] = {0x3040 /* renderable type */, 0x40 /* ES3 */, 0x3033 /* surface type */, 0x1 /* pbuffer */,
                            0x3038};
    EGLConfig config = nullptr;
    GLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be checked as well
    // as the return value.
    if (!gl_.eglChooseConfig(display_, attribs, &config, 1, &count) || count < 1) GTEST_SKIP() << "no ES3 config";
    // The bound API decides what kind of context eglCreateContext makes, so this call has to come
    // first.
    gl_.eglBindAPI(0x30A0);
    const GLint ctxAttribs[] = {0x3098, 3, 0x3038};
    context_ = gl_.eglCreateContext(display_, config, nullptr, ctxAttribs);
    // The context is made current without any surface. There is no default frame buffer to draw
    // into, which is why draw brings its own target.
    if (!context_ || !gl_.eglMakeCurrent(display_, nullptr, nullptr, context_)) GTEST_SKIP() << "no ES3 context";
  }
  void TearDown() override {
    if (context_) {
      // The context is released before it is destroyed, since EGL defers the destruction of a
      // context that is still current.
      gl_.eglMakeCurrent(display_, nullptr, nullptr, nullptr);
      gl_.eglDestroyContext(display_, context_);
    }
    if (display_) gl_.eglTerminate(display_);
  }

  // Compiles one stage. A compile error is reported with its log but the shader is returned all
  // the same; linking the program then fails, and draw ends there with an empty result.
  GLuint shader(GLenum type, const std::string& text) {
    const GLuint s = gl_.glCreateShader(type);
    const char* p = text.c_str();
    gl_.glShaderSource(s, 1, &p, nullptr);
    gl_.glCompileShader(s);
    succeeded(s, kCompileStatus, gl_.glGetShaderiv, gl_.glGetShaderInfoLog);
    return s;
  }

  // The status of a shader or program; a failure is reported with its info log.
  static bool succeeded(GLuint object, GLenum status, void (*getiv)(GLuint, GLenum, GLint*),
                        void (*getLog)(GLuint, GLsizei, GLsizei*, char*)) {
    GLint ok = 0;
    getiv(object, status, &ok);
    if (ok) return true;
    char log[2048] = {};
    getLog(object, sizeof log, nullptr, log);
    ADD_FAILURE() << log;
    return false;
  }

  // Uploads one 8-bit plane as a single-channel texture and leaves it bound to the active texture
  // unit, replacing whatever was bound there.
  GLuint texture(int w, int h, const std::vector<uint8_t>& bytes) {
    GLuint t = 0;
    gl_.glGenTextures(1, &t);
    gl_.glBindTexture(kTexture2D, t);
    // Rows are packed without padding. With the default alignment of 4, a plane 6 pixels wide
    // would be read as 8 bytes per row and shear.
    gl_.glPixelStorei(kUnpackAlignment, 1);
    gl_.glTexImage2D(kTexture2D, 0, static_cast<GLint>(kR8), w, h, 0, kRed, kUnsignedByte, bytes.data());
    // Nearest sampling keeps neighbouring texels out of the result, so a pixel can be compared
    // with one input code. It is also needed for the texture to be complete: the default minifying
    // filter expects mipmaps, and only level 0 is uploaded.
    for (GLenum p : {kMinFilter, kMagFilter}) gl_.glTexParameteri(kTexture2D, p, static_cast<GLint>(kNearest));
    for (GLenum p : {kWrapS, kWrapT}) gl_.glTexParameteri(kTexture2D, p, static_cast<GLint>(kClampToEdge));
    return t;
  }

  struct Plane {
    int width, height;
    std::vector<uint8_t> bytes;
  };

  // A yuv420p frame of y.size() × 2 with flat chroma; RGBA floats of its first row.
  std::vector<float> draw(ShaderGenerator& g, const std::vector<uint8_t>& y, uint8_t u, uint8_t v) {
    // The width must be even, because the chroma planes are w / 2 wide. Both luma rows are the
    // same, so it makes no difference which of them the result keeps.
    const int w = static_cast<int>(y.size());
    std::vector<uint8_t> y2 = y;
    y2.insert(y2.end(), y.begin(), y.end());
    std::vector<float> px = draw(g, {{w, 2, y2}, {w / 2, 1, std::vector<uint8_t>(w / 2, u)},
                                     {w / 2, 1, std::vector<uint8_t>(w / 2, v)}});
    // Keeps the first row, w * 4 of the w * 8 floats. The minimum leaves an empty result empty
    // instead of padding it with zeros, so the callers' size check still catches a failed draw.
    px.resize(std::min(px.size(), static_cast<size_t>(w) * 4));
    return px;
  }

  // Draws the planes (8-bit, one channel each) through the generator's GLSL at the size of plane 0;
  // RGBA floats of every pixel, bottom row first.
  std::vector<float> draw(ShaderGenerator& g, const std::vector<Plane>& planes) {
    const int w = planes[0].width, h = planes[0].height;
    const std::string text = g.source();
    // Both stages are compiled from the same generated text, and the prologue selects the stage.
    // The version directive must come first in the shader, and the defines must precede the text
    // that tests them. They also translate the older keywords attribute and varying, which GLSL ES
    // 3.00 no longer has.
    const std::string vs = "#version 300 es\n#define GLSL_STAGE_VERTEX\n#define attribute in\n#define varying out\n" + text;
    // GLSL ES has no default float precision in fragment shaders, so it is declared here. The old
    // texture2D and gl_FragColor are mapped to the 3.00 function and to an output variable of the
    // prologue's own.
    const std::string fs =
        "#version 300 es\nprecision highp float;\nprecision highp int;\n#define HAS_UBO\n#define USE_RG\n"
        "#define varying in\n#define texture2D texture\nout vec4 zelFragColor;\n#define gl_FragColor zelFragColor\n" +
        text;
    const GLuint program = gl_.glCreateProgram();
    gl_.glAttachShader(program, shader(kVertexShader, vs));
    gl_.glAttachShader(program, shader(kFragmentShader, fs));
    // Attribute locations take effect at link time, so they are bound before glLinkProgram. The
    // numbers 0 and 1 have to agree with the glVertexAttribPointer calls below.
    gl_.glBindAttribLocation(program, 0, "a_Position");
    gl_.glBindAttribLocation(program, 1, "a_TexCoords0");
    gl_.glLinkProgram(program);
    if (!succeeded(program, kLinkStatus, gl_.glGetProgramiv, gl_.glGetProgramInfoLog)) return {};
    gl_.glUseProgram(program);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    gl_.glUniformMatrix4fv(gl_.glGetUniformLocation(program, "u_Matrix"), 1, 0, identity);
    gl_.glUniformMatrix4fv(gl_.glGetUniformLocation(program, "u_TexMatrix"), 1, 0, identity);

    // The target first: binding it later would replace a plane on the active texture unit.
    GLuint target = 0, fbo = 0;
    gl_.glGenTextures(1, &target);
    gl_.glBindTexture(kTexture2D, target);
    // A 32-bit float target keeps the shader's output unrounded and unclamped; 8-bit storage would
    // be too coarse for the 1e-3 tolerances of the tests.
    gl_.glTexImage2D(kTexture2D, 0, static_cast<GLint>(kRgba32f), w, h, 0, kRgba, kFloat, nullptr);
    gl_.glGenFramebuffers(1, &fbo);
    gl_.glBindFramebuffer(kFramebuffer, fbo);
    gl_.glFramebufferTexture2D(kFramebuffer, kColor0, kTexture2D, target, 0);
    // Rendering to float textures is optional in OpenGL ES 3.0, so an incomplete frame buffer
    // means a skip and not a failure. The flag tells this empty result from that of a failed link,
    // and the test itself must do the skipping, as GTEST_SKIP cannot return from a function with a
    // result.
    if (gl_.glCheckFramebufferStatus(kFramebuffer) != kFramebufferComplete) {
      skipped_ = true;
      return {};
    }
    for (size_t i = 0; i < planes.size(); ++i) {
      gl_.glActiveTexture(kTexture0 + static_cast<GLenum>(i));
      gl_.glBindTexture(kTexture2D, texture(planes[i].width, planes[i].height, planes[i].bytes));
      gl_.glUniform1i(gl_.glGetUniformLocation(program, ("u_Texture" + std::to_string(i)).c_str()),
                      static_cast<GLint>(i));
    }
    const std::vector<uint8_t> block = g.uniformData(UniformLayout::Std140);
    GLuint ubo = 0;
    gl_.glGenBuffers(1, &ubo);
    gl_.glBindBuffer(kUniformBuffer, ubo);
    gl_.glBufferData(kUniformBuffer, static_cast<intptr_t>(block.size()), block.data(), kStaticDraw);
    // The program's block and the buffer meet at binding point 0; the bytes must be in std140
    // layout to match the offsets the shader reads.
    gl_.glUniformBlockBinding(program, gl_.glGetUniformBlockIndex(program, "ConstBuffer"), 0);
    gl_.glBindBufferBase(kUniformBuffer, 0, ubo);

    // Four vertices of six floats: a clip-space position, then texture coordinates. The corner at
    // -1, -1 gets coordinate 0, 0, so row 0 of a plane is drawn at the bottom. glReadPixels starts
    // at the bottom too, so a pixel has the same index in the result as in the plane.
    const float quad[] = {-1, -1, 0, 1, 0, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};
    GLuint vao = 0, vbo = 0;
    gl_.glGenVertexArrays(1, &vao);
    gl_.glBindVertexArray(vao);
    gl_.glGenBuffers(1, &vbo);
    gl_.glBindBuffer(kArrayBuffer, vbo);
    gl_.glBufferData(kArrayBuffer, sizeof quad, quad, kStaticDraw);
    gl_.glVertexAttribPointer(0, 4, kFloat, 0, 6 * sizeof(float), nullptr);
    // The coordinates follow four position floats, 16 bytes into each 24-byte vertex.
    gl_.glVertexAttribPointer(1, 2, kFloat, 0, 6 * sizeof(float), reinterpret_cast<const void*>(4 * sizeof(float)));
    gl_.glEnableVertexAttribArray(0);
    gl_.glEnableVertexAttribArray(1);
    gl_.glViewport(0, 0, w, h);
    gl_.glDrawArrays(kTriangleStrip, 0, 4);
    std::vector<float> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    gl_.glReadPixels(0, 0, w, h, kRgba, kFloat, pixels.data());
    // GL keeps an error until it is read, so this one check covers the calls before it as well.
    EXPECT_EQ(gl_.glGetError(), 0u);
    return pixels;
  }

  Gl gl_{};
  EGLDisplay display_ = nullptr;
  EGLContext context_ = nullptr;
  bool skipped_ = false;
};

TEST_F(GlesDraw, Bt709LimitedGradientMatchesTheCpu) {
  ShaderGenerator g;
  setUp(g, {abi::yuv420p, sdr709()});
  std::vector<uint8_t> y;
  // The last two sums, 256 and 260, wrap to 0 and 4 in a byte. The reference reads the same y[i],
  // so they are compared as two more codes below black.
  for (int i = 0; i < 64; ++i) y.push_back(static_cast<uint8_t>(8 + i * 4));  // below black to above white
  const std::vector<float> px = draw(g, y, 128, 128);
  if (skipped_) GTEST_SKIP() << "no float render target";
  ASSERT_EQ(px.size(), y.size() * 4);
  for (size_t i = 0; i < y.size(); ++i) {
    const V3 ref = applyColorMatrix(g, y[i] / 255.0, 128 / 255.0, 128 / 255.0);
    // The float target would store values outside 0 to 1, so matching the clamped reference shows
    // that the shader itself limits its output.
    EXPECT_NEAR(px[i * 4], std::clamp(ref.r, 0.0, 1.0), 1e-3) << "Y " << int(y[i]);
    EXPECT_NEAR(px[i * 4 + 2], std::clamp(ref.b, 0.0, 1.0), 1e-3) << "Y " << int(y[i]);
    EXPECT_FLOAT_EQ(px[i * 4 + 3], 1.0f);
  }
  EXPECT_NEAR(px[(16 - 8) / 4 * 4], 0.0, 1e-3);    // Y 16: black
  EXPECT_NEAR(px[(236 - 8) / 4 * 4], 1.0, 5e-3);   // Y 236: white
}

// HDR frames tone-mapped to the default SDR output: linearise, BT.2390, primaries, gamma.
TEST_F(GlesDraw, HdrToneMappedToSdrMatchesTheCpu) {
  float xyz[9];
  abi::MatrixLinearRGB2XYZ(xyz, abi::GetPrimariesData(CP::BT2100), false);
  // The matrix is stored by columns, so elements 1, 4 and 7 form its Y row: the luminance shares
  // of red, green and blue that the HLG system gamma needs.
  const double luma[3] = {xyz[1], xyz[4], xyz[7]};
  const double white = 203;
  struct Case {
    const char* what;
    ShaderColor frame;
    uint8_t u, v;
  } cases[] = {{"PQ 1000 nits", color(CP::BT2100, CT::PQ, CM::BT2020_NCL, CR::Full, 1000), 128, 128},
               {"HLG", color(CP::BT2100, CT::HLG, CM::BT2020_NCL, CR::Full), 110, 140}};
  for (const Case& c : cases) {
    ShaderGenerator g;
    setUp(g, {abi::yuv420p, c.frame});
    // Without tone mapping the shader would run a shorter pipeline than the reference below.
    ASSERT_NE(g.toneMapping(), 0) << c.what;
    std::vector<uint8_t> y;
    for (int i = 0; i < 64; ++i) y.push_back(static_cast<uint8_t>(i * 4 + 3));
    const std::vector<float> px = draw(g, y, c.u, c.v);
    if (skipped_) GTEST_SKIP() << "no float render target";
    ASSERT_EQ(px.size(), y.size() * 4);
    const float* prim = uniform(g, "u_primMatrix")->floats();
    const float gamma = uniform(g, "u_GammaOut")->floats()[0];
    const bool pq = c.frame.space.transfer == CT::PQ;
    for (size_t i = 0; i < y.size(); ++i) {
      const V3 rgb = applyColorMatrix(g, y[i] / 255.0, c.u / 255.0, c.v / 255.0);
      // Coloured codes can leave the range: with V 140, luma 255 gives a red of about 1.07. The
      // transfer functions take 0 to 1, so the reference clamps here as the shader does.
      const V3 code{std::clamp(rgb.r, 0.0, 1.0), std::clamp(rgb.g, 0.0, 1.0), std::clamp(rgb.b, 0.0, 1.0)};
      // Linear light is in units of SDR white, so PQ code 1.0 becomes 10000 / 203, about 49.3.
      const V3 lin = pq ? V3{pqEotf(code.r, 10000 / white), pqEotf(code.g, 10000 / white), pqEotf(code.b, 10000 / white)}
                        : hlgToLinear(code, g.inputSignalPeak(), white, luma);
      const V3 t = toneMapBt2390(lin, g.inputSignalPeak(), g.outputSignalPeak(), white);
      const double in[3] = {t.r, t.g, t.b};
      for (int ch = 0; ch < 3; ++ch) {
        const double p = prim[ch] * in[0] + prim[ch + 3] * in[1] + prim[ch + 6] * in[2];
        // A BT.2020 colour outside the output's gamut gets negative components, and pow of a
        // negative base would be NaN, hence the maximum with 0.
        EXPECT_NEAR(px[i * 4 + static_cast<size_t>(ch)], std::pow(std::max(p, 0.0), 1 / gamma), 1.0 / 255)
            << c.what << " Y " << int(y[i]) << " channel " << ch;
      }
    }
  }
}

TEST_F(GlesDraw, DolbyVisionReshapedGradientMatchesTheCpu) {
  const DolbyVisionDynamicMetadata d = doviRecord(false);
  ShaderGenerator g;
  setUp(g, {abi::yuv420p, doviColor(&d), outPq()});
  std::vector<uint8_t> y;
  // The codes run from 2 to 254 and cross the pivot at 512/1023, about 127.6 in 8 bits, between
  // 126 and 130. With U 100 below it and V 150 above it, both curve pieces are used in chroma too.
  for (int i = 0; i < 64; ++i) y.push_back(static_cast<uint8_t>(i * 4 + 2));
  const std::vector<float> px = draw(g, y, 100, 150);
  if (skipped_) GTEST_SKIP() << "no float render target";
  ASSERT_EQ(px.size(), y.size() * 4);
  for (size_t i = 0; i < y.size(); ++i) {
    const V3 want = doviReshapedPq(g, y[i] / 255.0, 100 / 255.0, 150 / 255.0);
    for (int ch = 0; ch < 3; ++ch)  // PQ round trips in single precision: about 1e-3 near the top of the curve.
      EXPECT_NEAR(px[i * 4 + static_cast<size_t>(ch)], pick(want, ch), 2.0 / 1000) << "Y " << int(y[i]) << " channel " << ch;
  }
}

TEST_F(GlesDraw, RawCorrectedBayerPixelMatchesTheCpu) {
  const abi::RawMetadata raw = rawRecord();
  ShaderGenerator g;
  setUp(g, {abi::bayer_rggb8, color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full), outSdr(), ShaderLanguage::GLSL, false,
            true, &raw});
  // A flat colour in the RGGB mosaic: every inner pixel demosaics to exactly (R, G, B).
  const uint8_t R = 160, G = 100, B = 60;
  const int w = 8, h = 6;
  std::vector<uint8_t> mosaic;
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) mosaic.push_back(yy % 2 == 0 ? (xx % 2 == 0 ? R : G) : (xx % 2 == 0 ? G : B));
  const std::vector<float> px = draw(g, {{w, h, mosaic}});
  if (skipped_) GTEST_SKIP() << "no float render target";
  ASSERT_EQ(px.size(), static_cast<size_t>(w * h * 4));
  // The record's formula, then XYZ to the output's primaries and its gamma.
  const double in[3] = {R / 255.0, G / 255.0, B / 255.0};
  const double gains[3] = {raw.redGain, 1, raw.blueGain};
  double xyz[3];
  // The record's colour matrix is stored by rows, unlike toRgb below, which is indexed by columns.
  for (int r = 0; r < 3; ++r) {
    xyz[r] = 0;
    for (int c = 0; c < 3; ++c)
      xyz[r] += raw.colorMatrix[r * 3 + c] * gains[c] * raw.scale * (in[c] - raw.blackLevel) /
                (raw.whiteLevel - raw.blackLevel);
    xyz[r] = std::clamp(xyz[r], 0.0, 1.0);  // the linear input is clamped before the primaries
  }
  float toRgb[9];
  abi::MatrixXYZ2LinearRGB(toRgb, abi::GetPrimariesData(CP::BT709), false);
  // The border is left out: clamping repeats the edge sample there, so the red pixel at 0, 0 would
  // find red instead of green on its left and the demosaiced colour would be off.
  for (int yy = 1; yy < h - 1; ++yy)
    for (int xx = 1; xx < w - 1; ++xx)
      for (int ch = 0; ch < 3; ++ch) {
        const double lin = toRgb[ch] * xyz[0] + toRgb[ch + 3] * xyz[1] + toRgb[ch + 6] * xyz[2];
        EXPECT_NEAR(px[static_cast<size_t>((yy * w + xx) * 4 + ch)], std::pow(std::max(lin, 0.0), 1 / 2.2), 1e-3)
            << xx << "," << yy << " channel " << ch;
      }
}

}  // namespace
}  // namespace zel
