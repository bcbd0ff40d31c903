// The public interface as an application uses it, across the shared-library boundary.
//
// referToEveryFunction names every function declared in include/zel, so a declaration without a definition
// or without an export is a link error of this program. A function added to a public header gets its line
// in the block of that header. Virtual functions are not in that list (a member pointer to one is a table
// offset, not a reference to its body): the application classes below leave the library's defaults in
// place, so their tables refer to them, and the overridden ones are called by qualified name. Protected
// functions are named from those classes, constructors and destructors by the tests that make objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zel/audio_decoder.h"
#include "zel/audio_format.h"
#include "zel/audio_frame.h"
#include "zel/audio_renderer.h"
#include "zel/buffer.h"
#include "zel/c_api.h"
#include "zel/c_frame.h"
#include "zel/c_media_info.h"
#include "zel/callback_list.h"
#include "zel/color_space.h"
#include "zel/decoder.h"
#include "zel/encoder.h"
#include "zel/export.h"
#include "zel/frame_processor.h"
#include "zel/frame_reader.h"
#include "zel/frame_writer.h"
#include "zel/global_option.h"
#include "zel/log.h"
#include "zel/media_info.h"
#include "zel/media_io.h"
#include "zel/media_types.h"
#include "zel/native_video_buffer.h"
#include "zel/packet.h"
#include "zel/packet_io.h"
#include "zel/player.h"
#include "zel/property.h"
#include "zel/render_api.h"
#include "zel/registry.h"
#include "zel/rofa_api.h"
#include "zel/subtitle_decoder.h"
#include "zel/sub_image_set.h"
#include "zel/subtitle_frame.h"
#include "zel/version.h"
#include "zel/version_numbers.h"
#include "zel/video_decoder.h"
#include "zel/video_format.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"
#include "zel/video_renderer.h"

using namespace zel::abi;

namespace {

// Counts the calls of mix, one for each reference named. The first test compares it with a lower
// bound, which shows that the lists really ran.
int g_named = 0;
uint64_t g_mix = 0;

// Every address is mixed into a value the test checks, so the optimiser keeps each reference to a symbol.
template <typename T>
void mix(const T& value) {
  // The bytes are copied out because a pointer to member cannot be cast to an integer, and its
  // size may differ from that of a plain pointer; sizeof value covers both. Each byte then does
  // g_mix * 131 + b in unsigned arithmetic, where overflow wraps by definition: from 0, the bytes
  // 1 and 2 give 1 and then 133.
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  for (unsigned char b : bytes) g_mix = g_mix * 131 + b;
  ++g_named;
}

// The signature is spelled out: it picks one overload and fails to compile when a declaration changes.
template <typename Signature>
void function(Signature* f) {
  mix(f);
}

// Only the signature is given by the caller; the class is deduced from the pointer. For an
// inherited function that is the base class that declares it, so inherited members can be named in
// the same way. A const belongs to the signature: member<int()> would not accept a const function.
template <typename Signature, typename Class>
void member(Signature Class::*f) {
  mix(f);
}

// Takes a data symbol. What is mixed is the object's address, as the pointer itself is passed on;
// the object is not read, so its type may be anything.
template <typename T>
void data(const T* object) {
  mix(object);
}

// Protected members, named from inside a derived class (each name has one overload).
template <typename... Members>
void protectedMembers(Members... f) {
  (mix(f), ...);
}

using Cleanup = void (*)(void** opaque);

// ---- application classes -----------------------------------------------------------------------------

class AppBuffer final : public Buffer2D {
 public:
  // Allocates stride * rows bytes, all zero because the vector value-initialises them:
  // AppBuffer(8, 2) holds 16 bytes with a stride of 8.
  AppBuffer(size_t stride, size_t rows) : bytes_(stride * rows), stride_(stride) {}
  const uint8_t* constData() const override { return bytes_.data(); }
  size_t size() const override { return bytes_.size(); }
  size_t stride() const override { return stride_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t stride_;
};

// Shows that the library calls an application's override: set on the base class must end in
// onPropertyChanged here, and each call leaves one "key=value" entry in changes.
class AppProperty final : public Property {
 public:
  std::vector<std::string> changes;

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override {
    changes.push_back(key + "=" + value);
    Property::onPropertyChanged(key, value);
  }
};

// Converts by handing out a new frame of the wanted format and size.
class AppVideoProcessor final : public VideoProcessor {
 public:
  // Has to be a member of the derived class, because protected functions may be named only there.
  // Each address is written as &Self::name and not with the base's name: the language lets a
  // derived class form a pointer to a protected base member only through itself.
  static void nameProtected() {
    using Self = AppVideoProcessor;
    protectedMembers(&Self::updateSizeRequired, &Self::updateColorSpaceRequired, &Self::initializeRequired);
  }
  // The conversion of the base classes, past this class's and VideoProcessor's override.
  bool baseProcess(const VideoFrame& in, VideoFrame& out) { return FrameProcessor<VideoFrame>::process(in, out); }
  // Both wrappers use qualified calls, which switch virtual dispatch off; a plain process(in, out)
  // would run the final override instead.
  bool processorProcess(const VideoFrame& in, VideoFrame& out) { return VideoProcessor::process(in, out); }

  int pushed = 0;

 protected:
  // Keeps nothing of the input but its timestamp; the pixels are not converted. pull depends on
  // this running first, otherwise it stamps its frame with the time of an earlier push, or with 0
  // at the start.
  bool push(const VideoFrame& in, int) override {
    ++pushed;
    timestamp_ = in.timestamp();
    return true;
  }
  bool pull(VideoFrame& out) override {
    // Each direction falls back to 16 on its own when no output size was set: a wanted 32 x 0
    // becomes 32 x 16.
    const int w = outWidth() > 0 ? outWidth() : 16;
    const int h = outHeight() > 0 ? outHeight() : 16;
    int strides[4] = {};
    // A new frame is built in the output format and assigned to out, so whatever out held before
    // is replaced. The timestamp is set afterwards because this constructor takes none.
    out = VideoFrame(w, h, VideoFormat(outFormat()), strides);
    out.setTimestamp(timestamp_);
    return true;
  }

 private:
  double timestamp_ = 0;
};

// Accepts input and drops it; pull answers with a fresh frame of 32 samples per channel in the
// output format, whatever was pushed. It serves to name the protected functions and to test the
// change flags, not to process sound.
class AppAudioProcessor final : public AudioProcessor {
 public:
  static void nameProtected() {
    using Self = AppAudioProcessor;
    protectedMembers(&Self::updateTempoRequired, &Self::updateVolumeRequired, &Self::updateChannelVolumeRequired,
                     &Self::updateMuteRequired, &Self::initializeRequired);
  }
  // Passing false reads the tempo flag and clears it in one step: after tempo(1.5f) the first call
  // returns true and the second false, as the test expects.
  bool takeTempoChange() { return updateTempoRequired(false); }

 protected:
  bool push(const AudioFrame&, int) override { return true; }
  bool pull(AudioFrame& out) override {
    out = AudioFrame(outFormat(), 32);
    return true;
  }
};

// Only what MediaIO leaves abstract; everything else is the library's.
class BareMediaIO : public MediaIO {
 public:
  const char* name() const override { return "ApiBare"; }
  std::set<std::string> protocols() const override { return {"apibare"}; }
  bool isSeekable() const override { return false; }
  // The stubs describe an empty source that cannot seek: no bytes read, position and size 0.
  // write, abort and onUrlChanged are not overridden, so the objects test reaches the library's
  // defaults.
  int64_t read(uint8_t*, int64_t) override { return 0; }
  bool seek(int64_t, int) override { return false; }
  int64_t position() const override { return 0; }
  int64_t size() const override { return 0; }
};

// A writable sink for the scheme "apitest"; the bytes of every instance go to one shared record.
class SinkMediaIO final : public BareMediaIO {
 public:
  // The library makes its own sink through the registered factory, so a test has no pointer to the
  // instance that was written to. A record shared by the class lets it see the bytes; being
  // static, it outlives each sink and keeps its contents until cleared.
  static std::string& written() {
    static std::string bytes;
    return bytes;
  }
  const char* name() const override { return "ApiSink"; }
  std::set<std::string> protocols() const override { return {"apitest"}; }
  bool isWritable() const override { return true; }
  // Returning size tells the caller that the whole block was taken, so there are no short writes
  // to handle. size must not be negative: the cast would turn it into a huge length.
  int64_t write(const uint8_t* data, int64_t size) override {
    written().append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    return size;
  }

 protected:
  // Accepts each new url without opening anything. BareMediaIO does not override this, and the
  // objects test expects setUrl to fail there, while the sink's setUrl must succeed.
  bool onUrlChanged() override { return true; }
};

// A filter with room for one packet. A push replaces a packet that was not taken: after pushing A
// and then B, take returns B once and then 0.
class AppFilter final : public PacketFilter {
 public:
  bool push(const Packet& packet, bool) override {
    pending_ = packet;
    return true;
  }
  int take(Packet* out) override {
    // An invalid packet stands for the empty slot, so no separate flag is kept. It follows that
    // pushing an invalid packet is the same as pushing none.
    if (!pending_.isValid()) return 0;
    *out = std::move(pending_);
    // A moved-from packet has no state to rely on here, so the slot is emptied explicitly;
    // otherwise the isValid test above might report the same packet again.
    pending_ = Packet();
    return 1;
  }

