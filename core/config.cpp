#include "core/config.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "core/ascii_text.h"
#include "core/key_text.h"
#include "core/parse_number.h"
#include "core/platform/platform.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::GlobalOptionValue;

const char* const kToneMappingNames[] = {"No", "BT2390", "Hable", "ACES", "Count"};
const char* const kLevelNames[] = {"Off", "Error", "Warning", "Info", "Debug", "All"};


void logNotANumber(const char* key, const std::string& text) {
  std::clog << abi::LogLevel::Warning << "config: " << key << " = '" << text << "' is not a number, ignored"
            << std::endl;
}

// int32 fields take an int32 or a decimal string.
bool toInt32(const char* key, const GlobalOptionValue& value, int32_t* out) {
  if (const auto* i = std::get_if<int32_t>(&value)) {
    *out = *i;
    return true;
  }
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (parseInt32(*s, out)) return true;
    logNotANumber(key, *s);
  }
  return false;
}

void setInt(std::atomic<int32_t>& field, const char* key, const GlobalOptionValue& value) {
  int32_t v = 0;
  if (toInt32(key, value, &v)) field = v;
}

void setBool(std::atomic<bool>& field, const char* key, const GlobalOptionValue& value) {
  int32_t v = 0;
  if (toInt32(key, value, &v)) field = v != 0;
}

void setOptionalBool(OptionalBool& field, const char* key, const GlobalOptionValue& value) {
  int32_t v = 0;
  if (toInt32(key, value, &v)) field.assign(v != 0);
}

void setFloat(std::atomic<float>& field, const char* key, const GlobalOptionValue& value) {
  if (const auto* f = std::get_if<float>(&value)) {
    field = *f;
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    float v = 0;
    if (parseFloat(*s, &v))
      field = v;
    else
      logNotANumber(key, *s);
  }
}

void setString(std::string& field, const GlobalOptionValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) field = *s;
}

// A named value: a string matched without regard to case, or an int32 index into names.
template <typename T, size_t N>
void setNamed(std::atomic<T>& field, const GlobalOptionValue& value, const char* const (&names)[N]) {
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

void setProfiles(std::set<int32_t>& field, const GlobalOptionValue& value) {
  const auto* s = std::get_if<std::string>(&value);
  if (!s) return;
  std::set<int32_t> profiles;
  for (const std::string& piece : splitAt(*s, ','))
    profiles.insert(static_cast<int32_t>(std::strtol(piece.c_str(), nullptr, 10)));
  field = std::move(profiles);
}

void addProtocols(std::set<std::string>& field, const GlobalOptionValue& value) {
  if (const auto* s = std::get_if<std::string>(&value))
    for (std::string& piece : splitAt(*s, ',')) field.insert(std::move(piece));
}

int envInt(const char* name) { return std::atoi(platform::getEnv(name)); }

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
  if (!base.empty()) c.cacheDir = base + "/zel/io";

  c.toneMapping = static_cast<uint8_t>(ToneMapping::BT2390);
  c.sdrWhiteNits = 203.0f;
  if (const char* tmo = platform::getEnv("GPU_TONE_MAP")) {
    applyConfigOption(c, key::kGpuToneMapping.text.data(), key::kGpuToneMapping.text.size(),
                      GlobalOptionValue(std::string(tmo)));
  }

  auto isSet = [](const char* name) { return platform::getEnv(name) != nullptr; };
  if (isSet("LOG_SHADER")) c.logShader = envInt("LOG_SHADER");
  if (isSet("BUILD_SPV")) c.precompiledSpirv = envInt("BUILD_SPV") == 0;
  if (isSet("ZEL_ROFA")) c.rofaEnabled = envInt("ZEL_ROFA") != 0;
  for (const char* trace : {"DX_TRACE", "D3D_TRACE", "D3D11_TRACE"})  // the last one set wins
    if (isSet(trace)) c.d3dDebugTrace.assign(envInt(trace) != 0);
  if (isSet("D3D11_ZERO_COPY")) c.d3d11Copy = envInt("D3D11_ZERO_COPY") == 0 ? 1 : 0;
  if (isSet("D3D11_SYNC_CPU")) c.d3d11SyncCpu = envInt("D3D11_SYNC_CPU") != 0;
  if (isSet("D3D11_SYNC_KMT")) c.d3d11SyncKmt = envInt("D3D11_SYNC_KMT") != 0;
  if (isSet("GL_UBO")) c.glUbo = envInt("GL_UBO") != 0;
  if (isSet("GL_YUV_SAMPLER")) c.glYuvSampler = envInt("GL_YUV_SAMPLER") != 0;
  if (isSet("AVFILTER_IGNORE_ERRORS")) c.avfilterIgnoreErrors = envInt("AVFILTER_IGNORE_ERRORS") != 0;
  if (isSet("AVSYNC_AUDIO_DURATION_DIFF")) c.avsyncAudioDurationDiff = envInt("AVSYNC_AUDIO_DURATION_DIFF");
  if (isSet("ZEL_LOG_STATUS")) c.logStatus = envInt("ZEL_LOG_STATUS");
  if (isSet("XA2_SHARED")) *c.xaudio2SharedFlag = envInt("XA2_SHARED") != 0;
}

}  // namespace

const char* toneMappingName(ToneMapping t) {
  const auto i = static_cast<size_t>(t);
  return i < 5 ? kToneMappingNames[i] : "?";
}

GlobalConfig& globalConfig() {
  static GlobalConfig* config = [] {
    // Kept for the whole process: readers on late threads may still look at it after unload begins.
    auto* c = new GlobalConfig();
    build(*c);
    return c;
  }();
  return *config;
}

void applyConfigOption(GlobalConfig& c, const char* key, size_t keyLength, const GlobalOptionValue& value) {
  if (!key || keyLength == 0) return;
  switch (fnv1a32(std::string_view(key, keyLength))) {
    case key::kLogStatus.hash: setInt(c.logStatus, key, value); break;
    case key::kLogStatusNewline.hash: setBool(c.statusNewline, key, value); break;
    case key::kLogAss.hash: setNamed(c.assLogLevel, value, kLevelNames); break;
    case key::kPluginsDir.hash:
    case key::kPluginsDirAlias.hash: setString(c.pluginDir, value); break;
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
    case key::kSdrWhite.hash: setFloat(c.sdrWhiteNits, key, value); break;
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
    case key::kCacheDir.hash: setString(c.cacheDir, value); break;
    case key::kDiskCacheProtocols.hash: addProtocols(c.diskCacheProtocols, value); break;
    case key::kDolbyVisionProfiles.hash: setProfiles(c.dolbyVisionProfiles, value); break;
    default: break;
  }
}

}  // namespace zel
