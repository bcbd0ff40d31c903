// The GL and EGL types and enum values the library uses. The library includes no GL or EGL header: these are
// the values of the Khronos registry, declared once here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace XRB::opengl {

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLbyte = signed char;
using GLubyte = unsigned char;
using GLshort = short;
using GLushort = unsigned short;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLclampf = float;
using GLchar = char;
using GLintptr = std::ptrdiff_t;
using GLsizeiptr = std::ptrdiff_t;
using GLuint64 = uint64_t;
using GLeglImageOES = void*;
using GLDEBUGPROC = void (*)(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                             const GLchar* message, const void* userParam);

using EGLBoolean = unsigned int;
using EGLint = int32_t;
using EGLenum = unsigned int;
using EGLDisplay = void*;
using EGLConfig = void*;
using EGLContext = void*;
using EGLSurface = void*;
using EGLClientBuffer = void*;
using EGLNativeDisplayType = void*;
using EGLNativeWindowType = void*;

constexpr EGLBoolean EGL_FALSE = 0;
constexpr EGLBoolean EGL_TRUE = 1;
// eglGetError answers this value, not 0, after a successful call, so its result must not be tested
// against zero.
constexpr EGLint EGL_SUCCESS = 0x3000;
constexpr EGLint EGL_NOT_INITIALIZED = 0x3001;
// These names go to eglQueryString. With client extension support, EGL_EXTENSIONS can also be
// asked of EGL_NO_DISPLAY, before a display exists.
constexpr EGLint EGL_VENDOR = 0x3053;
constexpr EGLint EGL_VERSION = 0x3054;
constexpr EGLint EGL_EXTENSIONS = 0x3055;
constexpr EGLint EGL_CLIENT_APIS = 0x308D;
// The handles are pointers, so their empty values are null pointers; inline keeps one object for
// all files that include the header.
inline const EGLDisplay EGL_NO_DISPLAY = nullptr;
inline const EGLContext EGL_NO_CONTEXT = nullptr;
inline const EGLSurface EGL_NO_SURFACE = nullptr;
using EGLAttrib = intptr_t;
// Lets eglCreateContext make a context tied to no config, where the extension is supported.
inline const EGLConfig EGL_NO_CONFIG_KHR = nullptr;
// Ends an attribute list of key/value pairs; without it EGL reads past the end of the array.
constexpr EGLint EGL_NONE = 0x3038;
// As an attribute value for eglChooseConfig it matches anything.
constexpr EGLint EGL_DONT_CARE = -1;
// The size attributes count bits, and eglChooseConfig treats them as minimums, so a request for 8
// may also return configs with 10.
constexpr EGLint EGL_BUFFER_SIZE = 0x3020;
constexpr EGLint EGL_ALPHA_SIZE = 0x3021;
constexpr EGLint EGL_BLUE_SIZE = 0x3022;
constexpr EGLint EGL_GREEN_SIZE = 0x3023;
constexpr EGLint EGL_RED_SIZE = 0x3024;
constexpr EGLint EGL_CONFIG_CAVEAT = 0x3027;
constexpr EGLint EGL_NATIVE_VISUAL_ID = 0x302E;
// Takes a mask of the surface bits below, while EGL_RENDERABLE_TYPE takes the API bits; a config
// must have all the requested bits.
constexpr EGLint EGL_SURFACE_TYPE = 0x3033;
constexpr EGLint EGL_RENDERABLE_TYPE = 0x3040;
constexpr EGLint EGL_HEIGHT = 0x3056;
constexpr EGLint EGL_WIDTH = 0x3057;
constexpr EGLint EGL_PBUFFER_BIT = 0x0001;
constexpr EGLint EGL_WINDOW_BIT = 0x0004;
// Has the same value as EGL_WINDOW_BIT; only the attribute it is paired with gives 0x0004 its
// meaning.
constexpr EGLint EGL_OPENGL_ES2_BIT = 0x0004;
constexpr EGLint EGL_OPENGL_BIT = 0x0008;
constexpr EGLint EGL_OPENGL_ES3_BIT = 0x0040;
// The API names are for eglBindAPI, which sets the calling thread's API and must come before
// eglCreateContext. They are not interchangeable with the renderable bits above.
constexpr EGLenum EGL_OPENGL_ES_API = 0x30A0;
constexpr EGLenum EGL_OPENGL_API = 0x30A2;
// Shares its value with the older EGL_CONTEXT_CLIENT_VERSION, so it also works where only a major
// version can be given.
constexpr EGLint EGL_CONTEXT_MAJOR_VERSION = 0x3098;
constexpr EGLint EGL_CONTEXT_MINOR_VERSION = 0x30FB;
// A bit mask that carries the debug bit below; EGL 1.5 has the separate boolean attribute
// EGL_CONTEXT_OPENGL_DEBUG instead.
constexpr EGLint EGL_CONTEXT_FLAGS_KHR = 0x30FC;
constexpr EGLint EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR = 0x0001;
constexpr EGLint EGL_CONTEXT_OPENGL_PROFILE_MASK = 0x30FD;
constexpr EGLint EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT = 0x0001;
constexpr EGLint EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT = 0x0002;
constexpr EGLint EGL_CONTEXT_OPENGL_DEBUG = 0x31B0;
// A surface attribute whose value is one of the colour spaces that follow; each extension value
// needs its own EGL extension.
constexpr EGLint EGL_GL_COLORSPACE = 0x309D;
constexpr EGLint EGL_GL_COLORSPACE_SRGB_KHR = 0x3089;
constexpr EGLint EGL_GL_COLORSPACE_LINEAR_KHR = 0x308A;
constexpr EGLint EGL_GL_COLORSPACE_BT2020_LINEAR_EXT = 0x333F;
// With PQ the shader must write values that are already encoded; GL applies no such curve itself.
constexpr EGLint EGL_GL_COLORSPACE_BT2020_PQ_EXT = 0x3340;
constexpr EGLint EGL_GL_COLORSPACE_BT2020_HLG_EXT = 0x3540;
constexpr EGLint EGL_GL_COLORSPACE_SCRGB_EXT = 0x3351;
constexpr EGLint EGL_GL_COLORSPACE_SCRGB_LINEAR_EXT = 0x3350;
constexpr EGLint EGL_GL_COLORSPACE_DISPLAY_P3_LINEAR_EXT = 0x3362;
constexpr EGLint EGL_GL_COLORSPACE_DISPLAY_P3_EXT = 0x3363;
// Like the Display P3 space, but GL leaves the written values alone instead of applying the sRGB
// encoding.
constexpr EGLint EGL_GL_COLORSPACE_DISPLAY_P3_PASSTHROUGH_EXT = 0x3490;
// Configs are fixed point by default, so floating-point ones must be requested with this key and
// the value below.
constexpr EGLint EGL_COLOR_COMPONENT_TYPE_EXT = 0x3339;
constexpr EGLint EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT = 0x333B;
// Mastering display metadata, set on a surface as integers: multiply each value by
// EGL_METADATA_SCALING_EXT first. A red x of 0.708 becomes 0.708 * 50000 = 35400.
constexpr EGLint EGL_SMPTE2086_DISPLAY_PRIMARY_RX_EXT = 0x3341;
constexpr EGLint EGL_SMPTE2086_DISPLAY_PRIMARY_RY_EXT = 0x3342;
constexpr EGLint EGL_SMPTE2086_DISPLAY_PRIMARY_GX_EXT = 0x3343;
constexpr EGLint EGL_SMPTE2086_DISPLAY_PRIMARY_GY_EXT = 0x3344;
constexpr EGLint EGL_SMPTE2086_DISPLAY_PRIMARY_BX_EXT = 0x3345;
constexpr EGLint EGL_SMPTE2086_DISPLAY_PRIMARY_BY_EXT = 0x3346;
constexpr EGLint EGL_SMPTE2086_WHITE_POINT_X_EXT = 0x3347;
constexpr EGLint EGL_SMPTE2086_WHITE_POINT_Y_EXT = 0x3348;
// Luminance uses the same scale: 1000 nits becomes 50000000, which still fits a 32-bit EGLint.
constexpr EGLint EGL_SMPTE2086_MAX_LUMINANCE_EXT = 0x3349;
constexpr EGLint EGL_SMPTE2086_MIN_LUMINANCE_EXT = 0x334A;
constexpr EGLint EGL_METADATA_SCALING_EXT = 50000;
constexpr EGLint EGL_CTA861_3_MAX_CONTENT_LIGHT_LEVEL_EXT = 0x3360;
constexpr EGLint EGL_CTA861_3_MAX_FRAME_AVERAGE_LEVEL_EXT = 0x3361;
// The platform values tell eglGetPlatformDisplay how to read the native display pointer, so the
// two must match.
constexpr EGLenum EGL_PLATFORM_ANDROID_KHR = 0x3141;
constexpr EGLenum EGL_PLATFORM_X11_KHR = 0x31D5;
constexpr EGLenum EGL_PLATFORM_GBM_KHR = 0x31D7;
constexpr EGLenum EGL_PLATFORM_WAYLAND_KHR = 0x31D8;
// Has no native display or window system behind it, so rendering goes to offscreen targets.
constexpr EGLenum EGL_PLATFORM_SURFACELESS_MESA = 0x31DD;
constexpr EGLenum EGL_PLATFORM_ANGLE_ANGLE = 0x3202;
constexpr EGLenum EGL_PLATFORM_OHOS_KHR = 0x34E0;
// The key that selects ANGLE's backend; its values are the D3D9, D3D11, OPENGL, OPENGLES and
// VULKAN types below.
constexpr EGLint EGL_PLATFORM_ANGLE_TYPE_ANGLE = 0x3203;
constexpr EGLint EGL_PLATFORM_ANGLE_MAX_VERSION_MAJOR_ANGLE = 0x3204;
constexpr EGLint EGL_PLATFORM_ANGLE_MAX_VERSION_MINOR_ANGLE = 0x3205;
constexpr EGLint EGL_PLATFORM_ANGLE_TYPE_D3D9_ANGLE = 0x3207;
constexpr EGLint EGL_PLATFORM_ANGLE_TYPE_D3D11_ANGLE = 0x3208;
// A second key beside the backend type, choosing the kind of device; WARP is the Direct3D software
// rasteriser.
constexpr EGLint EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE = 0x3209;
constexpr EGLint EGL_PLATFORM_ANGLE_DEVICE_TYPE_HARDWARE_ANGLE = 0x320A;
constexpr EGLint EGL_PLATFORM_ANGLE_DEVICE_TYPE_D3D_WARP_ANGLE = 0x320B;
constexpr EGLint EGL_PLATFORM_ANGLE_TYPE_OPENGL_ANGLE = 0x320D;
constexpr EGLint EGL_PLATFORM_ANGLE_TYPE_OPENGLES_ANGLE = 0x320E;
constexpr EGLint EGL_PLATFORM_ANGLE_ENABLE_AUTOMATIC_TRIM_ANGLE = 0x320F;
constexpr EGLint EGL_PLATFORM_ANGLE_TYPE_VULKAN_ANGLE = 0x3450;
constexpr EGLint EGL_PLATFORM_ANGLE_D3D11ON12_ANGLE = 0x3488;
constexpr EGLint EGL_PLATFORM_ANGLE_DEVICE_TYPE_EGL_ANGLE = 0x348E;

