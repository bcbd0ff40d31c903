// FrameWriter: the registry of writers and the settings, callbacks and deleter every writer shares.
#include "zel/frame_writer.h"

#include <array>
#include <atomic>
#include <iostream>
#include <mutex>
#include <utility>

#include "zel/callback_list.h"
#include "zel/log.h"
#include "zel/registry.h"

namespace zel::abi {
namespace {

// The registry is built on the first call, so a factory can register while other files' static
// objects are still being initialised.
FactoryRegistry<FrameWriter::Factory>& registry() {
  static auto& r = *new FactoryRegistry<FrameWriter::Factory>();  // never destroyed: threads may outlive exit
  return r;
}

// Tokens are unique across every writer of the process, one counter per kind of callback.
std::atomic<uint64_t> g_statusTokens{1};
std::atomic<uint64_t> g_eventTokens{1};

// Any type other than these three gets 3, the size of encoderNames, so the bounds checks in
// setEncoders and encoders turn it away.
size_t typeSlot(MediaType type) {
  switch (type) {
    case MediaType::Video: return 0;
    case MediaType::Audio: return 1;
    case MediaType::Subtitle: return 2;
    default: return 3;
  }
}

// Negative indexes continue from the record before (across the lists in the order given).
template <typename... Lists>
void numberStreams(Lists&... lists) {
  // Starting at -1 makes a leading unnumbered stream 0. Video indexes {-1, -1} followed by audio
  // {5, -1} become 0, 1, 5 and 6, because previous carries over from one list to the next.
  int32_t previous = -1;
  auto visit = [&previous](auto& list) {
    for (auto& stream : list) {
      if (stream.index < 0) stream.index = previous + 1;
      previous = stream.index;
    }
  };
  (visit(lists), ...);
}

}  // namespace

class FrameWriter::Private {
 public:
  Options options = 0;
  State state = State::Stopped;
  CallbackList<void(State), CallbackStop::Never> stateCallbacks;
  PacketIO* packetIO = nullptr;
  CallbackList<bool(MediaStatus), CallbackStop::AtFirstFalse> statusCallbacks{&g_statusTokens};
  MediaIO* io = nullptr;
  std::string url;
  // Guards encoderNames alone; mutable because the const encoders() locks it too.
  mutable std::mutex namesMutex;
  std::array<std::vector<std::string>, 3> encoderNames{{{"FFmpeg"}, {"FFmpeg"}, {"FFmpeg"}}};
  MediaInfo info;
  CallbackList<bool(const MediaEvent&)> eventCallbacks{&g_eventTokens};
};

bool FrameWriter::registerOnce(const char* name, Factory&& factory) {
  return registry().registerOnce(name, std::move(factory));
}

const std::vector<std::string>& FrameWriter::registered() { return registry().names(); }

FrameWriter::Ptr FrameWriter::create(const char* name) {
  // A null name selects "default"; otherwise only the name part of the string picks the factory.
  const std::string_view chosen = name ? splitNameOptions(name).name : std::string_view("default");
  FrameWriter* writer = nullptr;
  // An unknown name or an empty factory leaves writer null.
  if (const Factory* factory = registry().find(chosen); factory && *factory) writer = (*factory)();
  return Ptr(writer, [](FrameWriter* w) {
    // Any state but Stopped, or any target still set, calls for a stop first. It has to happen
    // here, while the whole object exists: once ~FrameWriter runs, the derived part is already
    // destroyed.
    if (w->state() != State::Stopped || w->packetIO() || !w->url().empty() || w->io()) {
      std::clog << LogLevel::All << "stopping FrameWriter before destroy..." << std::endl;
      w->set(State::Stopped);
    }
    delete w;
  });
}

FrameWriter::FrameWriter() : d_(std::make_unique<Private>()) {}
FrameWriter::~FrameWriter() = default;

// Setting the same url again returns early and leaves a running writer undisturbed. A different
// one asks for the stop before url changes, and leaves io and packetIO as they were.
void FrameWriter::setMedia(const std::string& url) {
  if (url == d_->url) return;
  set(State::Stopped);
  d_->url = url;
}
const std::string& FrameWriter::url() const { return d_->url; }

// Compares and keeps the bare pointer, so destroying the writer does not delete the MediaIO.
void FrameWriter::setMedia(MediaIO* io) {
  if (io == d_->io) return;
  set(State::Stopped);
  d_->io = io;
}
MediaIO* FrameWriter::io() const { return d_->io; }

void FrameWriter::setMedia(PacketIO* muxer) {
  if (muxer == d_->packetIO) return;
  set(State::Stopped);
  d_->packetIO = muxer;
}
PacketIO* FrameWriter::packetIO() const { return d_->packetIO; }

void FrameWriter::setEncoders(MediaType type, const std::vector<std::string>& names) {
  const size_t slot = typeSlot(type);
  if (slot >= d_->encoderNames.size()) return;
  std::lock_guard lock(d_->namesMutex);
  if (d_->encoderNames[slot] != names) d_->encoderNames[slot] = names;
}

// Returns a copy made under the lock, so a later setEncoders on another thread cannot change what
// the caller holds. Types without a slot give an empty list.
std::vector<std::string> FrameWriter::encoders(MediaType type) const {
  const size_t slot = typeSlot(type);
  if (slot >= d_->encoderNames.size()) return {};
  std::lock_guard lock(d_->namesMutex);
  return d_->encoderNames[slot];
}

void FrameWriter::setMediaInfo(const MediaInfo* info) {
  if (!info) return;
  // The numbering works on this copy, so the caller's MediaInfo keeps its negative indexes.
  d_->info = *info;
  numberStreams(d_->info.video, d_->info.audio, d_->info.subtitle);
}
const MediaInfo& FrameWriter::mediaInfo() const { return d_->info; }

void FrameWriter::setOptions(Options options, bool on) {
  // Only the given bits change: with options 5, switching 4 off leaves 1, and switching 2 on gives
  // 7.
  d_->options = on ? (d_->options | options) : (d_->options & ~options);
}
FrameWriter::Options FrameWriter::options() const { return d_->options; }

State FrameWriter::state() const { return d_->state; }
bool FrameWriter::waitFor(State, long) { return true; }

FrameWriter& FrameWriter::onStateChanged(StateCallback callback) {
  // Passing nullptr means the caller gets no token for a state callback, unlike the two
  // registrations below.
  d_->stateCallbacks.set(std::move(callback), nullptr);
  return *this;
}

FrameWriter& FrameWriter::onMediaStatusChanged(StatusCallback callback, uint64_t* token) {
  d_->statusCallbacks.set(std::move(callback), token);
  return *this;
}

FrameWriter& FrameWriter::onEvent(EventCallback callback, uint64_t* token) {
  d_->eventCallbacks.set(std::move(callback), token);
  return *this;
}

bool FrameWriter::dispatchEvent(const MediaEvent& event) const { return d_->eventCallbacks.invoke(event); }

}  // namespace zel::abi
