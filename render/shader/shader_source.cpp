// ShaderGenerator::source: a prefix of defines, the template of the language and frame layout, and the
// texts of build inserted at the template's placeholders.
#include <cstring>
#include <iostream>

#include "core/format_string.h"

#include "render/shader/shader_generator_private.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::LogLevel;

// The texture layouts body can write. source picks GlslPlanar and ExternalYUV for GLSL alone, and
// TwoTextures and ThreeTextures for the other languages alone; the rest are shared.
enum class Variant { Packed, TwoTextures, ThreeTextures, GlslPlanar, AlphaTexture, ExternalYUV, Bayer };

// How one language reads a plane and writes the result.
struct Language {
  ShaderLanguage id;
  unsigned arrays = 0;  // HLSL: the registers declared Texture2DArray
  bool isArray(int plane) const { return (arrays >> plane) & 1; }
  // ownCoord asks for the plane's separate coordinate, and callers set it for alpha planes only.
  // GLSL goes through the TEXCOORD_<i> macros, which exist for 1 to 3, so plane 0 must not ask for
  // it. HLSL has one extra coordinate, TexCoord1, whatever the plane; Vulkan GLSL and Metal ignore
  // the flag.
  std::string sample(int plane, bool ownCoord) const {
    const std::string i = std::to_string(plane);
    switch (id) {
      case ShaderLanguage::GLSL:
        // vec4(): an unsigned-integer sampler returns uvec4.
        return "vec4(texture2D(u_Texture" + i + ", " + (ownCoord ? "TEXCOORD_" + i : "v_TexCoords0") + "))";
      case ShaderLanguage::VulkanGLSL: return "texture(u_Texture" + i + ", texCoord)";
      case ShaderLanguage::HLSL: {
        const std::string coord = ownCoord ? "input.TexCoord1" : "input.TexCoord";
        // A Texture2DArray takes a third coordinate, the array element, so the same sample needs
        // float3 with 0.0 appended.
        return "tex" + i + ".Sample(ss0, " + (isArray(plane) ? "float3(" + coord + ", 0.0)" : coord) + ")";
      }
      case ShaderLanguage::Metal: return "tex" + i + ".sample(texSampler, in.uv)";
    }
    return {};
  }
  // One 16-bit channel: .r of a 16-bit texture, or two 8-bit channels weighted by u_to8.
  std::string channel(int plane, const char* pair, bool ownCoord = false) const {
    const std::string s = sample(plane, ownCoord);
    const std::string first(1, pair[0]);
    // The choice is left to the shader's preprocessor, so the text holds both forms and starts and
    // ends with a newline: a directive must stand alone on its line even when this is spliced into
    // the middle of an expression. Plane 0 with "rg" gives dot(<sample>.rg, cb.u_to8) or
    // <sample>.r.
    return "\n#ifdef CHANNEL16_TO8\n        dot(" + s + "." + pair + ", cb.u_to8)\n#else\n        " + s + "." + first +
           "\n#endif\n        ";
  }
  std::string output() const {
    switch (id) {
      case ShaderLanguage::GLSL: return "    gl_FragColor = c;\n";
      case ShaderLanguage::VulkanGLSL: return "    fragColor = c;\n";
      default: return "    return c;\n";
    }
  }
  bool clampsAlphaTexture() const { return id == ShaderLanguage::GLSL || id == ShaderLanguage::VulkanGLSL; }
};

const char* kTail =
    "    /***%rgb_process%***/\n"
    "    /***post process %userPostProcess%***/\n";

// `out` is the left side of the assignment and may carry a declaration: "vec4 c" creates the
// colour, a plain "c" overwrites the sampled one. mul is the HLSL intrinsic or the macro that
// source defines for the other languages.
std::string matrixLine(const char* in, const char* out, bool clampIt) {
  const std::string m = std::string("mul(cb.u_colorMatrix, ") + in + ")";
  return std::string("    ") + out + " = " + (clampIt ? "clamp(" + m + ", 0.0, 1.0)" : m) + ";\n";
}

