// libswresample behind the FrameProcessor<AudioFrame> interface.
#include "ffmpeg/plugin/audio_processor_swr.h"

#include <algorithm>
#include <iostream>

#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::abi::AudioFormat;
using zel::abi::AudioFrame;
using zel::abi::LogLevel;

namespace {
constexpr int kRoundUp = 3;  // AV_ROUND_UP
}  // namespace

// The library is loaded before swr_alloc is called, since that function comes from it.
AudioProcessorSWR* AudioProcessorSWR::create() {
  if (!avrt::load("swresample", true)) return nullptr;
  avrt::SwrContext* ctx = avrt::swr_alloc();
  if (!ctx) return nullptr;
  return new AudioProcessorSWR(ctx);
}

AudioProcessorSWR::~AudioProcessorSWR() {
  if (ctx_) avrt::swr_free(&ctx_);
}

// Configures ctx_ for in and the current output format. inFormat_ is stored at the very end, so it
// names a format that was set up successfully.
bool AudioProcessorSWR::setUp(const AudioFormat& in) {
  if (!in.isValid()) return false;
  std::clog << LogLevel::Debug << "swr: " << in << " =>> " << outFormat() << std::endl;
  if (!outFormat().isValid()) return false;
  avrt::AVChannelLayout ocl{}, icl{};
  toAVChannelLayout(outFormat(), &ocl);
  toAVChannelLayout(in, &icl);
  // Reuses ctx_ or allocates one if it is null; on failure libswresample frees it and sets ctx_ to
  // null, which push notices the next time.
  const int r = avrt::swr_alloc_set_opts2(&ctx_, &ocl, toAVSampleFormat(outFormat().sampleFormat()),
                                          outFormat().sampleRate(), &icl, toAVSampleFormat(in.sampleFormat()),
                                          in.sampleRate(), 0, nullptr);
  if (r < 0) {
    avrt::logError("avrt::swr_alloc_set_opts2(&ctx_ , &ocl, ffmpeg::from(outFormat()), outFormat().sampleRate() , "
                   "&icl, ffmpeg::from(in), in.sampleRate() , 0, nullptr)",
                   __FILE__, __LINE__, r);
    return false;
  }
  // New options take effect through swr_init, so it has to follow every change of them.
  if (AV_CHECK(avrt::swr_init(ctx_)) < 0) return false;
  inFormat_ = in;
  return true;
}

// A view that is still alive means some output frame still reads from the work block.
bool AudioProcessorSWR::workIsShared() const {
  return std::any_of(handedOut_.begin(), handedOut_.end(), [](const auto& w) { return !w.expired(); });
}