 private:
  Packet pending_;
};

// A demuxer that hands out one packet per read.
class AppPacketIO final : public PacketIO {
 public:
  static void nameProtected() {
    protectedMembers(&AppPacketIO::setMediaStatus, &AppPacketIO::dispatchEvent, &AppPacketIO::packetRead);
  }
  const char* name() const override { return "ApiDemux"; }
  bool open() override {
    // The status is reported before open returns, so a caller that goes on right after open finds
    // the media loaded.
    setMediaStatus(MediaStatus::Loaded);
    return true;
  }
  bool close() override { return true; }
  bool isSeekable() const override { return false; }
  int64_t seek(int64_t, SeekFlag) override { return -1; }
  // Each call makes a new packet with 4 zero bytes for stream 0 and gives it to packetRead. There
  // is no end of stream, so a loop that reads until failure would not finish. The result only says
  // that a packet was delivered; the packet itself is fetched with take.
  bool read() override {
    Packet packet;
    packet.buffer = std::make_shared<AppBuffer>(4, 1);
    packet.streamIndex = 0;
    packetRead(std::move(packet), false);
    return true;
  }
  bool abort() override { return true; }
  // Accepts the timeout but neither keeps nor calls the callback, as no operation of this class
  // can block.
  bool setTimeout(int64_t, std::function<bool(int64_t)>) override { return true; }
  void updateMediaInfo(MediaInfo*) override {}
};

// A reader without threads: loading opens one video stream at once and seeks complete at once.
class AppFrameReader final : public FrameReader {
 public:
  static void nameProtected() {
    using Self = AppFrameReader;
    // update has two overloads, so each is picked by a cast to its full type. frameAvailable is a
    // template: its three instances are separate symbols, and the library has to export each of
    // them.
    protectedMembers(&Self::changed, &Self::dispatchEvent, &Self::seekComplete,
                     static_cast<bool (Self::*)(State, bool)>(&Self::update),
                     static_cast<bool (Self::*)(MediaStatus)>(&Self::update), &Self::updateBufferingProgress,
                     &Self::frameAvailable<VideoFrame>, &Self::frameAvailable<AudioFrame>,
                     &Self::frameAvailable<SubtitleFrame>);
  }
  const char* name() const override { return "ApiReader"; }
  bool setTimeout(int64_t, std::function<bool(int64_t)>) override { return true; }
  // Everything happens inside the call: the state becomes Running first, then changed publishes a
  // MediaInfo with a single video stream. Code after load can therefore use both without waiting.
  bool load() override {
    update(State::Running, true);
    MediaInfo info;
    info.video.emplace_back();
    info.video[0].index = 0;
    // Has to agree with the lists: one video entry makes one stream.
    info.streams = 1;
    changed(info);
    return true;
  }
  // Undoes load in the order status, then state. The check keeps a reader that is already stopped
  // from reporting Stopped a second time.
  void unload() override {
    update(MediaStatus::NoMedia);
    if (state() != State::Stopped) update(State::Stopped, true);
  }
  int64_t bufferedDuration(int64_t*, float*) override { return 0; }
  // Completes before it returns and echoes the wanted position together with the request's id,
  // which ties the answer to the seek that asked for it.
  bool seekTo(int64_t position, SeekFlag, int id) override {
    seekComplete(position, id);
    return true;
  }
  // Opens the protected frameAvailable to the test. The frame is taken by value, so the library
  // gets a frame object of its own to work on; 0 matches the index of the stream that load
  // announces.
  bool deliver(VideoFrame frame) { return frameAvailable(frame, 0); }
};

class AppNativeBuffer final : public NativeVideoBuffer {
 public:
  // There is nothing to map, so null is returned for each type. The tests use these buffers only
  // for their identity and their count.
  void* map(Type, MapParameter*) override { return nullptr; }
};

// Recycles its buffers through the library's reuse list.
class AppRenderAPI final : public RenderAPI {
 public:
  Type type() const override { return Metal; }
};

// A back-end that draws nothing and counts what it was given.
class AppVideoRenderer final : public VideoRenderer {
 public:
  static void nameProtected() {
    using Self = AppVideoRenderer;
    protectedMembers(&Self::rendered, &Self::resetGPUTimers, &Self::transform2d, &Self::transformVersion,
                     &Self::getPointMap);
  }
  int drawn = 0;
  std::vector<std::vector<float>> overlays;  // the points of each overlay drawn

 protected:
  // An invalid frame is passed through without being counted, so drawn is the number of real
  // pictures. The frame is returned unchanged.
  VideoFrame draw(const VideoFrame& frame) override {
    if (frame.isValid()) ++drawn;
    return frame;
  }
  void drawOverlays(const VideoFrame&, const float* points, const float*, int count) override {
    // Copies 8 floats per counted item into one entry. A call with a count of 1 adds a vector of 8
    // values; a count of 2 would add one vector of 16, not two.
    overlays.emplace_back(points, points + 8 * count);
  }
};

// A presenter with its own subtitle images and output-size reaction.
class AppPresenter final : public VideoPresenter {
 public:
  static void nameProtected() { protectedMembers(&AppPresenter::present); }

 private:
  bool getSubtitleImages(SubImageSet*, double) const override { return false; }
  void outputSizeChanged(int, int, int, int) override {}
};

class AppPool final : public NativeVideoBufferPool {
 public:
  static void nameProtected() {
    protectedMembers(&AppPool::getTracked);
  }
  // Ignores both arguments and passes straight on to getTracked. That function belongs to the
  // library: it hands back a released buffer or, when it has none, gets one from createBuffer. On
  // its own this override would hide other getBuffer overloads of the base class, which the using
  // declaration brings back.
  std::shared_ptr<NativeVideoBuffer> getBuffer(void*, std::function<void()>) override { return getTracked(); }
  using NativeVideoBufferPool::getBuffer;
  // Buffers really allocated. Two requests with a count of 1 prove that the second was served from
  // a released buffer.
  int created = 0;

