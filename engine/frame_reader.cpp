// FrameReader: the registry of named readers with their extension lists, construction, and the settings
// that outlive a load (media, tracks, decoders, options, sinks, queue sizes, buffer range).
#include "zel/frame_reader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iostream>
#include <map>
#include <system_error>
#include <thread>

#include "core/ascii_text.h"
#include "core/env_number.h"
#include "core/format_string.h"
#include "core/own_thread.h"
#include "core/thread_name.h"
#include "engine/builtin_frame_readers.h"
#include "engine/frame_reader_private.h"
#include "engine/reader_thread_mark.h"
#include "zel/audio_decoder.h"
#include "zel/log.h"
#include "zel/registry.h"
#include "zel/video_decoder.h"

namespace zel::abi {

namespace {

using ExtensionLists = std::array<std::vector<std::string>, 4>;

// Two stores under the same reader name: the factory that builds the reader, and its four
// extension lists. List 0 holds extensions valid for any type; the list of a media type sits at
// its enum value plus one, so video is at 1, audio at 2 and subtitle at 3.
struct ReaderRegistry {
  FactoryRegistry<FrameReader::Factory> factories;
  std::map<std::string, ExtensionLists> extensions;
};

ReaderRegistry& registry() {
  static auto& r = *new ReaderRegistry();  // never destroyed: threads may outlive exit
  return r;
}

// create's deleter. On one of the reader's own threads (a callback or sink of its own) the destructor
// would join the thread it runs on: the reader is handed to a thread of its own instead, where
// deferredDelete destroys it (stop, then join) once the calling callback has returned.
void destroyReader(FrameReader* reader, void (*deferredDelete)(FrameReader*)) {
  if (!reader) return;
  if (!zel::onThreadOf(reader)) {
    delete reader;
    return;
  }
  const char* name = reader->name();
  const std::string prefix = zel::formatString("%s FrameReader%p ", name ? name : "", static_cast<void*>(reader));
  std::clog << LogLevel::Info << prefix << "destroyed from its own thread: destroyed on another once its threads end"
            << std::endl;
  // Starting a thread can throw, and nothing may leave a deleter. Deleting the reader here instead
  // would bring back the join on the current thread, so on failure it stays undestroyed.
  try {
    zel::startDetachedThread([reader, deferredDelete] {
      zel::setThreadName("zel.destroy");
      deferredDelete(reader);
    });
  } catch (const std::system_error& e) {
    std::clog << LogLevel::Error << prefix << "can not start the thread that destroys the reader, left undestroyed: "
              << e.what() << std::endl;
  }
}

// Registered extensions and those cut from a url both pass through here, which is why the later
// comparison can be a plain ==.
std::string lowered(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = zel::asciiLower(c);
  return s;
}

// The text after the last '.', lower-cased; false when there is no '.'.
bool extensionOf(std::string_view url, std::string* ext) {
  // The last dot counts: "clip.tar.GZ" gives "gz", and a trailing dot gives an empty extension
  // with a result of true.
  const size_t dot = url.rfind('.');
  if (dot == std::string_view::npos) return false;
  *ext = lowered(url.substr(dot + 1));
  return true;
}

// An entry may be registered with or without its dot: "mkv" and ".mkv" both match ext "mkv". ext
// itself comes without the dot.
bool listHas(const std::vector<std::string>& list, const std::string& ext) {
  for (const std::string& e : list)
    if (e == ext || (!e.empty() && e[0] == '.' && std::string_view(e).substr(1) == ext)) return true;
  return false;
}

// Any-type list first; then the lists of the type (video and audio for an unknown type, where a video
// match alone is enough).
bool matches(const ExtensionLists& lists, const std::string& ext, MediaType type) {
  if (listHas(lists[0], ext)) return true;
  bool ok = true;
  for (MediaType k : {MediaType::Video, MediaType::Audio, MediaType::Subtitle}) {
    if (type == MediaType::Unknown) {
      if (k == MediaType::Subtitle) break;
    } else if (k != type) {
      continue;
    }
    const std::vector<std::string>& list = lists[static_cast<size_t>(k) + 1];
    if (list.empty()) return false;
    if (ok) {
      const bool found = listHas(list, ext);
      if (found && k == MediaType::Video) return true;
      ok = found;
    }
    if (k == type) return ok;
  }
  return ok;
}

}  // namespace

FrameReader::Private::Private(FrameReader* owner) : owner_(owner) {
  for (auto& t : currentTime_) t = 0;
  // A reader that was never started is stopped: take returns at once.
  closeFrameQueues(true);
}
FrameReader::Private::~Private() = default;

// Maps video, audio and subtitle to 0, 1 and 2, and other values to -1. The per-type arrays have
// three slots, so callers test for -1 before they index.
int FrameReader::Private::typeIndex(MediaType type) {
  const int i = static_cast<int>(type);
  return i >= 0 && i < 3 ? i : -1;
}

std::string FrameReader::Private::prefix() const {
  const char* n = owner_->name();
  return zel::formatString("%s FrameReader%p ", n ? n : "", static_cast<const void*>(owner_));
}

// Resolves a track in two steps under one lock: typeStreams_ turns type and track into a stream
// number, and tracks_ holds the record of that stream. With typeStreams_[1] = {2}, audio track 0
// gives tracks_[2] and *stream = 2. The shared pointer keeps the record usable after changed() has
// replaced the list. On a null result *stream is left untouched.
std::shared_ptr<TrackRecord> FrameReader::Private::record(int type, int track, int* stream) const {
  if (type < 0 || type > 2 || track < 0) return nullptr;
  std::lock_guard lock(tracksMutex_);
  const std::vector<int>& streams = typeStreams_[static_cast<size_t>(type)];
  if (static_cast<size_t>(track) >= streams.size()) return nullptr;
  const int s = streams[static_cast<size_t>(track)];
  // changed() leaves -1 for a track whose stream index is negative or beyond the streams of the
  // media; such a track has no record.
  if (s < 0 || static_cast<size_t>(s) >= tracks_.size()) return nullptr;
  if (stream) *stream = s;
  return tracks_[static_cast<size_t>(s)];
}

// Counts what the media information lists, not the stream table that record() reads, so a track
// can be counted here and still have no record.
int FrameReader::Private::trackCount(int type) const {
  std::lock_guard lock(infoMutex_);
  switch (type) {
    case 0: return static_cast<int>(info_.video.size());
    case 1: return static_cast<int>(info_.audio.size());
    case 2: return static_cast<int>(info_.subtitle.size());
    default: return 0;
  }
}

void FrameReader::Private::clearFrameQueues() {
  audioFrames_.clear();
  videoFrames_.clear();
  subtitleFrames_.clear();
}

// Closing lets a blocked or later take return; reopening makes it wait for frames again. start()
// clears the queues before it reopens them, so frames of the last run do not show up in the new
// one.
void FrameReader::Private::closeFrameQueues(bool close) {
  if (close) {
    videoFrames_.close();
    audioFrames_.close();
    subtitleFrames_.close();
  } else {
    videoFrames_.reopen();
    audioFrames_.reopen();
    subtitleFrames_.reopen();
  }
}

// The position in extensions decides the meaning of a list: the first is for any type, then video,
// audio and subtitle; lists beyond the fourth and null entries are skipped. With no lists at all
// the name doubles as its extension, so "MKV" alone is registered for "mkv".
bool FrameReader::registerOnce(const char* name, Factory&& factory,
                               const std::vector<std::vector<const char*>>& extensions) {
  if (!name) return false;
  ExtensionLists lists;
  if (extensions.empty()) {
    lists[0].push_back(lowered(name));
  } else {
    for (size_t i = 0; i < extensions.size() && i < lists.size(); ++i)
      for (const char* e : extensions[i])
        if (e) lists[i].push_back(lowered(e));
  }
  registry().extensions[name] = std::move(lists);
  return registry().factories.registerOnce(name, std::move(factory));
}

const std::vector<std::string>& FrameReader::registered() { return registry().factories.names(); }

const char* FrameReader::supportedBy(const std::string& url, MediaType type) {
  std::string ext;
  if (!extensionOf(url, &ext)) return nullptr;
  const std::vector<std::string>& names = registered();
  // Searched from the back: when several readers match the extension, the one latest in
  // registered() wins. The returned text belongs to that list, and the caller does not free it.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    auto lists = registry().extensions.find(*it);
    if (lists != registry().extensions.end() && matches(lists->second, ext, type)) return it->c_str();
  }
  return nullptr;
}