bool AudioProcessorSWR::push(const AudioFrame& in, int) {
  // Cleared first, so that after a failed push pull has nothing to return instead of an older
  // result.
  ready_ = false;
  if (!in.isValid() || !planesHoldSamples(in, "swr")) return false;
  const AudioFormat& inFormat = in.format();
  if (!ctx_ || !(inFormat == inFormat_)) initializeRequired(true);
  if (initializeRequired(false) && !setUp(inFormat)) {
    // The context may have been changed already while inFormat_ still names the previous format.
    // Asking for setup again keeps a later frame in that format from skipping it.
    initializeRequired(true);
    return false;
  }
  const AudioFormat& out = outFormat();
  const int inSamples = in.samplesPerChannel();
  const int64_t delay = avrt::swr_get_delay(ctx_, std::max(inFormat.sampleRate(), out.sampleRate()));
  // Room for the samples still inside the resampler plus the new ones, rounded up: 1024 samples
  // from 44100 to 48000 Hz with no delay are 1114.56, so 1115.
  const int64_t maxOut64 = avrt::av_rescale_rnd(delay + inSamples, out.sampleRate(), inFormat.sampleRate(), kRoundUp);
  if (maxOut64 <= 0 || maxOut64 > INT32_MAX) return false;
  const int maxOut = static_cast<int>(maxOut64);
  const int outChannels = out.channels();
  const int avOutFormat = toAVSampleFormat(out.sampleFormat());
  uint8_t* planes[64] = {};
  int lineSize = 0;
  // Without a buffer this just computes sizes. Alignment 0 rounds the count up to a multiple of
  // 32: 1115 planar float samples take 1120 * 4 = 4480 bytes per plane, so the second channel
  // starts at byte 4480.
  const int bytes = avrt::av_samples_fill_arrays(planes, &lineSize, nullptr, outChannels, maxOut, avOutFormat, 0);
  if (bytes < 0) {
    avrt::logError("avrt::av_samples_fill_arrays(planes, &lineSize, nullptr, outChannels, maxOut, fmt, 0)", __FILE__,
                   __LINE__, bytes);
    return false;
  }
  // Frames handed out earlier keep their samples: this conversion writes into a block of its own.
  if (workIsShared()) {
    work_ = zel::AlignedBytes::allocate(bytes);
    // The old views refer to the block just given up, so they no longer say anything about the new
    // one.
    handedOut_.clear();
  }
  if (!work_.resize(bytes) || !work_.data()) {
    std::clog << LogLevel::Warning << "swr: no memory for " << bytes << " bytes of output" << std::endl;
    return false;
  }
  // Interleaved output has all channels in a single plane.
  const int outPlanes = out.isPlanar() ? outChannels : 1;
  for (int i = 0; i < outPlanes && i < 64; ++i) planes[i] = work_.data() + static_cast<ptrdiff_t>(i) * lineSize;

  const uint8_t* inPlanes[64] = {};
  const int inPlaneCount = inFormat.isPlanar() ? inFormat.channels() : 1;
  for (int i = 0; i < inPlaneCount && i < 64; ++i) {
    auto buf = in.buffer(i);
    inPlanes[i] = buf ? buf->constData() : nullptr;
  }
  const int n = avrt::swr_convert(ctx_, planes, maxOut, inPlanes, inSamples);
  if (n < 0) {
    std::clog << LogLevel::Warning << "swr_convert ERROR: " << n << std::endl;
    return false;
  }
  // The real count, which may be below maxOut and may be 0 while the resampler is still filling
  // up.
  outSamples_ = n;
  lineSize_ = lineSize;
  timestamp_ = in.timestamp();
  ready_ = true;
  return true;
}

// Hands out one result per successful push; a second call returns false. With 0 samples the frame
// carries no buffers.
bool AudioProcessorSWR::pull(AudioFrame& out) {
  if (!ready_) return false;
  const AudioFormat& f = outFormat();
  AudioFrame frame(f);
  frame.setSamplesPerChannel(outSamples_);
  // Each plane is a view of its own part of the work block, so planar readers find every channel.
  const int planes = f.planeCount();
  // Covers the samples really converted, while the planes lie lineSize_ apart: 1000 planar float
  // samples are 4000 bytes of a 4480 byte plane.
  const int64_t planeBytes = static_cast<int64_t>(outSamples_) * f.sampleSize() * (f.isPlanar() ? 1 : f.channels());
  // Drops the entries of released frames, so the list does not grow while the block is being
  // reused.
  std::erase_if(handedOut_, [](const auto& w) { return w.expired(); });
  for (int i = 0; i < planes && outSamples_ > 0; ++i) {
    auto view = std::make_shared<zel::MemBuffer>(work_, static_cast<int64_t>(i) * lineSize_,
                                                 static_cast<uint64_t>(planeBytes));
    // Kept as a weak pointer, so this list does not itself keep the view alive and make the block
    // look shared.
    handedOut_.push_back(view);
    frame.addBuffer(view, i);
  }
  frame.setTimestamp(timestamp_);
  out = frame;
  ready_ = false;
  return true;
}

// The factory returns null where create fails, so a caller of it has to expect that.
void registerSWResample() {
  zel::abi::FrameProcessor<AudioFrame>::registerOnce(
      "SWResample", []() -> zel::abi::FrameProcessor<AudioFrame>* { return AudioProcessorSWR::create(); });
}

}  // namespace ffmpeg
