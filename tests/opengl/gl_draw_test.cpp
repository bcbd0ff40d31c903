// A textured quad through GeometryRenderer, Shader and Texture into an FBO, read back and compared, on the
// platform's real contexts and on each of the library's paths (vertex buffers or client memory, array
// objects or not, map-copy and its fallback, pixel buffers, immutable storage, renderbuffers). A recording
// wrapper around the driver's own lookup shows which path ran. Each run is a child: the switches are read
// once per process and the first EGL query fixes the process's EGL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "opengl/context.h"
#include "opengl/geometry.h"
#include "opengl/gl_api.h"
#include "opengl/shader.h"
#include "opengl/texture.h"
#include "opengl/upload_choice.h"
#include "opengl/texture_format.h"
#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"

namespace {

using namespace XRB::opengl;

// One set of switches for a child. The child picks its expectations by name, so renaming a case
// changes what is checked.
struct PathCase {
  const char* name;
  std::vector<zel::test::EnvSetting> env;
};

// Names carry meaning by prefix: the child treats every name that starts with "no-vbo" as a run
// without vertex buffers, which covers "no-vbo-no-vao" too.
const std::vector<PathCase>& pathCases() {
  static const std::vector<PathCase> cases = {
      {"default", {}},
      {"no-vao", {{"GL_VAO", "0"}}},
      {"no-vbo", {{"GL_VBO", "0"}}},
      {"no-vbo-no-vao", {{"GL_VBO", "0"}, {"GL_VAO", "0"}}},
      {"map-fails", {{"ZEL_TEST_FAIL_MAP", "1"}}},
      {"pbo", {{"GL_PBO", "1"}}},
      {"no-pbo", {{"GL_PBO", "0"}}},
      {"immutable", {{"GL_IMMUTABLE_TEX", "1"}}},
      {"renderbuffer", {{"FBO_USE_RENDERBUFFER", "1"}}},
      // On GLES the texts then compile as GLSL ES 1.00 without a version line.
      {"glsl-ver-0", {{"GLSL_VER", "0"}}},
  };
  return cases;
}

// Runs each flavour with each path case in its own process. EXPECT lets the remaining combinations
// run after one fails.
TEST(GLDraw, EveryFlavourAndPath) {
  for (const std::string& flavour : zel::test::glTestFlavours()) {
    for (const PathCase& c : pathCases()) {
      SCOPED_TRACE(flavour + " " + c.name);
      // Mesa keeps driver allocations past the context's end: no leak checking in the children.
      std::vector<zel::test::EnvSetting> env = c.env;
      env.push_back({"ZEL_TEST_GL_FLAVOUR", flavour});
      env.push_back({"ZEL_TEST_GL_PATH", c.name});
      env.push_back({"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"});
      const zel::test::ChildResult r = zel::test::runTestInChild("GLDrawChild.DISABLED_Path", env);
      EXPECT_EQ(r.exitCode, 0) << r.output;
    }
  }
}

// The recording wrapper: counts calls, notes client-memory pointers and can make buffer mapping fail.
std::map<std::string, int> calls;
bool failMap = false;
// Set once an attribute pointer looks like a memory address and not like an offset into a buffer.
bool clientVertexPointer = false;
// Set once a texture upload passes a null pointer, the sign that its pixels come from a bound
// unpack buffer.
bool pboTexUpload = false;
// Must be set before the resolver is installed, because recordingLookup() goes through it for
// every name.
zel::test::GLTestContext* testContext = nullptr;

// Makes a pair for each function: real_X, null until recordingLookup() fills it, and rec_X, which
// counts the call under the bare name and forwards it.
#define ZEL_REC(name, ret, params, args)          \
  ret(*real_##name) params = nullptr;             \
  ret rec_##name params {                         \
    ++calls[#name];                               \
    return real_##name args;                      \
  }
ZEL_REC(BufferSubData, void, (GLenum t, GLintptr o, GLsizeiptr s, const void* d), (t, o, s, d))
ZEL_REC(GenVertexArrays, void, (GLsizei n, GLuint* a), (n, a))
ZEL_REC(GenBuffers, void, (GLsizei n, GLuint* b), (n, b))
ZEL_REC(TexStorage2D, void, (GLenum t, GLsizei l, GLenum i, GLsizei w, GLsizei h), (t, l, i, w, h))
ZEL_REC(TexImage2D, void, (GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum y, const void* p),
        (t, l, i, w, h, b, f, y, p))
ZEL_REC(RenderbufferStorage, void, (GLenum t, GLenum i, GLsizei w, GLsizei h), (t, i, w, h))
ZEL_REC(DrawArrays, void, (GLenum m, GLint f, GLsizei c), (m, f, c))
ZEL_REC(DrawElements, void, (GLenum m, GLsizei c, GLenum t, const void* i), (m, c, t, i))
#undef ZEL_REC
void* (*real_MapBufferRange)(GLenum, GLintptr, GLsizeiptr, GLbitfield) = nullptr;
void* rec_MapBufferRange(GLenum t, GLintptr o, GLsizeiptr l, GLbitfield a) {
  // Counted before the forced failure, so the map-fails run can prove that mapping was tried
  // before the fallback.
  ++calls["MapBufferRange"];
  return failMap ? nullptr : real_MapBufferRange(t, o, l, a);
}
void* (*real_MapBuffer)(GLenum, GLenum) = nullptr;
void* rec_MapBuffer(GLenum t, GLenum a) {
  ++calls["MapBuffer"];
  return failMap ? nullptr : real_MapBuffer(t, a);
}
void (*real_VertexAttribPointer)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*) = nullptr;
void rec_VertexAttribPointer(GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void* p) {
  ++calls["VertexAttribPointer"];
  // With a vertex buffer bound this argument is a byte offset, otherwise an address. The quad's
  // offsets are tiny (0 and 8), so anything above 65536 is taken for client memory.
  if (reinterpret_cast<uintptr_t>(p) > 0x10000) clientVertexPointer = true;
  real_VertexAttribPointer(i, s, t, n, st, p);
}
void (*real_TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) = nullptr;
void rec_TexSubImage2D(GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum ty, const void* p) {
  ++calls["TexSubImage2D"];
  // For this call null means offset 0 in the bound unpack buffer.
  if (!p) pboTexUpload = true;
  real_TexSubImage2D(t, l, x, y, w, h, f, ty, p);
}

// The entry point without a vendor suffix.
std::string baseName(const char* name) {
  std::string n = name;
  for (const char* suffix : {"ARB", "OES", "EXT", "APPLE"}) {
    const size_t len = std::strlen(suffix);
    // The length check keeps the subtraction from wrapping on short names. At most one suffix
    // goes: glMapBufferRangeEXT becomes glMapBufferRange.
    if (n.size() > len && n.compare(n.size() - len, len, suffix) == 0) return n.substr(0, n.size() - len);
  }
  return n;
}

// Resolves through the platform's own lookup and swaps in the recording function where there is
// one, so the driver still does the work.
void* recordingLookup(const char* name) {
  const bool egl = std::strncmp(name, "egl", 3) == 0;
  const std::string flavour = std::getenv("ZEL_TEST_GL_FLAVOUR");
  // Keeps EGL out of reach for flavours that do not run on it; their EGL names resolve to nothing
  // here.
  if (egl && flavour.rfind("egl-", 0) != 0) return nullptr;
  void* real = testContext->lookup(name);
  // An absent function must stay absent. Wrapping it would make the library believe it exists and
  // then call a null pointer.
  if (!real) return nullptr;
  const std::string base = baseName(name);
// Compares the whole name, so glMapBuffer does not match glMapBufferRange. Suffixed variants share
// one wrapper, which forwards to the variant looked up last.
#define ZEL_WRAP(n)                                        \
  if (base == "gl" #n) {                                   \
    real_##n = reinterpret_cast<decltype(real_##n)>(real); \
    return reinterpret_cast<void*>(&rec_##n);              \
  }
  ZEL_WRAP(MapBufferRange)
  ZEL_WRAP(MapBuffer)
  ZEL_WRAP(BufferSubData)
  ZEL_WRAP(GenVertexArrays)
  ZEL_WRAP(GenBuffers)
  ZEL_WRAP(TexStorage2D)
  ZEL_WRAP(TexImage2D)
  ZEL_WRAP(TexSubImage2D)
  ZEL_WRAP(RenderbufferStorage)
  ZEL_WRAP(VertexAttribPointer)
  ZEL_WRAP(DrawArrays)
  ZEL_WRAP(DrawElements)
#undef ZEL_WRAP
  return real;
}

// Draws positions unchanged in clip space and passes the texture coordinates on. The fragment text
// is given from outside, so a test can also supply one that does not link.
class QuadShader : public MaterialShader {
 public:
  explicit QuadShader(std::string fragment) : fragment_(std::move(fragment)) {}
  const char* const* attributeNames() const override {
    // Ends with null because the array carries no length. Position comes before the texture
    // coordinates, as in the quad's vertex data. Static, so the pointer outlives the call.
    static const char* const kNames[] = {"a_pos", "a_tex", nullptr};
    return kNames;
  }
  std::string shaderSource(GLenum stage) const override {
    if (stage == GL_VERTEX_SHADER)
      return "/*%builtin_header%*/\nattribute vec2 a_pos;\nattribute vec2 a_tex;\nvarying vec2 v_tex;\n"
             "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); v_tex = a_tex; }\n";
    return fragment_;
  }

 private:
  std::string fragment_;
};

// Writes the sampled texel unchanged, so a target of the texture's own size must read back the
// uploaded bytes.
const char kSampleFragment[] =
    "/*%builtin_header%*/\nuniform sampler2D tex;\nvarying vec2 v_tex;\n"
    "void main() { gl_FragColor = texture(tex, v_tex); }\n";

// Its type is a plain field, so one object can stand for several material types in the cache test.
struct TestMaterial : Material {
  std::unique_ptr<MaterialShader> createShader() override {
    auto shader = std::make_unique<QuadShader>(kSampleFragment);
    setupShader(shader.get());
    // The result is not checked here. A failed program shows as programId() 0, which the cache
    // test looks at.
    shader->compile();
    return shader;
  }
  uint64_t type() const override { return kind; }
  uint64_t kind = 1;
};

// A link failure rebuilds at the next update even for the same material type; the cache makes one
// program a type.
void checkRebuildAndCache() {
  zel::test::LogCapture log;
  TestMaterial material;
  // Declares v_tex as vec3 while the vertex stage writes a vec2. Each stage compiles alone and the
  // mismatch shows only at linking.
  QuadShader broken("/*%builtin_header%*/\nvarying vec3 v_tex;\nvoid main() { gl_FragColor = vec4(v_tex, 1.0); }\n");
  EXPECT_TRUE(broken.update(material));
  EXPECT_TRUE(broken.rebuildRequested());
  EXPECT_FALSE(log.containing("Rebuild shader program requested: 0. Material type 0=>1").empty());
  EXPECT_FALSE(log.containing("shader program link error: ").empty());
  // The request from the failed link is still pending, so the second update rebuilds although the
  // type stays 1: the log shows the flag as 1 and the type as 1=>1.
  EXPECT_TRUE(broken.update(material));
  EXPECT_FALSE(log.containing("Rebuild shader program requested: 1. Material type 1=>1").empty());

  ProgramCache cache;
  MaterialShader* first = cache.get(material);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->programId(), 0u);
  EXPECT_EQ(cache.get(material), first);
  material.kind = 2;
  EXPECT_NE(cache.get(material), first);
  // The material now reports type 2, yet an explicit 1 finds the first program: the argument wins
  // over the material's own type.
  EXPECT_EQ(cache.get(material, 1), first);
  EXPECT_EQ(cache.size(), 2u);
  cache.cleanup();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(log.containing("cleanup shader cache").empty());
}

// Kept across draws, so a second draw of the same geometry meets the buffers that the first one
// made.
struct Scene {
  FBO fbo;
  QuadShader shader{kSampleFragment};
  GeometryRenderer renderer;
};

// Draws texture over the whole target; false when the renderer drew nothing.
bool drawQuad(Scene& s, Texture& texture, const Geometry& g, int w, int h) {
  GLApi& api = gl();
  if (!s.fbo.resize(w, h) || !s.shader.programId()) return false;
  // Runs on every draw, so drawing the same geometry twice makes the second call an update of
  // unchanged size.
  s.renderer.update(&g);
  s.fbo.bind(true);
  api.Viewport(0, 0, w, h);
  // Cleared to zero so that a draw that does nothing cannot pass on pixels left from the pass
  // before.
  api.ClearColor(0, 0, 0, 0);
  api.Clear(GL_COLOR_BUFFER_BIT);
  s.shader.use(true);
  api.Uniform1i(s.shader.uniformLocation("tex"), 0);
  texture.bindToUnit(0);
  // Kept in a variable, because the program and the framebuffer have to be released whether or not
  // anything was drawn.
  const bool drawn = s.renderer.render();
  s.shader.use(false);
  s.fbo.bind(false);
  return drawn;
}

std::vector<uint8_t> pattern(size_t bytes, unsigned seed) {
  std::vector<uint8_t> p(bytes);
  // The shift breaks the 256-byte period of i * 37, so misplaced rows do not look alike. With seed
  // 1, byte 0 is 11, byte 1 is 48 and byte 256 is 13, not 11 again.
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i >> 7)) & 0xff);
  return p;
}

