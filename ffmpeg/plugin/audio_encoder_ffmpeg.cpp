/*
 * Feeds audio frames to a libavcodec encoder and passes the packets on to onOutput. open picks the
 * encoder, settles the format with it and prepares the converter and, for a fixed frame size, one
 * reusable frame. encode converts a frame to that format, gives it a time in codec ticks and sends
 * it straight on or through encodeFixedSize, which gathers samples in the reusable frame. Here
 * fixed_frame_samples_ says how much of that frame is filled and its pts is the time of its first
 * sample. encode refuses work until open has succeeded, and the tail of the stream comes out on a
 * draining frame, not on close.
 */
#include "ffmpeg/plugin/audio_encoder_ffmpeg.h"

#include <cfloat>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "core/format_string.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/plugin/encoder_processor.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::abi::AudioEncoder;
using zel::abi::AudioFrame;
using zel::abi::LogLevel;

namespace {

constexpr int kVariableFrameSize = 1 << 16;  // AV_CODEC_CAP_VARIABLE_FRAME_SIZE
constexpr int kSmallLastFrame = 1 << 6;      // AV_CODEC_CAP_SMALL_LAST_FRAME
constexpr avrt::AVRational kMicroseconds{1, 1000000};

}  // namespace

void AVCodecAudioEncoder::FrameFree::operator()(avrt::AVFrame* f) const {
  if (f) avrt::av_frame_free(&f);
}

// The frame may be null here; open checks for that and refuses.
AVCodecAudioEncoder::AVCodecAudioEncoder() : fixed_frame_(avrt::av_frame_alloc()) {}

// Frees the context directly instead of through close(), so onClose is not run from the
// destructor.
AVCodecAudioEncoder::~AVCodecAudioEncoder() {
  if (avctx_) avrt::avcodec_free_context(&avctx_);
  processor_.reset();
  fixed_frame_.reset();
}

void AVCodecAudioEncoder::registerAll() {
  AudioEncoder::registerOnce("FFmpeg", []() -> AudioEncoder* { return new AVCodecAudioEncoder(); });
}

// avctx_ is null before open; the option is then just stored in coder_, which applies it when the
// codec opens.
void AVCodecAudioEncoder::onPropertyChanged(const std::string& key, const std::string& value) {
  AudioEncoder::onPropertyChanged(key, value);
  coder_.setOption(avctx_, key.c_str(), value.c_str());
}

// The list is built once, on the first call, and replaces whatever names held.
void AVCodecAudioEncoder::codecs(std::set<std::string>& names) const {
  static const std::set<std::string> list = encoderCodecNames(abi::ev::AVMEDIA_TYPE_AUDIO.value());
  names = list;
}

// Rounds down: 1024 samples at 48000 Hz give 21333 us. The result is 0 while no sample rate is
// known.
int64_t AVCodecAudioEncoder::samplesToUs(int64_t samples) const {
  return sample_rate_ > 0 ? samples * 1000000 / sample_rate_ : 0;
}

// av_rescale_q rounds to the nearest tick, which makes up for the fraction samplesToUs drops:
// 21333 us at a time base of 1/48000 is 1023.98, so 1024 ticks.
int64_t AVCodecAudioEncoder::usToTicks(int64_t us) const {
  return avrt::av_rescale_q(us, kMicroseconds, AVGET(avctx_, time_base));
}

