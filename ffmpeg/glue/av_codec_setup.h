// Codec look-up by name and the set-up of a new codec context from the library's codec records.
//
// Threads: findCodec and nearestSampleRate on any thread (they read FFmpeg's static codec tables); the
// set-up functions on the thread that owns the context, before it is opened.
// Ownership: the codecs returned are FFmpeg's static objects; extradata written into a context belongs to it.
#pragma once

#include "ffmpeg/glue/av_types.h"
#include "zel/media_info.h"

namespace ffmpeg {

using zel::abi::AudioCodecParameters;
using zel::abi::SubtitleCodecParameters;
using zel::abi::VideoCodecParameters;

// How findCodec looks: decoders, encoders, or any codec of the identifier (lists only).
enum CodecLookup : int { kFindDecoder = 0, kFindEncoder = 1, kFindAny = 2 };

// name forces exactly that codec (or null), without a list. Otherwise, for decoders, FFmpeg's default
// decoder of codecName's codec identifier (a text that names no identifier is taken as a decoder name);
// one that decodes only with hardware gives way, unless hardwareDevice is set, to the first decoder of the
// identifier that decodes in software (none: null, logged at Info). For encoders the codec of that name,
// else the default one of the descriptor's identifier. With a suffix (also empty) the codecs of that
// identifier are listed in one log entry ending in "Selected: ", and the last one whose name contains
// "_" + suffix is preferred.
const avrt::AVCodec* findCodec(const char* name, const char* codecName, const char* suffix, int mode,
                               bool hardwareDevice = false);

// Whether a decoder decodes only through a hardware device: its capabilities say it is backed by hardware
// (wholly or possibly), or it keeps out of probing and offers hardware configurations.
bool decodesOnlyWithHardware(const avrt::AVCodec* codec);

// An experimental encoder found by its name (FFmpeg's own "opus") gives way to a stable encoder of the same
// codec when FFmpeg has one (libopus), as FFmpeg's look-up by identifier does.
const avrt::AVCodec* preferStableEncoder(const avrt::AVCodec* codec);

// Fill a context from avcodec_alloc_context3 before it is opened; all set the packet time base to 1/1000000.
void setupAudioContext(avrt::AVCodecContext* avctx, const AudioCodecParameters& p);
void setupVideoContext(avrt::AVCodecContext* avctx, const VideoCodecParameters& p);
void setupSubtitleContext(avrt::AVCodecContext* avctx, const SubtitleCodecParameters& p);

// Adjust a record to what the encoder supports (codec null: the encoder of the record's codec name; none:
// nothing changes), logging each change: audio sample format, rate and channel layout; video pixel format
// (and full range for MJPEG).
void fitToEncoder(AudioCodecParameters& p, const avrt::AVCodec* codec);
void fitToEncoder(VideoCodecParameters& p, const avrt::AVCodec* codec);

// The rate to use of a 0-terminated list: the requested one when listed, else its smallest listed multiple,
// else the largest positive entry, else 0.
int nearestSampleRate(int requested, const int* rates);

}  // namespace ffmpeg