std::vector<uint8_t> readBack(FBO& fbo) {
  std::vector<uint8_t> out(static_cast<size_t>(fbo.width()) * fbo.height() * 4);
  // readPixels returns the number of pixels, not bytes: an 8 x 6 target gives 48 from a 192-byte
  // destination.
  EXPECT_EQ(fbo.readPixels(out.data(), out.size()), fbo.width() * fbo.height());
  return out;
}

TexturedGeometry fullQuad() {
  TexturedGeometry g;
  g.setTextureCount(1);
  // Origin and size, so this spans -1 to 1 on both axes and fills the viewport. Texture row 0
  // lands on target row 0, and the read-back needs no flip.
  g.setRect({-1, -1, 2, 2});
  g.setTexRect({0, 0, 1, 1});
  return g;
}

TexturedGeometry indexedQuad() {
  TexturedGeometry g = fullQuad();
  g.primitive = 0x0004;  // GL_TRIANGLES, over the strip's corners
  // The strip's corners are top-left, bottom-left, top-right, bottom-right, so these are the same
  // two triangles the strip draws. Six 16-bit indices make the 12 bytes copied below.
  const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
  g.indexCount = 6;
  g.indexData.assign(reinterpret_cast<const uint8_t*>(indices), reinterpret_cast<const uint8_t*>(indices) + 12);
  return g;
}

