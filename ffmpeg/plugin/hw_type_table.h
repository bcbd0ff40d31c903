// The hardware device types the video decoder knows: FFmpeg's device type, its hardware pixel format and
// the native buffer pool that takes its pictures. Built once per process from the loaded FFmpeg (formats
// by name, the newer device types by name); a row whose type or format the loaded FFmpeg lacks matches
// nothing.
//
// Threads: any thread; the table is built under a one-time initialisation and only read afterwards.
#pragma once

namespace ffmpeg {

struct HwTypeRow {
  int deviceType;        // FFmpeg's AVHWDeviceType; 0 for none or unknown to the loaded FFmpeg
  int pixelFormat;       // FFmpeg's hardware pixel format; -1 when the loaded FFmpeg lacks it
  const char* formatName;
  const char* poolName;  // null: none (chosen elsewhere, or no pool)
};

// The first row of a device type (0 finds nothing), or null.
const HwTypeRow* hwRowOfDeviceType(int deviceType);
// The first row of a hardware pixel format (-1 finds nothing), or null.
const HwTypeRow* hwRowOfPixelFormat(int pixelFormat);
// The rows in order (count in *n).
const HwTypeRow* hwTypeRows(int* n);
// Whether a pixel format of the loaded FFmpeg is a hardware one (its descriptor's hwaccel flag).
bool isHardwarePixelFormat(int format);

}  // namespace ffmpeg
