/*
 * Translates libva's four-character codes into pixel formats through a constant table, and renders
 * a code as text. The flag beside the format separates layouts that share one: I420 and YV12 both
 * give yuv420p, with false and true.
 */
#include "hwbuffer/va_fourcc.h"

#include <cstdio>
#include <iterator>

namespace zel::va {
namespace {

using abi::PixelFormat;

struct Row {
  uint32_t fourcc;
  VaFourccFormat format;
};

// The packed RGB rows follow libva's byte order (BGRA is the bytes B, G, R, A), and YUY2 is Y, U, Y, V.
constexpr Row kRows[] = {
    {fourccCode("NV12"), {PixelFormat::nv12, false}},
    {fourccCode("NV21"), {PixelFormat::nv21, false}},
    {fourccCode("I420"), {PixelFormat::yuv420p, false}},
    {fourccCode("IYUV"), {PixelFormat::yuv420p, false}},
    {fourccCode("YV12"), {PixelFormat::yuv420p, true}},
    {fourccCode("422H"), {PixelFormat::yuv422p, false}},
    {fourccCode("YV16"), {PixelFormat::yuv422p, true}},
    {fourccCode("422V"), {PixelFormat::yuv440p, false}},
    {fourccCode("UYVY"), {PixelFormat::uyvy422, false}},
    {fourccCode("YUY2"), {PixelFormat::yuyv422, false}},
    {fourccCode("P208"), {PixelFormat::nv16, false}},
    {fourccCode("Y210"), {PixelFormat::y210le, false}},
    {fourccCode("Y212"), {PixelFormat::y212le, false}},
    {fourccCode("411P"), {PixelFormat::yuv411p, false}},
    {fourccCode("444P"), {PixelFormat::yuv444p, false}},
    {fourccCode("YUYV"), {PixelFormat::vyuy422, false}},
    {fourccCode("XYUV"), {PixelFormat::vuyx, false}},
    {fourccCode("Y800"), {PixelFormat::gray, false}},
    {fourccCode("I010"), {PixelFormat::yuv420p10le, true}},
    {fourccCode("P010"), {PixelFormat::p010le, false}},
    {fourccCode("P012"), {PixelFormat::p012le, false}},
    {fourccCode("RGBA"), {PixelFormat::rgba, false}},
    {fourccCode("RGBX"), {PixelFormat::rgb0, false}},
    {fourccCode("BGRA"), {PixelFormat::bgra, false}},
    {fourccCode("BGRX"), {PixelFormat::bgr0, false}},
    {fourccCode("ARGB"), {PixelFormat::argb, false}},
    {fourccCode("XRGB"), {PixelFormat::_0rgb, false}},
    {fourccCode("XR30"), {PixelFormat::x2rgb10le, false}},
    {fourccCode("XB30"), {PixelFormat::x2bgr10le, false}},
    {fourccCode("AR30"), {PixelFormat::x2rgb10le, false}},
    {fourccCode("AB30"), {PixelFormat::x2bgr10le, false}},
    {fourccCode("Y410"), {PixelFormat::xv30le, false}},
    {fourccCode("Y412"), {PixelFormat::xv36le, false}},
};

}  // namespace

VaFourccFormat vaFourccFormat(uint32_t fourcc) {
  // Codes are compared as whole integers and the first match wins, so a duplicate row further down
  // would have no effect. Several codes may share a format, as I420 and IYUV do.
  for (const Row& row : kRows) {
    if (row.fourcc == fourcc) return row.format;
  }
  // An unlisted code yields a value-initialised result.
  return {};
}

std::string vaFourccText(uint32_t fourcc) {
  // The longest text is "0XFFFFFFFF", 10 characters and a terminator, so 16 bytes are enough.
  char text[16];
  // Tests for non-zero bytes, nothing more: a zero byte would end the returned string early.
  const bool printable = (fourcc & 0xff) && (fourcc & 0xff00) && (fourcc & 0xff0000) && (fourcc & 0xff000000);
  if (printable) {
    // The lowest byte is the first character: 0x3231564E gives 4E, 56, 31, 32, printed as 'NV12'
    // in quotes.
    std::snprintf(text, sizeof text, "'%c%c%c%c'", char(fourcc), char(fourcc >> 8), char(fourcc >> 16),
                  char(fourcc >> 24));
  } else {
    // 0x14 prints as 0X14, while zero prints as a bare 0, since # adds no prefix to it.
    std::snprintf(text, sizeof text, "%#X", fourcc);
  }
  return text;
}

}  // namespace zel::va
