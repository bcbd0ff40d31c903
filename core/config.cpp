/*
 * Builds the process-wide settings on first use and keeps them in step with the global options.
 * build registers an option callback first, then sets computed defaults and reads environment
 * variables, so an option changed later overrides a variable. Option changes end in
 * applyConfigOption, which picks a field by the hash of the key and hands the value to the setter
 * for that field's type. A setter that cannot use a value leaves the field as it was. The fields
 * are written through atomics and guarded holders, because options may change while other threads
 * read.
 */
#include "core/config.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <string_view>

#include "core/ascii_text.h"
#include "core/env_number.h"
#include "core/key_text.h"
#include "core/parse_number.h"
#include "core/platform/platform.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::GlobalOptionValue;

const char* const kToneMappingNames[] = {"No", "BT2390", "Hable", "ACES", "Count"};
// The position is the stored value, "Warning" being 2, so the order has to follow the enum of the
// field this table is used for.
const char* const kLevelNames[] = {"Off", "Error", "Warning", "Info", "Debug", "All"};


void logNotANumber(const char* key, const std::string& text) {
  std::clog << abi::LogLevel::Warning << "config: " << key << " = '" << text << "' is not a number, ignored"
            << std::endl;
}

// Numeric fields take a value of their own type or a text that parse reads as one.
template <typename T>
bool toNumber(const char* key, const GlobalOptionValue& value, bool (*parse)(const std::string&, T*), T* out) {
  if (const auto* n = std::get_if<T>(&value)) {
    *out = *n;
    return true;
  }
  // Number types are not converted into one another: an int32 given to a float field is neither T
  // nor text and returns false without a log. Only text that cannot be parsed is reported.
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (parse(*s, out)) return true;
    logNotANumber(key, *s);
  }
  return false;
}

// int32 fields take an int32 or a decimal string.
bool toInt32(const char* key, const GlobalOptionValue& value, int32_t* out) {
  return toNumber(key, value, parseInt32, out);
}

void setInt(std::atomic<int32_t>& field, const char* key, const GlobalOptionValue& value) {
  int32_t v = 0;
  if (toInt32(key, value, &v)) field = v;
}

// Any non-zero number means true, so -1 and 2 do as well as 1.
void setBool(std::atomic<bool>& field, const char* key, const GlobalOptionValue& value) {
  int32_t v = 0;
  if (toInt32(key, value, &v)) field = v != 0;
}

void setOptionalBool(OptionalBool& field, const char* key, const GlobalOptionValue& value) {
  int32_t v = 0;
  if (toInt32(key, value, &v)) field.assign(v != 0);
}

void setFloat(std::atomic<float>& field, const char* key, const GlobalOptionValue& value) {
  float v = 0;
  if (toNumber(key, value, parseFloat, &v)) field = v;
}

// A luminance: only finite values above 0 are taken.
void setNits(std::atomic<float>& field, const char* key, const GlobalOptionValue& value) {
  float v = 0;
  if (!toNumber(key, value, parseFloat, &v)) return;
  // The isfinite test is there for infinity, which would pass the comparison with 0; NaN fails
  // both.
  if (std::isfinite(v) && v > 0.0f) {
    field = v;
    return;
  }
  std::clog << abi::LogLevel::Warning << "config: " << key << " = " << v << " is not a luminance, ignored"
            << std::endl;
}

void setString(GuardedValue<std::string>& field, const GlobalOptionValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) field.set(*s);
}

// A named value: a string matched without regard to case, or an int32 index into names.
template <typename T, size_t N>
void setNamed(std::atomic<T>& field, const GlobalOptionValue& value, const char* const (&names)[N]) {
  // Text is compared with the names only, so the string "2" matches nothing and is ignored, while
  // the int32 2 selects names[2]. An unknown name or an index outside the table changes nothing
  // and is not logged.
  if (const auto* s = std::get_if<std::string>(&value)) {
    for (size_t i = 0; i < N; ++i)
      if (equalsIgnoringAsciiCase(*s, names[i])) {
        field = static_cast<T>(i);
        return;
      }
  } else if (const auto* i = std::get_if<int32_t>(&value)) {
    if (*i >= 0 && static_cast<size_t>(*i) < N) field = static_cast<T>(*i);
  }
}

// A list of numbers separated by ','; one piece that is not a number refuses the whole text.
void setProfiles(GuardedValue<std::set<int32_t>>& field, const char* key, const GlobalOptionValue& value) {
  const auto* s = std::get_if<std::string>(&value);
  if (!s) return;
  // Collected apart from the field, so a bad piece leaves the previous list whole. A good text
  // replaces the list, and duplicates merge: "5,8,5" gives 5 and 8.
  std::set<int32_t> profiles;
  for (const std::string& piece : splitAt(*s, ',')) {
    int32_t profile = 0;
    if (!parseInt32(piece, &profile)) {
      logNotANumber(key, *s);
      return;
    }
    profiles.insert(profile);
  }
  field.set(std::move(profiles));
}