// Runs after the colour matrix, which would otherwise overwrite c.a. Without HAS_ALPHA the texture
// is not sampled and alpha is 1.0. The plane index depends on the layout: 2 after an interleaved
// chroma texture, 3 after three separate planes.
std::string alphaFrom(const Language& l, int plane) {
  return "    float a = 1.0;\n#ifdef HAS_ALPHA\n    a = " + l.channel(plane, "rg", true) +
         ";\n    a = a * cb.u_ScaleA;\n#endif\n    c.a = a;\n";
}

// The same demosaic inline for HLSL, whose compilers of older runtimes take neither helper functions nor
// ?: nor GetDimensions: the size comes from u_bayerSize, the cell's colours are blended by the parities
// (0 or 1), and BAYER_TEXEL comes from the template.
const char* kDemosaicHLSL =
    "    vec2 xy = clamp(floor(input.TexCoord * cb.u_bayerSize), vec2(0.0, 0.0), cb.u_bayerSize - vec2(1.0, 1.0));\n"
    "    float C = BAYER_TEXEL(xy);\n"
    "    float W = BAYER_TEXEL(xy + vec2(-1.0, 0.0));\n"
    "    float E = BAYER_TEXEL(xy + vec2(1.0, 0.0));\n"
    "    float N = BAYER_TEXEL(xy + vec2(0.0, -1.0));\n"
    "    float S = BAYER_TEXEL(xy + vec2(0.0, 1.0));\n"
    "    float NW = BAYER_TEXEL(xy + vec2(-1.0, -1.0));\n"
    "    float NE = BAYER_TEXEL(xy + vec2(1.0, -1.0));\n"
    "    float SW = BAYER_TEXEL(xy + vec2(-1.0, 1.0));\n"
    "    float SE = BAYER_TEXEL(xy + vec2(1.0, 1.0));\n"
    "    vec2 q = xy + vec2(cb.u_bayerPhase);\n"
    "    vec2 parity = q - 2.0 * floor(q * 0.5);\n"
    "    float cross4 = (W + E + N + S) * 0.25;\n"
    "    float diag4 = (NW + NE + SW + SE) * 0.25;\n"
    "    vec3 even = lerp(vec3(C, cross4, diag4), vec3((W + E) * 0.5, C, (N + S) * 0.5), parity.x);\n"
    "    vec3 odd = lerp(vec3((N + S) * 0.5, C, (W + E) * 0.5), vec3(diag4, cross4, C), parity.x);\n"
    "    vec4 c = vec4(lerp(even, odd, parity.y), 1.0);\n";

