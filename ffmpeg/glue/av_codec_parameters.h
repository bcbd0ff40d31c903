// The codec records of the library against FFmpeg's AVCodecParameters (stream descriptions) and
// AVCodecContext (coder set-up), each through the layout of the loaded release.
//
// Threads: any thread; the FFmpeg objects belong to the calling thread. Ownership: extradata written into
// an FFmpeg object is a new av_mallocz block that the object owns; extradata read from one is copied.
#pragma once

#include <string>

#include "ffmpeg/glue/av_types.h"
#include "zel/media_info.h"

namespace ffmpeg {

using zel::abi::AudioCodecParameters;
using zel::abi::SubtitleCodecParameters;
using zel::abi::VideoCodecParameters;

// From a stream. The audio form completes the stream's channel mask and count in place first.
void toCodecParameters(AudioCodecParameters& out, avrt::AVCodecParameters* in);
void toCodecParameters(VideoCodecParameters& out, const avrt::AVCodecParameters* in);
void toCodecParameters(SubtitleCodecParameters& out, const avrt::AVCodecParameters* in);

// Into a muxer stream (the sample format, channel layout, pixel format and matrix are the caller's).
void fromCodecParameters(avrt::AVCodecParameters* out, const AudioCodecParameters& in);
void fromCodecParameters(avrt::AVCodecParameters* out, const VideoCodecParameters& in);

// The channel layout of the record's mask (the default layout of its count without one) in the members of
// the loaded release.
void writeChannels(avrt::AVCodecContext* out, const AudioCodecParameters& in);
void writeChannels(avrt::AVCodecParameters* out, const AudioCodecParameters& in);

// A muxer stream's codecpar complete: the above plus the sample format and channel layout, or the pixel
// format (full range picks a yuvj format) and matrix.
void toAVCodecParameters(avrt::AVCodecParameters* out, const AudioCodecParameters& in);
void toAVCodecParameters(avrt::AVCodecParameters* out, const VideoCodecParameters& in);

// Refresh a record from an opened encoder (extradata, frame size, profile, bit rate and formats as the
// encoder settled them); the frame rate is kept.
void fromCodecContext(AudioCodecParameters& out, const avrt::AVCodecContext* in);
void fromCodecContext(VideoCodecParameters& out, const avrt::AVCodecContext* in);

// Into a codec context for a decoder or encoder.
void toCodecContext(avrt::AVCodecContext* out, const AudioCodecParameters& in);
void toCodecContext(avrt::AVCodecContext* out, const VideoCodecParameters& in);

// The messages of a coder that cannot take what was asked for.
std::string sampleRateNotSupported(int requested, const char* codec, int selected);
std::string channelLayoutNotSupported(const std::string& requested, const char* codec, const std::string& selected);
std::string pixelFormatNotSupported(const std::string& requested, const char* codec, const std::string& selected);

}  // namespace ffmpeg
