// The C frame tables: wrapping AudioFrame and VideoFrame handles into zelAudioFrameAPI and
// zelVideoFrameAPI tables, taking frames back out, and the C sample-format and pixel-format codes.
//
// Threads: wrapping and taking may run on any thread; a table's count is atomic (zel/c_frame.h says
// which entries must not overlap).
// Ownership: a wrapped table holds a shared handle of the frame and one reference, which the caller
// drops with zelAudioFrameAPI_unref / zelVideoFrameAPI_unref. Taking a frame shares the table's frame
// and leaves the count alone.
#pragma once

#include "zel/audio_frame.h"
#include "zel/c_frame.h"
#include "zel/video_frame.h"

namespace zel::capi {

// A new table over frame; null for a frame that is not valid, except the end-of-stream marker (a
// timestamp of the largest double), which gets a table too.
zelAudioFrameAPI* wrapAudioFrame(const abi::AudioFrame& frame);
zelVideoFrameAPI* wrapVideoFrame(const abi::VideoFrame& frame);
// A handle sharing the table's frame; an empty frame for a null table.
abi::AudioFrame audioFrameOf(const zelAudioFrameAPI* table);
abi::VideoFrame videoFrameOf(const zelVideoFrameAPI* table);

// Codes outside the tables give AudioFormat::Unknown / PixelFormat::unknown, and the other way 0 / -1.
abi::AudioFormat::SampleFormat sampleFormatOfCode(int code);
int sampleFormatCode(abi::AudioFormat::SampleFormat format);
abi::PixelFormat pixelFormatOfCode(int code);
int pixelFormatCode(abi::PixelFormat format);

}  // namespace zel::capi
