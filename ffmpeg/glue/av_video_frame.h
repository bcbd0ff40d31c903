// VideoFrame <-> AVFrame. Planes are shared, not copied: a VideoFrame made from an AVFrame holds its own
// references to the frame's buffers (the AVFrame may be freed right after), and an AVFrame made from a
// VideoFrame holds read-only references that keep the frame's planes alive.
//
// Threads: any thread, reentrant. Ownership: fromVideoFrame's AVFrame belongs to the caller
// (av_frame_free).
#pragma once

#include "ffmpeg/glue/av_types.h"
#include "zel/video_frame.h"

namespace ffmpeg {

using zel::abi::VideoFrame;

// Replaces frame with a picture of f; false only for a null f (frame unchanged). A pixel format without a
// VideoFormat gives a frame without planes. timeBase: of f's times.
bool toVideoFrame(VideoFrame& frame, const avrt::AVFrame* f, const avrt::AVRational& timeBase);
// The property step of toVideoFrame alone (colour space, time in microseconds, side data, field order,
// pixel aspect ratio), for a frame that already holds its picture, e.g. a native buffer.
void copyFrameProperties(VideoFrame& frame, const avrt::AVFrame* f);
avrt::AVFrame* fromVideoFrame(const VideoFrame& frame, const avrt::AVRational& timeBase);
// The same into a frame that holds nothing yet (new or unreferenced). A palette format always gets its
// 1024-byte palette (zero entries where the frame's "palette" text ends).
void fillAVFrame(avrt::AVFrame* f, const VideoFrame& frame, const avrt::AVRational& timeBase);
// Whether libswscale (directly or inside a filter graph) can take the frame as input: a Bayer mosaic must
// be whole 2x2 tiles, as its converter reads two rows a pass and aborts the process on others. False is
// logged, naming who asked.
bool scalerTakes(const VideoFrame& frame, const char* who);

}  // namespace ffmpeg