// The bindings a library call must leave as it found them. The defaulted comparison covers all
// five fields.
struct AppState {
  GLint arrayBuffer, program, framebuffer, unpackAlignment, unpackBuffer;
  bool operator==(const AppState&) const = default;
};
AppState appState(const Context& ctx) {
  GLApi& api = gl();
  AppState s{};
  // GL_ARRAY_BUFFER + 2 is the value of GL_ARRAY_BUFFER_BINDING.
  api.GetIntegerv(GL_ARRAY_BUFFER + 2, &s.arrayBuffer);
  api.GetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  api.GetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
  api.GetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpackAlignment);
  // Without pixel buffers this query would itself raise a GL error, so the field keeps its zero in
  // both snapshots.
  if (ctx.hasFeature(Context::PBO)) api.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.unpackBuffer);
  return s;
}

// Whether a texture of a size of its own (one no other upload of the test has) keeps its pixel buffer after the size's choice: the two warm-up
// uploads make the buffer, the timed ones are recorded with `winner` the faster path, and one upload
// follows the choice.
bool keepsPixelBufferAfterChoice(int width, UploadChoice::Path winner) {
  constexpr int kRows = 2;
  Texture t;
  if (!t.setSize(0, width, kRows) || !t.allocate(GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
    ADD_FAILURE() << "no texture of width " << width;
    return false;
  }
  // Choices are kept by byte count, and the stride is known only after allocate(). Width 20 gives
  // 2 x 80 = 160 bytes and width 36 gives 288, neither equal to the main texture's 192.
  const int64_t bytes = static_cast<int64_t>(kRows) * t.stride();
  const std::vector<uint8_t> pixels = pattern(static_cast<size_t>(bytes), 3);
  t.bind();
  for (int warmUp = 0; warmUp < 2; ++warmUp) EXPECT_TRUE(t.upload(pixels.data()));
  EXPECT_NE(t.pbo().id(), 0u) << "the pixel buffer's warm-up made no buffer";
  // Gives each path its full number of trials with a thousandfold difference, so the winner does
  // not depend on the speed of the machine.
  for (int timed = 0; timed < UploadChoice::kTrials; ++timed)
    for (const UploadChoice::Path path : {UploadChoice::Direct, UploadChoice::PixelBuffer})
      UploadChoice::record(bytes, path, path == winner ? 1000 : 1000000);
  const UploadChoice::Next chosen = UploadChoice::next(bytes);
  // Once both paths have all their trials, the size must be settled and no longer measured.
  EXPECT_FALSE(chosen.measuring);
  EXPECT_EQ(chosen.path, winner);
  EXPECT_TRUE(t.upload(pixels.data()));
  return t.pbo().id() != 0;
}

TEST(GLDrawChild, DISABLED_Path) {
  const std::string flavour = std::getenv("ZEL_TEST_GL_FLAVOUR");
  const std::string path = std::getenv("ZEL_TEST_GL_PATH");
  // A skipped child exits with 0, so the parent counts a machine without a display as passed.
  if (flavour == "glx" && !std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  std::string why;
  // Declared before all the GL objects, so it is destroyed after them and their names are released
  // while it still exists.
  auto native = zel::test::makeGLTestContext(flavour, &why);
  ASSERT_TRUE(native) << why;
  testContext = native.get();
  // Set before the context is made current, so that no mapping can happen ahead of it.
  failMap = path == "map-fails";
  setForeignApiResolver(&recordingLookup);
  ASSERT_TRUE(native->makeCurrent());
  Context* ctx = Context::current();
  ASSERT_NE(ctx, nullptr);
  zel::test::LogCapture log;
  GLApi& api = gl();
  const bool core = !ctx->isGLES() && ctx->profile() == 1;

  // What the application had bound stays bound: a buffer, a program, a framebuffer, an alignment.
  FBO appFbo;
  ASSERT_TRUE(appFbo.resize(2, 2));
  QuadShader appShader{kSampleFragment};
  ASSERT_NE(appShader.compile(), 0u) << "every assembled text compiles";
  GLuint appBuffer = 0;
  api.GenBuffers(1, &appBuffer);
  api.BindBuffer(GL_ARRAY_BUFFER, appBuffer);
  api.UseProgram(appShader.programId());
  api.BindFramebuffer(GL_FRAMEBUFFER, appFbo.id());
  // Differs from GL's default of 4, so resetting the alignment to the default instead of restoring
  // it would be noticed.
  api.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
  // Taken after the application's bindings and before the scene exists. Every later comparison is
  // against this snapshot.
  const AppState before = appState(*ctx);

  // The sides differ, so a swap of width and height would show in the pixels.
  constexpr int W = 8, H = 6;
  Scene scene;
  ASSERT_NE(scene.shader.compile(), 0u);
  Texture texture;
  texture.setFilter(false, false);
  ASSERT_TRUE(texture.setSize(0, W, H));
  ASSERT_TRUE(texture.allocate(GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE));
  EXPECT_EQ(texture.stride(), W * 4);
  const std::vector<uint8_t> pixels = pattern(W * H * 4, 1);
  texture.bind();
  ASSERT_TRUE(texture.upload(pixels.data()));

  // A core profile accepts no vertices from client memory, so without vertex buffers the renderer
  // has to refuse there and draw nothing.
  const bool drawExpected = !(core && path.rfind("no-vbo", 0) == 0);
  const TexturedGeometry strip = fullQuad();
  const TexturedGeometry indexed = indexedQuad();
  for (const Geometry* g : {static_cast<const Geometry*>(&strip), static_cast<const Geometry*>(&indexed)}) {
    SCOPED_TRACE(g == &strip ? "strip" : "indexed");
    // The second update of the same size takes the map-and-copy path (or its fallback).
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(drawQuad(scene, texture, *g, W, H), drawExpected);
      if (drawExpected) {
        EXPECT_EQ(readBack(scene.fbo), pixels) << "pass " << pass;
      }
    }
    // The strip runs first, so an index buffer may exist only from the second geometry on.
    EXPECT_EQ(scene.renderer.ibo().id() != 0, g == &indexed);
    // New storage for the same texture (a new name where the storage is immutable), then the indexed
    // quad through the same renderer: its index buffer must reach the recorded layout.
    ASSERT_TRUE(texture.allocate(GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE));
    texture.bind();
    // New storage has no defined content, so the pixels are uploaded again before the next
    // geometry is drawn.
    ASSERT_TRUE(texture.upload(pixels.data()));
  }
  scene.renderer.update(nullptr);
  EXPECT_EQ(appState(*ctx), before);

  // Which path ran.
  const bool vboExpected = path.rfind("no-vbo", 0) != 0;
  // Addresses may appear only where vertex buffers are off and drawing is possible. A core context
  // must refuse before it passes one.
  EXPECT_EQ(clientVertexPointer, !vboExpected && drawExpected);
  if (!drawExpected) {
    EXPECT_FALSE(log.containing("no client-memory vertex arrays").empty());
  }
  if (path == "default") {
    // Either entry point will do, since which one a context offers depends on its version and
    // extensions.
    EXPECT_GT(calls["MapBufferRange"] + calls["MapBuffer"], 0);
    EXPECT_EQ(calls["BufferSubData"], 0);
    EXPECT_GT(calls["GenVertexArrays"], 0);
  }
  if (path == "map-fails") {
    EXPECT_GT(calls["MapBufferRange"] + calls["MapBuffer"], 0);
    EXPECT_GT(calls["BufferSubData"], 0);
  }
  if (path == "no-vao" || path == "no-vbo-no-vao") {
    // A core profile cannot draw without a vertex array object, so GL_VAO=0 takes effect only
    // elsewhere.
    EXPECT_EQ(calls["GenVertexArrays"] > 0, core);
  }
  if (path == "pbo") {
    EXPECT_TRUE(pboTexUpload);
    EXPECT_NE(texture.flags() & Texture::PixelBuffer, 0);
  } else if (path == "no-pbo") {
    EXPECT_FALSE(pboTexUpload);
    EXPECT_EQ(texture.flags() & (Texture::PixelBuffer | Texture::MeasuredUpload), 0);
  } else {
    // Without GL_PBO the context times both paths on the first uploads of a size, then keeps one, and
    // says which once.
    ASSERT_NE(texture.flags() & Texture::MeasuredUpload, 0);
    // Two warm-up uploads plus kTrials for each of the two paths. The uploads already made above
    // come on top, so this runs past the choice and shows that the message is not repeated.
    for (int i = 0; i < 2 * (UploadChoice::kTrials + 1); ++i) ASSERT_TRUE(texture.upload(pixels.data()));
    EXPECT_EQ(pboTexUpload, path != "map-fails");  // a buffer that cannot be mapped loses at once
    EXPECT_EQ(log.containing("texture upload of ").size(), 1u);
    EXPECT_EQ(appState(*ctx), before);
    if (path == "default") {
      // A size that kept the direct upload lets the buffer of its trials go; one that kept the buffer keeps it.
      EXPECT_FALSE(keepsPixelBufferAfterChoice(20, UploadChoice::Direct));
      // These sizes have to differ from every other upload in the process, or their trials would
      // mix with real timings.
      EXPECT_TRUE(keepsPixelBufferAfterChoice(36, UploadChoice::PixelBuffer));
      EXPECT_EQ(appState(*ctx), before);
    }
  }
  if (path == "immutable") {
    EXPECT_GT(calls["TexStorage2D"], 0);
    // Immutable storage takes only sized formats, so the texture must still report the sized one.
    EXPECT_EQ(texture.internalFormat(), static_cast<GLint>(GL_RGBA8));
  } else {
    EXPECT_EQ(calls["TexStorage2D"], 0);
  }
  // Checked in both directions: the renderbuffer run must create one, and the other runs must not.
  EXPECT_EQ(calls["RenderbufferStorage"] > 0, path == "renderbuffer");
  EXPECT_EQ(scene.fbo.usesRenderbuffer(), path == "renderbuffer");
  // The streamed part is evaluated only when the check fails, so indexing the first entry never
  // touches an empty list.
  EXPECT_TRUE(log.containing("GL ERROR").empty()) << log.containing("GL ERROR")[0].second;

  // Upload strides: 1920 RGBA texels (alignment 8), 1366 and 1365 one-byte texels (2 and 1).
  if (drawExpected) {
    struct StrideCase {
      int width;
      GLint internal;
      GLenum format;
      int alignment;
    };
    const bool rg = ctx->hasFeature(Context::RGTexture);
    // The one-byte format depends on the context: sized GL_R8 from version 3, unsized GL_RED with
    // the extension before that, luminance where red textures are missing.
    const GLint one = rg ? (ctx->major() >= 3 ? GL_R8 : GL_RED) : GL_LUMINANCE;
    const GLenum oneFormat = rg ? GL_RED : GL_LUMINANCE;
    // A row of 1920 x 4 = 7680 bytes divides by 8, 1366 divides by 2 but not by 4, and 1365 is
    // odd.
    for (const StrideCase& c : {StrideCase{1920, GL_RGBA8, GL_RGBA, 8}, StrideCase{1366, one, oneFormat, 2},
                                StrideCase{1365, one, oneFormat, 1}}) {
      SCOPED_TRACE(c.width);
      // More than one row is needed: a wrong unpack alignment leaves row 0 intact and shifts the
      // ones after it.
      constexpr int kRows = 3;
      Texture t;
      t.setFilter(false, false);
      ASSERT_TRUE(t.setSize(0, c.width, kRows));
      ASSERT_TRUE(t.allocate(GL_TEXTURE_2D, c.internal, c.format, GL_UNSIGNED_BYTE));
      EXPECT_EQ(t.alignment(), c.alignment);
      const std::vector<uint8_t> data = pattern(static_cast<size_t>(t.stride()) * kRows, 2);
      t.bind();
      ASSERT_TRUE(t.upload(data.data()));
      ASSERT_TRUE(drawQuad(scene, t, strip, c.width, kRows));
      const std::vector<uint8_t> out = readBack(scene.fbo);
      // Red and luminance textures fill the other channels differently, so for one-byte formats
      // only the first channel is compared.
      const int channels = c.format == GL_RGBA ? 4 : 1;
      int mismatches = 0;
      // The read-back is tightly packed at 4 bytes a pixel, while the source rows are a stride
      // apart; hence two different index formulas.
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < c.width; ++x)
          for (int k = 0; k < channels; ++k)
            mismatches += out[(static_cast<size_t>(y) * c.width + x) * 4 + k] !=
                          data[static_cast<size_t>(y) * t.stride() + x * channels + k];
      EXPECT_EQ(mismatches, 0);
      scene.renderer.update(nullptr);
    }
  }
  if (path == "default") checkRebuildAndCache();
  EXPECT_EQ(appState(*ctx), before);
  // The application's own bindings are undone only after the last comparison, which still needs
  // them in place.
  api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  api.UseProgram(0);
  api.DeleteBuffers(1, &appBuffer);
}

}  // namespace