FrameReader::Ptr FrameReader::create(const char* name, const char* url) {
  std::string chosen;
  std::string_view options;
  // Anything that begins with "auto" leaves the choice to the url, as a null name does; the
  // options after it are still kept and parsed below. A url that no reader matches falls back to
  // "default".
  if (name && std::strncmp(name, "auto", 4) != 0) {
    const NameWithOptions parts = splitNameOptions(name);
    chosen = parts.name;
    options = parts.options;
  } else {
    if (name) options = splitNameOptions(name).options;
    const char* byUrl = url ? supportedBy(url, MediaType::Unknown) : nullptr;
    if (byUrl)
      chosen = byUrl;
    else if (url || !name)
      chosen = "default";
    else
      chosen = splitNameOptions(name).name;  // finds nothing unless registered under that text
  }
  FrameReader* reader = nullptr;
  if (const Factory* factory = registry().factories.find(chosen); factory && *factory) reader = (*factory)();
  // An unknown name gives an empty pointer rather than an exception; destroyReader ignores a null
  // reader.
  Ptr ptr(reader, [](FrameReader* r) {
    destroyReader(r, [](FrameReader* self) {
      // The start() whose callback let the reader go may still be returning on the application's thread.
      { std::lock_guard returned(self->d_->loadMutex_); }
      // start() holds loadMutex_ for its whole length, so the lock above waits for that call to
      // end. It is released before this line because the mutex lives inside the reader being
      // deleted.
      delete self;
    });
  });
  if (reader) {
    // The options are a view into the caller's name, with no terminating zero of their own to rely
    // on, hence the copy into a string.
    if (!options.empty()) reader->parse(std::string(options).c_str(), ':');
    const char* readerName = reader->name();
    auto lists = registry().extensions.find(readerName ? readerName : "");
    // Looked up under the name the reader gives itself, which may differ from the one asked for.
    // The copy lets isSupported answer without the registry.
    reader->d_->extensions_ = lists != registry().extensions.end() ? lists->second : ExtensionLists{};
  }
  const char* shown = reader && reader->name() ? reader->name() : "";
  std::clog << LogLevel::Debug << zel::formatString("%s FrameReader%p new...", shown, static_cast<void*>(reader))
            << std::endl;
  return ptr;
}

