/*
 * Connects the global options to the FFmpeg loader. Its two providers answer the loader's question
 * where a library comes from, using environment variables and options. The loaded callback applies
 * log and CPU settings once avutil is there and publishes the version and configuration as
 * options. In the other direction, a changed option sets the log level or makes the loader load
 * the named libraries again, which leads back to the providers.
 */
#include "ffmpeg/glue/ffmpeg_options.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/ascii_text.h"
#include "core/key_text.h"
#include "core/platform/platform.h"
#include "ffmpeg/glue/av_log.h"

namespace ffmpeg {
namespace {

constexpr const char* kLibraryKeyTexts[] = {
    "avutil",    "avcodec",    "avformat",    "avfilter",    "swresample",    "swscale",    "avdevice",
    "ffmpeg",    "libffmpeg",  "libavutil",   "libavcodec",  "libavformat",   "libavfilter", "libswresample",
    "libswscale", "libavdevice",
};

// Compares hashes instead of text and is constexpr, so the assertion below can check the table at
// compile time.
template <size_t N>
constexpr bool hashIsLibraryKey(uint32_t hash, const char* const (&texts)[N]) {
  for (const char* t : texts)
    if (zel::fnv1a32(t) == hash) return true;
  return hash == zel::key::kFfmpegLib.hash;
}
static_assert(hashIsLibraryKey(zel::fnv1a32("libavcodec"), kLibraryKeyTexts));

// A null text becomes an empty string. The characters pass through unsigned char because the C
// case functions are undefined for negative values other than EOF.
std::string withCase(const char* text, int (*convert)(int)) {
  std::string s = text ? text : "";
  std::transform(s.begin(), s.end(), s.begin(), [convert](unsigned char c) { return static_cast<char>(convert(c)); });
  return s;
}

// The key "avformat" is also the demuxer's option list ("probesize=32:fflags=nobuffer"); a text with '=' is
// such a list, never a library path.
bool isLibraryPath(const std::string& text) { return text.find('=') == std::string::npos; }

}  // namespace

bool isLibraryKey(const char* key) { return key && hashIsLibraryKey(zel::fnv1a32(key), kLibraryKeyTexts); }

// For "avcodec" this reads the variable AVCODEC and then the option "avcodec". An empty result
// sends the loader on to its next key.
std::string libraryPathFromOption(const char* key) {
  const char* env = zel::platform::getEnv(withCase(key, ::toupper).c_str());
  std::string path = env ? env : "";
  const auto& option = zel::abi::GetGlobalOption(withCase(key, ::tolower).c_str());
  if (const auto* text = std::get_if<std::string>(&option); text && isLibraryPath(*text)) path = *text;
  return path;
}

// An option that holds another type, such as a path string, gives null. The loader does not close
// a module obtained this way.
avrt::HMODULE libraryModuleFromOption(const char* key) {
  const auto& option = zel::abi::GetGlobalOption(key);
  const auto* module = std::get_if<void*>(&option);
  return module ? *module : nullptr;
}

void onFFmpegLibraryLoaded(const char* name) {
  if (std::strstr(name, "avutil")) {
    const zel::abi::GlobalOptionValue level = zel::abi::GetGlobalOptionOr(kLogLevelKey, {});
    if (const auto* text = std::get_if<std::string>(&level)) avrt::av_log_set_level(parseLogLevel(text->c_str()));
    avrt::av_log_set_callback(&logCallback);

    // Stays at -1 without an option, a string is parsed by FFmpeg, and an integer is taken as the
    // bits themselves. The call below is made in each case, so a newly loaded avutil gets the
    // current setting.
    unsigned cpuflags = static_cast<unsigned>(-1);  // -1: FFmpeg detects
    const zel::abi::GlobalOptionValue flags = zel::abi::GetGlobalOptionOr(kCpuFlagsKey, {});
    if (const auto* text = std::get_if<std::string>(&flags)) {
      AV_CHECK(avrt::av_parse_cpu_caps(&cpuflags, text->c_str()));
    } else if (const auto* bits = std::get_if<int32_t>(&flags)) {
      cpuflags = static_cast<unsigned>(*bits);
    }
    avrt::av_force_cpu_flags(static_cast<int>(cpuflags));

    const char* configuration = avrt::avutil_configuration();
    zel::abi::SetGlobalOption(kConfigurationKey, std::string(configuration ? configuration : ""));
  }
  zel::abi::SetGlobalOption(kVersionKey, static_cast<int32_t>(avrt::version()));
}

bool onFFmpegOptionChanged(const char* key, const zel::abi::GlobalOptionValue& value) {
  if (!key) return false;
  // Log keys end here, also when their value is not a string.
  if (zel::startsWith(key, kLogKeyPrefix)) {
    if (const auto* text = std::get_if<std::string>(&value)) avrt::av_log_set_level(parseLogLevel(text->c_str()));
    return false;
  }
  const auto* text = std::get_if<std::string>(&value);
  // The false forces a reload of libraries already loaded, as the new path or module would
  // otherwise have no effect. The key goes on as the name, so "ffmpeg" reloads all of them.
  if (isLibraryKey(key) && ((text && isLibraryPath(*text)) || std::holds_alternative<void*>(value)))
    avrt::load(key, false);
  return false;
}

}  // namespace ffmpeg