namespace {

TEST(GLFormats, EveryFlavour) {
  for (const std::string& flavour : zel::test::glTestFlavours()) {
    SCOPED_TRACE(flavour);
    const zel::test::ChildResult r = zel::test::runTestInChild(
        "GLFormatsChild.DISABLED_Flavour",
        {{"ZEL_TEST_GL_FLAVOUR", flavour}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

// The RGBA that sampling a texel of channels c (bytes, 16-bit samples already narrowed) gives; false for a
// format the read-back does not cover.
bool sampled(GLenum format, const uint8_t* c, uint8_t* rgba) {
  const uint8_t full = 255;
  // Missing colours read as 0 and missing alpha as 255, while luminance is repeated over red,
  // green and blue. The bytes {1, 2, 3, 4} give 3, 2, 1, 4 as GL_BGRA and 1, 1, 1, 2 as
  // GL_LUMINANCE_ALPHA.
  switch (format) {
    case GL_RED: rgba[0] = c[0], rgba[1] = 0, rgba[2] = 0, rgba[3] = full; return true;
    case GL_RG: rgba[0] = c[0], rgba[1] = c[1], rgba[2] = 0, rgba[3] = full; return true;
    case GL_RGB: rgba[0] = c[0], rgba[1] = c[1], rgba[2] = c[2], rgba[3] = full; return true;
    case GL_RGBA: rgba[0] = c[0], rgba[1] = c[1], rgba[2] = c[2], rgba[3] = c[3]; return true;
    case GL_BGR: rgba[0] = c[2], rgba[1] = c[1], rgba[2] = c[0], rgba[3] = full; return true;
    case GL_BGRA: rgba[0] = c[2], rgba[1] = c[1], rgba[2] = c[0], rgba[3] = c[3]; return true;
    case GL_LUMINANCE: rgba[0] = rgba[1] = rgba[2] = c[0], rgba[3] = full; return true;
    case GL_LUMINANCE_ALPHA: rgba[0] = rgba[1] = rgba[2] = c[0], rgba[3] = c[1]; return true;
    case GL_ALPHA: rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = c[0]; return true;
    default: return false;
  }
}

// The default covers the one-channel formats. Callers ask sampled() first, so a format it does not
// know never gets here.
int channelsOf(GLenum format) {
  switch (format) {
    case GL_RG: case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB: case GL_BGR: return 3;
    case GL_RGBA: case GL_BGRA: return 4;
    default: return 1;
  }
}

// The block formats left out of the read-back: their bytes encode 4 x 4 blocks, so the test
// pattern would not come back as texels.
bool compressed(GLint internal) {
  return internal == static_cast<GLint>(GL_COMPRESSED_RGB_S3TC_DXT1_EXT) ||
         internal == static_cast<GLint>(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT) ||
         internal == static_cast<GLint>(GL_COMPRESSED_RED_RGTC1_EXT);
}

TEST(GLFormatsChild, DISABLED_Flavour) {
  const std::string flavour = std::getenv("ZEL_TEST_GL_FLAVOUR");
  if (flavour == "glx" && !std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  std::string why;
  auto native = zel::test::makeGLTestContext(flavour, &why);
  ASSERT_TRUE(native) << why;
  ASSERT_TRUE(native->makeCurrent());
  Context* ctx = Context::current();
  ASSERT_NE(ctx, nullptr);
  // Both sides are multiples of 4, so the size holds whole blocks for the compressed formats.
  constexpr int W = 16, H = 4;
  Scene scene;
  ASSERT_NE(scene.shader.compile(), 0u);
  const TexturedGeometry quad = fullQuad();
  // Names are collected and reported at the end, so one run shows every failing format and not
  // just the first.
  std::vector<std::string> refused, wrong;
  int readBackPlanes = 0;
  // Walks the library's list of formats: null asks for the first row, and a null answer ends the
  // walk.
  for (const zel::abi::PixelLayout* row = zel::abi::VideoFormat::next(nullptr); row;
       row = zel::abi::VideoFormat::next(row)) {
    const zel::abi::VideoFormat format(row);
    int32_t internal[4] = {};
    uint32_t formats[4] = {}, types[4] = {};
    float map[16];
    if (!format.toGL(internal, formats, types, false, map)) continue;
    // This format is given as two textures, so its plane count is not used here.
    const int planes = format == zel::abi::bc34cocgsy ? 2 : format.planeCount();
    for (int i = 0; i < planes; ++i) {
      const std::string name = std::string(format.name()) + " plane " + std::to_string(i);
      // A capture for each plane, so that a GL error is charged to the plane whose allocation
      // caused it.
      zel::test::LogCapture log;
      Texture t;
      t.setFilter(false, false);
      ASSERT_TRUE(t.setSize(0, W, H));
      ASSERT_TRUE(t.allocate(GL_TEXTURE_2D, internal[i], formats[i], types[i])) << name;
      if (!log.containing("GL ERROR").empty()) refused.push_back(name);
      const bool shorts = types[i] == GL_UNSIGNED_SHORT;
      uint8_t probe[4] = {1, 2, 3, 4}, rgba[4];
      // Allocation has already been checked by now, so planes skipped here still count for
      // refusals; only the pixel comparison is left out. The probe only asks whether sampled()
      // knows the format.
      if (compressed(internal[i]) || (types[i] != GL_UNSIGNED_BYTE && !shorts) || !sampled(formats[i], probe, rgba))
        continue;
      // 16-bit samples repeat their byte, so the 8-bit read-back is exact.
      const int channels = channelsOf(formats[i]);
      const int sampleBytes = shorts ? 2 : 1;
      std::vector<uint8_t> data(static_cast<size_t>(t.stride()) * H);
      // Sample 1 gets 1 x 29 + 7 = 36 = 0x24, in both bytes for 16-bit types. Since 0x2424 / 65535
      // equals 0x24 / 255, narrowing loses nothing.
      for (size_t k = 0; k < data.size(); k += sampleBytes)
        for (int b = 0; b < sampleBytes; ++b) data[k + b] = static_cast<uint8_t>((k / sampleBytes) * 29 + 7);
      t.bind();
      ASSERT_TRUE(t.upload(data.data()));
      ASSERT_TRUE(drawQuad(scene, t, quad, W, H));
      const std::vector<uint8_t> out = readBack(scene.fbo);
      bool same = true;
      for (int y = 0; y < H && same; ++y)
        for (int x = 0; x < W && same; ++x) {
          uint8_t texel[4] = {};
          for (int k = 0; k < channels; ++k)
            texel[k] = data[static_cast<size_t>(y) * t.stride() + (x * channels + k) * sampleBytes];
          sampled(formats[i], texel, rgba);
          same = std::memcmp(rgba, &out[(static_cast<size_t>(y) * W + x) * 4], 4) == 0;
        }
      if (!same) wrong.push_back(name);
      ++readBackPlanes;
    }
  }
  std::string refusedText, wrongText;
  for (const std::string& n : refused) refusedText += n + ", ";
  for (const std::string& n : wrong) wrongText += n + ", ";
  EXPECT_TRUE(refused.empty()) << "GL errors: " << refusedText;
  EXPECT_TRUE(wrong.empty()) << "wrong pixels: " << wrongText;
  // Guards against a loop that skips nearly everything and then reports no wrong pixels.
  EXPECT_GT(readBackPlanes, 100);
}

}  // namespace

namespace {

TEST(GLObjects, BadInput) {
  const std::string flavour = zel::test::glTestFlavours().front();
  const zel::test::ChildResult r = zel::test::runTestInChild(
      "GLObjectsChild.DISABLED_BadInput",
      {{"ZEL_TEST_GL_FLAVOUR", flavour}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(GLObjectsChild, DISABLED_BadInput) {
  std::string why;
  auto native = zel::test::makeGLTestContext(std::getenv("ZEL_TEST_GL_FLAVOUR"), &why);
  ASSERT_TRUE(native) << why;
  ASSERT_TRUE(native->makeCurrent());
  ASSERT_NE(Context::current(), nullptr);
  zel::test::LogCapture log;

  // Sizes that setSize() still accepts but allocate() must refuse, each with a piece of the
  // message it has to log. The last one would need 100000 x 100000 x 4 = 40,000,000,000 bytes.
  struct TextureCase {
    const char* what;
    int stride, width, height;
    GLenum format, type;
    const char* logged;
  };
  const TextureCase textures[] = {
      {"no format, type, stride or width", 0, 0, 4, 0, 0, "Unable to guess texture stride or width"},
      {"a type of no bytes", 64, 0, 4, GL_RGBA, 0x1234, "no pixel size"},
      {"stride shorter than a row", 10, 8, 4, GL_RGBA, GL_UNSIGNED_BYTE, "shorter than a row"},
      {"no rows", 0, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, "refused size"},
      {"more bytes than GL sizes hold", 0, 100000, 100000, GL_RGBA, GL_UNSIGNED_BYTE, "refused size"},
  };
  for (const TextureCase& c : textures) {
    SCOPED_TRACE(c.what);
    log.clear();
    Texture t;
    ASSERT_TRUE(t.setSize(c.stride, c.width, c.height));
    EXPECT_FALSE(t.allocate(GL_TEXTURE_2D, GL_RGBA8, c.format, c.type));
    EXPECT_FALSE(log.containing(c.logged).empty());
    EXPECT_EQ(t.format(), 0u);  // left unallocated
    const uint8_t byte = 0;
    // The source is a single byte, so an upload that was not refused would read past it.
    EXPECT_FALSE(t.upload(&byte));
  }
  Texture t;
  // A negative stride is refused at once, unlike the zero above, which leaves the stride to be
  // worked out.
  EXPECT_FALSE(t.setSize(-1, 8, 4));
  EXPECT_FALSE(t.upload(nullptr));
  EXPECT_FALSE(log.containing("null texture data ptr").empty());

  FBO fbo;
  EXPECT_FALSE(fbo.resize(0, 4));
  EXPECT_FALSE(fbo.resize(1 << 20, 1 << 20));
  ASSERT_TRUE(fbo.resize(4, 2));
  std::vector<uint8_t> pixels(4 * 2 * 4);
  // 4 x 2 pixels need 32 bytes. With 31 the read is refused as a whole and not cut short.
  EXPECT_EQ(fbo.readPixels(pixels.data(), pixels.size()), 8);
  EXPECT_EQ(fbo.readPixels(pixels.data(), pixels.size() - 1), 0);  // a short destination is refused
  EXPECT_EQ(fbo.readPixels(nullptr, 1000), 0);

  Buffer buffer(GL_ARRAY_BUFFER);
  EXPECT_FALSE(buffer.allocate(nullptr, 16));  // no name yet
  ASSERT_TRUE(buffer.create());
  ASSERT_TRUE(buffer.bind(true));
  EXPECT_FALSE(buffer.allocate(nullptr, -1));
  EXPECT_EQ(buffer.map(), nullptr);  // nothing allocated
  ASSERT_TRUE(buffer.allocate(nullptr, 16));
  const uint8_t data[32] = {};
  // A write larger than the 16 allocated bytes fails and does not grow the buffer; the size
  // checked below stays 16.
  EXPECT_FALSE(buffer.write(data, 32));
  EXPECT_TRUE(buffer.write(data, 16));
  EXPECT_EQ(buffer.size(), 16);
  buffer.bind(false);
  // bind(true) twice in a row restores what was bound before the first.
  GLuint other = 0;
  gl().GenBuffers(1, &other);
  gl().BindBuffer(GL_ARRAY_BUFFER, other);
  ASSERT_TRUE(buffer.bind(true));
  EXPECT_TRUE(buffer.isBound());
  ASSERT_TRUE(buffer.bind(true));
  EXPECT_FALSE(buffer.isBound());
  GLint bound = 0;
  gl().GetIntegerv(GL_ARRAY_BUFFER + 2, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), other);
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  gl().DeleteBuffers(1, &other);

  TexturedGeometry g;
  g.setTextureCount(1);
  g.allocate(-5);
  EXPECT_EQ(g.vertexCount, 0);
  // At 16 bytes a vertex this would take 16 GiB. The refusal leaves the count at 0, as the
  // negative one did.
  g.allocate(1 << 30);
  EXPECT_EQ(g.vertexCount, 0);
  // After the refused allocations there are no vertices, so vertex 7 and vertex 0 are both out of
  // range, and texture set 3 does not exist either. Both calls must log and write nothing.
  g.setPoint(7, 0, 0);
  g.setTexPoint(0, 0, 0, 3);
  EXPECT_FALSE(log.containing("outside").empty());
  GeometryRenderer renderer;
  EXPECT_FALSE(renderer.render());  // nothing given yet
  g.allocate(4);
  // The index data is empty, while 100 indices of 16 bits would need 200 bytes, so the upload has
  // to be refused before it reads them.
  g.indexCount = 100;  // more indices than the data holds
  renderer.update(&g);
  EXPECT_FALSE(log.containing("not uploaded").empty());

  // Without a current context nothing is called and everything fails.
  native->releaseCurrent();
  log.clear();
  // Fresh objects, so a failure comes from the missing context and not from state left by the
  // checks above.
  Buffer loose(GL_ARRAY_BUFFER);
  EXPECT_FALSE(loose.create());
  VAO vao;
  EXPECT_FALSE(vao.create());
  EXPECT_FALSE(log.containing("VAO is not supported").empty());
  Texture orphan;
  EXPECT_FALSE(orphan.allocate(GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE));
  FBO noFbo;
  EXPECT_FALSE(noFbo.resize(4, 4));
  QuadShader shader{kSampleFragment};
  EXPECT_EQ(shader.compile(), 0u);
  GeometryRenderer idle;
  idle.update(&g);
  EXPECT_FALSE(idle.render());
  // Made current again because the objects created earlier are destroyed at the end of this test,
  // and their GL names belong to this context.
  ASSERT_TRUE(native->makeCurrent());
}

}  // namespace