FrameReader::FrameReader() : d_(std::make_unique<Private>(this)) {
  Private& d = *d_;
  // Takes the range loop back to A and waits until the seek has been answered. True means that the
  // loop goes on; false means that there is no way back, because A lies past the end, the seek was
  // refused or the reader was stopped.
  d.loopSeek_ = [this] {
    Private& p = *d_;
    const int64_t a = p.loopA_;
    int64_t duration = 0;
    {
      std::lock_guard lock(p.infoMutex_);
      duration = p.info_.duration;
    }
    // A duration of 0 counts as unknown and skips this test. With a duration of 4000 ms, A at 4000
    // or 5000 gives up here, while 3999 goes on to the seek.
    if (duration > 0 && a >= duration) {
      // Nothing lies between A and the end: going back there would only come back here.
      std::clog << LogLevel::Warning
                << p.prefix() + zel::formatString("range loop: A %lld lies at or past the end (%lld ms), no loop",
                                                  static_cast<long long>(a), static_cast<long long>(duration))
                << std::endl;
      return false;
    }
    p.loopCallbacks_.invoke(p.loopCount_.load());
    // A stop can end the read thread before it answers this seek: the stop releases the wait as well.
    const std::shared_ptr<zel::Semaphore> done = p.loopSeekWaiter();
    // The callback holds its own share of the semaphore: an answer that comes after this function
    // has returned still releases a living object.
    if (!seek(a, SeekFlag::FromStart | SeekFlag::CompleteNow | SeekFlag::NoDeferral,
              [done](int64_t) { done->release(1); }))
      return false;
    done->acquire(1);
    // The wait ends for an answered seek and for a stop alike, so the stop has to be asked for
    // separately.
    return !p.released();
  };
  // A new reader counts as stopped, so the semaphore of that state begins with one release.
  d.stateSem_[static_cast<size_t>(State::Stopped)].release(1);
  int32_t keyFramesOnly = 0;
  if (zel::envInt32("KEY_FRAMES_ONLY", &keyFramesOnly) && keyFramesOnly != 0) setOptions(Options::KeyFramesOnly, true);
}