 private:
  // The raw pointer passes to the caller, as this class keeps no copy of it. Counting here and not
  // in getBuffer is what separates new buffers from reused ones.
  NativeVideoBuffer* createBuffer() override {
    ++created;
    return new AppNativeBuffer;
  }
};

// Collects the library's log lines while it lives.
class LogLines {
 public:
  LogLines() {
    // The handler captures this, so it must not outlive the object; the destructor takes it out
    // again before the members are destroyed.
    setLogHandler([this](LogLevel level, const char* text) {
      // A log line may come from another thread while the test searches the list in has, so both
      // sides take the mutex.
      std::lock_guard lock(mutex_);
      // The text is stored as a std::string, because the const char* need not stay valid after the
      // handler returns.
      lines_.emplace_back(level, text);
    });
  }
  ~LogLines() { setLogHandler(nullptr); }
  // Needs the exact level and a part of the text: a Warning does not answer a question for Error.
  // Lines stay in the list, so the same line can be found repeatedly.
  bool has(LogLevel level, const char* part) {
    std::lock_guard lock(mutex_);
    for (const auto& [l, text] : lines_)
      if (l == level && text.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

// Each frame type gives a separate set of symbols, which is why this is a template and is called
// for AudioFrame and for VideoFrame. The typename words are needed because Factory, Ptr, Format
// and Target depend on T.
template <typename T>
void nameFrameProcessor() {
  using P = FrameProcessor<T>;
  function<bool(const char*, typename P::Factory&&)>(&P::registerOnce);
  function<const std::vector<std::string>&()>(&P::registered);
  function<typename P::Ptr(const char*)>(&P::create);
  function<typename P::Ptr()>(&P::get);
  member<P&(const typename P::Format&)>(&P::outFormat);
  // process also exists as process(in, out) with a bool result; the signature written here picks
  // the overload that returns the converted frame.
  member<T(const T&, const typename FrameProcessorFormat<T>::Target&)>(&P::process);
}

// ---- decoders and encoders: the protected members, named from derived classes --------------------------

class NamingVideoDecoder : public VideoDecoder {
 public:
  static void nameProtected() {
    using Self = NamingVideoDecoder;
    // preprocess and set are overloaded, so a cast states which one is meant. The name goes
    // through Self to satisfy the access rule, while the type in the cast may be VideoDecoder
    // itself.
    protectedMembers(&Self::onOpen, &Self::onClose, &Self::onFlush, &Self::frameDecoded, &Self::decoderReady,
                     static_cast<std::shared_ptr<Buffer> (VideoDecoder::*)(const Packet&)>(&Self::preprocess),
                     static_cast<std::shared_ptr<Buffer> (VideoDecoder::*)(std::shared_ptr<Buffer>)>(
                         &Self::preprocess),
                     static_cast<void (VideoDecoder::*)(Options, bool)>(&Self::set), &Self::options,
                     &Self::processed, static_cast<void (VideoDecoder::*)(DropOption)>(&Self::set),
                     &Self::dropOption, &Self::hasNALU);
  }
};

// Exists only as a place from which the protected names are allowed; no object of it is made.
class NamingAudioDecoder : public AudioDecoder {
 public:
  static void nameProtected() {
    using Self = NamingAudioDecoder;
    protectedMembers(&Self::onOpen, &Self::onClose, &Self::onFlush, &Self::frameDecoded);
  }
};

class NamingSubtitleDecoder : public SubtitleDecoder {
 public:
  static void nameProtected() {
    using Self = NamingSubtitleDecoder;
    // onFlush is missing from this list because it is public in SubtitleDecoder;
    // referToCodecFunctions names it from outside the class.
    protectedMembers(&Self::onOpen, &Self::onClose, &Self::frameDecoded);
  }
};

// One template serves both encoder classes, since E is the base whose protected members are named.
// Self makes the names dependent, so they are looked up only when the template is instantiated.
template <typename E>
class NamingEncoder : public E {
 public:
  static void nameProtected() {
    using Self = NamingEncoder;
    protectedMembers(&Self::onOpen, &Self::onClose, &Self::onOutput, &Self::onReady);
  }
};

// The interface that the three decoder classes share. D is the class, Frame the type that take
// fills in and Parameters the type that create, set and parameters use; what a single class has
// beyond that is named in referToCodecFunctions.
template <typename D, typename Frame, typename Parameters>
void nameDecoder() {
  function<bool(const char*, typename D::Factory&&)>(&D::registerOnce);
  function<const std::vector<std::string>&()>(&D::registered);
  function<typename D::Ptr(const char*, const Parameters*)>(&D::create);
  // The cast settles the overload before member is called. VideoDecoder has further set functions,
  // for Options and DropOption, and a bare &D::set would stand for all of them.
  member<void(const Parameters&)>(static_cast<void (D::*)(const Parameters&)>(&D::set));
  member<const Parameters&() const>(&D::parameters);
  member<bool() const>(&D::isOpen);
  member<int() const>(&D::decoded);
  // dropFramesUntil is setter and getter in one name, told apart by the double parameter and by
  // const.
  member<void(double)>(static_cast<void (D::*)(double)>(&D::dropFramesUntil));
  member<double() const>(static_cast<double (D::*)() const>(&D::dropFramesUntil));
  member<int(Frame*)>(&D::take);
}

// The encoders' counterpart of nameDecoder. It adds createForCodec and onCoderChange, and take
// delivers a Packet instead of a frame.
template <typename E, typename Frame, typename Parameters>
void nameEncoder() {
  function<bool(const char*, typename E::Factory&&)>(&E::registerOnce);
  function<const std::vector<std::string>&()>(&E::registered);
  function<typename E::Ptr(const char*)>(&E::create);
  function<typename E::Ptr(const char*)>(&E::createForCodec);
  member<void(const Parameters&)>(static_cast<void (E::*)(const Parameters&)>(&E::set));
  // parameters comes as a const and a non-const overload with different result types; they are two
  // symbols, so both are named.
  member<const Parameters&() const>(static_cast<const Parameters& (E::*)() const>(&E::parameters));
  member<Parameters&()>(static_cast<Parameters& (E::*)()>(&E::parameters));
  member<bool() const>(&E::isOpen);
  member<int(Packet*)>(&E::take);
  member<void(const std::function<void(const char*)>&)>(&E::onCoderChange);
  NamingEncoder<E>::nameProtected();
}

void referToCodecFunctions() {
  // decoder.h, video_decoder.h, audio_decoder.h, subtitle_decoder.h
  nameDecoder<VideoDecoder, VideoFrame, VideoCodecParameters>();
  member<bool(bool)>(&VideoDecoder::flush);
  // The members whose bodies were header-inline: the library exports them too.
  member<bool(bool)>(&AudioDecoder::flush);
  member<bool(bool)>(&SubtitleDecoder::flush);
  // The member is spelled the way the header declares it. The name is part of the interface, so
  // applications depend on this spelling.
  member<bool() const>(&MediaIO::supportsRandomAcess);
  member<bool(double) const>(&SubtitleFrame::contains);
  member<long() const>(&VideoFrame::use_count);
  member<bool() const>(&VideoFrame::operator bool);
  member<bool() const>(&AudioFrame::operator bool);
  member<bool() const>(&SubtitleFrame::operator bool);
  member<bool() const>(&Packet::operator bool);
  member<bool() const>(&AudioFormat::operator bool);
  member<bool() const>(&VideoFormat::operator bool);
  // The parameter is an rvalue reference, and the && belongs to the signature; without it the line
  // would not match the declaration.
  member<void(std::function<void(double)>&&)>(&VideoDecoder::onDrop);
  member<void(std::function<void(const char*)>&&)>(&VideoDecoder::onDecoderChange);
  nameDecoder<AudioDecoder, AudioFrame, AudioCodecParameters>();
  nameDecoder<SubtitleDecoder, SubtitleFrame, SubtitleCodecParameters>();
  member<void()>(&SubtitleDecoder::onFlush);
  NamingVideoDecoder::nameProtected();
  NamingAudioDecoder::nameProtected();
  NamingSubtitleDecoder::nameProtected();
  // encoder.h
  nameEncoder<VideoEncoder, VideoFrame, VideoCodecParameters>();
  nameEncoder<AudioEncoder, AudioFrame, AudioCodecParameters>();
}

class NamingFrameWriter : public FrameWriter {
 public:
  static void nameProtected() { protectedMembers(&NamingFrameWriter::dispatchEvent); }
};

void referToFrameWriterFunctions() {
  // frame_writer.h
  using W = FrameWriter;
  function<bool(const char*, W::Factory&&)>(&W::registerOnce);
  function<const std::vector<std::string>&()>(&W::registered);
  function<W::Ptr(const char*)>(&W::create);
  // The three setMedia overloads take a url, a MediaIO or a PacketIO. Each has a matching getter,
  // listed next to it: url, io and packetIO.
  member<void(const std::string&)>(&W::setMedia);
  member<const std::string&() const>(&W::url);
  member<void(MediaIO*)>(&W::setMedia);
  member<MediaIO*() const>(&W::io);
  member<void(PacketIO*)>(&W::setMedia);
  member<PacketIO*() const>(&W::packetIO);
  member<void(MediaType, const std::vector<std::string>&)>(&W::setEncoders);
  member<std::vector<std::string>(MediaType) const>(&W::encoders);
  member<void(const MediaInfo*)>(&W::setMediaInfo);
  member<const MediaInfo&() const>(&W::mediaInfo);
  member<void(W::Options, bool)>(&W::setOptions);
  member<W::Options() const>(&W::options);
  member<State() const>(&W::state);
  member<bool(State, long)>(&W::waitFor);
  member<W&(W::StateCallback)>(&W::onStateChanged);
  member<W&(W::StatusCallback, uint64_t*)>(&W::onMediaStatusChanged);
  member<W&(W::EventCallback, uint64_t*)>(&W::onEvent);
  NamingFrameWriter::nameProtected();
}

void referToPlayerFunctions() {
  // player.h
  using P = Player;
  member<void(bool)>(&P::setMute);
  member<void(float, int)>(&P::setVolume);
  member<void(const float*, int, int)>(&P::setAudioMix);
  member<void(float)>(&P::setFrameRate);
  member<void(const char*)>(&P::setMedia);
  member<void(const char*, MediaType)>(&P::setMedia);
  member<void(const char*, int64_t, SeekFlag)>(&P::setNextMedia);
  member<bool(const uint8_t*, size_t, int)>(&P::appendBuffer);
  member<void(bool)>(&P::setPreloadImmediately);
  member<void(std::function<void()>)>(&P::currentMediaChanged);
  member<void(MediaType, const std::set<int>&)>(&P::setActiveTracks);
  member<void(const std::string&)>(&P::setAudioDevice);
  member<void(const std::vector<std::string>&)>(&P::setAudioBackends);
  member<void(MediaType, const std::vector<std::string>&)>(&P::setDecoders);
  member<void(int64_t, P::TimeoutCallback)>(&P::setTimeout);
  member<const char*() const>(&P::url);
  member<void(int64_t, P::PrepareCallback, SeekFlag)>(&P::prepare);
  member<const MediaInfo&() const>(&P::mediaInfo);
  member<P&(State)>(&P::set);
  member<State() const>(&P::state);
  member<P&(P::StateCallback)>(&P::onStateChanged);
  member<bool(State, long)>(&P::waitFor);
  member<MediaStatus() const>(&P::mediaStatus);
  member<P&(P::StatusCallback, uint64_t*)>(&P::onMediaStatus);
  member<P&(P::StatusChangedCallback, uint64_t*)>(&P::onMediaStatusChanged);
  // onFrame is overloaded on the callback type alone, one each for audio, video and subtitle
  // frames. The parameter types have to stay distinct for the overloads to exist side by side.
  member<P&(P::AudioFrameCallback)>(&P::onFrame);
  member<P&(P::VideoFrameCallback)>(&P::onFrame);
  member<P&(P::SubtitleFrameCallback)>(&P::onFrame);
  member<int64_t() const>(&P::position);
  // Two overloads of seek, with and without flags. They are separate symbols, so one cannot stand
  // for the other.
  member<bool(int64_t, SeekFlag, P::SeekCallback)>(&P::seek);
  member<bool(int64_t, P::SeekCallback)>(&P::seek);
  member<void(float)>(&P::setPlaybackRate);
  member<float() const>(&P::playbackRate);
  member<std::vector<TimeRange>() const>(&P::bufferedTimeRanges);
  member<int64_t(int64_t*) const>(&P::buffered);
  member<void(int64_t, int64_t, bool)>(&P::setBufferRange);
  member<void(const char*, int64_t, P::SwitchCallback, SeekFlag)>(&P::switchBitrate);
  member<bool(const char*, P::SwitchCallback)>(&P::switchBitrateSingleConnection);
  member<P&(P::EventCallback, uint64_t*)>(&P::onEvent);
  member<void(const char*, const char*)>(&P::record);
  member<void(int)>(&P::setLoop);
  member<P&(P::LoopCallback, uint64_t*)>(&P::onLoop);
  member<void(int64_t, int64_t)>(&P::setRange);
  member<P&(P::SyncCallback, int)>(&P::onSync);
  member<std::string(double, int) const>(&P::subtitleText);
  member<P&(P::SubtitleTextCallback, bool)>(&P::onSubtitleText);
}

// Runs through the headers block by block and passes each address to function, member or data. The
// functions named are not called, so the work of this list shows only in g_named and g_mix, apart
// from the presenter and the player that are made and destroyed near the end.
void referToEveryFunction() {
  referToFrameWriterFunctions();
  referToPlayerFunctions();
  // audio_format.h
  member<int() const>(&AudioFormat::ChannelMap::count);
  function<AudioFormat::SampleFormat(int, bool, bool, bool)>(&AudioFormat::make);
  member<void(AudioFormat::SampleFormat)>(&AudioFormat::setSampleFormat);
  member<void(bool)>(&AudioFormat::setPlanar);
  member<int() const>(&AudioFormat::sampleSize);
  member<void(const AudioFormat::ChannelMap&)>(&AudioFormat::setChannelMap);
  member<void(int)>(&AudioFormat::setChannels);
  member<int() const>(&AudioFormat::bytesPerFrame);
  member<int(int) const>(&AudioFormat::bytesForFrames);
  member<int(int) const>(&AudioFormat::framesForBytes);
  member<int(double) const>(&AudioFormat::framesForDuration);
  member<double(int) const>(&AudioFormat::durationForFrames);
  member<double(uint64_t) const>(&AudioFormat::durationForBytes);
  function<std::string(AudioFormat::SampleFormat)>(&AudioFormat::toName);
  function<const char*(AudioFormat::Channel)>(&AudioFormat::toName);
  function<const char*(AudioFormat::Channel)>(&AudioFormat::toLongName);
  function<std::string(const AudioFormat::ChannelMap&)>(&AudioFormat::toName);
  function<std::string(const AudioFormat::ChannelMap&)>(&AudioFormat::toStandardName);
  function<AudioFormat::ChannelMap(int)>(&AudioFormat::defaultChannelMap);
  // operator<< is a large overload set. The second parameter in the written signature picks the
  // one for this type.
  function<std::ostream&(std::ostream&, const AudioFormat&)>(&zel::abi::operator<<);
  function<std::ostream&(std::ostream&, AudioFormat::SampleFormat)>(&zel::abi::operator<<);
  function<std::ostream&(std::ostream&, const AudioFormat::ChannelMap&)>(&zel::abi::operator<<);
  // property.h
  member<Property&(const std::string&, const std::string&)>(&Property::set);
  member<const std::string&(const std::string&) const>(&Property::get);
  member<std::string(const std::string&, const std::string&) const>(&Property::get_or);
  member<void(const char*, char)>(&Property::parse);
  member<void(std::function<bool(const std::string&, const std::string&)>&&) const>(&Property::forEach);
  // video_format.h
  member<VideoFormat&(const PixelLayout*)>(&VideoFormat::operator=);
  member<const PixelLayout*() const>(&VideoFormat::layout);
  member<const char*() const>(&VideoFormat::name);
  function<const PixelLayout*(const PixelLayout*)>(&VideoFormat::next);
  function<PixelFormat(const char*)>(&VideoFormat::fromName);
  member<int() const>(&VideoFormat::tileWidth);
  member<int() const>(&VideoFormat::tileHeight);
  member<int() const>(&VideoFormat::planeCount);
  // channels, bitsPerPixel and bytesPerPixel exist without a parameter and with an int. Each form
  // is a symbol of its own and needs its own line.
  member<int() const>(&VideoFormat::channels);
  member<int(int) const>(&VideoFormat::channels);
  member<bool() const>(&VideoFormat::hasAlpha);
  member<int() const>(&VideoFormat::bitsPerPixel);
  member<int(int) const>(&VideoFormat::bitsPerPixel);
  member<int() const>(&VideoFormat::bitsPerPixelPadded);
  member<int() const>(&VideoFormat::bitsPerChannel);
  member<int() const>(&VideoFormat::bytesPerPixel);
  member<int(int) const>(&VideoFormat::bytesPerPixel);
  member<const uint8_t*() const>(&VideoFormat::channelMap);
  member<bool() const>(&VideoFormat::isBigEndian);
  member<bool() const>(&VideoFormat::hasPalette);
  member<bool() const>(&VideoFormat::isBitStream);
  member<bool() const>(&VideoFormat::isFloat);
  member<bool() const>(&VideoFormat::isCompressed);
  member<bool() const>(&VideoFormat::isRGB);
  member<bool() const>(&VideoFormat::isXYZ);
  member<bool() const>(&VideoFormat::isBayer);
  member<int(int) const>(&VideoFormat::channelShift);
  member<bool(int, int, int, int, int, int) const>(&VideoFormat::compareChannel);
  member<int(int) const>(&VideoFormat::subsampleWidth);
  member<int(int) const>(&VideoFormat::subsampleHeight);
  member<float(int) const>(&VideoFormat::normalizedWidth);
  member<float(int) const>(&VideoFormat::normalizedHeight);
  member<bool() const>(&VideoFormat::isPlanar);
  member<bool() const>(&VideoFormat::isSemiPlanar);
  member<bool() const>(&VideoFormat::isYUV);
  member<int(int, int) const>(&VideoFormat::width);
  member<int(int, int) const>(&VideoFormat::height);
  member<int(int, int) const>(&VideoFormat::bytesPerLine);
  member<int(int, int) const>(&VideoFormat::bytesPerFrame);
  member<int(int, int, int) const>(&VideoFormat::bytesForPlane);
  member<VideoFormat() const>(&VideoFormat::addAlphaPlane);
  member<PixelFormat(int) const>(&VideoFormat::channelFormat);
  member<PixelFormat(int) const>(&VideoFormat::planeFormat);
  member<void(float*) const>(&VideoFormat::channelMap4x4);
  member<bool(int32_t*, uint32_t*, uint32_t*, bool, float*) const>(&VideoFormat::toGL);
  function<std::ostream&(std::ostream&, const VideoFormat&)>(&zel::abi::operator<<);
  function<std::ostream&(std::ostream&, PixelFormat)>(&zel::abi::operator<<);
  // audio_frame.h
  member<bool() const>(&AudioFrame::isValid);
  member<const AudioFormat&() const>(&AudioFrame::format);
  member<AudioFrame&(int)>(&AudioFrame::setSamplesPerChannel);
  member<int() const>(&AudioFrame::samplesPerChannel);
  member<AudioFrame&(double)>(&AudioFrame::setTimestamp);
  member<double() const>(&AudioFrame::timestamp);
  member<double() const>(&AudioFrame::duration);
  member<std::shared_ptr<Buffer>(int) const>(&AudioFrame::buffer);
  member<bool(const std::shared_ptr<Buffer>&, int)>(&AudioFrame::addBuffer);
  member<bool(const uint8_t*, size_t, int, void*, Cleanup)>(&AudioFrame::addBuffer);
  member<void(const uint8_t**, int)>(&AudioFrame::setBuffers);
  member<AudioFrame&(std::function<void()>&&)>(&AudioFrame::onDestroy);
  member<AudioFrame(const AudioFormat&, AudioProcessor*) const>(&AudioFrame::to);
  // The processor's setter and getter share a name. The setter takes the value and returns
  // nothing, the getter is const, so each pair needs two lines.
  member<void(float)>(&AudioProcessor::tempo);
  member<float() const>(&AudioProcessor::tempo);
  member<void(float, int)>(&AudioProcessor::volume);
  member<float(int) const>(&AudioProcessor::volume);
  member<const float*() const>(&AudioProcessor::volumes);
  member<void(bool)>(&AudioProcessor::mute);
  member<bool() const>(&AudioProcessor::mute);
  // audio_renderer.h
  function<std::vector<std::string>()>(&AudioRenderer::backendsAvailable);
  member<void(const std::vector<std::string>&)>(&AudioRenderer::setBackends);
  member<const std::vector<std::string>&() const>(&AudioRenderer::backends);
  member<std::string() const>(&AudioRenderer::backend);
  member<void(const std::string&)>(&AudioRenderer::setDevice);
  member<AudioFormat(const AudioFormat&, bool*)>(&AudioRenderer::setFormat);
  member<const AudioFormat&() const>(&AudioRenderer::requestedFormat);
  member<const AudioFormat&() const>(&AudioRenderer::format);
  member<bool(const AudioFormat&) const>(&AudioRenderer::isSupported);
  member<void(float, int)>(&AudioRenderer::setVolume);
  member<float(int) const>(&AudioRenderer::volume);
  member<void(bool)>(&AudioRenderer::setMute);
  member<bool() const>(&AudioRenderer::isMute);
  member<void(float)>(&AudioRenderer::setSpeed);
  member<float() const>(&AudioRenderer::speed);
  member<void(AudioRenderer::DeviceFeature)>(&AudioRenderer::setDeviceFeatures);
  member<AudioRenderer::DeviceFeature() const>(&AudioRenderer::deviceFeatures);
  member<AudioRenderer::DeviceFeature() const>(&AudioRenderer::supportedDeviceFeatures);
  member<bool() const>(&AudioRenderer::isReady);
  member<bool(const AudioFrame&)>(&AudioRenderer::play);
  member<bool(const uint8_t*, uint64_t, int64_t)>(&AudioRenderer::play);
  member<void()>(&AudioRenderer::flush);
  member<void()>(&AudioRenderer::clear);
  member<void(bool)>(&AudioRenderer::pause);
  member<bool() const>(&AudioRenderer::isPaused);
  member<int64_t() const>(&AudioRenderer::timestamp);
  member<int() const>(&AudioRenderer::bufferSamples);
  member<void(int)>(&AudioRenderer::setBufferSamples);
  member<int() const>(&AudioRenderer::bufferCount);
  member<void(int)>(&AudioRenderer::setBufferCount);
  member<int() const>(&AudioRenderer::bufferSize);
  member<int() const>(&AudioRenderer::bufferSizeTotal);
  member<double() const>(&AudioRenderer::bufferDuration);
  member<void()>(&AudioRenderer::onCallback);
  // color_space.h
  function<bool(ColorSpace::Primary)>(&isUnknown);
  function<bool(ColorSpace::Transfer)>(&isUnknown);
  function<bool(ColorSpace::Matrix)>(&isUnknown);
  function<bool(ColorSpace::Range)>(&isUnknown);
  function<const char*(ColorSpace::Primary)>(&to_string);
  function<const char*(ColorSpace::Transfer)>(&to_string);
  function<const char*(ColorSpace::Matrix)>(&to_string);
  function<const char*(ColorSpace::Range)>(&to_string);
  function<void(ColorSpace*, const char*, const char*, const char*, const char*)>(&from_string);
  function<const Primaries&(ColorSpace::Primary)>(&GetPrimariesData);
  function<void(float*, int, ColorSpace::Matrix, ColorSpace::Range, ColorSpace::Range, bool)>(&MatrixToRGB);
  function<void(float*, int, ColorSpace::Matrix, ColorSpace::Range, ColorSpace::Range, bool)>(&MatrixFromRGB);
  function<void(float*, const Primaries&, bool)>(&MatrixLinearRGB2XYZ);
  function<void(float*, const Primaries&, bool)>(&MatrixXYZ2LinearRGB);
  function<void(float*, const Primaries&, const Primaries&, bool)>(&MatrixLinearRGB2RGB);
  function<void(float*)>(&mat4Identity);
  function<void(float*, float, float, float)>(&mat4Scale);
  function<void(float*, float, float, float)>(&mat4Translate);
  function<void(float*, const float*, const float*)>(&mat4Multiply);
  function<void(float*, const float*, const float*)>(&mat3Multiply);
  function<std::string(const MasteringMetadata&)>(&masteringMetadataToString);
  function<std::string(const ContentLightMetadata&)>(&contentLightToString);
  function<std::string(const HDRMetadata&)>(&hdrMetadataToString);
  function<std::string(const DolbyVisionConfig&)>(&dolbyVisionConfigToString);
  // global_option.h
  function<GlobalOptionValue(const char*, GlobalOptionValue)>(&SetGlobalOption);
  function<const GlobalOptionValue&(const char*)>(&GetGlobalOption);
  function<GlobalOptionValue(const char*, const GlobalOptionValue&)>(&GetGlobalOptionOr);
  using OptionCallback = std::function<bool(const char*, const GlobalOptionValue&)>;
  function<void(const OptionCallback&, uint64_t*)>(&OnGlobalOptionChanged);
  // log.h
  function<LogLevel()>(&logLevel);
  function<void(LogLevel)>(&setLogLevel);
  function<std::ostream&(std::ostream&, LogLevel)>(&zel::abi::operator<<);
  function<void(const std::function<void(LogLevel, const char*)>&)>(&setLogHandler);
  function<LogLevel(const char*)>(&levelFromName);
  function<void(int, std::string)>(&setError);
  function<int(std::string*)>(&getError);
  // media_info.h
  member<MediaInfo&(const MediaInfo&)>(&MediaInfo::operator=);
  // The noexcept is checked as well: since C++17 it is part of the function type, and a function
  // that may throw does not convert to a noexcept pointer. Removing it from the declaration breaks
  // this line. Packet's move assignment and VideoFrame::swap are pinned the same way.
  member<MediaInfo&(MediaInfo&&) noexcept>(&MediaInfo::operator=);
  function<void(MediaInfo&)>(&fillProgramStreams);
  function<std::ostream&(std::ostream&, const MediaInfo&)>(&zel::abi::operator<<);
  function<std::ostream&(std::ostream&, const AudioCodecParameters&)>(&zel::abi::operator<<);
  function<std::ostream&(std::ostream&, const VideoCodecParameters&)>(&zel::abi::operator<<);
  // media_io.h
  function<bool(const char*, MediaIO::Factory&&)>(&MediaIO::registerOnce);
  function<const std::vector<std::string>&()>(&MediaIO::registered);
  function<MediaIO*(const char*)>(&MediaIO::create);
  function<MediaIO*(const std::string&)>(&MediaIO::createForProtocol);
  function<MediaIO*(const std::string&, MediaIO::AccessMode)>(&MediaIO::createForUrl);
  member<const std::string&() const>(&MediaIO::url);
  member<bool() const>(&MediaIO::isOpen);
  member<int64_t() const>(&MediaIO::bufferSize);
  member<void(int64_t)>(&MediaIO::setBufferSize);
  member<MediaIO::AccessMode() const>(&MediaIO::accessMode);
  member<bool(MediaIO::AccessMode)>(&MediaIO::setAccessMode);
  member<bool(const std::string&)>(&MediaIO::setUrl);
  // media_types.h
  function<const char*(MediaType)>(&mediaTypeName);
  function<std::string(SeekFlag)>(&seekFlagString);
  // native_video_buffer.h
  function<bool(const char*, NativeVideoBufferPool::Factory&&)>(&NativeVideoBufferPool::registerOnce);
  function<const std::vector<std::string>&()>(&NativeVideoBufferPool::registered);
  function<std::shared_ptr<NativeVideoBufferPool>(const char*)>(&NativeVideoBufferPool::create);
  // packet.h
  member<Packet&(const Packet&)>(&Packet::operator=);
  member<Packet&(Packet&&) noexcept>(&Packet::operator=);
  function<Packet(Packet::Position)>(&Packet::make);
  // packet_io.h
  function<bool(const char*, PacketIO::Factory&&)>(&PacketIO::registerOnce);
  function<const std::vector<std::string>&()>(&PacketIO::registered);
  function<PacketIO::Ptr(const char*)>(&PacketIO::create);
  function<bool(const std::string&)>(&PacketIO::supportsIO);
  member<void(const std::string&)>(&PacketIO::setMedia);
  member<const std::string&() const>(&PacketIO::url);
  member<void(MediaIO*)>(&PacketIO::setMedia);
  member<MediaIO*() const>(&PacketIO::io);
  member<void(PacketIO::AccessMode)>(&PacketIO::setAccessMode);
  member<PacketIO::AccessMode() const>(&PacketIO::accessMode);
  member<MediaStatus() const>(&PacketIO::mediaStatus);
  member<void(PacketIO::StatusCallback, uint64_t*)>(&PacketIO::onMediaStatusChanged);
  member<void(PacketIO::EventCallback, uint64_t*)>(&PacketIO::onEvent);
  member<const MediaInfo*() const>(&PacketIO::mediaInfo);
  member<void(const MediaInfo*)>(&PacketIO::setMediaInfo);
  member<int(Packet*)>(&PacketIO::take);
  member<void(PacketFilter*, int)>(&PacketIO::installFilter);
  member<void(PacketFilter*)>(&PacketIO::uninstallFilter);
  member<int(const Packet&, bool)>(&PacketIO::writeAsync);
  // frame_reader.h
  using Reader = FrameReader;
  // FrameReader's registration has a third parameter, a list of lists of strings, that the other
  // registries named here lack. The reader test passes one file extension in it, which supportedBy
  // then finds.
  function<bool(const char*, Reader::Factory&&, const std::vector<std::vector<const char*>>&)>(&Reader::registerOnce);
  function<const std::vector<std::string>&()>(&Reader::registered);
  function<const char*(const std::string&, MediaType)>(&Reader::supportedBy);
  function<Reader::Ptr(const char*, const char*)>(&Reader::create);
  member<void(const std::string&)>(&Reader::setMedia);
  member<void(MediaIO*)>(&Reader::setMedia);
  member<void(PacketIO*)>(&Reader::setMedia);
  member<const std::string&() const>(&Reader::url);
  member<MediaIO*() const>(&Reader::mediaIO);
  member<PacketIO*() const>(&Reader::packetIO);
  member<bool() const>(&Reader::hasMedia);
  member<void(MediaType, const std::set<int>&)>(&Reader::setActiveTracks);
  member<bool(MediaType, int, bool)>(&Reader::setActiveTrack);
  member<std::set<int>(MediaType) const>(&Reader::activeTracks);
  member<void(MediaType, const std::vector<std::string>&)>(&Reader::setDecoders);
  member<std::vector<std::string>(MediaType) const>(&Reader::decoders);
  member<void(Reader::Options, bool)>(&Reader::setOptions);
  member<Reader::Options() const>(&Reader::options);
  member<void(MediaType, int)>(&Reader::setBufferFrames);
  member<int(MediaType) const>(&Reader::bufferFrames);
  member<void(int64_t, int64_t, bool)>(&Reader::setBufferRange);
  member<std::pair<int64_t, int64_t>(bool*) const>(&Reader::bufferRange);
  member<void(Reader*, bool)>(&Reader::copyParameters);
  member<Reader&(Reader::EventCallback, uint64_t*)>(&Reader::onEvent);
  member<Reader&(Reader::StatusCallback, uint64_t*)>(&Reader::onMediaStatusChanged);
  member<Reader&(Reader::DropCallback&&, uint64_t*)>(&Reader::onDrop);
  member<Reader&(Reader::LoopCallback, uint64_t*)>(&Reader::onLoop);
  member<void(Reader::StateCallback)>(&Reader::onStateChanged);
  member<State() const>(&Reader::state);
  member<MediaStatus() const>(&Reader::mediaStatus);
  member<bool(int64_t, SeekFlag, Reader::SeekCallback)>(&Reader::seek);
  member<bool(int64_t, int64_t)>(&Reader::setRange);
  member<std::pair<int64_t, int64_t>() const>(&Reader::range);
  member<void(int)>(&Reader::setLoop);
  member<const MediaInfo*() const>(&Reader::mediaInfo);
  member<bool(MediaInfo*) const>(&Reader::get);
  member<bool(int64_t, const Reader::StartCallback&, SeekFlag)>(&Reader::start);
  member<bool(float, const Reader::StartCallback&, SeekFlag)>(&Reader::start);
  // subtitle_frame.h
  member<SubtitleFrame&(SubtitleFrame::Format, bool)>(&SubtitleFrame::setFormat);
  member<SubtitleFrame::Format(bool*) const>(&SubtitleFrame::format);
  member<bool() const>(&SubtitleFrame::isValid);
  member<SubtitleFrame&(int, int)>(&SubtitleFrame::setSize);
  member<int() const>(&SubtitleFrame::width);
  member<int() const>(&SubtitleFrame::height);
  member<SubtitleFrame&(double)>(&SubtitleFrame::setTimestamp);
  member<double() const>(&SubtitleFrame::timestamp);
  member<SubtitleFrame&(double)>(&SubtitleFrame::setDuration);
  member<double() const>(&SubtitleFrame::duration);
  member<SubtitleFrame&(const std::shared_ptr<Buffer>&)>(&SubtitleFrame::setHeader);
  member<const std::shared_ptr<Buffer>&() const>(&SubtitleFrame::header);
  member<SubtitleFrame&(int64_t)>(&SubtitleFrame::setPosition);
  member<int64_t() const>(&SubtitleFrame::position);
  // add is overloaded for the two kinds of content, a text line and a Bitmap; both return the
  // frame, so calls can be chained.
  member<SubtitleFrame&(const char*)>(&SubtitleFrame::add);
  member<SubtitleFrame&(const SubtitleFrame::Bitmap&)>(&SubtitleFrame::add);
  member<const std::vector<SubtitleFrame::Bitmap>&() const>(&SubtitleFrame::bitmap);
  member<const std::vector<std::string>&(bool) const>(&SubtitleFrame::text);
  // version.h
  function<int32_t()>(&version);
  function<int32_t()>(&abiVersion);
  function<std::string()>(&buildBanner);
  // video_frame.h
  member<VideoFrame&(const VideoFrame&)>(&VideoFrame::operator=);
  member<bool() const>(&VideoFrame::isValid);
  member<int64_t() const>(&VideoFrame::id);
  member<const VideoFormat&() const>(&VideoFrame::format);
  member<int(int) const>(&VideoFrame::width);
  member<int(int) const>(&VideoFrame::height);
  member<VideoFrame&(float)>(&VideoFrame::pixelAspectRatio);
  member<float() const>(&VideoFrame::pixelAspectRatio);
  member<VideoFrame&(double)>(&VideoFrame::setTimestamp);
  member<double() const>(&VideoFrame::timestamp);
  member<VideoFrame&(double)>(&VideoFrame::setDuration);
  member<double() const>(&VideoFrame::duration);
  member<VideoFrame&(VideoFrame::FieldStruct)>(&VideoFrame::setFieldStruct);
  member<VideoFrame::FieldStruct() const>(&VideoFrame::fieldStruct);
  member<VideoFrame&(int, bool)>(&VideoFrame::setRotation);
  member<int(bool*) const>(&VideoFrame::rotation);
  member<VideoFrame&(bool)>(&VideoFrame::flip);
  member<bool() const>(&VideoFrame::flip);
  member<std::shared_ptr<Buffer2D>(int) const>(&VideoFrame::buffer);
  member<int(int) const>(&VideoFrame::bytesPerLine);
  member<int(int) const>(&VideoFrame::effectiveBytesPerLine);
  member<double(int) const>(&VideoFrame::effectiveBytesPerLineNormalized);
  member<bool(const std::shared_ptr<Buffer2D>&, int)>(&VideoFrame::addBuffer);
  member<bool(const uint8_t*, int, int, void*, Cleanup)>(&VideoFrame::addBuffer);
  member<void(const uint8_t**, int*)>(&VideoFrame::setBuffers);
  member<VideoFrame&(const std::shared_ptr<NativeVideoBuffer>&, VideoFrame::Layer)>(&VideoFrame::setNativeBuffer);
  member<std::shared_ptr<NativeVideoBuffer>(VideoFrame::Layer) const>(&VideoFrame::nativeBuffer);
  member<VideoFrame&(VideoFrame::Layer, const VideoFrame&)>(&VideoFrame::set);
  member<const VideoFrame*(VideoFrame::Layer) const>(&VideoFrame::layer);
  member<VideoFrame(const VideoFrame&) const>(&VideoFrame::addAlphaPlane);
  member<VideoFrame&(const ColorSpace&, bool)>(&VideoFrame::setColorSpace);
  member<bool(ColorSpace*, bool) const>(&VideoFrame::colorSpace);
  member<VideoFrame&(const MasteringMetadata&, bool)>(&VideoFrame::setMasteringMetadata);
  member<bool(MasteringMetadata*) const>(&VideoFrame::masteringMetadata);
  member<VideoFrame&(const ContentLightMetadata&, bool)>(&VideoFrame::setContentLightMetadata);
  member<bool(ContentLightMetadata*) const>(&VideoFrame::contentLightMetadata);
  member<VideoFrame&(const HDRDynamicMetadata&)>(&VideoFrame::set);
  member<const HDRDynamicMetadata*() const>(&VideoFrame::hdrDynamicMetadata);
  member<bool(ColorSpace*, HDRMetadata*) const>(&VideoFrame::copyIfDifferent);
  member<VideoFrame&(const RawMetadata&)>(&VideoFrame::set);
  member<const RawMetadata*() const>(&VideoFrame::rawMetadata);
  member<VideoFrame&(std::string_view, const std::string&)>(&VideoFrame::setMetadata);
  member<void(VideoFrame&) noexcept>(&VideoFrame::swap);
  member<void(std::string_view, const std::function<void(std::string&)>&) const>(&VideoFrame::editMetadata);
  member<const std::string&(std::string_view) const>(&VideoFrame::metadata);
  member<void(std::function<bool(std::string_view, const std::string&)>&&) const>(&VideoFrame::metadata);
  member<VideoFrame&(std::function<void()>&&)>(&VideoFrame::onDestroy);
  member<VideoFrame(const VideoFormat&, int, int, const ColorSpace*, VideoProcessor*) const>(&VideoFrame::to);
  member<bool(const char*, const char*, float) const>(&VideoFrame::save);
  // The line stands without a platform check, so the function has to exist on each platform the
  // tests are built for. MissingBackEndsFailWithALogLine covers a call that fails.
  member<bool(DX11Resource*, ID3D11Device*) const>(&VideoFrame::get);
  // from is static, hence function and not member. The overloads differ only in the resource type,
  // the second parameter.
  function<VideoFrame(std::shared_ptr<NativeVideoBufferPool>*, const CUDAResource&, int, int)>(&VideoFrame::from);
  function<VideoFrame(std::shared_ptr<NativeVideoBufferPool>*, const VAAPIResource&, int, int)>(&VideoFrame::from);
  function<VideoFrame(std::shared_ptr<NativeVideoBufferPool>*, const DX11Resource&, int, int)>(&VideoFrame::from);
  function<VideoFrame(std::shared_ptr<NativeVideoBufferPool>*, const DX9Resource&, int, int)>(&VideoFrame::from);
  function<VideoFrame(std::shared_ptr<NativeVideoBufferPool>*, const drm::Frame&, int, int)>(&VideoFrame::from);
  member<VideoProcessor&(int, int)>(&VideoProcessor::outSize);
  member<int() const>(&VideoProcessor::outWidth);
  member<int() const>(&VideoProcessor::outHeight);
  member<VideoProcessor&(const ColorSpace&)>(&VideoProcessor::outColorSpace);
  member<const ColorSpace&() const>(&VideoProcessor::outColorSpace);
  // render_api.h
  member<RenderAPI::Type() const>(&GLRenderAPI::type);
  member<RenderAPI::Type() const>(&VulkanRenderAPI::type);
  member<RenderAPI::Type() const>(&MetalRenderAPI::type);
  member<RenderAPI::Type() const>(&D3D11RenderAPI::type);
  member<RenderAPI::Type() const>(&D3D12RenderAPI::type);
  // video_renderer.h
  function<bool(RenderAPI*, std::function<VideoRenderer*()>&&)>(&VideoRenderer::registerOnce);
  function<bool(const RenderAPI&, std::function<VideoRenderer*()>&&)>(&VideoRenderer::registerOnce);
  function<std::unique_ptr<VideoRenderer>(RenderAPI*)>(&VideoRenderer::create);
  // draw has a third overload, for a VideoFrame, that back-ends override. Naming draw with
  // double() leaves it out, and access is checked only for the overload that is chosen.
  member<double()>(&VideoRenderer::draw);
  member<void(const SubImageSet&)>(&VideoRenderer::draw);
  member<double()>(&VideoRenderer::redraw);
  member<void()>(&VideoRenderer::update);
  member<void(const std::function<void()>&)>(&VideoRenderer::onUpdate);
  member<VideoRenderer&(bool)>(&VideoRenderer::setAutoUpdate);
  member<bool() const>(&VideoRenderer::autoUpdate);
  member<VideoFrame() const>(&VideoRenderer::currentFrame);
  member<RenderStatistics() const>(&VideoRenderer::statistics);
  member<VideoRenderer&(std::function<void(double)>&&)>(&VideoRenderer::onRendered);
  member<VideoRenderer::Group*() const>(&VideoRenderer::shareGroup);
  member<void(VideoRenderer::Group*)>(&VideoRenderer::setShareGroup);
  member<void(VideoRenderer::Group*)>(&VideoRenderer::removeFromShareGroup);
  member<VideoRenderer*() const>(&VideoRenderer::shareGroupRenderer);
  function<int(const VideoRenderer::Group*)>(&VideoRenderer::shareGroupMembers);
  member<VideoRenderer&(float, float)>(&VideoRenderer::setSurfaceSize);
  member<float() const>(&VideoRenderer::surfaceWidth);
  member<float() const>(&VideoRenderer::surfaceHeight);
  member<VideoRenderer&(float, float, float, float)>(&VideoRenderer::setViewport);
  member<float() const>(&VideoRenderer::x);
  member<float() const>(&VideoRenderer::y);
  member<float() const>(&VideoRenderer::width);
  member<float() const>(&VideoRenderer::height);
  member<VideoRenderer&(float)>(&VideoRenderer::setAspectRatio);
  member<float() const>(&VideoRenderer::aspectRatio);
  member<VideoRenderer&(int)>(&VideoRenderer::setOrientation);
  member<int() const>(&VideoRenderer::orientation);
  member<VideoRenderer&(float, float)>(&VideoRenderer::scale);
  member<void(float, float, float, float)>(&VideoRenderer::setBackgroundColor);
  member<void(float*, float*, float*, float*) const>(&VideoRenderer::backgroundColor);
  member<void(MapDirection, float*, float*, float*) const>(&VideoRenderer::mapPoint);
  member<void(const float*, const float*, int)>(&VideoRenderer::setPointMap);
  member<void(const SnapshotRequest*, const VideoRenderer::SnapshotCallback&)>(&VideoRenderer::snapshot);
  member<VideoRenderer&(const ColorSpace&)>(&VideoRenderer::set);
  member<ColorSpace() const>(&VideoRenderer::colorSpace);
  member<VideoRenderer&(std::function<bool(ColorSpace*, HDRMetadata*)>&&)>(&VideoRenderer::onColorSpaceChanged);
  member<VideoRenderer&(VideoEffect, const float*)>(&VideoRenderer::set);
  member<const float*(VideoEffect) const>(&VideoRenderer::get);
  member<int(VideoEffect, float*) const>(&VideoRenderer::get);
  AppVideoRenderer::nameProtected();
  // c_api.h
  function(&ZEL_version);
  // The signatures are deduced in the blocks of the C interface, which works only for a name with
  // one overload. These lines therefore check that a function is defined and exported, not which
  // parameters it has.
  function(&ZEL_javaVM);
  function(&ZEL_setLogLevel);
  function(&ZEL_logLevel);
  function(&ZEL_setLogHandler);
  function(&ZEL_setGlobalOptionString);
  function(&ZEL_setGlobalOptionInt32);
  function(&ZEL_setGlobalOptionFloat);
  function(&ZEL_setGlobalOptionPtr);
  function(&ZEL_getGlobalOptionString);
  function(&ZEL_getGlobalOptionInt32);
  function(&ZEL_getGlobalOptionPtr);
  function(&ZEL_strdup);
  function(&ZEL_foreignGLContextDestroyed);
  // rofa_api.h
  function(&rofa_get_api);
  // c_media_info.h
  function(&ZEL_MediaMetadata);
  function(&ZEL_AudioStreamMetadata);
  function(&ZEL_VideoStreamMetadata);
  function(&ZEL_SubtitleStreamMetadata);
  function(&ZEL_ProgramMetadata);
  function(&ZEL_AudioStreamCodecParameters);
  function(&ZEL_VideoStreamCodecParameters);
  function(&ZEL_SubtitleStreamCodecParameters);
  function(&ZEL_VideoStreamData);
  // c_frame.h
  function(&zelAudioFrameAPI_new);
  function(&zelVideoFrameAPI_new);
  function(&zelAudioFrameAPI_ref);
  function(&zelVideoFrameAPI_ref);
  function(&zelAudioFrameAPI_unref);
  function(&zelVideoFrameAPI_unref);
  function(&zelAudioFrameAPI_delete);
  function(&zelVideoFrameAPI_delete);
  function(&zelVideoBufferPoolFree);
  // video_presenter.h
  member<double(void*)>(&VideoPresenter::renderVideo);
  member<void(const VideoFrame&, void*)>(&VideoPresenter::enqueue);
  member<void(VideoFrame*, void*)>(&VideoPresenter::getVideoFrame);
  member<void(const std::function<void(void*)>&)>(&VideoPresenter::setRenderCallback);
  member<void(const std::function<void(const MediaEvent&)>&)>(&VideoPresenter::onEvent);
  member<void(bool)>(&VideoPresenter::autoUpdate);
  member<void()>(&VideoPresenter::update);
  member<VideoPresenter&(const RenderAPI*, void*)>(&VideoPresenter::setRenderAPI);
  member<RenderAPI*(void*) const>(&VideoPresenter::renderAPI);
  member<void(int, int, void*)>(&VideoPresenter::setVideoSurfaceSize);
  member<void(float, float, float, float, void*)>(&VideoPresenter::setVideoViewport);
  member<void(float, void*)>(&VideoPresenter::setAspectRatio);
  member<void(int, void*)>(&VideoPresenter::rotate);
  member<void(float, float, void*)>(&VideoPresenter::scale);
  member<void(float, float, float, float, void*)>(&VideoPresenter::setBackgroundColor);
  // The two overloads differ in how the effect's values arrive: one float by reference, or a
  // pointer with an int after it.
  member<VideoPresenter&(VideoEffect, const float&, void*)>(&VideoPresenter::set);
  member<VideoPresenter&(VideoEffect, const float*, int, void*)>(&VideoPresenter::set);
  member<VideoPresenter&(const ColorSpace&, void*)>(&VideoPresenter::set);
  member<void(const float*, const float*, int, void*)>(&VideoPresenter::setPointMap);
  member<void(MapDirection, float*, float*, float*, void*)>(&VideoPresenter::mapPoint);
  member<void(const SnapshotRequest*, const VideoPresenter::SnapshotPathCallback&, void*)>(&VideoPresenter::snapshot);
  member<void(void*, int, int, VideoPresenter::SurfaceType)>(&VideoPresenter::updateNativeSurface);
  member<void(void*, VideoPresenter::SurfaceType)>(&VideoPresenter::createSurface);
  member<void(int, int)>(&VideoPresenter::resizeSurface);
  member<void()>(&VideoPresenter::showSurface);
  function<void()>(&VideoPresenter::foreignGLContextDestroyed);
  // The objects made in the next two lines bring in constructors and destructors, which cannot be
  // named by address, and for AppPresenter also the virtual table with the library's defaults.
  AppPresenter::nameProtected();
  { AppPresenter presenter; }
  { Player player; }
  // frame_processor.h, for both frame types
  nameFrameProcessor<AudioFrame>();
  nameFrameProcessor<VideoFrame>();
  // data
  data(&AudioFormat::Stereo);
  // protected
  AppVideoProcessor::nameProtected();
  AppAudioProcessor::nameProtected();
  AppPacketIO::nameProtected();
  AppPool::nameProtected();
  referToCodecFunctions();
  AppFrameReader::nameProtected();
}

}  // namespace

TEST(PublicApi, EveryDeclaredFunctionIsDefinedAndExported) {
  referToEveryFunction();
  // A lower bound and not the exact count, so new lines in the lists need no change here; it fails
  // when far fewer functions are named than the lists hold.
  EXPECT_GT(g_named, 250);
  EXPECT_NE(g_mix, 0u);
}

TEST(PublicApi, ObjectsOfEveryClassAreMadeAndDestroyed) {
  const AudioFormat::ChannelMap map{AudioFormat::FrontLeft, AudioFormat::FrontRight};
  const AudioFormat stereo(AudioFormat::F32P, map, 48000);
  // The map written out as front left and front right must equal the default map that the
  // constructor derives from a count of 2.
  EXPECT_EQ(stereo, AudioFormat(AudioFormat::F32P, 2, 48000));
  // Each element uses a different set of constructor arguments: none, a format, a format with a
  // sample count, and these two with a null pointer. Leaving the test also destroys one frame of
  // each kind.
  AudioFrame audio[] = {AudioFrame(), AudioFrame(stereo), AudioFrame(stereo, 64),
                        AudioFrame(stereo, 256, nullptr)};
  EXPECT_FALSE(audio[0].isValid());
  EXPECT_EQ(audio[2].samplesPerChannel(), 64);
  AudioRenderer renderer;
  // The first back-end of the default list that this system has: a Windows one there, "null" elsewhere.
  EXPECT_FALSE(renderer.backend().empty());

  const VideoFormat nv12(VideoFormat::fromName("nv12"));
  // ASSERT ends the test at once: the frames below are built from this format and would say
  // nothing if the name were unknown.
  ASSERT_TRUE(nv12.isValid());
  EXPECT_EQ(VideoFormat(nv12.layout()), nv12);
  int strides[4] = {};
  VideoFrame video[] = {VideoFrame(), VideoFrame(nv12), VideoFrame(64, 32, nv12, strides),
                        VideoFrame(64, 32, nv12, std::make_shared<AppNativeBuffer>())};
  // The strides passed in are all 0, so the frame had to work out its own. A 64 pixel wide luma
  // row of nv12 needs 64 bytes; more is allowed, because rows may be padded.
  EXPECT_GE(video[2].bytesPerLine(0), 64);
  EXPECT_TRUE(video[3].nativeBuffer());
  // Replaces the default-made frame by a copy. The equal ids afterwards show that the copy counts
  // as the same frame and not as a new one.
  video[0] = video[2];
  EXPECT_EQ(video[0].id(), video[2].id());

  Packet packet;
  packet.buffer = std::make_shared<AppBuffer>(8, 2);
  // Copying a packet shares its payload: the two shared pointers compare equal, so the 16 bytes
  // exist once.
  Packet copy(packet);
  EXPECT_EQ(copy.buffer, packet.buffer);
  Packet moved(std::move(copy));
  EXPECT_TRUE(moved.isValid());

  MediaInfo info;
  info.video.emplace_back();
  // Copy, then move from the copy, so that both constructors run while info itself stays intact.
  // The single video entry must survive both.
  MediaInfo infoCopy(info);
  MediaInfo infoMoved(std::move(infoCopy));
  EXPECT_EQ(infoMoved.video.size(), 1u);

  SubtitleFrame subtitle(SubtitleFrame::Text);
  subtitle.add("line").setDuration(1);
  EXPECT_EQ(subtitle.text().size(), 1u);

  AppProperty property;
  // set has to store the value and also call the override; the two checks below cover one each.
  property.set("key", "value");
  EXPECT_EQ(property.get("key"), "value");
  EXPECT_EQ(property.changes, std::vector<std::string>{"key=value"});

  BareMediaIO bare;
  // Defaults of the base class: an IO that does not override write takes 0 bytes, abort reports
  // false, and setUrl fails even for the class's own scheme.
  EXPECT_EQ(bare.write(nullptr, 0), 0);
  EXPECT_FALSE(bare.abort());
  EXPECT_FALSE(bare.setUrl("apibare:x"));

  // These objects are mainly made and destroyed, which is enough to need their constructors,
  // destructors and virtual tables. The pool is made as a shared pointer, the form its factory
  // returns in the next test.
  AppFilter filter;
  AppPacketIO demuxer;
  AppAudioProcessor audioProcessor;
  AppVideoProcessor videoProcessor;
  auto pool = std::make_shared<AppPool>();
  EXPECT_EQ(std::string(demuxer.name()), "ApiDemux");
}

TEST(PublicApi, ApplicationBackEndsWorkThroughTheLibrary) {
  // Byte IO: a raw save goes to the application's sink.
  MediaIO::registerOnce("ApiSink", [] { return static_cast<MediaIO*>(new SinkMediaIO); });
  int strides[4] = {};
  VideoFrame frame(64, 32, VideoFormat(VideoFormat::fromName("nv12")), strides);
  // The record is shared by the whole process and survives from test to test, so leftover bytes
  // would spoil the size comparison.
  SinkMediaIO::written().clear();
  // The scheme before the colon leads to the registered sink, and the ending nv12 gives the raw
  // planes without encoding; the png url in a later test goes to an encoder instead.
  ASSERT_TRUE(frame.save("apitest:frame.nv12"));
  // The sink must hold the two nv12 planes whole and nothing else. Without row padding that is 64
  // * 32 = 2048 bytes for luma and 64 * 16 = 1024 for chroma, 3072 together; taking the sizes from
  // the buffers keeps the check right when rows are padded.
  EXPECT_EQ(SinkMediaIO::written().size(), frame.buffer(0)->size() + frame.buffer(1)->size());

  // Packet IO: the library's wrapper around the application's demuxer delivers its packets.
  PacketIO::registerOnce("ApiDemux", [] { return static_cast<PacketIO*>(new AppPacketIO); });
  SinkMediaIO source;  // outlives the packet IO that reads from it
  ASSERT_TRUE(source.setUrl("apitest:in"));
  PacketIO::Ptr demuxer = PacketIO::create("ApiDemux");
  ASSERT_TRUE(demuxer);
  EXPECT_EQ(std::string(demuxer->name()), "ApiDemux");
  demuxer->setMedia(&source);
  demuxer->setMedia("apitest:in");
  demuxer->installFilter(new AppFilter, 0);
  ASSERT_TRUE(demuxer->open());
  // The order is open, then read, then take: AppPacketIO::read delivers one packet through
  // packetRead, and before that take would have nothing to return.
  ASSERT_TRUE(demuxer->read());
  Packet packet;
  EXPECT_EQ(demuxer->take(&packet), 1);
  EXPECT_TRUE(packet.isValid());

  // Buffer pool: a released buffer comes back from the library's reuse list.
  NativeVideoBufferPool::registerOnce("ApiPool", [] { return std::make_shared<AppPool>(); });
  // create returns the base class; the cast gives access to created, and a null result would mean
  // that the library made something other than an AppPool.
  auto pool = std::dynamic_pointer_cast<AppPool>(NativeVideoBufferPool::create("ApiPool"));
  ASSERT_TRUE(pool);
  // The shared pointer is a temporary that dies at the end of the statement, which returns the
  // buffer to the pool. first is kept only to compare addresses and must not be dereferenced.
  NativeVideoBuffer* first = pool->getBuffer(nullptr, nullptr).get();
  EXPECT_EQ(pool->getBuffer(nullptr, nullptr).get(), first);
  // The equal address alone could come from the allocator giving out the same memory again; the
  // count proves that no second buffer was made.
  EXPECT_EQ(pool->created, 1);

  // Frame processors: the application's converter runs for VideoFrame::to.
  AppVideoProcessor converter;
  // setTimestamp returns the frame, so the time is set on frame itself before the conversion. The
  // converter is passed in explicitly: 2.5 travels through its push into pull, and 32 and 16
  // arrive there as outWidth and outHeight.
  const VideoFrame rgba = frame.setTimestamp(2.5).to(VideoFormat(VideoFormat::fromName("rgba")), 32, 16, nullptr,
                                                     &converter);
  EXPECT_EQ(converter.pushed, 1);
  EXPECT_EQ(rgba.width(), 32);
  EXPECT_EQ(rgba.timestamp(), 2.5);
  VideoFrame out;
  EXPECT_TRUE(converter.baseProcess(frame, out));
  EXPECT_TRUE(converter.processorProcess(frame, out));
  FrameProcessor<VideoFrame>::registerOnce("ApiConvert", [] {
    return static_cast<FrameProcessor<VideoFrame>*>(new AppVideoProcessor);
  });
  EXPECT_TRUE(FrameProcessor<VideoFrame>::create("ApiConvert"));

  AppAudioProcessor audio;
  // Setting a tempo raises the flag, the first query clears it, and the second proves that it was
  // cleared.
  audio.tempo(1.5f);
  EXPECT_TRUE(audio.takeTempoChange());
  EXPECT_FALSE(audio.takeTempoChange());
}

TEST(PublicApi, ApplicationFrameReaderDeliversThroughTheLibrary) {
  // The extension list ties apiclip to this reader. The two lookups after it depend on that:
  // supportedBy names the reader for the url, and create is given no name and has to choose by the
  // url.
  FrameReader::registerOnce("ApiReader", [] { return static_cast<FrameReader*>(new AppFrameReader); }, {{"apiclip"}});
  EXPECT_STREQ(FrameReader::supportedBy("x.apiclip"), "ApiReader");
  FrameReader::Ptr reader = FrameReader::create(nullptr, "x.apiclip");
  ASSERT_TRUE(reader);
  // The cast holds because the reader chosen for this url is the AppFrameReader registered above.
  // It is needed for deliver, which the interface lacks.
  auto* app = static_cast<AppFrameReader*>(reader.get());
  // -1 cannot be mistaken for the wanted 250, so a callback that did not run is noticed.
  int64_t started = -1;
  int frames = 0;
  reader->setMedia("x.apiclip");
  reader->onRead<VideoFrame>([&](const VideoFrame&, int) { return ++frames, true; });
  ASSERT_TRUE(reader->start(250, [&](const MediaInfo*, int64_t p, bool*) { return started = p, true; }));
  // No wait is needed, because load and seekTo of AppFrameReader finish before they return.
  EXPECT_EQ(started, 250);
  int strides[4] = {};
  VideoFrame frame(16, 16, VideoFormat(VideoFormat::fromName("nv12")), strides);
  frame.setTimestamp(0.3);
  // The frame goes through frameAvailable to the callback set with onRead within this call, so the
  // count can be checked at once.
  EXPECT_TRUE(app->deliver(frame));
  EXPECT_EQ(frames, 1);
  // AppFrameReader overrides neither bufferedTimeRanges nor record, so these two lines check the
  // library's defaults: no ranges and no recording.
  EXPECT_TRUE(reader->bufferedTimeRanges().empty());
  EXPECT_FALSE(reader->record("x.mkv"));
  reader->stop();
  // The timeout of 0 leaves no time to wait. It is enough because AppFrameReader::unload sets
  // Stopped before it returns.
  EXPECT_TRUE(reader->waitFor(State::Stopped, 0));
}

TEST(PublicApi, MissingBackEndsFailWithALogLine) {
  // Made first, so that the handler is in place before the calls whose lines are looked for.
  LogLines log;
  int strides[4] = {};
  const VideoFrame frame(16, 16, VideoFormat(VideoFormat::fromName("nv12")), strides);
  // With null for both the resource and the device, the call has to return false and leave a
  // warning.
  EXPECT_FALSE(frame.get(nullptr, nullptr));
  EXPECT_TRUE(log.has(LogLevel::Warning, "Direct3D 11"));
  // Encoding goes through the frame writer, whose muxer cannot write to this url.
  EXPECT_FALSE(frame.save("apitest:frame.png"));
  EXPECT_TRUE(log.has(LogLevel::Warning, "encoding apitest:frame.png failed"));
}

TEST(PublicApi, ApplicationVideoRendererDrawsThroughTheLibrary) {
  AppRenderAPI api;
  VideoRenderer::registerOnce(api, [] { return new AppVideoRenderer(); });
  std::unique_ptr<VideoRenderer> renderer = VideoRenderer::create(&api);
  ASSERT_TRUE(renderer);
  // The surface of 32 x 32 differs on purpose from the 32 x 16 of the subtitle set below: the
  // expected overlay points come out right only when they are scaled by the set's own size and not
  // by the surface.
  renderer->setSurfaceSize(32, 32);
  int strides[4] = {};
  VideoFrame frame(16, 16, VideoFormat(VideoFormat::fromName("rgba")), strides);
  frame.setTimestamp(0.25);
  RenderStatistics stats;
  // process hands the frame over and draw shows it: the back-end's count and the times are right
  // only after both.
  renderer->process(frame, &stats);
  // draw returns the timestamp of the frame it drew. 0.25 is a power of two, so the comparison is
  // exact, even if the value passed through a float.
  EXPECT_EQ(renderer->draw(), 0.25);
  EXPECT_EQ(static_cast<AppVideoRenderer*>(renderer.get())->drawn, 1);
  EXPECT_EQ(renderer->statistics().timestamp, 0.25);

  // A subtitle set the application fills member by member.
  SubImageSet set;
  set.timestamp = 0.25;
  set.duration = 1;
  // The lists run in parallel: image 0 belongs to position 0 and record 0, so each has one entry.
  // The picture is the 16 x 16 frame from above.
  set.images = {frame};
  set.positions = {{8, 4}};
  set.records.resize(1);
  set.width = 32;
  set.height = 16;
  set.outputCoordinates = true;
  renderer->draw(set);
  const auto& overlays = static_cast<AppVideoRenderer*>(renderer.get())->overlays;
  // ASSERT guards the index in the next line, as overlays[0] does not exist when nothing was
  // drawn.
  ASSERT_EQ(overlays.size(), 1u);
  // Two opposite corners, each as a point in the picture and its place in the set: (0, 0) lies at
  // (8 / 32, 4 / 16) = (0.25, 0.25), and (1, 1) at ((8 + 16) / 32, (4 + 16) / 16) = (0.75, 1.25).
  // The 1.25 is over 1 because the picture reaches 4 rows below the set's 16, and it is not cut
  // off.
  EXPECT_EQ(overlays[0], (std::vector<float>{0, 0, 0.25f, 0.25f, 1, 1, 0.75f, 1.25f}));
}

TEST(PublicApi, LibraryStateIsShared) {
  // The compile-time numbers of the headers are the loaded library's.
  EXPECT_EQ(version(), ZEL_VERSION);
  // Major, minor and patch are packed 8 bits apart: 1.2.3 would be 65536 + 512 + 3 = 66051. Shifts
  // bind tighter than |, so no brackets are needed. Minor and patch must stay below 256 or they
  // run into the next part.
  EXPECT_EQ(version(), ZEL_VERSION_MAJOR << 16 | ZEL_VERSION_MINOR << 8 | ZEL_VERSION_PATCH);
  EXPECT_EQ(abiVersion(), ZEL_ABI_VERSION);
  EXPECT_GT(ZEL_SOVERSION, 0);
  // The braces fix the type: the option is stored as an int32_t, and std::get<int32_t> in the next
  // line throws when the variant holds another type.
  SetGlobalOption("api.test", int32_t{7});
  EXPECT_EQ(std::get<int32_t>(GetGlobalOptionOr("api.test", {})), 7);
  // setError and getError are a pair: the code is the result and the text comes back through the
  // pointer, so detail is checked only after the call.
  setError(3, "api");
  std::string detail;
  EXPECT_EQ(getError(&detail), 3);
  EXPECT_EQ(detail, "api");
  std::ostringstream text;
  // Stereo is a data object of the library, read here across its boundary. The printed text gives
  // the sample format, the layout and the rate in that order.
  text << AudioFormat(AudioFormat::F32P, AudioFormat::Stereo, 48000);
  EXPECT_EQ(text.str(), "f32p, stereo @48000Hz");
}
