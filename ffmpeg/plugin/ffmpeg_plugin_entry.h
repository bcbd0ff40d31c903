// Registration of the FFmpeg back-end (the entry itself is ffmpeg_plugin_load in ffmpeg/plugin/builtin_entries.h).
#pragma once

namespace ffmpeg {

// Installs the loader hooks and the option handler and registers every FFmpeg component, once per
// process; later calls return at once. Loads no FFmpeg library and creates no component.
void registerFFmpegPlugins();

}  // namespace ffmpeg