// Writes the statements of the fragment entry point. Whatever the variant, it must leave the
// result in a vec4 named c, because the tail and output read that name. %before_rgb% always stands
// between sampling and the matrix, so text inserted there sees the unconverted samples: yuva in
// the YUV variants, c in the others.
std::string body(const Language& l, Variant v, int planes) {
  std::string b;
  switch (v) {
    case Variant::Packed:
      b += "    vec4 c = " + l.sample(0, false) + ";\n    /***%before_rgb%***/\n";
      // In HLSL the packed result is not clamped, so values outside 0..1 reach the %rgb_process%
      // stage; the other languages cut them off here.
      b += matrixLine("c", "c", l.id != ShaderLanguage::HLSL);
      // Set after the matrix so that a meaningless fourth channel cannot leak into the output;
      // with HAS_ALPHA the alpha that came out of the matrix is kept.
      b += "#ifndef HAS_ALPHA\n    c.a = 1.0;\n#endif\n";
      break;
    case Variant::TwoTextures:
      // Both chroma values come from texture 1. With CHANNEL16_TO8 each takes two 8-bit channels,
      // the first from .rg and the second from .ba; otherwise they are .r and .g. The closing 1.0
      // lets the offsets in the fourth column of the 4x4 matrix take effect.
      b += "    vec4 yuva = vec4(" + l.channel(0, "rg") + ",\n#if defined(CHANNEL16_TO8)\n        dot(" +
           l.sample(1, false) + ".rg, cb.u_to8), dot(" + l.sample(1, false) + ".ba, cb.u_to8),\n#else\n        " +
           l.sample(1, false) + ".r, " + l.sample(1, false) + ".g,\n#endif\n        1.0);\n";
      b += "    /***%before_rgb%***/\n" + matrixLine("yuva", "vec4 c", true) + alphaFrom(l, 2);
      break;
    case Variant::ThreeTextures:
      b += "    vec4 yuva = vec4(" + l.channel(0, "rg") + ", " + l.channel(1, "rg") + ", " + l.channel(2, "rg") +
           ", 1.0);\n";
      b += "    /***%before_rgb%***/\n" + matrixLine("yuva", "vec4 c", true) + alphaFrom(l, 3);
      break;
    case Variant::GlslPlanar:
      // The PLANE_ names are macros from kGlslPlanarMacros, which glslFragment must have put in
      // front of main for this variant.
      b += "    vec4 yuva = vec4(PLANE_Y, PLANE_U, PLANE_V, 1.0);\n    /***%before_rgb%***/\n";
      b += matrixLine("yuva", "vec4 c", true);
      b += "    c.a = 1.0;\n#ifdef HAS_ALPHA\n    c.a = PLANE_A * cb.u_ScaleA;\n#endif\n";
      break;
    case Variant::AlphaTexture:
      b += "    vec4 c = " + l.sample(0, false) + ";\n    /***%before_rgb%***/\n";
      b += matrixLine("c", "c", l.clampsAlphaTexture());
      // Alpha replaces what the matrix left in c.a and comes from the red channel of the second
      // texture. Unlike the planar variants it is neither guarded by HAS_ALPHA nor scaled by
      // u_ScaleA.
      b += "    c.a = " + l.sample(1, true) + ".r;\n";
      break;
    case Variant::ExternalYUV:
      b += "    vec4 yuva = vec4(texture2D(u_Texture0, v_TexCoords0).rgb, 1.0);\n    /***%before_rgb%***/\n";
      b += matrixLine("yuva", "vec4 c", true);
      b += "    c.a = 1.0;\n#ifdef HAS_ALPHA\n    c.a = texture2D(u_Texture1, TEXCOORD_1).r * cb.u_ScaleA;\n#endif\n";
      break;
    case Variant::Bayer:
      if (l.id == ShaderLanguage::HLSL) {
        // The inlined text declares c itself. Because each parity is exactly 0 or 1, its lerps
        // select instead of blending: with parity (1, 0) `even` is its second vector, (W + E) / 2,
        // C, (N + S) / 2, and the last lerp returns `even`, the same triple that demosaic gives
        // for cell 1.
        b += kDemosaicHLSL;
        b += "    /***%before_rgb%***/\n" + matrixLine("c", "c", false) + "    c.a = 1.0;\n";
        break;
      }
      b += std::string("    vec4 c = demosaic(") +
           (l.id == ShaderLanguage::HLSL ? "input.TexCoord" : l.id == ShaderLanguage::Metal ? "in.uv" :
            l.id == ShaderLanguage::GLSL ? "v_TexCoords0" : "texCoord") +
           ");\n    /***%before_rgb%***/\n";
      // The demosaiced colour goes through the matrix without a clamp, so values above 1.0 survive
      // into %rgb_process%. Alpha is forced to 1.0 since a mosaic has none.
      b += matrixLine("c", "c", false) + "    c.a = 1.0;\n";
      break;
  }
  (void)planes;
  return b + kTail + l.output();
}

// Bilinear demosaic over the RGGB reference tile; BAYER_FETCH and BAYER_SIZE come from the template.
const char* kDemosaic =
    "\nfloat bayer_texel(ivec2 p, ivec2 size) {\n"
    "    p = clamp(p, ivec2(0, 0), size - ivec2(1, 1));\n"
    "    vec4 t = BAYER_FETCH(p);\n"
    "#ifdef CHANNEL16_TO8\n    return dot(t.rg, cb.u_to8);\n#else\n    return t.r;\n#endif\n}\n"
    "\nvec4 demosaic(vec2 coord) {\n"
    "    ivec2 size = BAYER_SIZE;\n"
    "    ivec2 xy = clamp(ivec2(floor(coord * vec2(size))), ivec2(0, 0), size - ivec2(1, 1));\n"
    "    float C = bayer_texel(xy, size);\n"
    "    float W = bayer_texel(xy + ivec2(-1, 0), size);\n"
    "    float E = bayer_texel(xy + ivec2(1, 0), size);\n"
    "    float N = bayer_texel(xy + ivec2(0, -1), size);\n"
    "    float S = bayer_texel(xy + ivec2(0, 1), size);\n"
    "    float NW = bayer_texel(xy + ivec2(-1, -1), size);\n"
    "    float NE = bayer_texel(xy + ivec2(1, -1), size);\n"
    "    float SW = bayer_texel(xy + ivec2(-1, 1), size);\n"
    "    float SE = bayer_texel(xy + ivec2(1, 1), size);\n"
    "    vec2 q = vec2(xy + cb.u_bayerPhase);\n"
    "    vec2 parity = q - 2.0 * floor(q * 0.5);\n"
    "    int cell = int(parity.x) + 2 * int(parity.y);\n"
    "    float cross4 = (W + E + N + S) * 0.25;\n"
    "    float diag4 = (NW + NE + SW + SE) * 0.25;\n"
    "    vec3 rgb = cell == 0 ? vec3(C, cross4, diag4)\n"
    "             : (cell == 1 ? vec3((W + E) * 0.5, C, (N + S) * 0.5)\n"
    "             : (cell == 2 ? vec3((N + S) * 0.5, C, (W + E) * 0.5) : vec3(diag4, cross4, C)));\n"
    "    return vec4(rgb, 1.0);\n}\n";

