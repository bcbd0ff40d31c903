// AudioFrame <-> AVFrame and the sample-format and channel-layout conversions they share. Sample data is
// shared, not copied, in both directions (except for AVFrames without buffer references).
//
// Threads: any thread, reentrant. Ownership: fromAudioFrame's AVFrame belongs to the caller
// (av_frame_free); toAudioFrame holds its own references to f's buffers.
#pragma once

#include <cstdint>

#include "ffmpeg/glue/av_types.h"
#include "zel/audio_frame.h"

namespace ffmpeg {

using zel::abi::AudioFormat;
using zel::abi::AudioFrame;

// Unknown (0) / -1 for formats outside the shared table (s64 among them).
AudioFormat::SampleFormat toSampleFormat(int avSampleFormat);
int toAVSampleFormat(AudioFormat::SampleFormat format);
// A one-channel format is never planar.
void setSampleFormat(AudioFormat& format, int avSampleFormat);
bool toAudioFormat(AudioFormat& out, int avSampleFormat, uint64_t channelMask, int sampleRate);
// A layout in native order gives its mask; any other order is taken as the default layout of its count.
bool toAudioFormat(AudioFormat& out, int avSampleFormat, const avrt::AVChannelLayout* layout, int sampleRate);
void toAVChannelLayout(uint64_t channelMask, avrt::AVChannelLayout* out);
void toAVChannelLayout(const AudioFormat& format, avrt::AVChannelLayout* out);
// Completes a channel description in place: a missing mask from the default layout of the count, a
// missing count from the mask.
void completeChannels(uint64_t* mask, int* count);

// The channel mask and count of a structure from its channel members (the accessors of av_abi.h; layout
// null where the release has the old members), completing them in place; false without channels.
bool readChannels(uint64_t* maskMember, int* countMember, const avrt::AVChannelLayout* layout, uint64_t& mask,
                  int& count);

// The sample format, rate and channels of a codec context as the loaded release keeps them: the mask
// (channel_layout, completed from channels when unset) up to release 5, ch_layout from 6 (a layout that is
// not a mask gives the default layout of its count). The context is only read. False without channels.
bool codec_audio_format(AudioFormat* out, const avrt::AVCodecContext* context);

// Replaces frame; false (frame unchanged) for a null f or one without a usable format. May complete f's
// channel members in place.
bool toAudioFrame(AudioFrame& frame, avrt::AVFrame* f, const avrt::AVRational& timeBase);
// Whether each of the frame's planes holds the samples per channel it declares (FFmpeg reads that many
// from every plane and knows no plane size). False is logged, naming who asked.
bool planesHoldSamples(const AudioFrame& frame, const char* who);
avrt::AVFrame* fromAudioFrame(const AudioFrame& frame, const avrt::AVRational& timeBase);
// The same into a frame that holds nothing yet (new or unreferenced); false when memory is short or the
// planes are shorter than the samples the frame declares (what was written is freed with the frame).
bool fillAVFrame(avrt::AVFrame* f, const AudioFrame& frame, const avrt::AVRational& timeBase);

}  // namespace ffmpeg
