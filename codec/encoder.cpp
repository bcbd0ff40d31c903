// Encoder bases: registries, the choice by name or codec, and the packet output queue.
#include "zel/encoder.h"

#include <string>
#include <type_traits>

#include "codec/codec_names.h"
#include "codec/codec_registry.h"
#include "codec/mpsc_queue.h"

namespace zel::abi {
namespace {

// Any type but VideoFrame counts as audio, which holds for the two instances made at the end.
template <typename Frame>
constexpr MediaType outputType() {
  return std::is_same_v<Frame, VideoFrame> ? MediaType::Video : MediaType::Audio;
}

}  // namespace

template <typename Frame, typename Parameters>
class Encoder<Frame, Parameters>::Private {
 public:
  bool open = false;
  Parameters parameters;
  MpscQueue<Packet> output;
  std::string coderName;
  std::function<void(const char*)> coderChange;
};

// Encoder names the current instance here, so video and audio encoders have separate registries
// and may use the same name.
template <typename Frame, typename Parameters>
bool Encoder<Frame, Parameters>::registerOnce(const char* name, Factory&& factory) {
  return zel::codecRegistry<Encoder>().registerOnce(name, std::move(factory));
}

template <typename Frame, typename Parameters>
const std::vector<std::string>& Encoder<Frame, Parameters>::registered() {
  return zel::codecRegistry<Encoder>().names();
}

// Null selects the FFmpeg encoder. Other text may carry properties: "hap:fast=1" creates "hap" and
// passes ":fast=1" to its parse.
template <typename Frame, typename Parameters>
typename Encoder<Frame, Parameters>::Ptr Encoder<Frame, Parameters>::create(const char* name) {
  return zel::createNamed<Encoder>(name ? name : zel::kFFmpegCodec);
}

// Builds each registered encoder in turn and asks it for its codecs. The first that lists the
// codec is returned, so registry order decides between several, and the rejected candidates are
// destroyed on the way.
template <typename Frame, typename Parameters>
typename Encoder<Frame, Parameters>::Ptr Encoder<Frame, Parameters>::createForCodec(const char* codec) {
  if (!codec) return zel::ownedCodec<Encoder>(nullptr);
  for (const std::string& name : registered()) {
    Ptr candidate = create(name.c_str());
    if (!candidate) continue;
    std::set<std::string> names;
    candidate->codecs(names);
    if (names.count(codec)) return candidate;
  }
  return zel::ownedCodec<Encoder>(nullptr);
}

template <typename Frame, typename Parameters>
Encoder<Frame, Parameters>::Encoder() : d_(std::make_unique<Private>()) {}

// Defaulted here, where Private is complete, because destroying the unique_ptr needs its full
// definition.
template <typename Frame, typename Parameters>
Encoder<Frame, Parameters>::~Encoder() = default;

template <typename Frame, typename Parameters>
void Encoder<Frame, Parameters>::set(const Parameters& parameters) {
  d_->parameters = parameters;
}

template <typename Frame, typename Parameters>
const Parameters& Encoder<Frame, Parameters>::parameters() const {
  return d_->parameters;
}

template <typename Frame, typename Parameters>
Parameters& Encoder<Frame, Parameters>::parameters() {
  return d_->parameters;
}

template <typename Frame, typename Parameters>
bool Encoder<Frame, Parameters>::isOpen() const {
  return d_->open;
}

template <typename Frame, typename Parameters>
int Encoder<Frame, Parameters>::take(Packet* out) {
  return static_cast<int>(d_->output.pop(out));
}

template <typename Frame, typename Parameters>
void Encoder<Frame, Parameters>::onCoderChange(const std::function<void(const char*)>& callback) {
  d_->coderChange = callback;
}

// The base never opens by itself: a subclass calls this from its open() once it is ready, and
// isOpen reports it from then on.
template <typename Frame, typename Parameters>
void Encoder<Frame, Parameters>::onOpen() {
  d_->open = true;
}

template <typename Frame, typename Parameters>
void Encoder<Frame, Parameters>::onClose() {
  d_->open = false;
}

// The packet is copied because its media type is set here, which spares each encoder from filling
// it in. The copy is then moved into the queue that take() empties.
template <typename Frame, typename Parameters>
void Encoder<Frame, Parameters>::onOutput(const Packet& packet) {
  Packet stamped(packet);
  stamped.type = outputType<Frame>();
  d_->output.push(std::move(stamped));
}

// Null counts as the empty name. The callback runs only when the name differs from the stored one,
// so a first call with null reports nothing.
template <typename Frame, typename Parameters>
void Encoder<Frame, Parameters>::onReady(const char* name) {
  const std::string text = name ? name : "";
  if (text == d_->coderName) return;
  // Stored before the callback, which receives a pointer into this string; the pointer is good
  // only until the name changes again.
  d_->coderName = text;
  if (d_->coderChange) d_->coderChange(d_->coderName.c_str());
}

// Exported explicitly: the parameter structs carry no visibility, which would otherwise hide the instances.
template class ZEL_API Encoder<VideoFrame, VideoCodecParameters>;
template class ZEL_API Encoder<AudioFrame, AudioCodecParameters>;

}  // namespace zel::abi