bool AVCodecAudioEncoder::open() {
  if (isOpen()) close();
  // close() frees the context of an open encoder; this catches one left behind by an open that
  // failed halfway.
  if (avctx_) avrt::avcodec_free_context(&avctx_);
  if (!fixed_frame_) {
    std::clog << LogLevel::Warning << "AVCodecAudioEncoder: no frame (FFmpeg is not available)" << std::endl;
    return false;
  }
  zel::abi::AudioCodecParameters& p = parameters();
  const std::string hwa = get("hwaccel");
  const avrt::AVCodec* codec = findCodec(nullptr, p.codec.c_str(), hwa.empty() ? nullptr : hwa.c_str(), kFindEncoder);
  // A named hwaccel is taken as asked for; the preference applies just to the default choice.
  if (hwa.empty()) codec = preferStableEncoder(codec);
  if (!codec) {
    std::clog << LogLevel::Warning << "audio encoder not found for codec: " << p.codec << ", hwa: " << hwa
              << std::endl;
    return false;
  }
  fitToEncoder(p, codec);
  // The rate becomes the denominator of the time base and the divisor of tick_seconds_, so it has
  // to be positive from here on.
  if (p.sampleRate <= 0) {
    std::clog << LogLevel::Warning << "AVCodecAudioEncoder: no sample rate for codec " << p.codec << std::endl;
    return false;
  }
  const char* encoderName = AVGET(codec, name);
  std::clog << LogLevel::Info << "opening ffmpeg audio encoder: " << (encoderName ? encoderName : "?") << std::endl;
  avctx_ = avrt::avcodec_alloc_context3(codec);
  if (!avctx_) return false;
  setupAudioContext(avctx_, p);
  // One tick per sample, so a pts counts samples. The codec reads this when it opens, hence the
  // place before coder_.open.
  AV_CHECK(avrt::av_opt_set_q(avctx_, "time_base", avrt::AVRational{1, p.sampleRate}, 0));
  AV_CHECK(avrt::av_opt_set_int(avctx_, "threads", codecThreadCount(get_or("threads", "0")), 0));
  if (!coder_.open(avctx_, codec)) return false;
  fromCodecContext(p, avctx_);

  // Taken from the opened context and not from the request: encode converts to this format, so it
  // has to be what the codec really accepted.
  format_ = zel::abi::AudioFormat();
  codec_audio_format(&format_, avctx_);
  sample_rate_ = AVGET(avctx_, sample_rate);
  const uint64_t mask = format_.channelMap().mask();
  const int count = format_.channels();
  const bool variable = (AVGET(codec, capabilities) & kVariableFrameSize) != 0;
  const char* idName = avrt::avcodec_get_name(AVGET(avctx_, codec_id));
  std::ostringstream line;
  line << (idName ? idName : "?") << " " << format_ << " frame_size: " << AVGET(avctx_, frame_size).get() << "("
       << (variable ? 1 : 0) << ")";
  std::clog << LogLevel::Info << line.str() << std::endl;

  generated_us_ = 0;
  tick_seconds_ = 1.0 / p.sampleRate;
  // 0 means that frames go to the codec whole, whatever their length; encode tests for it.
  frame_size_ = variable ? 0 : std::max(0, static_cast<int>(AVGET(avctx_, frame_size)));
  fixed_frame_samples_ = 0;
  small_last_frame_ = (AVGET(codec, capabilities) & kSmallLastFrame) != 0;
  // Drops the buffers of an earlier open. av_frame_get_buffer must not be given a frame that still
  // holds some, as they would leak.
  avrt::av_frame_unref(fixed_frame_.get());
  if (frame_size_ > 0) {
    avrt::AVFrame* ff = fixed_frame_.get();
    // Format, sample count and channels have to be set before av_frame_get_buffer, which computes
    // the buffer size from them.
    AVGET(ff, format) = AVGET(avctx_, sample_fmt).get();
    AVGET(ff, nb_samples) = frame_size_;
    AVGET(ff, sample_rate) = sample_rate_;
    // The channels are described in one of two ways: by the layout structure where the frame has
    // one, else by mask and count.
    if (avrt::AVChannelLayout* layout = audio_channel_layout(ff)) {
      AV_CHECK(avrt::av_channel_layout_copy(layout, audio_channel_layout(avctx_)));
    } else {
      if (uint64_t* m = audio_channel_mask(ff)) *m = mask;
      if (int* c = audio_channels(ff)) *c = count;
    }
    const int ret = avrt::av_frame_get_buffer(ff, 0);
    if (ret < 0) {
      avrt::logError("avrt::av_frame_get_buffer(fixed_frame_.get(), 0)", __FILE__, __LINE__, ret);
      return false;
    }
    AVGET(ff, pts) = avrt::AV_NOPTS_VALUE;
  }
  processor_ = createFrameProcessor<zel::abi::AudioProcessor, AudioFrame>();
  onOpen();
  return true;
}