// The Bayer helpers over the language's texel fetch and size, then the user functions.
void appendFunctions(std::string& t, Variant v, const char* bayerDefines) {
  // The defines must come before the helper functions that expand them. The HLSL caller passes
  // BAYER_TEXEL for its inlined demosaic, and finding that name is what suppresses kDemosaic;
  // renaming the macro on one side only would bring the helper functions back into HLSL text.
  if (v == Variant::Bayer) t += std::string(bayerDefines) + (std::strstr(bayerDefines, "BAYER_TEXEL") ? "" : kDemosaic);
  t += "/***%userFunction%***/\n";
}

// Only the first coordinate goes through u_TexMatrix. The extra ones, present with MULTI_COORD,
// are passed on unchanged, so the vertex data must already hold them in final form.
const char* kGlslVertex =
    "attribute vec4 a_Position;\nattribute vec2 a_TexCoords0;\n"
    "#ifdef MULTI_COORD\nattribute vec2 a_TexCoords1;\nattribute vec2 a_TexCoords2;\nattribute vec2 a_TexCoords3;\n"
    "varying vec2 v_TexCoords1;\nvarying vec2 v_TexCoords2;\nvarying vec2 v_TexCoords3;\n#endif\n"
    "uniform mat4 u_Matrix;\nuniform mat4 u_TexMatrix;\nvarying vec2 v_TexCoords0;\n"
    "void main() {\n"
    "    gl_Position = mul(u_Matrix, a_Position);\n"
    "    v_TexCoords0 = mul(u_TexMatrix, vec4(a_TexCoords0, 0.0, 1.0)).xy;\n"
    "#ifdef MULTI_COORD\n    v_TexCoords1 = a_TexCoords1;\n    v_TexCoords2 = a_TexCoords2;\n"
    "    v_TexCoords3 = a_TexCoords3;\n#endif\n}\n";