// Adds to the protocols already there instead of replacing them, unlike setProfiles; no option
// here removes one.
void addProtocols(GuardedValue<std::set<std::string>>& field, const GlobalOptionValue& value) {
  if (const auto* s = std::get_if<std::string>(&value))
    field.update([&](std::set<std::string>& protocols) {
      for (std::string& piece : splitAt(*s, ',')) protocols.insert(std::move(piece));
    });
}

// The callback registered here keeps a reference to c and is not removed, so c must live as long
// as options can change. globalConfig meets this by never deleting the object.
void build(GlobalConfig& c) {
  // Defaults come from the member initialisers.
  abi::OnGlobalOptionChanged(
      [&c](const char* key, const GlobalOptionValue& value) {
        if (key) applyConfigOption(c, key, std::strlen(key), value);
        return false;  // later callbacks still run
      },
      nullptr);

  std::string base;
  if (const char* local = platform::getEnv("LOCALAPPDATA")) {
    base = local;
  } else if (const auto* dir = std::get_if<std::string>(&abi::GetGlobalOption("cache_dir"))) {
    base = *dir;
  }
  // LOCALAPPDATA goes before the cache_dir option. With only cache_dir = "/tmp/c" the result is
  // "/tmp/c/zel/io"; with neither, the field keeps its default.
  if (!base.empty()) c.cacheDir.set(base + "/zel/io");

  c.toneMapping = static_cast<uint8_t>(ToneMapping::BT2390);
  c.sdrWhiteNits = 203.0f;
  if (const char* tmo = platform::getEnv("GPU_TONE_MAP")) {
    applyConfigOption(c, key::kGpuToneMapping.text.data(), key::kGpuToneMapping.text.size(),
                      GlobalOptionValue(std::string(tmo)));
  }

  // Each variable counts only when it holds a number; any other text is logged and changes nothing.
  int32_t v = 0;
  if (envInt32("LOG_SHADER", &v)) c.logShader = v;
  // The sense is inverted: BUILD_SPV=1 turns the precompiled shaders off and 0 turns them on.
  if (envInt32("BUILD_SPV", &v)) c.precompiledSpirv = v == 0;
  if (envInt32("ZEL_ROFA", &v)) c.rofaEnabled = v != 0;
  for (const char* trace : {"DX_TRACE", "D3D_TRACE", "D3D11_TRACE"})  // the last one set wins
    if (envInt32(trace, &v)) c.d3dDebugTrace.assign(v != 0);
  // Inverted as well: a non-zero D3D11_ZERO_COPY stores 0 as the copy mode, and 0 stores 1.
  if (envInt32("D3D11_ZERO_COPY", &v)) c.d3d11Copy = v == 0 ? 1 : 0;
  if (envInt32("D3D11_SYNC_CPU", &v)) c.d3d11SyncCpu = v != 0;
  if (envInt32("D3D11_SYNC_KMT", &v)) c.d3d11SyncKmt = v != 0;
  if (envInt32("GL_UBO", &v)) c.glUbo = v != 0;
  if (envInt32("GL_YUV_SAMPLER", &v)) c.glYuvSampler = v != 0;
  if (envInt32("AVFILTER_IGNORE_ERRORS", &v)) c.avfilterIgnoreErrors = v != 0;
  if (envInt32("AVSYNC_AUDIO_DURATION_DIFF", &v)) c.avsyncAudioDurationDiff = v;
  if (envInt32("ZEL_LOG_STATUS", &v)) c.logStatus = v;
  if (envInt32("XA2_SHARED", &v)) *c.xaudio2SharedFlag = v != 0;
}

}  // namespace

const char* toneMappingName(ToneMapping t) {
  const auto i = static_cast<size_t>(t);
  // 5 is the length of kToneMappingNames and must change with it; a value past the end gives "?"
  // instead of reading outside the table.
  return i < 5 ? kToneMappingNames[i] : "?";
}

GlobalConfig& globalConfig() {
  static GlobalConfig* config = [] {
    // Kept for the whole process: readers on late threads may still look at it after unload begins.
    auto* c = new GlobalConfig();
    // The static is still being initialised here, so nothing that build calls on this thread may
    // go through globalConfig(): entering it again is undefined behaviour. applyConfigOption can
    // run here because it takes the config as an argument.
    build(*c);
    return c;
  }();
  return *config;
}

