/*
 * Resolves a fixed list of hardware types against the loaded FFmpeg at the first lookup and
 * answers later ones from the result. Both searches go through the rows in list order and turn
 * away the value that marks a missing entry before they start. The hardware format test stands
 * apart: it asks FFmpeg's pixel format descriptor and never touches the table.
 */
#include "ffmpeg/plugin/hw_type_table.h"

#include <cstdint>
#include <mutex>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"

namespace ffmpeg {
namespace {

struct Spec {
  int deviceType;          // fixed value, or 0 when looked up by name
  const char* deviceName;  // looked up when set
  const char* formatName;
  const char* poolName;
};
// FFmpeg's device type values 1..10 never changed; the newer types are looked up by name.
constexpr Spec kSpecs[] = {
    {2, nullptr, "cuda", "CUDA"},
    {1, nullptr, "vdpau", "VDPAU"},
    {3, nullptr, "vaapi", "VAAPI"},
    {4, nullptr, "dxva2_vld", "D3D9"},
    {5, nullptr, "qsv", nullptr},
    {6, nullptr, "videotoolbox_vld", "CVPixelBuffer"},
    {7, nullptr, "d3d11", "D3D11"},
    {10, nullptr, "mediacodec", "AndroidSurface"},
    {0, nullptr, "mmal", "MMAL"},
    {8, nullptr, "drm_prime", "DRM"},
    {0, "vulkan", "vulkan", nullptr},
    {0, "d3d12va", "d3d12", "D3D12"},
    {0, "ohcodec", "ohcodec", nullptr},
};
constexpr int kRows = static_cast<int>(sizeof kSpecs / sizeof kSpecs[0]);

const HwTypeRow* table() {
  static HwTypeRow rows[kRows];
  static std::once_flag once;
  // Threads that arrive during the first call wait here until every row is written. The rows never
  // change or move afterwards, so the pointers handed out stay valid, and whatever FFmpeg answered
  // at that first call holds for the process.
  std::call_once(once, [] {
    for (int i = 0; i < kRows; ++i) {
      const Spec& s = kSpecs[i];
      int type = s.deviceType;
      if (s.deviceName) {
        type = avrt::av_hwdevice_find_type_by_name(s.deviceName);
        if (type < 0) type = 0;
      }
      int format = avrt::av_get_pix_fmt(s.formatName);
      if (format < 0) format = -1;
      // A device type without its pixel format in this FFmpeg is of no use either.
      if (format == -1) type = 0;
      rows[i] = HwTypeRow{type, format, s.formatName, s.poolName};
    }
  });
  return rows;
}

}  // namespace

const HwTypeRow* hwTypeRows(int* n) {
  *n = kRows;
  return table();
}

const HwTypeRow* hwRowOfDeviceType(int deviceType) {
  // A row can have type 0 and still a valid pixel format, as mmal does where FFmpeg knows that
  // format. Such a row is found by its pixel format only; without this test, 0 would match it.
  if (deviceType == 0) return nullptr;
  const HwTypeRow* rows = table();
  for (int i = 0; i < kRows; ++i)
    if (rows[i].deviceType == deviceType) return &rows[i];
  return nullptr;
}

const HwTypeRow* hwRowOfPixelFormat(int pixelFormat) {
  if (pixelFormat == -1) return nullptr;
  const HwTypeRow* rows = table();
  for (int i = 0; i < kRows; ++i)
    if (rows[i].pixelFormat == pixelFormat) return &rows[i];
  return nullptr;
}

bool isHardwarePixelFormat(int format) {
  constexpr uint64_t kPixFmtFlagHwaccel = 1u << 3;  // AV_PIX_FMT_FLAG_HWACCEL
  const avrt::AVPixFmtDescriptor* d = avrt::av_pix_fmt_desc_get(format);
  // An unknown format, -1 included, has no descriptor and counts as not hardware.
  return d && (static_cast<uint64_t>(AVGET(d, flags)) & kPixFmtFlagHwaccel) != 0;
}

}  // namespace ffmpeg