// Maps planes to textures and channels. A two-channel texture shows its second byte in .g with
// USE_RG, but in .a when it is luminance-alpha, hence PAIR rg or ra and, for interleaved chroma, V
// at index 1 or 3. SEMI_PLANAR also moves alpha from texture 3 to texture 2, as V no longer needs
// a texture of its own. The macros mention cb but expand only inside main, after the block is
// declared.
const char* kGlslPlanarMacros =
    "#if defined(GL_OES_EGL_image_external) && defined(EXT_TEX_YUV_HACK)\n"
    "#define IDX_U 0\n#define IDX_V 0\n#define IDX_A 0\n#define PAIR rg\n"
    "#elif defined(USE_RG)\n"
    "#define IDX_U 0\n#ifdef SEMI_PLANAR\n#define IDX_V 1\n#else\n#define IDX_V 0\n#endif\n#define IDX_A 0\n#define PAIR rg\n"
    "#else\n"
    "#define IDX_U 0\n#ifdef SEMI_PLANAR\n#define IDX_V 3\n#else\n#define IDX_V 0\n#endif\n#define IDX_A 0\n#define PAIR ra\n"
    "#endif\n"
    "#ifdef SEMI_PLANAR\n#define TEX_V u_Texture1\n#define COORD_V TEXCOORD_1\n#define TEX_A u_Texture2\n"
    "#define COORD_A TEXCOORD_2\n#else\n#define TEX_V u_Texture2\n#define COORD_V TEXCOORD_2\n"
    "#define TEX_A u_Texture3\n#define COORD_A TEXCOORD_3\n#endif\n"
    "#ifdef CHANNEL16_TO8\n"
    "#define PLANE_Y dot(texture2D(u_Texture0, v_TexCoords0).PAIR, cb.u_to8)\n"
    "#ifdef SEMI_PLANAR\n"
    "#define PLANE_U dot(texture2D(u_Texture1, TEXCOORD_1).rg, cb.u_to8)\n"
    "#define PLANE_V dot(texture2D(u_Texture1, TEXCOORD_1).ba, cb.u_to8)\n"
    "#else\n"
    "#define PLANE_U dot(texture2D(u_Texture1, TEXCOORD_1).PAIR, cb.u_to8)\n"
    "#define PLANE_V dot(texture2D(TEX_V, COORD_V).PAIR, cb.u_to8)\n"
    "#endif\n"
    "#define PLANE_A dot(texture2D(TEX_A, COORD_A).PAIR, cb.u_to8)\n"
    "#else\n"
    "#define PLANE_Y texture2D(u_Texture0, v_TexCoords0)[0]\n"
    "#define PLANE_U texture2D(u_Texture1, TEXCOORD_1)[IDX_U]\n"
    "#define PLANE_V texture2D(TEX_V, COORD_V)[IDX_V]\n"
    "#define PLANE_A texture2D(TEX_A, COORD_A)[IDX_A]\n"
    "#endif\n";

std::string glslFragment(Variant v, int planes) {
  const Language l{ShaderLanguage::GLSL};
  std::string t = "/***%userHeader%***/\n";
  // Without MULTI_COORD every TEXCOORD_ name falls back to the first coordinate, so body can use
  // them unconditionally. The varyings must match those in kGlslVertex under the same define.
  t += "#ifdef MULTI_COORD\nvarying vec2 v_TexCoords1;\nvarying vec2 v_TexCoords2;\nvarying vec2 v_TexCoords3;\n"
       "#define TEXCOORD_1 v_TexCoords1\n#define TEXCOORD_2 v_TexCoords2\n#define TEXCOORD_3 v_TexCoords3\n#else\n"
       "#define TEXCOORD_1 v_TexCoords0\n#define TEXCOORD_2 v_TexCoords0\n#define TEXCOORD_3 v_TexCoords0\n#endif\n"
       "varying vec2 v_TexCoords0;\n";
  // This external sampler type returns YUV without converting it, so u_colorMatrix still has the
  // conversion to do, as for ordinary planes.
  t += v == Variant::ExternalYUV ? "uniform __samplerExternal2DY2YEXT u_Texture0;\n" : "uniform sampler2D u_Texture0;\n";
  t += "uniform sampler2D u_Texture1;\nuniform sampler2D u_Texture2;\nuniform sampler2D u_Texture3;\n";
  // Both declarations end in an instance called cb, so the rest of the text writes cb.<name>
  // either way. With HAS_UBO the values come from a std140 buffer; without it each member is a
  // separate uniform, set by a name such as "cb.u_colorMatrix".
  t += "#ifdef HAS_UBO\nlayout(std140) uniform ConstBuffer {\n#else\nuniform struct ConstBuffer {\n#endif\n"
       "    mat4 u_colorMatrix;\n    /***%userCBuffer%***/\n} cb;\n";
  if (v == Variant::GlslPlanar) t += kGlslPlanarMacros;
  appendFunctions(t, v, "#define BAYER_FETCH(p) vec4(texelFetch(u_Texture0, p, 0))\n"
                       "#define BAYER_SIZE textureSize(u_Texture0, 0)\n");
  t += "void main() {\n" + body(l, v, planes) + "}\n";
  return t;
}

// Takes binding 0 for its block; the fragment stage starts at 1, so the two can share a descriptor
// set. Texture coordinates are passed through with no matrix, unlike in kGlslVertex.
std::string vulkanVertex() {
  return "layout(location = 0) in vec4 a_Position;\nlayout(location = 1) in vec2 a_TexCoords0;\n"
         "layout(std140, binding = 0) uniform VertUBO {\n    mat4 u_Matrix;\n} vcb;\n"
         "layout(location = 0) out vec2 texCoord;\n"
         "void main() {\n    gl_Position = mul(vcb.u_Matrix, a_Position);\n    texCoord = a_TexCoords0;\n}\n";
}

