// FFmpeg byte IO over any MediaIO: a custom AVIOContext whose read, write and seek callbacks call the
// io, for libavformat working on a MediaIO instead of a URL. Also the URL form FFmpeg's file protocol
// expects.
//
// Threads: the context is used by the thread that drives the FFmpeg object it is installed in.
// Ownership: the handle owns the context (and its buffer) unless it borrows the opened context of an
// "FFmpeg" byte IO (then its releaser does nothing); the io is borrowed and must outlive the handle.
#pragma once

#include <memory>
#include <string>

#include "ffmpeg/glue/av_types.h"
#include "zel/media_io.h"

namespace ffmpeg {

using AVIOHandle = std::unique_ptr<avrt::AVIOContext, void (*)(avrt::AVIOContext*)>;

// Null for a null io or when FFmpeg cannot allocate the context.
AVIOHandle createAVIO(zel::abi::MediaIO* io);

// "file:///C:/a.mp4" (any number of slashes before a drive letter and ':') gives "C:/a.mp4"; every other
// URL passes unchanged.
std::string from_file_uri(const std::string& url);

}  // namespace ffmpeg
