// Media loading, readers per media type and track selection; what the controller keeps of a loaded
// medium's information; loop barrier membership of the readers.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "core/config.h"
#include "core/format_string.h"
#include "player/font_attachment.h"
#include "player/media_control_push.h"
#include "zel/log.h"

namespace zel {

using abi::FrameReader;
using abi::LogLevel;
using abi::MediaStatus;
using abi::MediaType;
using abi::State;

namespace {

// The index here is also the slot index in readers_ and the number slotOf gives for the type, so
// the order must match the enum values. Slot 0, video, holds the main reader.
constexpr MediaType kSlotTypes[3] = {MediaType::Video, MediaType::Audio, MediaType::Subtitle};

// Gives -1 for a type without a slot; callers must test for that before they index readers_.
int slotOf(MediaType type) {
  const int slot = static_cast<int>(type);
  return slot >= 0 && slot < 3 ? slot : -1;
}

// A missing name on either side counts as different, so two unnamed readers do not match.
bool named(const FrameReader& reader, const char* name) {
  const char* own = reader.name();
  return own && name && std::strcmp(own, name) == 0;
}

// Never gives null, so the result can go straight to a %s in the log messages.
const char* nameOf(const MediaControlPush::ReaderHandle& reader) {
  const char* name = reader ? reader->name() : nullptr;
  return name ? name : "";
}

// A sink that takes the frames of one type and drops them: a reader whose frames of that type another
// reader plays never blocks on its own frame queue.
void discardFrames(FrameReader& reader, MediaType type) {
  switch (type) {
    case MediaType::Video: reader.onRead<abi::VideoFrame>([](const abi::VideoFrame&, int) { return true; }); break;
    case MediaType::Audio: reader.onRead<abi::AudioFrame>([](const abi::AudioFrame&, int) { return true; }); break;
    case MediaType::Subtitle:
      reader.onRead<abi::SubtitleFrame>([](const abi::SubtitleFrame&, int) { return true; });
      break;
    default: break;
  }
}

// The set is ordered, so its first element is the smallest: {3, 5} gives 3, and an empty set gives
// none.
int smallestOr(const std::set<int>& values, int none) { return values.empty() ? none : *values.begin(); }

// Whether w refers to r, without taking a handle (which could end up the last one, under a lock).
bool sameReader(const std::weak_ptr<FrameReader>& w, const MediaControlPush::ReaderHandle& r) {
  // Neither ordering before the other means both share one control block. This still works when w
  // has expired, where lock() would only give null.
  return !w.owner_before(r) && !r.owner_before(w);
}

}  // namespace

// Detaches the controller from r: the frame sinks are emptied first, then every registration that
// refers to r is removed. State callbacks stay on the reader, as they have no token. A null r is
// accepted.
void MediaControlPush::releaseReaderCallbacks(const ReaderHandle& r) {
  if (!r) return;
  r->onRead<abi::VideoFrame>(FrameReader::Sink<abi::VideoFrame>());
  r->onRead<abi::AudioFrame>(FrameReader::Sink<abi::AudioFrame>());
  r->onRead<abi::SubtitleFrame>(FrameReader::Sink<abi::SubtitleFrame>());
  auto release = [&r](Registration& reg, auto&& remove) {
    // Registrations of other readers, and those whose reader is already gone, are left as they
    // are.
    if (reg.reader.lock() != r) return;
    // The token must be used before the reset below, which wipes it.
    if (reg.token) remove(&reg.token);
    reg = {};
  };
  for (Registration& reg : event_tokens_) release(reg, [&r](uint64_t* t) { r->onEvent({}, t); });
  for (Registration& reg : loop_tokens_) release(reg, [&r](uint64_t* t) { r->onLoop({}, t); });
  for (Registration& reg : loop_status_tokens_) release(reg, [&r](uint64_t* t) { r->onMediaStatusChanged({}, t); });
  release(status_token_, [&r](uint64_t* t) { r->onMediaStatusChanged({}, t); });
  release(drop_token_, [&r](uint64_t* t) { r->onDrop({}, t); });
}

// Takes the renderer out of the controller. Callbacks hold it weakly, so they find nothing once
// its last owner lets go.
void MediaControlPush::releaseSubtitleRenderer() {
  std::shared_ptr<SubtitleRenderer> released;  // destroyed after the lock
  std::lock_guard lock(subtitle_mutex_);
  released = std::move(subtitle_renderer_);
  subtitle_renderer_ = nullptr;
}

// Makes a reader for one slot and gives it the stored properties, then what old carries, then
// tracks, url and loop count. It does not enter readers_; the caller does that. Null tracks means
// no explicit selection is made. If no reader can be created the result is null and old is
// untouched.
MediaControlPush::ReaderHandle MediaControlPush::makeSlotReader(const char* name, const std::string& url,
                                                               const ReaderHandle& old, MediaType type,
                                                               const std::set<int>* tracks) {
  ReaderHandle made(FrameReader::create(name, url.c_str()));
  if (!made) return nullptr;
  applyStoredProperties(*made);
  // Only the video slot copies everything, because that reader becomes the main one.
  copyReaderParameters(*made, old, type == MediaType::Video);
  if (tracks) made->setActiveTracks(type, *tracks);
  setReaderUrl(*made, url);
  made->setLoop(loop_count_);
  return made;
}

void MediaControlPush::copyReaderParameters(FrameReader& to, const ReaderHandle& from, bool all) {
  if (!from) return;
  to.copyParameters(from.get(), all);
  // With all, the state callbacks move: the membership watch of from now rides on to.
  if (all) forgetLoopWatch(from);
}

// Loads url for all slots: each slot keeps its reader, shares one from another slot or gets a new
// one. media_mutex_ is held throughout, so loads do not overlap, while reader_mutex_ is taken just
// around slot access and not across calls into a reader. Loading the url the main reader already
// has changes nothing.
bool MediaControlPush::setMedia(const std::string& url) {
  std::lock_guard media(media_mutex_);
  {
    const ReaderHandle main = reader(MediaType::Video);
    if (main && readerUrl(*main) == url) return true;
  }
  releaseSubtitleRenderer();
  for (const ReaderHandle& r : readerSet()) setReaderUrl(*r, url);
  if (AudioLease ao = currentAudio()) {
    ao->pause(false);
    ao->flush();
  }

  bool changed = false;
  for (int f = 0; f < 3; ++f) {
    const MediaType type = kSlotTypes[f];
    const ReaderHandle old = reader(type);
    const char* wanted = FrameReader::supportedBy(url, type);
    if (!wanted) {
      // No reader kind claims the url for this type, but the present reader may still accept it;
      // only if it does not is "default" tried.
      if (old && old->isSupported(url.c_str(), type)) continue;
      wanted = "default";
    }
    if (old && named(*old, wanted)) continue;

    changed = true;
    // The barrier is given raw pointers, so a reader has to leave it before its last handle can
    // go.
    if (old) loop_barrier_.remove(old.get());
    // Read before old is detached, so that the selection carries over to whichever reader takes
    // the slot.
    const std::set<int> tracks = old ? old->activeTracks(type) : std::set<int>();
    // old may fill other slots too, and their sinks are cleared with it. Since changed is already
    // set, installReaderCallbacks runs at the end for all slots.
    releaseReaderCallbacks(old);

    ReaderHandle reused;
    std::array<ReaderHandle, 3> slots;
    {
      std::lock_guard lock(reader_mutex_);
      slots = readers_;
    }
    // One reader can serve several types. If slot 0 has just received a new reader of kind X and
    // audio wants X as well, slot 1 finds it here and shares it instead of opening the url twice.
    for (const ReaderHandle& r : slots)
      if (r && r != old && named(*r, wanted)) {
        reused = r;
        break;
      }
    if (reused) {
      {
        std::lock_guard lock(reader_mutex_);
        readers_[f] = reused;
      }
      if (old) copyReaderParameters(*reused, old, type == MediaType::Video);
      reused->setActiveTracks(type, tracks);
      // A reader that is not stopped yet (it kept its url) is stopped here: waiting alone would never end.
      loop_barrier_.remove(reused.get());
      reused->stop();
      reused->waitFor(State::Stopped, -1);
    }
    std::clog << LogLevel::Info
              << formatString("%d %p %s reuse(%d) %p %s/%s", f, static_cast<void*>(old.get()), nameOf(old),
                              reused ? 1 : 0, static_cast<void*>(reused ? reused.get() : old.get()),
                              nameOf(reused ? reused : old), wanted)
              << std::endl;
    if (reused) continue;

    ReaderHandle made = makeSlotReader(wanted, url, old, type, &tracks);
    if (!made) {
      // Every slot must hold a reader: the old one keeps this slot (it has the url already).
      std::clog << LogLevel::Warning
                << formatString("media controller: no frame reader \"%s\" could be made for %s; slot %d keeps %s",
                                wanted, url.c_str(), f, nameOf(old))
                << std::endl;
      continue;
    }
    // The handle old outlives this lock, so overwriting the slot does not destroy the replaced
    // reader while the mutex is held.
    std::lock_guard lock(reader_mutex_);
    readers_[f] = std::move(made);
  }

  // A separate audio or subtitle reader of the main reader's kind gives its slot back to the main reader.
  for (int f = 1; f < 3; ++f) {
    const MediaType type = kSlotTypes[f];
    const ReaderHandle main = reader(MediaType::Video);
    const ReaderHandle slot = reader(type);
    // A reader set for one type by the other setMedia passes the name check above if its kind is
    // the wanted one, so it can still be separate here. With main of kind A and slot 2 another A,
    // slot 2 becomes main.
    if (!main || !slot || slot == main || !named(*slot, main->name())) continue;
    // The track selection moves over before the slot does, while the separate reader can still be
    // asked for it.
    main->setActiveTracks(type, slot->activeTracks(type));
    loop_barrier_.remove(slot.get());
    releaseReaderCallbacks(slot);
    {
      std::lock_guard lock(reader_mutex_);
      readers_[f] = main;
    }
    changed = true;
  }

  if (changed) installReaderCallbacks();
  // Done even when every slot kept its reader, as the readers have been given a new url.
  stopReaders(false);
  return true;
}

// Gives one type its own reader for url, or, with an empty url, hands the slot back to the main
// reader. If no reader can be made, the slot keeps its old one and the result is false.
bool MediaControlPush::setMedia(MediaType type, const std::string& url) {
  const int slot = slotOf(type);
  if (slot < 0) {
    std::clog << LogLevel::Warning
              << formatString("media controller: setMedia for media type %d: only video, audio and subtitle",
                              static_cast<int>(type))
              << std::endl;
    return false;
  }
  std::lock_guard media(media_mutex_);
  // The controller's events come back with installReaderCallbacks.
  for (Registration& reg : event_tokens_) {
    // The callback is removed first because the reset below loses the token.
    if (ReaderHandle r = reg.reader.lock(); r && reg.token) r->onEvent({}, &reg.token);
    reg = {};
  }
  if (type == MediaType::Subtitle) releaseSubtitleRenderer();
  const ReaderHandle main = reader(MediaType::Video);
  const ReaderHandle old = reader(type);
  if (old) loop_barrier_.remove(old.get());
  // The callbacks stay only when the url is empty and the main reader already fills the slot,
  // since nothing is replaced then.
  if (old && (!url.empty() || old != main)) releaseReaderCallbacks(old);
  // The old reader's frames of this type are no longer played.
  if (old) discardFrames(*old, type);

  bool made = false;
  if (!url.empty()) {
    ReaderHandle external = makeSlotReader(nullptr, url, old, type, nullptr);
    if (!external) {
      std::clog << LogLevel::Error
                << formatString("media controller: no frame reader for %s; the %s slot keeps %s", url.c_str(),
                                abi::mediaTypeName(type), nameOf(old))
                << std::endl;
    } else {
      // It plays this type only: what else it decodes goes nowhere rather than filling its queues.
      for (MediaType other : kSlotTypes)
        if (other != type) discardFrames(*external, other);
      if (type == MediaType::Subtitle) {
        const std::shared_ptr<SubtitleRenderer> renderer = subtitleRenderer(true);
        // While paused, the new subtitles have to be drawn without waiting for the next video
        // frame: when the reader reports End, onSubtitleReaderStatus renders and presents again.
        if (state_ == State::Paused) {
          renderer->setSize(video_width_, video_height_, output_width_, output_height_);
          // Both references are weak, so the callback stored in the reader keeps neither the
          // controller's gate nor the renderer alive.
          const std::weak_ptr<Gate> gate = callback_gate_;
          const std::weak_ptr<SubtitleRenderer> weak = renderer;
          external->onMediaStatusChanged([gate, weak](MediaStatus oldValue, MediaStatus newValue) {
            if (auto self = Gate::enter(gate)) return self->onSubtitleReaderStatus(weak, oldValue, newValue);
            return true;
          });
        }
      }
      std::lock_guard lock(reader_mutex_);
      readers_[slot] = std::move(external);
      made = true;
    }
  } else {
    std::lock_guard lock(reader_mutex_);
    readers_[slot] = main;
  }
  installReaderCallbacks();
  // Started only after the callbacks are installed, so that the first frames find their sinks.
  if (made) reader(type)->start(int64_t{0}, {}, abi::SeekFlag::FromStart);
  return url.empty() || made;
}

// For the type Unknown the set selects a program instead: {2, 4} picks program 2, and an empty set
// stores -1, which applyProgram ignores.
void MediaControlPush::setActiveTracks(MediaType type, const std::set<int>& tracks) {
  if (type == MediaType::Unknown) {
    program_ = smallestOr(tracks, -1);
    applyProgram();
    return;
  }
  const int slot = slotOf(type);
  const ReaderHandle r = reader(type);
  if (slot < 0 || !r) {
    std::clog << LogLevel::Warning
              << formatString("media controller: no tracks of media type %d to select", static_cast<int>(type))
              << std::endl;
    return;
  }
  const std::set<int> before = r->activeTracks(type);
  r->setActiveTracks(type, tracks);
  // Read back from the reader, so the stored track is what the reader reports as active and not
  // what was asked for; -1 stands for none.
  const std::set<int> after = r->activeTracks(type);
  const int track = smallestOr(after, -1);
  switch (type) {
    case MediaType::Video: video_track_ = track; break;
    case MediaType::Audio: audio_track_ = track; break;
    default: subtitle_track_ = track; break;
  }
  if (type != MediaType::Subtitle || before == after || state_ == State::Stopped) return;
  // Only the main reader is sought again; a separate subtitle reader stays where it is.
  if (r != reader(MediaType::Video)) return;
  // The new track's subtitles are read again from where playback is.
  r->seek(position(), abi::SeekFlag::FromStart);
  if (subtitle_track_ < 0)
    releaseSubtitleRenderer();
  else
    subtitleRenderer(true);
}

// Selects the first video and first audio track of the chosen program: video {0, 1} and audio {4}
// give tracks 0 and 4. takeMediaInfo calls this too, so a program chosen before the programs are
// known is applied later. Without a main reader info stays empty and the range check returns.
void MediaControlPush::applyProgram() {
  const int program = program_;
  if (program < 0) return;
  abi::MediaInfo info;
  if (const ReaderHandle main = reader(MediaType::Video)) main->get(&info);
  if (program >= static_cast<int>(info.programs.size())) return;
  const abi::ProgramInfo& p = info.programs[program];
  if (!p.video.empty()) setActiveTracks(MediaType::Video, {p.video.front()});
  if (!p.audio.empty()) setActiveTracks(MediaType::Audio, {p.audio.front()});
}

void MediaControlPush::takeMediaInfo(const abi::MediaInfo& info) {
  // Starts from the sizes already held, so they can only grow here. Width and height grow
  // separately: streams of 1920x800 and 1440x1080 give 1920x1080.
  int width = video_width_, height = video_height_;
  for (const abi::VideoStreamInfo& v : info.video) {
    width = std::max(width, v.codec.width);
    height = std::max(height, v.codec.height);
  }
  video_width_ = width;
  video_height_ = height;

  {
    std::lock_guard lock(subtitle_mutex_);
    fonts_.clear();
    for (const abi::AttachmentInfo& a : info.attachments) {
      if (!isFontAttachment(a)) continue;
      std::vector<uint8_t> bytes;
      // The bytes are copied, so the fonts do not depend on info afterwards. A font attachment
      // without data still gets an entry, with no bytes.
      if (a.data && a.data->constData()) bytes.assign(a.data->constData(), a.data->constData() + a.data->size());
      fonts_.emplace_back(a.name, std::move(bytes));
    }
  }

  const int subtitle = subtitle_track_;
  if (subtitle >= 0 && subtitle < static_cast<int>(info.subtitle.size())) {
    const abi::SubtitleCodecParameters& codec = info.subtitle[subtitle].codec;
    // A subtitle track with a size of its own replaces the maximum computed above, but only if
    // both sides are positive.
    if (codec.width > 0 && codec.height > 0) {
      video_width_ = codec.width;
      video_height_ = codec.height;
    }
    subtitleRenderer(true);
  }

  // A later report with a shorter duration does not reduce the stored one.
  duration_ms_ = std::max<int64_t>(duration_ms_, info.duration);

  const int64_t tolerance = globalConfig().avsyncAudioDurationDiff.load();
  bool shortAudio = false;
  for (const abi::AudioStreamInfo& a : info.audio) {
    const int64_t d = a.duration;
    // Audio is short if it misses the total by more than the tolerance, or by more than a tenth of
    // its own length. With a total of 100000 and d of 90000, 9000 < 10000 holds, so it is short
    // whatever the tolerance. Unknown durations (0 or less) are skipped, and one short stream is
    // enough.
    if (d > 0 && (d + tolerance < info.duration || d / 10 < info.duration - d)) shortAudio = true;
  }
  audio_short_ = shortAudio;
  if (shortAudio) std::clog << LogLevel::Warning << "audio is short than video!" << std::endl;

  applyProgram();
}

bool MediaControlPush::onSubtitleReaderStatus(const std::weak_ptr<SubtitleRenderer>& renderer, MediaStatus,
                                              MediaStatus newValue) {
  // Status values are flags, so End is tested as a bit; other changes need no redraw.
  if (!abi::test(newValue, MediaStatus::End)) return true;
  const std::shared_ptr<SubtitleRenderer> r = renderer.lock();
  if (!r) return true;
  // With subtitles disabled nothing new is rendered, yet the picture is still presented below.
  if (subtitle_enabled_) r->requestRender(video_time_);
  // The picture is drawn again, now with the new subtitles.
  abi::VideoFrame redraw(-1, -1, abi::VideoFormat(abi::PixelFormat::rgba));
  redraw.setTimestamp(-1);
  present(redraw, nullptr);
  return true;
}

// Loop barrier membership.

void MediaControlPush::updateLoopMember(const std::weak_ptr<FrameReader>& weak) {
  const ReaderHandle r = weak.lock();
  if (!r) return;
  // Serialised, so the last update applies the reader's latest state and status.
  std::lock_guard serial(loop_member_mutex_);
  const bool plays = !leavesLoop(r->state()) && !leavesLoop(r->mediaStatus());
  // Held across both the reader_set_ test and the change to the barrier, so the two agree. It is
  // taken after loop_member_mutex_; code that needs both must keep that order.
  std::lock_guard lock(reader_mutex_);
  if (plays && reader_set_.count(r) != 0)
    loop_barrier_.add(r.get());
  else
    loop_barrier_.remove(r.get());
}

// After this, watchLoopMembers treats r as unwatched and registers a new state callback if r is in
// a slot again.
void MediaControlPush::forgetLoopWatch(const ReaderHandle& r) {
  std::lock_guard serial(loop_member_mutex_);
  std::erase_if(loop_state_watched_,
                [&r](const std::weak_ptr<FrameReader>& w) { return w.expired() || sameReader(w, r); });
}

// Renews the callbacks that keep barrier membership current. The old status registrations of all
// slots go first, then each distinct reader is handled once.
void MediaControlPush::watchLoopMembers(const std::array<ReaderHandle, 3>& slots) {
  const std::weak_ptr<Gate> gate = callback_gate_;
  for (int slot = 0; slot < 3; ++slot) {
    Registration& reg = loop_status_tokens_[slot];
    if (ReaderHandle r = reg.reader.lock(); r && reg.token) r->onMediaStatusChanged({}, &reg.token);
    reg = {};
  }
  for (int slot = 0; slot < 3; ++slot) {
    const ReaderHandle& r = slots[slot];
    // A shared reader is handled at its first slot only. For {A, A, B}, slot 1 is skipped, A needs
    // no status callback here because it is the audio reader, and B gets one at slot 2.
    if (!r || std::find(slots.begin(), slots.begin() + slot, r) != slots.begin() + slot) continue;
    // The callbacks are stored in the reader itself; a strong handle in them would keep it alive
    // forever.
    const std::weak_ptr<FrameReader> weak = r;
    // The audio reader's status callback does it already.
    if (r != slots[1]) {
      r->onMediaStatusChanged(
          [gate, weak](MediaStatus, MediaStatus) {
            if (auto self = Gate::enter(gate)) self->updateLoopMember(weak);
            return true;
          },
          &loop_status_tokens_[slot].token);
      loop_status_tokens_[slot].reader = r;
    }
    // State callbacks cannot be removed one by one: each reader gets one for its life.
    bool watched = false;
    {
      std::lock_guard serial(loop_member_mutex_);
      std::erase_if(loop_state_watched_, [](const std::weak_ptr<FrameReader>& w) { return w.expired(); });
      for (const std::weak_ptr<FrameReader>& w : loop_state_watched_) watched = watched || sameReader(w, r);
      // Recorded under the same lock as the search, so two concurrent calls cannot both register a
      // state callback for this reader.
      if (!watched) loop_state_watched_.push_back(weak);
    }
    // Registration happens after loop_member_mutex_ is released, because updateLoopMember locks it
    // itself.
    if (!watched) {
      r->onStateChanged([gate, weak](State) {
        if (auto self = Gate::enter(gate)) self->updateLoopMember(weak);
      });
    }
    // After registering: a change made meanwhile is seen either here or by the callbacks.
    updateLoopMember(weak);
  }
}

}  // namespace zel