FrameReader::~FrameReader() = default;

// Asks the lists that create copied into this reader. Without them, or with a url that has no dot,
// the answer is false.
bool FrameReader::isSupported(const char* url, MediaType type) const {
  std::string ext;
  if (!url || !extensionOf(url, &ext)) return false;
  return matches(d_->extensions_, ext, type);
}

std::vector<TimeRange> FrameReader::bufferedTimeRanges() { return {}; }
bool FrameReader::record(const char*, const char*) { return false; }
// Hooks that do nothing unless a reader overrides them. setActiveTracks and setActiveTrack call
// the activation pair, the delivery calls the loop pair at the edges of the range, and setDecoders
// calls updateDecoder after a change.
void FrameReader::deactivate(MediaType, int) {}
void FrameReader::activate(MediaType, int) {}
void FrameReader::loopBegin(MediaType, int) {}
void FrameReader::loopEnd(MediaType, int) {}
void FrameReader::updateDecoder(MediaType) {}

void FrameReader::setMedia(const std::string& url) {
  // Setting the present url again returns before stop(), so it does not interrupt playback. A
  // different one stops the reader first and is stored afterwards.
  if (url == d_->mediaUrl()) return;
  stop();
  // A read thread told to stop may still be opening the old medium and reading the url.
  std::lock_guard lock(d_->urlMutex_);
  d_->url_ = url;
}
void FrameReader::setMedia(MediaIO* io) {
  if (io == d_->mediaIO_) return;
  stop();
  d_->mediaIO_ = io;
}
void FrameReader::setMedia(PacketIO* io) {
  if (io == d_->packetIO_) return;
  stop();
  d_->packetIO_ = io;
}
const std::string& FrameReader::url() const { return d_->url_; }
MediaIO* FrameReader::mediaIO() const { return d_->mediaIO_; }
PacketIO* FrameReader::packetIO() const { return d_->packetIO_; }
bool FrameReader::hasMedia() const { return !d_->mediaUrl().empty() || d_->mediaIO_ || d_->packetIO_; }

// Replaces the whole set of the type and switches only the tracks whose state differs. With track
// 0 active, a call with {1} deactivates 0 and activates 1; a track in both sets sees no call.
void FrameReader::setActiveTracks(MediaType type, const std::set<int>& tracks) {
  Private& d = *d_;
  const int k = Private::typeIndex(type);
  if (k < 0) return;
  // The virtual calls run after the lock: an implementation may post work or read the tracks.
  std::vector<std::pair<int, bool>> switches;
  {
    std::lock_guard lock(d.tracksMutex_);
    // Stored even before any media is loaded, when streams is empty and the loop below does
    // nothing: changed() applies the set to the records once the streams are known.
    d.activeTracks_[static_cast<size_t>(k)] = tracks;
    const std::vector<int>& streams = d.typeStreams_[static_cast<size_t>(k)];
    for (size_t j = 0; j < streams.size(); ++j) {
      const int s = streams[j];
      if (s < 0 || static_cast<size_t>(s) >= d.tracks_.size()) continue;
      TrackRecord& r = *d.tracks_[static_cast<size_t>(s)];
      const bool wanted = tracks.count(static_cast<int>(j)) != 0;
      if (wanted == r.active) continue;
      r.switchTime = d.currentTime_[static_cast<size_t>(k)].load();
      r.active = wanted;
      // Makes the first frame after the activation go through the pause hold in passesRange. A
      // deactivation leaves the flag alone.
      if (wanted) r.changed = true;
      switches.emplace_back(static_cast<int>(j), wanted);
    }
  }
  for (const auto& [j, on] : switches) on ? activate(type, j) : deactivate(type, j);
}