// Being 0, it lets the result of ZEL_GL_GUARD be used directly as a failure test, as
// Buffer::allocate does.
constexpr GLenum GL_NO_ERROR = 0;
constexpr GLenum GL_CONTEXT_LOST = 0x0507;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;
constexpr GLenum GL_VENDOR = 0x1F00;
constexpr GLenum GL_RENDERER = 0x1F01;
constexpr GLenum GL_VERSION = 0x1F02;
constexpr GLenum GL_EXTENSIONS = 0x1F03;
constexpr GLenum GL_SHADING_LANGUAGE_VERSION = 0x8B8C;
// Core profiles reject glGetString(GL_EXTENSIONS); there this count is read and glGetStringi is
// asked for each index.
constexpr GLenum GL_NUM_EXTENSIONS = 0x821D;
constexpr GLenum GL_CONTEXT_PROFILE_MASK = 0x9126;
constexpr GLenum GL_MAX_UNIFORM_BLOCK_SIZE = 0x8A30;
// This and the two size names are texture level queries, which show what the driver really
// allocated; the sizes are in bits.
constexpr GLenum GL_TEXTURE_INTERNAL_FORMAT = 0x1003;
constexpr GLenum GL_TEXTURE_RED_SIZE = 0x805C;
constexpr GLenum GL_TEXTURE_LUMINANCE_SIZE = 0x8060;
// Makes the debug callback run inside the GL call that caused the message, on the same thread, so
// a stack trace points at the culprit.
constexpr GLenum GL_DEBUG_OUTPUT_SYNCHRONOUS = 0x8242;
constexpr GLenum GL_DEBUG_OUTPUT = 0x92E0;
constexpr GLenum GL_DEBUG_TYPE_ERROR = 0x824C;
constexpr GLbitfield GL_COLOR_BUFFER_BIT = 0x4000;

