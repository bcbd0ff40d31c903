// FFmpeg's errors and log messages in the library log.
//
// Threads: logError and pixFmtName on any thread. logCallback runs on whatever thread FFmpeg logs from;
// it reads the per-component level map under a shared lock, which parseLogLevel takes exclusively to add.
#pragma once

#include <cstdarg>
#include <string>

namespace avrt {

// Logs one failed FFmpeg call: "Error <expression> @<line> <file>: (<code as %#x>) <FFmpeg's text>".
void logError(const char* expression, const char* file, int line, int code);

// Logs "FFmpeg/Libav runtime <versionInfo>", the text of av_version_info() (null counts as empty).
void logRuntimeBanner(const char* versionInfo);

// Returns the result of an FFmpeg call, reporting a negative one with logError and the call's text.
inline int checkResult(int result, const char* expression, const char* file, int line) {
  if (result < 0) logError(expression, file, line, result);
  return result;
}

}  // namespace avrt

#define AV_CHECK(call) ::avrt::checkResult((call), #call, __FILE__, __LINE__)

namespace ffmpeg {

// Given to av_log_set_callback: "[FFmpeg:<component>] <message>" in the library log.
void logCallback(void* avcl, int level, const char* fmt, va_list args);
// FFmpeg level of a level text ("warning" -> 24). "<level>=<component>" sets that component's level and
// keeps the global one; unknown texts are logged. Both return av_log_get_level() when not a plain name.
int parseLogLevel(const char* text);
// The level set for a component (-8, quiet, when none).
int componentLogLevel(const std::string& component);
// av_get_pix_fmt_name(format), or the decimal number when FFmpeg has no name for it.
std::string pixFmtName(int format);

}  // namespace ffmpeg