bool FrameReader::setActiveTrack(MediaType type, int track, bool active) {
  Private& d = *d_;
  const int k = Private::typeIndex(type);
  // Unlike setActiveTracks, this needs the track to exist in the media information: before a load
  // it returns false and stores nothing.
  if (k < 0 || track < 0 || track >= d.trackCount(k)) {
    std::clog << LogLevel::Warning
              << d.prefix() + zel::formatString("no %s track %d in the media, not %s", mediaTypeName(type), track,
                                                active ? "activated" : "deactivated")
              << std::endl;
    return false;
  }
  const std::shared_ptr<TrackRecord> r = d.record(k, track);
  // Read before the hooks run, so switchTime tells the position at the call and not the one
  // reached while a hook was working.
  const int64_t now = d.currentTime_[static_cast<size_t>(k)];
  if (r) {
    if (r->active != active) r->changed = active;
    r->active = active;
  }
  bool erased = false;
  {
    std::lock_guard lock(d.tracksMutex_);
    std::set<int>& set = d.activeTracks_[static_cast<size_t>(k)];
    if (active)
      set.insert(track);
    else
      erased = set.erase(track) != 0;
  }
  // activate is called even for a track that was already in the set, deactivate only for one that
  // was. The switch time is written before activate but after deactivate, so a deactivate hook
  // still finds the earlier time in the record.
  if (active) {
    if (r) r->switchTime = now;
    activate(type, track);
  } else if (erased) {
    deactivate(type, track);
    if (r) r->switchTime = now;
  }
  return true;
}

std::set<int> FrameReader::activeTracks(MediaType type) const {
  const int k = Private::typeIndex(type);
  if (k < 0) return {};
  std::lock_guard lock(d_->tracksMutex_);
  return d_->activeTracks_[static_cast<size_t>(k)];
}

// Stores the names unchecked; decoders() filters them when they are read. An unchanged list
// returns early and does not reach updateDecoder.
void FrameReader::setDecoders(MediaType type, const std::vector<std::string>& names) {
  Private& d = *d_;
  const int k = Private::typeIndex(type);
  if (k < 0) return;
  {
    std::lock_guard lock(d.settingsMutex_);
    if (d.decoders_[static_cast<size_t>(k)] == names) return;
    d.decoders_[static_cast<size_t>(k)] = names;
  }
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
  std::clog << LogLevel::Debug << zel::formatString("%s decoders: %s", mediaTypeName(type), list.c_str())
            << std::endl;
  // Called after the lock is released, because an implementation that asks for decoders() takes
  // settingsMutex_ again.
  updateDecoder(type);
}

// Keeps the order of the stored entries and drops those that cannot be used. An entry passes as
// "auto", as this reader's own name or as a registered decoder of the type; it is compared without
// its options but returned with them.
std::vector<std::string> FrameReader::decoders(MediaType type) const {
  const Private& d = *d_;
  const int k = Private::typeIndex(type);
  if (k < 0) return {};
  const std::vector<std::string>* known = nullptr;
  switch (type) {
    case MediaType::Video: known = &VideoDecoder::registered(); break;
    case MediaType::Audio: known = &AudioDecoder::registered(); break;
    default: known = &zel::subtitleDecoderNames(); break;
  }
  std::vector<std::string> entries;
  {
    std::lock_guard lock(d.settingsMutex_);
    entries = d.decoders_[static_cast<size_t>(k)];
  }
  const char* own = name();
  std::vector<std::string> result;
  for (const std::string& entry : entries) {
    const std::string_view n = splitNameOptions(entry).name;
    if (n == "auto" || (own && n == own) || std::find(known->begin(), known->end(), n) != known->end()) {
      result.push_back(entry);
    } else {
      std::clog << LogLevel::Debug
                << d.prefix() + zel::formatString("ignore unsupported %s decoder %s", mediaTypeName(type),
                                                  entry.c_str())
                << std::endl;
    }
  }
  return result;
}