// Types
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_UNSIGNED_SHORT = 0x1403;
constexpr GLenum GL_FLOAT = 0x1406;
// The value of desktop GL and ES 3; the ES 2 half-float extension uses 0x8D61, which would not
// match tests against this one.
constexpr GLenum GL_HALF_FLOAT = 0x140B;
// In packed types the digits are bit widths, first component in the highest bits; _REV starts at
// the lowest. In 5_6_5 red takes bits 11 to 15, in 5_6_5_REV bits 0 to 4.
constexpr GLenum GL_UNSIGNED_BYTE_3_3_2 = 0x8032;
constexpr GLenum GL_UNSIGNED_BYTE_2_3_3_REV = 0x8362;
constexpr GLenum GL_UNSIGNED_SHORT_4_4_4_4 = 0x8033;
constexpr GLenum GL_UNSIGNED_SHORT_5_5_5_1 = 0x8034;
constexpr GLenum GL_UNSIGNED_SHORT_5_6_5 = 0x8363;
constexpr GLenum GL_UNSIGNED_SHORT_5_6_5_REV = 0x8364;
constexpr GLenum GL_UNSIGNED_SHORT_4_4_4_4_REV = 0x8365;
constexpr GLenum GL_UNSIGNED_SHORT_1_5_5_5_REV = 0x8366;
constexpr GLenum GL_UNSIGNED_SHORT_8_8_APPLE = 0x85BA;
constexpr GLenum GL_UNSIGNED_SHORT_8_8_REV_APPLE = 0x85BB;
constexpr GLenum GL_UNSIGNED_INT_8_8_8_8_REV = 0x8367;
// With GL_RGBA, red is in bits 0 to 9 and alpha in bits 30 and 31.
constexpr GLenum GL_UNSIGNED_INT_2_10_10_10_REV = 0x8368;

