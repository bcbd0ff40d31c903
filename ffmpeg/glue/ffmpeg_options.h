// The FFmpeg global options and the default hooks of the run-time loader.
//
// Threads: the providers and onFFmpegLibraryLoaded run on the loading thread under the loader mutex;
// onFFmpegOptionChanged runs on the thread that sets an option (it may take the loader mutex).
#pragma once

#include <string>

#include "ffmpeg/glue/avrt.h"
#include "zel/global_option.h"

namespace ffmpeg {

// Option keys the back-end reads or writes.
inline constexpr const char* kLogLevelKey = "ffmpeg.loglevel";
inline constexpr const char* kLogKeyPrefix = "ffmpeg.log";  // any key beginning so sets the level
inline constexpr const char* kCpuFlagsKey = "ffmpeg.cpuflags";
inline constexpr const char* kConfigurationKey = "ffmpeg.configuration";
inline constexpr const char* kVersionKey = "ffmpeg.version";

// True for the keys that name where a library comes from ("avcodec", "libavcodec", "ffmpeg", ...).
bool isLibraryKey(const char* key);

// Path provider: the environment variable of the upper-case key, overridden by a string option.
std::string libraryPathFromOption(const char* key);
// Module provider: the option's pointer value, else null.
avrt::HMODULE libraryModuleFromOption(const char* key);
// Loaded callback: log bridge, levels and CPU flags once avutil is loaded; "ffmpeg.version" after each load.
void onFFmpegLibraryLoaded(const char* name);
// Option handler: log-level keys set FFmpeg's level; library keys reload libraries (a text with '=' is an
// option list of the same key, not a path). Always false.
bool onFFmpegOptionChanged(const char* key, const zel::abi::GlobalOptionValue& value);

}  // namespace ffmpeg
