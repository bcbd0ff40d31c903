/*
 * Converts audio frames, sample formats and channel layouts between the library and FFmpeg,
 * choosing the structure layout through withFrameFamily. Reading settles the channels first, then
 * builds the format, then attaches one buffer per plane, and replaces the caller's frame only at
 * the end. Writing first checks that the planes are long enough, then fills in the fields and
 * lends each plane to FFmpeg by reference. Channel descriptions pass through a 64-bit mask, so a
 * layout without a usable mask is replaced by a default one for its count.
 */
#include "ffmpeg/glue/av_audio_frame.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "core/log.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_buffer.h"
#include "ffmpeg/glue/av_time.h"

namespace ffmpeg {
namespace {

namespace ev = abi::ev;
using SF = AudioFormat::SampleFormat;

// Planes from index 8 on live in extended_data and extended_buf, because data, linesize and buf
// have only eight entries.
constexpr int kDirectPlanes = 8;  // AV_NUM_DATA_POINTERS
// AVChannelLayout.order (our declaration of the type, the same wherever it exists).
constexpr int kOrderUnspecified = 0;
constexpr int kOrderNative = 1;

// One row serves both directions. The FFmpeg side is kept as a reference to the enum entry, and
// value() is asked for its number at lookup time.
struct SampleFormatRow {
  const abi::EnumValue& av;
  SF format;
};
constexpr SampleFormatRow kSampleFormats[] = {
    {ev::AV_SAMPLE_FMT_U8, AudioFormat::U8},     {ev::AV_SAMPLE_FMT_S16, AudioFormat::S16},
    {ev::AV_SAMPLE_FMT_S32, AudioFormat::S32},   {ev::AV_SAMPLE_FMT_FLT, AudioFormat::F32},
    {ev::AV_SAMPLE_FMT_DBL, AudioFormat::F64},   {ev::AV_SAMPLE_FMT_U8P, AudioFormat::U8P},
    {ev::AV_SAMPLE_FMT_S16P, AudioFormat::S16P}, {ev::AV_SAMPLE_FMT_S32P, AudioFormat::S32P},
    {ev::AV_SAMPLE_FMT_FLTP, AudioFormat::F32P}, {ev::AV_SAMPLE_FMT_DBLP, AudioFormat::F64P},
};

// The lowest n channel bits, for counts without a standard layout.
uint64_t lowestBits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The count must be above 0. A count of 2 gives the stereo mask 3; a count for which FFmpeg offers
// no native layout gets its lowest bits, so the mask is never 0.
uint64_t defaultMask(int count) {
  avrt::AVChannelLayout layout{};
  avrt::av_channel_layout_default(&layout, count);
  const uint64_t mask = layout.order == kOrderNative ? layout.u.mask : 0;
  return mask ? mask : lowestBits(count);
}

int popcount(uint64_t mask) {
  int n = 0;
  // Each round clears the lowest set bit, so the loop runs once per channel: binary 1011 becomes
  // 1010, 1000, 0 and gives 3.
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

// Finds the buffer reference that keeps plane i alive and wraps it from the plane's address on. An
// empty result means that no reference covers the plane, and the caller has to take its bytes
// another way.
template <typename F>
std::shared_ptr<Buffer> planeBuffer(avrt::AVFrame* f, int i, const uint8_t* plane) {
  avrt::AVBufferRef* const(&buf)[8] = AVGET_V(F, f, buf);
  avrt::AVBufferRef* owner = nullptr;
  if (i < kDirectPlanes) {
    owner = buf[i];
  } else {
    avrt::AVBufferRef* const* extended = AVGET_V(F, f, extended_buf);
    // Both the array and its length are tested, since a frame may have more planes than
    // references. For i = 9 the entry looked up is extended_buf[1].
    if (extended && i - kDirectPlanes < AVGET_V(F, f, nb_extended_buf)) owner = extended[i - kDirectPlanes];
  }
  // A plane shares the buffer it lies in: its own, or the first one for planes packed into one block.
  if (auto b = makeBufferAt(owner, plane, 0)) return b;
  if (auto b = makeBufferAt(buf[0], plane, AVGET_V(F, f, linesize)[0])) return b;
  return {};
}

// Works on a local frame and assigns it last, so each false return leaves the caller's frame as it
// was. The family F fixes the member offsets for the loaded release.
template <typename F>
bool toAudioFrameIn(AudioFrame& frame, avrt::AVFrame* f, const avrt::AVRational& timeBase) {
  uint64_t mask = 0;
  int count = 0;
  // This comes before the format is built, because it may complete the mask and the count inside f
  // and the format needs the completed mask.
  if (!readChannels(audio_channel_mask(f), audio_channels(f), audio_channel_layout(f), mask, count)) return false;
  AudioFormat fmt;
  toAudioFormat(fmt, AVGET_V(F, f, format), mask, AVGET_V(F, f, sample_rate));
  if (fmt.sampleRate() < 1 || count < 1 || fmt.channels() < 1 || fmt.sampleFormat() == AudioFormat::Unknown)
    return false;
  AudioFrame out(fmt);
  uint8_t* const* extended = AVGET_V(F, f, extended_data);
  // Without an extended_data array the plane pointers are taken from data.
  if (!extended) extended = AVGET_V(F, f, data);
  // FFmpeg sets only linesize[0] for audio, and it applies to each plane, so this one value is
  // used for all of them.
  const int lineSize = AVGET_V(F, f, linesize)[0];
  // Never more planes than the frame has channels, whatever the mask says.
  const int planes = fmt.isPlanar() ? std::min(count, fmt.channels()) : 1;
  for (int i = 0; i < planes; ++i) {
    const uint8_t* plane = extended[i];
    // A missing plane is skipped without failing the conversion; its index in the result stays
    // without a buffer.
    if (!plane) continue;
    if (auto b = planeBuffer<F>(f, i, plane))
      out.addBuffer(b, i);
    else if (lineSize > 0)
      out.addBuffer(std::make_shared<zel::MemBuffer>(lineSize, plane), i);
  }
  const int64_t* t = frame_timestamp(f);
  out.setSamplesPerChannel(AVGET_V(F, f, nb_samples));
  // A frame with no timestamp member is treated like one whose timestamp is unset.
  out.setTimestamp(fromFrameTime(t ? *t : avrt::AV_NOPTS_VALUE, timeBase));
  frame = out;
  return true;
}

// Expects an empty frame. Arrays allocated here are stored in f at once, so after a false return
// freeing f also frees them.
template <typename F>
bool fillIn(avrt::AVFrame* f, const AudioFrame& frame, const avrt::AVRational& timeBase) {
  // Checked before anything is written, because FFmpeg would read past the end of a plane that is
  // shorter than nb_samples says.
  if (!planesHoldSamples(frame, "AVFrame")) return false;
  const AudioFormat& fmt = frame.format();
  const int64_t pts = toFrameTime(frame.timestamp(), timeBase);
  AVGET_V(F, f, format) = toAVSampleFormat(fmt.sampleFormat());
  AVGET_V(F, f, nb_samples) = frame.samplesPerChannel();
  // A non-null layout means the release keeps its channels in ch_layout. Otherwise the old count
  // and mask are written separately.
  if (avrt::AVChannelLayout* layout = audio_channel_layout(f)) {
    toAVChannelLayout(fmt, layout);
  } else {
    if (int* count = audio_channels(f)) *count = fmt.channels();
    if (uint64_t* mask = audio_channel_mask(f)) *mask = fmt.channelMap().mask();
  }
  // frame_timestamp looks at pkt_pts before pts on release 4, so both get the same value. The
  // condition is a compile-time one, so other families do not touch this member.
  if constexpr (F::last == 4) AVGET_V(F, f, pkt_pts) = pts;
  AVGET_V(F, f, pts) = pts;
  AVGET_V(F, f, sample_rate) = fmt.sampleRate();
  const int n = fmt.isPlanar() ? fmt.channels() : 1;
  uint8_t*(&data)[8] = AVGET_V(F, f, data);
  int(&linesize)[8] = AVGET_V(F, f, linesize);
  avrt::AVBufferRef*(&buf)[8] = AVGET_V(F, f, buf);
  // FFmpeg reads a separate extended_data array as one entry per channel (av_frame_ref copies that many,
  // also for packed audio), so planes that fit in data are reached through data itself, as FFmpeg does.
  uint8_t** extended = data;
  if (n > kDirectPlanes) {
    // Zeroed memory matters: a plane that is skipped below leaves a null pointer, not a random
    // one. With 10 planar channels this array has 10 entries, data repeats the first 8, and
    // extended_buf holds the references for the last 2.
    extended = static_cast<uint8_t**>(avrt::av_calloc(static_cast<size_t>(n), sizeof(uint8_t*)));
    if (!extended) return false;
  }
  AVGET_V(F, f, extended_data) = extended;
  avrt::AVBufferRef** extendedBuf = nullptr;
  if (n > kDirectPlanes) {
    extendedBuf = static_cast<avrt::AVBufferRef**>(
        avrt::av_calloc(static_cast<size_t>(n - kDirectPlanes), sizeof(avrt::AVBufferRef*)));
    if (!extendedBuf) return false;
    AVGET_V(F, f, extended_buf) = extendedBuf;
    AVGET_V(F, f, nb_extended_buf) = n - kDirectPlanes;
  }
  for (int i = 0; i < n; ++i) {
    std::shared_ptr<Buffer> plane = frame.buffer(i);
    // Possible only when the frame declares no samples, since planesHoldSamples counts a missing
    // plane as 0 bytes.
    if (!plane) continue;
    // The cast is needed because FFmpeg's pointers are not const. The lent reference is read-only,
    // so code that follows FFmpeg's rules copies the data before writing.
    extended[i] = const_cast<uint8_t*>(plane->constData());
    if (i < kDirectPlanes) {
      data[i] = extended[i];
      linesize[i] = static_cast<int>(plane->size());
      buf[i] = lendBuffer(plane);
    } else {
      extendedBuf[i - kDirectPlanes] = lendBuffer(plane);
    }
  }
  return true;
}

}  // namespace

// Scans the table and compares with each row's current number. Packed and planar variants are
// separate rows, so the planar property survives the conversion.
AudioFormat::SampleFormat toSampleFormat(int avSampleFormat) {
  for (const auto& row : kSampleFormats)
    if (row.av.value() == avSampleFormat) return row.format;
  return AudioFormat::Unknown;
}

int toAVSampleFormat(AudioFormat::SampleFormat format) {
  for (const auto& row : kSampleFormats)
    if (row.format == format) return row.av.value();
  return ev::AV_SAMPLE_FMT_NONE.value();
}

void setSampleFormat(AudioFormat& format, int avSampleFormat) { format.setSampleFormat(toSampleFormat(avSampleFormat)); }

bool toAudioFormat(AudioFormat& out, int avSampleFormat, uint64_t channelMask, int sampleRate) {
  // The channel map goes in before the sample format, because a one-channel format drops the
  // planar bit and the number of channels must be known by then.
  out.setChannelMap(AudioFormat::ChannelMap(channelMask));
  setSampleFormat(out, avSampleFormat);
  out.setSampleRate(sampleRate);
  return true;
}

// A null layout leaves the mask at 0, and the format then carries no channels from here.
bool toAudioFormat(AudioFormat& out, int avSampleFormat, const avrt::AVChannelLayout* layout, int sampleRate) {
  uint64_t mask = 0;
  if (layout && layout->order == kOrderNative)
    mask = layout->u.mask;
  else if (layout && layout->order != kOrderUnspecified && layout->nb_channels > 0)
    mask = defaultMask(layout->nb_channels);
  return toAudioFormat(out, avSampleFormat, mask, sampleRate);
}

void toAVChannelLayout(uint64_t channelMask, avrt::AVChannelLayout* out) {
  avrt::av_channel_layout_from_mask(out, channelMask);
}

void toAVChannelLayout(const AudioFormat& format, avrt::AVChannelLayout* out) {
  toAVChannelLayout(format.channelMap().mask(), out);
}

// Changes a side only when it is missing and the other is present. Mask 0 with count 2 becomes
// mask 3, and mask 3 with count 0 becomes count 2. If both are set they stay as they are, even
// when they disagree; if both are missing nothing happens.
void completeChannels(uint64_t* mask, int* count) {
  if (*count > 0 && *mask == 0) {
    avrt::AVChannelLayout layout{};
    avrt::av_channel_layout_default(&layout, *count);
    if (layout.order == kOrderNative) *mask = layout.u.mask;
  } else if (*count <= 0 && *mask != 0) {
    avrt::AVChannelLayout layout{};
    *count = avrt::av_channel_layout_from_mask(&layout, *mask) < 0 ? popcount(*mask) : layout.nb_channels;
  }
}

// Null members give false before mask and count are written, so callers should initialise them.
bool readChannels(uint64_t* maskMember, int* countMember, const avrt::AVChannelLayout* layout, uint64_t& mask,
                  int& count) {
  if (!maskMember || !countMember) return false;
  mask = 0;
  count = *countMember;
  if (layout && layout->order != kOrderNative && layout->order != kOrderUnspecified) {
    // Custom and ambisonic orders hold a map, not a mask: take the default layout of the count.
    if (count > 0) mask = defaultMask(count);
  } else {
    completeChannels(maskMember, countMember);
    mask = *maskMember;
    count = *countMember;
    // Still 0 here when FFmpeg has no native default for the count. The substitute goes only into
    // the result, not into the structure.
    if (mask == 0 && count > 0) mask = defaultMask(count);
  }
  return count > 0 && mask != 0;
}

// Fills out even when it returns false, so the sample format and rate can be used without
// channels. The result only tells whether a mask was found.
bool codec_audio_format(AudioFormat* out, const avrt::AVCodecContext* context) {
  if (!out || !context) return false;
  // The accessors give member addresses of a writable structure; nothing is written through them here.
  auto* ctx = const_cast<avrt::AVCodecContext*>(context);
  uint64_t mask = 0;
  if (const avrt::AVChannelLayout* layout = audio_channel_layout(ctx)) {
    if (layout->order == kOrderNative)
      mask = layout->u.mask;
    else if (layout->nb_channels > 0)
      mask = defaultMask(layout->nb_channels);
  } else {
    const uint64_t* maskMember = audio_channel_mask(ctx);
    const int* countMember = audio_channels(ctx);
    mask = maskMember ? *maskMember : 0;
    // An existing mask wins over the count; the count is used only when the mask is 0 or its
    // member is missing.
    if (mask == 0 && countMember && *countMember > 0) mask = defaultMask(*countMember);
  }
  toAudioFormat(*out, AVGET(context, sample_fmt), mask, AVGET(context, sample_rate));
  return mask != 0;
}

bool toAudioFrame(AudioFrame& frame, avrt::AVFrame* f, const avrt::AVRational& timeBase) {
  if (!f) return false;
  return abi::withFrameFamily([&](auto family) { return toAudioFrameIn<decltype(family)>(frame, f, timeBase); });
}

bool planesHoldSamples(const AudioFrame& frame, const char* who) {
  const AudioFormat& fmt = frame.format();
  const int planes = fmt.isPlanar() ? fmt.channels() : 1;
  // Widened to 64 bits before multiplying, so large counts do not overflow an int. 1024 samples of
  // packed S16 stereo need 1024 * 2 * 2 = 4096 bytes in one plane; planar F32 needs 1024 * 4 =
  // 4096 in each. A negative sample count is taken as 0.
  const int64_t needed = int64_t{std::max(frame.samplesPerChannel(), 0)} * fmt.sampleSize() *
                         (fmt.isPlanar() ? 1 : fmt.channels());
  for (int i = 0; i < planes; ++i) {
    const std::shared_ptr<Buffer> plane = frame.buffer(i);
    const uint64_t bytes = plane && plane->constData() ? plane->size() : 0;
    if (bytes < static_cast<uint64_t>(needed)) {
      std::clog << zel::abi::LogLevel::Warning
                << zel::formatString("%s: audio plane %d holds %llu bytes, %d samples per channel need %lld", who, i,
                                     static_cast<unsigned long long>(bytes), frame.samplesPerChannel(),
                                     static_cast<long long>(needed))
                << std::endl;
      return false;
    }
  }
  return true;
}

// f must not be null. After a failure it may be partly filled, so the caller should free or
// unreference it and not use it.
bool fillAVFrame(avrt::AVFrame* f, const AudioFrame& frame, const avrt::AVRational& timeBase) {
  return abi::withFrameFamily([&](auto family) { return fillIn<decltype(family)>(f, frame, timeBase); });
}

avrt::AVFrame* fromAudioFrame(const AudioFrame& frame, const avrt::AVRational& timeBase) {
  avrt::AVFrame* f = avrt::av_frame_alloc();
  // av_frame_free also sets f to null, so a failed fill and a failed allocation both return null.
  if (f && !fillAVFrame(f, frame, timeBase)) avrt::av_frame_free(&f);
  return f;
}

}  // namespace ffmpeg