// Formats
constexpr GLenum GL_RED = 0x1903;
constexpr GLenum GL_ALPHA = 0x1906;
constexpr GLenum GL_RGB = 0x1907;
constexpr GLenum GL_RGBA = 0x1908;
constexpr GLenum GL_LUMINANCE = 0x1909;
// Samples as (L, L, L, A), whereas GL_RG samples as (R, G, 0, 1), so a shader finds the second
// channel in a or in g depending on the set used.
constexpr GLenum GL_LUMINANCE_ALPHA = 0x190A;
constexpr GLenum GL_BGR = 0x80E0;
constexpr GLenum GL_BGRA = 0x80E1;
constexpr GLenum GL_RG = 0x8227;
// The _INTEGER formats must be paired with integer internal formats such as GL_RG8UI; mixing them
// with normalised ones is a GL error.
constexpr GLenum GL_RG_INTEGER = 0x8228;
constexpr GLenum GL_RED_INTEGER = 0x8D94;
constexpr GLenum GL_RGB_INTEGER = 0x8D98;
constexpr GLenum GL_RGBA_INTEGER = 0x8D99;
constexpr GLenum GL_YCBCR_422_APPLE = 0x85B9;
constexpr GLenum GL_RGB_422_APPLE = 0x8A1F;

// Internal formats
constexpr GLenum GL_ALPHA8 = 0x803C;
constexpr GLenum GL_ALPHA16 = 0x803E;
// The luminance and alpha formats are absent from core profiles, where the red and RG formats take
// their place.
constexpr GLenum GL_LUMINANCE8 = 0x8040;
constexpr GLenum GL_LUMINANCE16 = 0x8042;
constexpr GLenum GL_LUMINANCE8_ALPHA8 = 0x8045;
constexpr GLenum GL_LUMINANCE16_ALPHA16 = 0x8048;
constexpr GLenum GL_RGB8 = 0x8051;
constexpr GLenum GL_RGB16 = 0x8054;
constexpr GLenum GL_RGBA8 = 0x8058;
constexpr GLenum GL_RGBA16 = 0x805B;
constexpr GLenum GL_R8 = 0x8229;
// The 16-bit normalised formats are not part of core ES 3 and need an extension there.
constexpr GLenum GL_R16 = 0x822A;
constexpr GLenum GL_RG8 = 0x822B;
constexpr GLenum GL_RG16 = 0x822C;
constexpr GLenum GL_R16F = 0x822D;
constexpr GLenum GL_R32F = 0x822E;
constexpr GLenum GL_RG16F = 0x822F;
constexpr GLenum GL_RG32F = 0x8230;
// Textures with the UI formats cannot be filtered linearly; with a linear filter set they are
// incomplete.
constexpr GLenum GL_R8UI = 0x8232;
constexpr GLenum GL_R16UI = 0x8234;
constexpr GLenum GL_RG8UI = 0x8238;
constexpr GLenum GL_RG16UI = 0x823A;
constexpr GLenum GL_RGBA32F = 0x8814;
constexpr GLenum GL_RGB32F = 0x8815;
constexpr GLenum GL_RGBA16F = 0x881A;
constexpr GLenum GL_RGB16F = 0x881B;
constexpr GLenum GL_RGBA16UI = 0x8D76;
constexpr GLenum GL_RGB16UI = 0x8D77;
constexpr GLenum GL_RGBA8UI = 0x8D7C;
constexpr GLenum GL_RGB8UI = 0x8D7D;

}  // namespace XRB::opengl