// Samples waiting in the partial frame are dropped; a caller that wants them encodes the draining
// frame first. Closing twice is harmless and also returns true.
bool AVCodecAudioEncoder::close() {
  if (isOpen() && avctx_) {
    coder_.close(&avctx_);
    processor_.reset();
    onClose();
  }
  return true;
}

// Runs inside the receive loop of coder_.encode, which releases the packet's data as soon as this
// returns.
void AVCodecAudioEncoder::emit(avrt::AVPacket* avpacket) {
  zel::abi::Packet packet;
  fromAVPacket(packet, avpacket, tick_seconds_);
  onOutput(packet);
}

// The caller keeps fixed_frame_samples_ + count within frame_size_. The fill count moves on
// success alone, and expression is just the text for the error log.
bool AVCodecAudioEncoder::appendSamples(const avrt::AVFrame* f, int offset, int count, const char* expression) {
  avrt::AVFrame* ff = fixed_frame_.get();
  // The codec may still hold a reference to the last frame it was sent; writing into it would change that
  // frame's samples under the codec.
  int ret = avrt::av_frame_make_writable(ff);
  if (ret >= 0)
    ret = avrt::av_samples_copy(AVGET(ff, extended_data), AVGET(f, extended_data), fixed_frame_samples_, offset,
                                count, *audio_channels(ff), AVGET(ff, format));
  if (ret < 0) {
    avrt::logError(expression, __FILE__, __LINE__, ret);
    return false;
  }
  fixed_frame_samples_ += count;
  return true;
}

// The count is cleared before sending, so the frame counts as empty even if the codec refuses it.
// How many samples are sent is decided by the frame's nb_samples.
bool AVCodecAudioEncoder::encodeFixedFrame() {
  fixed_frame_samples_ = 0;
  return coder_.encode(avctx_, fixed_frame_.get(), [this](avrt::AVPacket* p) { emit(p); });
}

bool AVCodecAudioEncoder::encode(const AudioFrame& frame) {
  if (!avctx_ || !isOpen()) return false;
  std::unique_ptr<avrt::AVFrame, FrameFree> f;
  // For the draining timestamp f stays null, and a null frame is what tells libavcodec to finish.
  if (frame.timestamp() != DBL_MAX) {
    if (!frame.isValid()) {
      std::clog << LogLevel::Warning << "AVCodecAudioEncoder: invalid input frame" << std::endl;
      return false;
    }
    const AudioFrame conv = frame.to(format_, processor_.get());
    if (!conv.isValid()) {
      std::clog << LogLevel::Warning << "AVCodecAudioEncoder: the input frame cannot be converted" << std::endl;
      return false;
    }
    f.reset(fromAudioFrame(conv, kMicroseconds));
    if (!f) return false;
    // A timestamp of 0 or less counts as not given, and the time is made up from the samples seen
    // so far: two such frames of 1024 samples at 48000 Hz get ticks 0 and 1024.
    if (frame.timestamp() > 0) {
      AVGET(f.get(), pts) = usToTicks(AVGET(f.get(), pts));
    } else {
      AVGET(f.get(), pts) = usToTicks(generated_us_);
      generated_us_ += samplesToUs(AVGET(f.get(), nb_samples));
    }
  }
  const auto handler = [this](avrt::AVPacket* p) { emit(p); };
  if (frame_size_ <= 0) return coder_.encode(avctx_, f.get(), handler);
  return encodeFixedSize(f.get());
}

