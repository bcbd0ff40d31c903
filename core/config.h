// GlobalConfig: the library-wide record of tuning switches, built once from defaults and environment
// variables and kept in step with the global options by a change callback.
//
// Threads: globalConfig() may be called from any thread; the first call builds the record (one-time
// initialisation). Fields are written by the change callback on the thread that calls SetGlobalOption and
// read by any thread: scalar fields are atomics, read without a lock; string and set fields are
// GuardedValues, read as copies under their own lock.
// Ownership: the record is made once and kept for the whole process (never freed); callers borrow it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/guarded_value.h"
#include "zel/global_option.h"

namespace zel {

enum class ToneMapping : uint8_t { No = 0, BT2390 = 1, Hable = 2, ACES = 3, Count = 4 };
// "No", "BT2390", "Hable", "ACES", "Count".
const char* toneMappingName(ToneMapping t);

// A bool that may be left unset.
struct OptionalBool {
  std::atomic<bool> value{false};
  std::atomic<bool> isSet{false};
  bool valueOr(bool fallback) const { return isSet.load() ? value.load() : fallback; }
  void assign(bool v) {
    value = v;
    isSet = true;
  }
};

struct GlobalConfig {
  std::atomic<int32_t> logStatus{0};  // status line: 0 off, 1 only at log level All, 2+ always
  std::atomic<bool> statusNewline{false};  // status line ends with "\n" (else "\r")
  std::atomic<int32_t> assLogLevel{3};     // highest LogLevel of libass messages that are forwarded
  GuardedValue<std::string> pluginDir;      // first directory loadPlugin searches
  std::atomic<bool> redrawResetFlag{false};
  std::atomic<int32_t> packetIOSupportMode{1};
  std::atomic<int32_t> liveEosTimeoutMs{0};
  std::atomic<int32_t> maxReadErrors{0};
  GuardedValue<std::string> assFontsDir;
  GuardedValue<std::string> assDefaultFont;
  GuardedValue<std::string> assDefaultFamily;
  GuardedValue<std::string> assFontconfigConfig;
  std::atomic<int32_t> rendererQueueSize{3};  // a renderer keeps value + 1 frame slots
  std::atomic<int32_t> drawHdrMode{-1};       // negative: decided from the output colour space
  std::atomic<bool> drawFlag{true};
  OptionalBool drawOverride;
  OptionalBool clearOnStop;  // unset reads as true
  std::atomic<bool> rofaEnabled{false};
  OptionalBool d3dDebugTrace;
  std::atomic<int32_t> d3d11Copy{-1};  // negative: automatic; 0: zero copy; other: copy
  std::atomic<bool> d3d11SyncCpu{false};
  std::atomic<bool> d3d11SyncKmt{true};
  std::atomic<bool> glUbo{true};
  std::atomic<bool> glYuvSampler{true};
  std::atomic<uint8_t> toneMapping{static_cast<uint8_t>(ToneMapping::BT2390)};  // renderers clamp Count
  std::atomic<int32_t> logShader{0};
  std::atomic<bool> precompiledSpirv{true};
  std::atomic<float> sdrWhiteNits{203.0f};
  std::atomic<bool> avfilterIgnoreErrors{false};
  std::atomic<bool> clockAdjustEnabled{false};
  std::atomic<int32_t> avsyncAudioDurationDiff{800};
  std::atomic<float> clockAdjustLow{0.1f};
  std::atomic<float> clockAdjustHigh{1.0f};
  std::atomic<int32_t> clockAdjustLevel{0};
  std::atomic<bool> xaudio2Shared{false};
  std::atomic<bool>* xaudio2SharedFlag = &xaudio2Shared;  // readers and the option keys go through this
  GuardedValue<std::string> audioClockFilter{"none"};
  std::atomic<bool> diskCacheEnabled{false};
  std::atomic<int32_t> diskCacheMetaSaveBytes{262144};
  std::atomic<int32_t> diskCacheExpirySeconds{-1};  // 0 or less: never
  GuardedValue<std::string> cacheDir;
  GuardedValue<std::set<std::string>> diskCacheProtocols{{"http", "https"}};
  GuardedValue<std::set<int32_t>> dolbyVisionProfiles{{5, 7, 10, 20}};
};

// The record; built on the first call from any thread.
GlobalConfig& globalConfig();

// Applies one option to the record by the FNV-1a hash of its key. Unknown keys and values of a type the
// field does not take change nothing.
void applyConfigOption(GlobalConfig& config, const char* key, size_t keyLength, const abi::GlobalOptionValue& value);

}  // namespace zel