std::string vulkanFragment(Variant v, int planes) {
  const Language l{ShaderLanguage::VulkanGLSL};
  std::string t = "/***%userHeader%***/\nlayout(location = 0) in vec2 texCoord;\n";
  // Binding 0 is the vertex block and 1 the fragment block, so plane i is at i + 2: u_Texture0 at
  // 2, u_Texture3 at 5. Descriptor layouts have to use the same numbers.
  for (int i = 0; i < 4; ++i)
    t += "layout(binding = " + std::to_string(i + 2) + ") uniform sampler2D u_Texture" + std::to_string(i) + ";\n";
  t += "layout(std140, binding = 1) uniform FragUBO {\n    mat4 u_colorMatrix;\n    /***%userCBuffer%***/\n} cb;\n";
  t += "layout(location = 0) out vec4 fragColor;\n";
  appendFunctions(t, v, "#define BAYER_FETCH(p) texelFetch(u_Texture0, p, 0)\n#define BAYER_SIZE textureSize(u_Texture0, 0)\n");
  t += "void main() {\n" + body(l, v, planes) + "}\n";
  return t;
}

// One text holds both entry points, VS and PS. The vertex stage reads its matrix from b0 and the
// pixel stage its block from b1, so the two buffers can be updated separately.
std::string hlslTemplate(Variant v, int planes, unsigned arrays) {
  const Language l{ShaderLanguage::HLSL, arrays};
  std::string t = "/***%userHeader%***/\n";
  t += "cbuffer cbChangeOnResize : register(b0) {\n    matrix uMVP;\n};\n";
  t += "struct VS_INPUT {\n    float4 Pos : POSITION;\n    float2 TexCoord : TEXCOORD0;\n"
       "#if defined(MULTI_COORD) && defined(HAS_ALPHA)\n    float2 TexCoord1 : TEXCOORD1;\n#endif\n};\n";
  // When there is no second coordinate, the macro turns TexCoord1 into TexCoord, so the
  // input.TexCoord1 that body writes for alpha still compiles.
  t += "struct PS_INPUT {\n    float4 Pos : SV_POSITION;\n    float2 TexCoord : TEXCOORD0;\n"
       "#if defined(MULTI_COORD) && defined(HAS_ALPHA)\n    float2 TexCoord1 : TEXCOORD1;\n#else\n"
       "#define TexCoord1 TexCoord\n#endif\n};\n";
  t += "struct ConstBuffer {\n    float4x4 u_colorMatrix;\n    /***%userCBuffer%***/\n};\n"
       "cbuffer PSConstants : register(b1) {\n    ConstBuffer cb;\n};\n";
  for (int i = 0; i < 4; ++i)
    t += std::string(l.isArray(i) ? "Texture2DArray" : "Texture2D") + " tex" + std::to_string(i) + " : register(t" +
         std::to_string(i) + ");\n";
  t += "SamplerState ss0 : register(s0);\n";
  // One texel of the clamped grid position p (float2).
  const std::string fetch = l.isArray(0) ? "tex0.Load(int4(int2(clamp(p, vec2(0.0, 0.0), cb.u_bayerSize - vec2(1.0, 1.0))), 0, 0))"
                                         : "tex0.Load(int3(int2(clamp(p, vec2(0.0, 0.0), cb.u_bayerSize - vec2(1.0, 1.0))), 0))";
  // Load takes integer texel positions with the mip level last; for an array the element comes
  // before it, so int4 ends in element 0, level 0. The clamp repeats edge texels, because a Load
  // outside the texture returns zero and would darken the border. It also reads cb.u_bayerSize, so
  // that uniform must be among the members for a Bayer frame.
  const std::string texel = "#ifdef CHANNEL16_TO8\n#define BAYER_TEXEL(p) dot(" + fetch + ".rg, cb.u_to8)\n#else\n"
                            "#define BAYER_TEXEL(p) " + fetch + ".r\n#endif\n";
  appendFunctions(t, v, texel.c_str());
  t += "PS_INPUT VS(VS_INPUT input) {\n    PS_INPUT output;\n    input.Pos.w = 1.0;\n"
       "    output.Pos = mul(uMVP, input.Pos);\n    output.TexCoord = input.TexCoord;\n"
       "#if defined(MULTI_COORD) && defined(HAS_ALPHA)\n    output.TexCoord1 = input.TexCoord1;\n#endif\n"
       "    return output;\n}\n";
  t += "float4 PS(PS_INPUT input) : SV_Target {\n" + body(l, v, planes) + "}\n";
  return t;
}