// With a frame size of 1024, 1000 samples held and 1000 arriving, 24 complete the held frame,
// which is sent, and the other 976 start the next one. A null f sends what is held and then drains
// the codec.
bool AVCodecAudioEncoder::encodeFixedSize(avrt::AVFrame* f) {
  avrt::AVFrame* ff = fixed_frame_.get();
  // A partial frame keeps the time of its first sample.
  if (fixed_frame_samples_ == 0) AVGET(ff, pts) = f ? AVGET(f, pts).get() : avrt::AV_NOPTS_VALUE;
  int offset = 0;
  if (fixed_frame_samples_ > 0) {
    if (f) {
      const int copy_samples = std::min<int>(AVGET(f, nb_samples), frame_size_ - fixed_frame_samples_);
      if (!appendSamples(f, 0, copy_samples,
                         "avrt::av_samples_copy(fixed_frame_->extended_data, f->extended_data, fixed_frame_samples_, "
                         "f_sample_offset, copy_samples, ffmpeg::audio_channels(fixed_frame_.get()), "
                         "AVSampleFormat(fixed_frame_->format))"))
        return false;
      offset = copy_samples;
    } else if (small_last_frame_) {
      // The codec takes a short last frame: silence would be decoded as part of the stream.
      AVGET(ff, nb_samples) = fixed_frame_samples_;
      const bool ok = encodeFixedFrame();
      // Restored before the result is looked at, so a failed send does not leave the frame short.
      // The fill count is 0 by now, so the full-frame test below does not send it again.
      AVGET(ff, nb_samples) = frame_size_;
      if (!ok) return false;
    } else {
      // Fills the rest with silence and marks the frame full, so that the test below sends it: 976
      // samples held get 48 silent ones.
      int ret = avrt::av_frame_make_writable(ff);
      if (ret >= 0)
        ret = avrt::av_samples_set_silence(AVGET(ff, extended_data), fixed_frame_samples_,
                                           frame_size_ - fixed_frame_samples_, *audio_channels(ff), AVGET(ff, format));
      if (ret < 0) {
        avrt::logError("avrt::av_samples_set_silence(fixed_frame_->extended_data, fixed_frame_samples_, frame_size_ - "
                       "fixed_frame_samples_, ffmpeg::audio_channels(fixed_frame_.get()), "
                       "AVSampleFormat(fixed_frame_->format))",
                       __FILE__, __LINE__, ret);
        return false;
      }
      fixed_frame_samples_ = frame_size_;
    }
    if (fixed_frame_samples_ == frame_size_) {
      if (!encodeFixedFrame()) return false;
      // The next partial frame begins offset samples into f: 24 samples at 48000 Hz are 500 us, so
      // 24 ticks after the time of f.
      if (f) AVGET(ff, pts) = AVGET(f, pts) + usToTicks(samplesToUs(offset));
    }
  }
  if (!f) return coder_.encode(avctx_, nullptr, [this](avrt::AVPacket* p) { emit(p); });
  // Still partly filled means that f was too short to complete the frame and has been used up.
  if (fixed_frame_samples_ > 0) return true;
  const int total = AVGET(f, nb_samples);
  // The fixed frame is empty here, so whole frames are cut from f one after another, with the pts
  // moved on by one frame length after each.
  while (total - offset >= frame_size_) {
    if (!appendSamples(f, offset, frame_size_,
                       "avrt::av_samples_copy(fixed_frame_->extended_data, f->extended_data, 0 , f_sample_offset, "
                       "frame_size_, ffmpeg::audio_channels(fixed_frame_.get()), AVSampleFormat(fixed_frame_->format))"))
      return false;
    if (!encodeFixedFrame()) return false;
    AVGET(ff, pts) = AVGET(ff, pts) + usToTicks(samplesToUs(frame_size_));
    offset += frame_size_;
  }
  // The rest starts the next partial frame, whose pts already points at its first sample.
  if (total > offset &&
      !appendSamples(f, offset, total - offset,
                     "avrt::av_samples_copy(fixed_frame_->extended_data, f->extended_data, 0 , f_sample_offset, "
                     "copy_samples, ffmpeg::audio_channels(fixed_frame_.get()), AVSampleFormat(fixed_frame_->format))"))
    return false;
  return true;
}

}  // namespace ffmpeg