void FrameReader::setOptions(Options bits, bool on) {
  const auto b = static_cast<uint32_t>(bits);
  // fetch_or and fetch_and return the value from before the change, so the operation is repeated
  // on the result to get the new one: with 4 set, adding 1 returns 4, and 4 | 1 gives 5.
  // keyFramesOnly_ mirrors one bit of it.
  const uint32_t now = on ? d_->options_.fetch_or(b) | b : d_->options_.fetch_and(~b) & ~b;
  d_->keyFramesOnly_ = (now & static_cast<uint32_t>(Options::KeyFramesOnly)) != 0;
}

FrameReader::Options FrameReader::options() const { return static_cast<Options>(d_->options_.load()); }

// An empty function is stored as null, which lets the delivery test the pointer alone. A delivery
// that has already fetched the sink keeps it alive through its shared pointer while another one is
// set here.
void FrameReader::setSink(Sink<Packet>&& sink) {
  d_->packetSink_.set(sink ? std::make_shared<const Sink<Packet>>(std::move(sink)) : nullptr);
}
void FrameReader::setSink(Sink<VideoFrame>&& sink) {
  d_->videoSink_.set(sink ? std::make_shared<const Sink<VideoFrame>>(std::move(sink)) : nullptr);
}
void FrameReader::setSink(Sink<AudioFrame>&& sink) {
  d_->audioSink_.set(sink ? std::make_shared<const Sink<AudioFrame>>(std::move(sink)) : nullptr);
}
void FrameReader::setSink(Sink<SubtitleFrame>&& sink) {
  d_->subtitleSink_.set(sink ? std::make_shared<const Sink<SubtitleFrame>>(std::move(sink)) : nullptr);
}

void FrameReader::setBufferFrames(MediaType type, int n) {
  Private& d = *d_;
  const int k = Private::typeIndex(type);
  if (k < 0) return;
  // Zero or less means no limit. It is stored as INT32_MAX, and that is what bufferFrames then
  // returns, not the number passed in.
  const int32_t capacity = n <= 0 ? INT32_MAX : n;
  d.bufferFrames_[static_cast<size_t>(k)] = capacity;
  switch (k) {
    case 0: d.videoFrames_.setCapacity(static_cast<uint64_t>(capacity)); break;
    case 1: d.audioFrames_.setCapacity(static_cast<uint64_t>(capacity)); break;
    default: d.subtitleFrames_.setCapacity(static_cast<uint64_t>(capacity)); break;
  }
}

int FrameReader::bufferFrames(MediaType type) const {
  const int k = Private::typeIndex(type);
  return k < 0 ? 0 : d_->bufferFrames_[static_cast<size_t>(k)].load();
}

// A negative minMs returns all three settings to their defaults. Otherwise a negative maxMs resets
// only the maximum and the drop flag, and 0 removes the upper limit: (500, 0, true) gives 500 to
// INT64_MAX with dropping, while (500, -1, true) gives 500 and the default maximum without it.
void FrameReader::setBufferRange(int64_t minMs, int64_t maxMs, bool drop) {
  Private& d = *d_;
  std::lock_guard lock(d.settingsMutex_);
  if (minMs < 0) {
    d.bufferMin_.reset();
    d.bufferMax_.reset();
    d.bufferDrop_.reset();
    return;
  }
  d.bufferMin_ = minMs;
  if (maxMs >= 0) {
    d.bufferDrop_ = drop;
    d.bufferMax_ = maxMs == 0 ? INT64_MAX : maxMs;
  } else {
    d.bufferMax_.reset();
    d.bufferDrop_.reset();
  }
}

