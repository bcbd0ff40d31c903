#include "ffmpeg/glue/av_log.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/ascii_text.h"
#include "core/format_string.h"
#include "ffmpeg/glue/av_abi.h"
#include "zel/log.h"

namespace avrt {

void logError(const char* expression, const char* file, int line, int code) {
  char text[64] = {};
  avrt::av_strerror(code, text, sizeof(text));
  std::clog << zel::abi::LogLevel::Debug
            << zel::formatString("Error %s @%d %s: (%#x) %s", expression, line, file, static_cast<unsigned>(code), text)
            << std::endl;
}

void logRuntimeBanner(const char* versionInfo) {
  std::clog << zel::abi::LogLevel::Info << "FFmpeg/Libav runtime " << (versionInfo ? versionInfo : "") << std::endl;
}

}  // namespace avrt

namespace ffmpeg {
namespace {

struct LevelName {
  const char* name;
  int level;
};
constexpr LevelName kLevels[] = {{"quiet", -8},    {"panic", 0},  {"fatal", 8},  {"error", 16}, {"warning", 24},
                                 {"info", 32},     {"verbose", 40}, {"debug", 48}, {"trace", 56}};
constexpr int kQuiet = -8;

// Written by the option handler, read on FFmpeg's threads; entries are never removed. Made once and never
// destroyed: a decoder's worker threads may still log while the process exits.
struct ComponentLevels {
  std::shared_mutex mutex;
  std::unordered_map<std::string, int> levels;
};
ComponentLevels& componentLevels() {
  static ComponentLevels* const made = new ComponentLevels;
  return *made;
}
std::atomic<bool> g_anyComponentLevel{false};  // componentLevels() has an entry
std::atomic<bool> g_firstMessageSeen{false};

std::string componentName(void* avcl) {
  if (!avcl) return "?";
  const avrt::AVClass* cls = *static_cast<const avrt::AVClass* const*>(avcl);
  if (!cls) return "?";
  const auto itemName = AVGET(cls, item_name).get();
  const char* name = itemName ? itemName(avcl) : avrt::av_default_item_name(avcl);
  return name ? name : "?";
}

}  // namespace

int componentLogLevel(const std::string& component) {
  ComponentLevels& c = componentLevels();
  std::shared_lock lock(c.mutex);
  const auto it = c.levels.find(component);
  return it == c.levels.end() ? kQuiet : it->second;
}

int parseLogLevel(const char* text) {
  if (!text) text = "";
  for (const LevelName& l : kLevels) {
    if (!zel::startsWith(text, l.name)) continue;
    const size_t n = std::strlen(l.name);
    if (text[n] == '\0') return l.level;
    if (text[n] == '=') {
      {
        ComponentLevels& c = componentLevels();
        std::unique_lock lock(c.mutex);
        c.levels[text + n + 1] = l.level;
        g_anyComponentLevel = true;
      }
      return avrt::av_log_get_level();
    }
  }
  std::clog << zel::abi::LogLevel::Warning << "Unknown log level: " << text << std::endl;
  return avrt::av_log_get_level();
}

// FFmpeg calls it for every message, most of them below the level: the level is checked before any text is
// made, and the component's name is looked up only when a component has a level of its own.
void logCallback(void* avcl, int level, const char* fmt, va_list args) {
  if (!g_firstMessageSeen.load(std::memory_order_relaxed) && !g_firstMessageSeen.exchange(true)) {
    avrt::logRuntimeBanner(avrt::av_version_info());
  }
  const bool shown = level <= avrt::av_log_get_level();
  if (!shown && !g_anyComponentLevel.load(std::memory_order_relaxed)) return;
  const std::string component = componentName(avcl);
  if (!shown && level > componentLogLevel(component)) return;

  std::string line = "[FFmpeg:" + component + "] " + zel::formatStringV(fmt, args);
  if (line.back() == '\n') line.pop_back();
  // FFmpeg's levels are not mapped: its lines go at the log's default level.
  std::clog << zel::abi::LogLevel::Debug << line << std::endl;
}

std::string pixFmtName(int format) {
  const char* name = avrt::av_get_pix_fmt_name(format);
  return name ? name : std::to_string(format);
}

}  // namespace ffmpeg