// Both stages share one library text. The vertex stage has no attributes: it indexes buffer 0 by
// vertex_id, so the renderer's vertex layout must be four floats, xy then uv.
std::string metalTemplate(Variant v, int planes) {
  const Language l{ShaderLanguage::Metal};
  std::string t = "#include <metal_stdlib>\nusing namespace metal;\n/***%userHeader%***/\n";
  t += "struct Vertex {\n    float2 xy;\n    float2 uv;\n};\nstruct CBufVS {\n    float4x4 mpv;\n};\n";
  t += "struct RasterizerData {\n    float4 position [[position]];\n    float2 uv;\n};\n";
  // The macro renames the matrix in the struct and in every later use alike, so the text stays
  // consistent; code that looks the member up by name must expect colorMat.
  t += "#define u_colorMatrix colorMat\n"
       "struct CBufFS {\n    float4x4 u_colorMatrix;\n    /***%userCBuffer%***/\n};\n";
  t += "#define ARGTV_CB constant CBufFS& cb,\n#define ARGV_CB cb,\n";
  t += "vertex RasterizerData vertexShader(uint vid [[vertex_id]], constant Vertex* vertices [[buffer(0)]],\n"
       "                                   constant CBufVS& vcb [[buffer(1)]]) {\n"
       "    RasterizerData out;\n    out.position = vcb.mpv * float4(vertices[vid].xy, 0.0, 1.0);\n"
       "    out.uv = vertices[vid].uv;\n    return out;\n}\n";
  appendFunctions(t, v, "#define BAYER_FETCH(p) tex0.read(uint2(p))\n"
                       "#define BAYER_SIZE int2(tex0.get_width(), tex0.get_height())\n");
  t += "fragment float4 fragmentShader(RasterizerData in [[stage_in]], texture2d<float> tex0 [[texture(0)]],\n"
       "                               texture2d<float> tex1 [[texture(1)]], texture2d<float> tex2 [[texture(2)]],\n"
       "                               texture2d<float> tex3 [[texture(3)]], sampler texSampler [[sampler(0)]],\n"
       "                               constant CBufFS& cb [[buffer(0)]]) {\n" +
       body(l, v, planes) + "}\n";
  return t;
}

void replacePlaceholder(std::string& text, const char* placeholder, const std::string& value) {
  if (value.empty()) return;
  const size_t pos = text.find(placeholder);
  if (pos == std::string::npos) return;
  text.replace(pos, std::strlen(placeholder), "*/\n" + value + "/*");
}

}  // namespace