std::pair<int64_t, int64_t> FrameReader::bufferRange(bool* drop) const {
  const Private& d = *d_;
  // The defaults are worked out from the url at each call, so they follow a change of media while
  // explicit settings stay. In milliseconds, a live protocol gets 0 with no upper limit, a url
  // starting with "avdevice" 0 to 4000, and the rest 1000 to 4000.
  std::pair<int64_t, int64_t> defaults{1000, 4000};
  static const char* const kLive[] = {"srt:",    "rist:",   "quic:",   "rtsp:",    "rtsps:",
                                      "rtp:",    "srtp",    "sdp:",    "udp:",     "rtmp:",
                                      "rtmpe:",  "rtmps:",  "rtmpt:",  "rtmpte:",  "rtmpts:"};
  const std::string url = d.mediaUrl();
  if (std::any_of(std::begin(kLive), std::end(kLive), [&](const char* p) { return zel::startsWith(url, p); }))
    defaults = {0, INT64_MAX};
  else if (zel::startsWith(url, "avdevice"))
    defaults = {0, 4000};
  std::lock_guard lock(d.settingsMutex_);
  if (drop) *drop = d.bufferDrop_.value_or(false);
  return {d.bufferMin_.value_or(defaults.first), d.bufferMax_.value_or(defaults.second)};
}

void FrameReader::copyParameters(FrameReader* from, bool all) {
  if (!from || from == this) return;
  Private& d = *d_;
  Private& f = *from->d_;
  d.options_ = f.options_.load();
  d.keyFramesOnly_ = f.keyFramesOnly_.load();
  d.eventCallbacks_.copyFrom(f.eventCallbacks_);
  d.loopCallbacks_.copyFrom(f.loopCallbacks_);
  d.dropCallbacks_.copyFrom(f.dropCallbacks_);
  d.audioSink_.set(f.audioSink_.get());
  d.videoSink_.set(f.videoSink_.get());
  d.subtitleSink_.set(f.subtitleSink_.get());
  // Without all, the copy ends here, with the options, the event, loop and drop callbacks and the
  // three frame sinks. The packet sink is not copied in either case.
  if (!all) return;
  {
    // State callbacks are moved, not copied: the source has none left afterwards. The two locks
    // are taken one after the other, never nested, so two readers that copy from each other at
    // once cannot block each other here.
    std::vector<std::shared_ptr<StateCallback>> taken;
    {
      std::lock_guard lock(f.stateCallbackMutex_);
      taken.swap(f.stateCallbacks_);
    }
    std::lock_guard lock(d.stateCallbackMutex_);
    d.stateCallbacks_ = std::move(taken);
  }
  d.statusCallbacks_.copyFrom(f.statusCallbacks_);
  const std::pair<int64_t, int64_t> r = from->range();
  setRange(r.first, r.second);
  {
    std::array<std::vector<std::string>, 3> decoders;
    std::optional<bool> drop;
    std::optional<int64_t> min, max;
    {
      std::lock_guard lock(f.settingsMutex_);
      decoders = f.decoders_;
      drop = f.bufferDrop_;
      min = f.bufferMin_;
      max = f.bufferMax_;
    }
    std::lock_guard lock(d.settingsMutex_);
    d.decoders_ = std::move(decoders);
    d.bufferDrop_ = drop;
    d.bufferMin_ = min;
    d.bufferMax_ = max;
  }
  {
    std::array<std::set<int>, 3> tracks;
    {
      std::lock_guard lock(f.tracksMutex_);
      tracks = f.activeTracks_;
    }
    std::lock_guard lock(d.tracksMutex_);
    // Only the wanted set is taken over, without calls to the activation hooks; changed() turns it
    // into active records when the media is loaded.
    d.activeTracks_ = std::move(tracks);
  }
  // Goes through the setter so that the queue capacities change along with the stored numbers.
  for (MediaType t : {MediaType::Video, MediaType::Audio, MediaType::Subtitle}) setBufferFrames(t, from->bufferFrames(t));
  {
    const std::string url = f.mediaUrl();
    std::lock_guard lock(d.urlMutex_);
    d.url_ = url;
  }
  // Both readers point to the same IO objects from here on. Neither these pointers nor the url
  // above go through setMedia, so no stop() is involved.
  d.mediaIO_ = f.mediaIO_.load();
  d.packetIO_ = f.packetIO_.load();
}

}  // namespace zel::abi