void applyConfigOption(GlobalConfig& c, const char* key, size_t keyLength, const GlobalOptionValue& value) {
  // The hash covers keyLength characters, but the setters log key as a C string, so it must also
  // end in a null character.
  if (!key || keyLength == 0) return;
  // Hashes decide the match; the key text itself is not compared. The labels are compile-time
  // constants, so two keys with the same hash would be duplicate cases and stop the build.
  switch (fnv1a32(std::string_view(key, keyLength))) {
    case key::kLogStatus.hash: setInt(c.logStatus, key, value); break;
    case key::kLogStatusNewline.hash: setBool(c.statusNewline, key, value); break;
    case key::kLogAss.hash: setNamed(c.assLogLevel, value, kLevelNames); break;
    case key::kPluginsDir.hash:
    case key::kPluginsDirAlias.hash: setString(c.pluginDir, value); break;
    // Labels under key::known are bare hash constants without a key text beside them. Each one
    // leads to the same field as the named key it is grouped with, so keep the pair together when
    // a setter changes.
    case key::known::kRendererRedrawReset:
    case key::kRendererRedrawReset.hash: setBool(c.redrawResetFlag, key, value); break;
    case key::kDemuxerIO.hash: setInt(c.packetIOSupportMode, key, value); break;
    case key::kDemuxerLiveEosTimeout.hash: setInt(c.liveEosTimeoutMs, key, value); break;
    case key::kDemuxerMaxErrors.hash: setInt(c.maxReadErrors, key, value); break;
    case key::kSubtitleFontsDir.hash: setString(c.assFontsDir, value); break;
    case key::kSubtitleFontsFile.hash: setString(c.assDefaultFont, value); break;
    case key::kSubtitleFontsFamily.hash: setString(c.assDefaultFamily, value); break;
    case key::kSubtitleFontsConfig.hash: setString(c.assFontconfigConfig, value); break;
    case key::known::kRendererQueueSize:
    case key::kRendererQueueSize.hash: setInt(c.rendererQueueSize, key, value); break;
    case key::known::kRendererDrawHdr:
    case key::kRendererDrawHdr.hash: setInt(c.drawHdrMode, key, value); break;
    case key::known::kRendererDrawFlag:
    case key::kRendererDrawFlag.hash: setBool(c.drawFlag, key, value); break;
    case key::known::kRendererDrawOverride:
    case key::kRendererDrawOverride.hash: setOptionalBool(c.drawOverride, key, value); break;
    case key::known::kRendererClearOnStop:
    case key::kRendererClearOnStop.hash: setOptionalBool(c.clearOnStop, key, value); break;
    case key::known::kRofa:
    case key::kRofa.hash: setBool(c.rofaEnabled, key, value); break;
    case key::kD3d11Trace.hash: setOptionalBool(c.d3dDebugTrace, key, value); break;
    case key::kD3d11Copy.hash: setInt(c.d3d11Copy, key, value); break;
    case key::kD3d11SyncCpu.hash: setBool(c.d3d11SyncCpu, key, value); break;
    case key::kD3d11SyncKmt.hash: setBool(c.d3d11SyncKmt, key, value); break;
    case key::kGlUbo.hash: setBool(c.glUbo, key, value); break;
    case key::kGlYuvSampler.hash: setBool(c.glYuvSampler, key, value); break;
    case key::kGpuToneMapping.hash: setNamed(c.toneMapping, value, kToneMappingNames); break;
    case key::kGpuShaderLog.hash: setInt(c.logShader, key, value); break;
    case key::kGpuShaderSpv.hash: setBool(c.precompiledSpirv, key, value); break;
    case key::kSdrWhite.hash: setNits(c.sdrWhiteNits, key, value); break;
    case key::kAvfilterIgnoreErrors.hash: setBool(c.avfilterIgnoreErrors, key, value); break;
    case key::known::kClockAdjust:
    case key::known::kClockAdjustAlias:
    case key::kClockAdjust.hash:
    case key::kClockAdjustAlias.hash: setBool(c.clockAdjustEnabled, key, value); break;
    case key::kAvsyncAudioDurationDiff.hash: setInt(c.avsyncAudioDurationDiff, key, value); break;
    case key::known::kClockAdjustLow:
    case key::kClockAdjustLow.hash: setFloat(c.clockAdjustLow, key, value); break;
    case key::known::kClockAdjustHigh:
    case key::kClockAdjustHigh.hash: setFloat(c.clockAdjustHigh, key, value); break;
    case key::known::kClockAdjustLevel:
    case key::kClockAdjustLevel.hash: setInt(c.clockAdjustLevel, key, value); break;
    case key::known::kXaudio2Shared:
    case key::known::kXa2SharedAlias:
    case key::kXaudio2Shared.hash:
    case key::kXa2Shared.hash:
    case key::kXa2SharedAlias.hash:
    case key::kAudioXaudio2Shared.hash: setBool(*c.xaudio2SharedFlag, key, value); break;
    case key::kAudioClockFilter.hash: setString(c.audioClockFilter, value); break;
    case key::kDiskCacheIO.hash: setBool(c.diskCacheEnabled, key, value); break;
    case key::known::kDiskCacheMetaSaveBytes:
    case key::kDiskCacheMetaSaveBytes.hash: setInt(c.diskCacheMetaSaveBytes, key, value); break;
    case key::kDiskCacheExpiry.hash: setInt(c.diskCacheExpirySeconds, key, value); break;
    // Stored as given, without the "/zel/io" that build appends to its own base directory.
    case key::kCacheDir.hash: setString(c.cacheDir, value); break;
    case key::kDiskCacheProtocols.hash: addProtocols(c.diskCacheProtocols, value); break;
    case key::kDolbyVisionProfiles.hash: setProfiles(c.dolbyVisionProfiles, key, value); break;
    // A key without a case is dropped without a log, so options that are not config fields can
    // pass through the callback.
    default: break;
  }
}

}  // namespace zel