// Layout and language are read from the current state, but the inserted texts date from the last
// build. After a setter that changes what build generates, call build first or the two halves may
// not fit together.
std::string ShaderGenerator::source() const {
  const Private& d = *d_;
  const abi::VideoFormat& f = d.format;
  const int planes = f.planeCount();
  const int channels = f.channels();
  // True when exactly two channels share a plane: 3 channels in 2 planes, or 4 in 3 when alpha has
  // its own. Three planes with 3 channels give 0, and one plane with 3 gives 2. The first test
  // excludes two channels in a single plane, which would also give 1.
  const bool semiPlanar = channels > 2 && channels - planes == 1;
  // Packed colour in texture 0 with alpha in texture 1: either the format itself has two planes
  // and 4 channels, or a single-plane frame has a separate alpha layer.
  const bool alphaTexture = (planes == 2 && f.hasAlpha() && channels == 4) || (planes == 1 && d.alphaLayer);
  Variant v;
  if (d.language == ShaderLanguage::GLSL) {
    // The order decides. The external sampler wins over the format, Bayer is tested before the
    // plane count would class it as packed, and the alpha layout comes before `planes > 1`, which
    // would take its second plane for chroma.
    v = d.yuvSampler ? Variant::ExternalYUV
        : f.isBayer() ? Variant::Bayer
        : alphaTexture ? Variant::AlphaTexture
        : planes > 1 ? Variant::GlslPlanar
                     : Variant::Packed;
  } else {
    // semiPlanar must be tested before the plane count: 4 channels in 3 planes belong to
    // TwoTextures, with alpha read from texture 2, whereas the count alone would choose
    // ThreeTextures and read alpha as V.
    v = f.isBayer() ? Variant::Bayer
        : alphaTexture ? Variant::AlphaTexture
        : semiPlanar ? Variant::TwoTextures
        : planes <= 1 ? Variant::Packed
        : planes == 2 ? Variant::TwoTextures
                      : Variant::ThreeTextures;
  }
  std::string s;
  // These defines must precede the template, whose #ifdef lines test them.
  if (d.alphaLayer) s += "#define MULTI_COORD\n";
  if (semiPlanar) s += "#define SEMI_PLANAR\n";
  // Lets the templates write every matrix product as HLSL does. The arguments are not
  // parenthesised, so a sum passed to mul needs its own: mul(m, a + b) expands to (m*a + b).
  if (d.language != ShaderLanguage::HLSL) s += "\n#define mul(a, b) (a*b)\n        ";
  switch (d.language) {
    case ShaderLanguage::GLSL:
    case ShaderLanguage::VulkanGLSL:
      // Vertex and fragment text share one string; whoever compiles it defines GLSL_STAGE_VERTEX
      // for the vertex stage and leaves it undefined for the fragment stage.
      s += "\n#ifdef GLSL_STAGE_VERTEX\n";
      s += d.language == ShaderLanguage::GLSL ? std::string(kGlslVertex) : vulkanVertex();
      s += "\n#else  //GLSL_STAGE_VERTEX\n";
      s += d.language == ShaderLanguage::GLSL ? glslFragment(v, planes) : vulkanFragment(v, planes);
      s += "\n#endif";
      break;
    case ShaderLanguage::HLSL:
    case ShaderLanguage::Metal:
      // Maps GLSL type and function names to their HLSL and Metal spellings, so body and the texts
      // of build can be written once in GLSL terms.
      s += "\n#define mat3 float3x3\n#define mat4 float4x4\n#define vec2 float2\n#define vec3 float3\n"
           "#define vec4 float4\n#define ivec2 int2\n#define lessThanEqual(a, b) (a <= b)\n"
           "#define lessThan(a, b) (a < b)\n// __VERSION__ is defined by all SL\n    ";
      if (d.language == ShaderLanguage::HLSL)
        s += "\n#define mix lerp\n    " + hlslTemplate(v, planes, d.textureArrays);
      else
        s += "\n#define uniform\n    " + metalTemplate(v, planes);
      break;
  }
  replacePlaceholder(s, "%before_rgb%", d.texts.beforeRGB);
  replacePlaceholder(s, "%rgb_process%", d.texts.rgbProcess);
  replacePlaceholder(s, "%userHeader%", d.texts.header);
  replacePlaceholder(s, "%userFunction%", d.texts.functions);
  // The members land after u_colorMatrix, which is therefore at offset 0 of the block in every
  // language; the uniform data must keep the same order.
  replacePlaceholder(s, "%userCBuffer%", d.texts.members);
  // Level 1 logs the text in one piece; higher levels log it line by line, numbered from 0.
  const int level = globalConfig().logShader.load();
  if (level > 0) {
    std::clog << LogLevel::Debug << "Shader(will be modified in gl renderer):" << std::endl;
    if (level > 1) {
      size_t pos = 0;
      int line = 0;
      while (pos < s.size()) {
        const size_t end = s.find('\n', pos);
        if (end == std::string::npos) break;
        // A line inside s has no terminator, so its length is passed explicitly; it excludes the
        // newline, which pos then skips.
        std::clog << LogLevel::Debug << formatString("[%-3d] %.*s", line++, static_cast<int>(end - pos), s.data() + pos) << std::endl;
        pos = end + 1;
      }
    } else {
      std::clog << LogLevel::Debug << s << std::endl;
    }
  }
  return s;
}

}  // namespace zel
