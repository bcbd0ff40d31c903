// The C player table: each entry converts its C arguments and forwards to the CPlayer behind the
// table's object word (its Player operations, or those of its presenter face). No exception leaves an
// entry: a failure is logged and the entry gives its neutral result.
#include "player/c_api/c_player.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <set>
#include <type_traits>

#include "player/c_api/c_callback.h"
#include "player/c_api/c_frame_tables.h"
#include "player/c_api/c_player_callbacks.h"
#include "player/c_api/c_player_values.h"
#include "player/c_api/c_render_api.h"
#include "zel/c_player.h"
#include "zel/log.h"

using namespace zel::abi;

namespace zel::capi {

CPlayer::~CPlayer() = default;

namespace {

constexpr int32_t kTableSize = 600;
// Callers compiled against the header rely on this layout. Adding or resizing a field stops the
// build here until kTableSize is updated, and the same number is what zelPlayerAPI_new writes into
// the table's size field.
static_assert(sizeof(zelPlayerAPI) == kTableSize);

// Returns void so that a body without a result can refuse in one statement, as in return
// logRefused(...). Bodies that give a value must log first and return their neutral value
// separately.
void logRefused(const char* entry, const char* why) {
  std::clog << LogLevel::Warning << "zelPlayerAPI." << entry << ": " << why << std::endl;
}

// Runs body on the player of object; the neutral value (given, or the result type's zero) for a null
// object or a failure.
template <typename Body, typename... Neutral>
auto onPlayer(void* object, const char* entry, Body&& body, Neutral... neutral) noexcept {
  using Result = std::invoke_result_t<Body, CPlayer&>;
  // With no neutral argument the braces value-initialise the result: null, 0 or false. With one
  // they hold that value, for example -1.0 for renderVideo. For a void result the lambda does
  // nothing.
  const auto fallback = [&]() -> Result {
    if constexpr (!std::is_void_v<Result>) return Result{neutral...};
  };
  // Checked before the cast, so body can rely on a real player. Since body does not run in this
  // case, callbacks passed to the entry are not called either.
  if (!object) {
    logRefused(entry, "null player object");
    return fallback();
  }
  try {
    // The cast is valid because zelPlayerAPI_new stores a plain CPlayer pointer in the object
    // word. Storing the address of one of its base classes there could shift the pointer and break
    // every entry.
    return body(*static_cast<CPlayer*>(object));
  } catch (const std::exception& e) {
    // The exception must stop here: onPlayer is noexcept, so one that got further would terminate
    // the process. After logging, control falls through to the neutral result below.
    std::clog << LogLevel::Error << "zelPlayerAPI." << entry << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::clog << LogLevel::Error << "zelPlayerAPI." << entry << " failed" << std::endl;
  }
  return fallback();
}

// Selects one face of the player by its base type. Several faces offer a function named set, and
// going through presenter() or properties() makes clear which of them a call means.
VideoPresenter& presenter(CPlayer& p) { return p; }
Property& properties(CPlayer& p) { return p; }

// Common body of the four name-list entries. When backends is true the type is ignored and the
// list goes to the audio backends; otherwise it sets the decoders of that media type.
void setNames(void* o, const char* entry, const char** names, MediaType type, bool backends) {
  onPlayer(o, entry, [&](CPlayer& p) {
    auto list = namesOf(names);
    // A null array is refused and leaves the current list in place, rather than being taken as an
    // empty list.
    if (!list) return logRefused(entry, "null name array");
    if (backends) p.setAudioBackends(*list);
    else p.setDecoders(type, *list);
  });
}

// ---- the entries, in table order -------------------------------------------------------------------------

void setMute(void* o, bool value) {
  onPlayer(o, "setMute", [&](CPlayer& p) { p.setMute(value); });
}
void setVolume(void* o, float value) {
  // The same Player call as in setChannelVolume, with the channel fixed at -1.
  onPlayer(o, "setVolume", [&](CPlayer& p) { p.setVolume(value, -1); });
}
void setMedia(void* o, const char* url) {
  onPlayer(o, "setMedia", [&](CPlayer& p) { p.setMedia(url); });
}
void setMediaOfType(void* o, const char* url, int type) {
  onPlayer(o, "setMediaOfType", [&](CPlayer& p) { p.setMedia(url, mediaTypeOfCode(type)); });
}
const char* url(void* o) {
  return onPlayer(o, "url", [&](CPlayer& p) { return p.url(); });
}
void setPreloadImmediately(void* o, bool value) {
  onPlayer(o, "setPreloadImmediately", [&](CPlayer& p) { p.setPreloadImmediately(value); });
}
void setNextMedia(void* o, const char* url, int64_t start, int flags) {
  // The flag bits are cast without a check, here as in prepare and seekWithFlags, so the C values
  // must equal those of SeekFlag.
  onPlayer(o, "setNextMedia", [&](CPlayer& p) { p.setNextMedia(url, start, static_cast<SeekFlag>(flags)); });
}
void currentMediaChanged(void* o, zelCallback cb) {
  onPlayer(o, "currentMediaChanged", [&](CPlayer& p) { p.currentMediaChanged(callbackOf(cb)); });
}
void setAudioBackends(void* o, const char** names) {
  // The media type is just a filler here, because setNames does not look at it for backends.
  setNames(o, "setAudioBackends", names, MediaType::Audio, true);
}
void setAudioDecoders(void* o, const char** names) {
  setNames(o, "setAudioDecoders", names, MediaType::Audio, false);
}
void setVideoDecoders(void* o, const char** names) {
  setNames(o, "setVideoDecoders", names, MediaType::Video, false);
}
void setTimeout(void* o, int64_t ms, zelTimeoutCallback cb) {
  onPlayer(o, "setTimeout", [&](CPlayer& p) { p.setTimeout(ms, callbackOf(cb)); });
}
void prepare(void* o, int64_t start, zelPrepareCallback cb, int flags) {
  onPlayer(o, "prepare", [&](CPlayer& p) { p.prepare(start, callbackOf(cb), static_cast<SeekFlag>(flags)); });
}
const zelMediaInfo* mediaInfo(void* o) {
  // Every call rebuilds the player's single record store, even when the media is unchanged.
  // Records and metadata iterations from the previous call end with it, so a caller who needs both
  // must copy the first.
  return onPlayer(o, "mediaInfo", [&](CPlayer& p) { return p.mediaInfoRecords.update(p.mediaInfo()); });
}
void setState(void* o, int state) {
  onPlayer(o, "setState", [&](CPlayer& p) { p.set(stateOfCode(state)); });
}
int state(void* o) {
  return onPlayer(o, "state", [&](CPlayer& p) { return stateCode(p.state()); });
}
void onStateChanged(void* o, zelStateCallback cb) {
  onPlayer(o, "onStateChanged", [&](CPlayer& p) { p.onStateChanged(callbackOf(cb)); });
}
bool waitFor(void* o, int state, int32_t timeoutMs) {
  // False also covers a null object and a failure, so it does not prove that the wait ran out.
  return onPlayer(o, "waitFor", [&](CPlayer& p) { return p.waitFor(stateOfCode(state), timeoutMs); });
}
int mediaStatus(void* o) {
  return onPlayer(o, "mediaStatus", [&](CPlayer& p) { return static_cast<int>(p.mediaStatus()); });
}
void onMediaStatusChanged(void* o, zelMediaStatusChangedCallback cb) {
  // Uses the same Player function as the onMediaStatus entry, but passes no token slot, so the
  // caller gets no token for this registration.
  onPlayer(o, "onMediaStatusChanged", [&](CPlayer& p) { p.onMediaStatus(callbackOf(cb), nullptr); });
}
void updateNativeSurface(void* o, void* surface, int width, int height, int type) {
  onPlayer(o, "updateNativeSurface", [&](CPlayer& p) {
    // The surface type is cast unchecked, so the C numbers have to match
    // VideoPresenter::SurfaceType. createSurface relies on the same match.
    presenter(p).updateNativeSurface(surface, width, height, static_cast<VideoPresenter::SurfaceType>(type));
  });
}
void createSurface(void* o, void* handle, int type) {
  onPlayer(o, "createSurface", [&](CPlayer& p) {
    presenter(p).createSurface(handle, static_cast<VideoPresenter::SurfaceType>(type));
  });
}
void resizeSurface(void* o, int width, int height) {
  onPlayer(o, "resizeSurface", [&](CPlayer& p) { presenter(p).resizeSurface(width, height); });
}
void showSurface(void* o) {
  onPlayer(o, "showSurface", [&](CPlayer& p) { presenter(p).showSurface(); });
}
void setVideoSurfaceSize(void* o, int width, int height, void* vo) {
  // vo is passed on untouched, as in the other entries that take one; what it selects is up to the
  // presenter.
  onPlayer(o, "setVideoSurfaceSize", [&](CPlayer& p) { presenter(p).setVideoSurfaceSize(width, height, vo); });
}
void setVideoViewport(void* o, float x, float y, float width, float height, void* vo) {
  onPlayer(o, "setVideoViewport", [&](CPlayer& p) { presenter(p).setVideoViewport(x, y, width, height, vo); });
}
void setAspectRatio(void* o, float value, void* vo) {
  onPlayer(o, "setAspectRatio", [&](CPlayer& p) { presenter(p).setAspectRatio(value, vo); });
}
void rotate(void* o, int degrees, void* vo) {
  onPlayer(o, "rotate", [&](CPlayer& p) { presenter(p).rotate(degrees, vo); });
}
void scale(void* o, float x, float y, void* vo) {
  onPlayer(o, "scale", [&](CPlayer& p) { presenter(p).scale(x, y, vo); });
}
double renderVideo(void* o, void* vo) {
  // -1.0 replaces the default zero, so a null object or a failure cannot be confused with a
  // returned 0.
  return onPlayer(o, "renderVideo", [&](CPlayer& p) { return presenter(p).renderVideo(vo); }, -1.0);
}
void setBackgroundColor(void* o, float r, float g, float b, float a, void* vo) {
  onPlayer(o, "setBackgroundColor", [&](CPlayer& p) { presenter(p).setBackgroundColor(r, g, b, a, vo); });
}
void setRenderCallback(void* o, zelRenderCallback cb) {
  onPlayer(o, "setRenderCallback", [&](CPlayer& p) { presenter(p).setRenderCallback(callbackOf(cb)); });
}
void onVideo(void* o, zelVideoFrameCallback cb) {
  // onFrame is overloaded for video and audio. The type that callbackOf gives for this record
  // picks the overload, so this line and the one in onAudio look alike but register different
  // callbacks.
  onPlayer(o, "onVideo", [&](CPlayer& p) { p.onFrame(callbackOf(cb)); });
}
void onAudio(void* o, zelAudioFrameCallback cb) {
  onPlayer(o, "onAudio", [&](CPlayer& p) { p.onFrame(callbackOf(cb)); });
}
int64_t position(void* o) {
  return onPlayer(o, "position", [&](CPlayer& p) { return p.position(); });
}
bool seekWithFlags(void* o, int64_t position, int flags, zelSeekCallback cb) {
  return onPlayer(o, "seekWithFlags",
                  [&](CPlayer& p) { return p.seek(position, static_cast<SeekFlag>(flags), callbackOf(cb)); });
}
bool seek(void* o, int64_t position, zelSeekCallback cb) {
  // Plain seek is seekWithFlags with this fixed combination.
  constexpr SeekFlag kPlainSeek = SeekFlag::FromStart | SeekFlag::Fast | SeekFlag::BufferedFirst;
  // Pins the combined value at compile time: renumbering one of the three flags stops the build
  // instead of quietly changing what a plain seek does.
  static_assert(static_cast<uint32_t>(kPlainSeek) == 0x502);
  return onPlayer(o, "seek", [&](CPlayer& p) { return p.seek(position, kPlainSeek, callbackOf(cb)); });
}
void setPlaybackRate(void* o, float value) {
  onPlayer(o, "setPlaybackRate", [&](CPlayer& p) { p.setPlaybackRate(value); });
}
float playbackRate(void* o) {
  // 1.0 is the neutral rate here, since the default 0 would read as a rate of zero.
  return onPlayer(o, "playbackRate", [&](CPlayer& p) { return p.playbackRate(); }, 1.0f);
}
int64_t buffered(void* o, int64_t* bytes) {
  // On a null object *bytes is not written, so the caller should initialise it.
  return onPlayer(o, "buffered", [&](CPlayer& p) { return p.buffered(bytes); });
}
// There is no return value, so the outcome reaches the application through cb, whereas
// switchBitrateSingleConnection also returns a bool. With a null player object the body does not
// run and cb stays silent.
void switchBitrate(void* o, const char* url, int64_t delayMs, zelSwitchCallback cb) {
  // A null url is the player's to refuse: it answers the callback (false), as for every switch.
  onPlayer(o, "switchBitrate",
           [&](CPlayer& p) { p.switchBitrate(url, delayMs, callbackOf(cb), SeekFlag::FromStart); });
}
bool switchBitrateSingleConnection(void* o, const char* url, zelSwitchCallback cb) {
  return onPlayer(o, "switchBitrateSingleConnection",
                  [&](CPlayer& p) { return p.switchBitrateSingleConnection(url, callbackOf(cb)); });
}
void onEvent(void* o, zelMediaEventCallback cb, uint64_t* token) {
  onPlayer(o, "onEvent", [&](CPlayer& p) { p.onEvent(callbackOf(cb), token); });
}
void setBufferRange(void* o, int64_t minMs, int64_t maxMs, bool drop) {
  onPlayer(o, "setBufferRange", [&](CPlayer& p) { p.setBufferRange(minMs, maxMs, drop); });
}
void snapshot(void* o, zelSnapshotRequest* request, zelSnapshotCallback cb, void* vo) {
  onPlayer(o, "snapshot", [&](CPlayer& p) {
    SnapshotRequest converted;
    // A null request is legal and skips this branch; it reaches the presenter as null. Just a
    // request that cannot be converted is turned away.
    if (request && !snapshotRequestOf(*request, &converted)) {
      // Refused: the application learns it as it learns of a failed capture.
      if (cb.function) takeSnapshotPath(cb.function(nullptr, 0.0, cb.opaque));
      // Leaves before the presenter is involved, so a refused request gets its one callback from
      // this branch and no second one.
      return;
    }
    // converted is a local of this body, so the pointer is good for the duration of the call.
    presenter(p).snapshot(request ? &converted : nullptr, snapshotCallbackOf(cb), vo);
  });
}
void setProperty(void* o, const char* key, const char* value) {
  onPlayer(o, "setProperty", [&](CPlayer& p) {
    // Both pointers are checked together, so a null value does not clear or remove the property;
    // it leaves it as it was.
    if (!key || !value) return logRefused("setProperty", "null key or value");
    properties(p).set(key, value);
  });
}
const char* getProperty(void* o, const char* key) {
  // The return type is spelled out because the body returns both nullptr and a const char*, from
  // which a common type would not be deduced.
  return onPlayer(o, "getProperty", [&](CPlayer& p) -> const char* {
    if (!key) {
      logRefused("getProperty", "null key");
      return nullptr;
    }
    // This must stay a reference: the returned pointer leads into the string that get() refers to,
    // and a local copy would be destroyed before the caller could read it.
    const std::string& value = properties(p).get(key);
    // An empty value is given as null, so the caller sees one form of "nothing" and cannot tell it
    // from a null key or a failure.
    return value.empty() ? nullptr : value.c_str();
  });
}
void record(void* o, const char* url, const char* format) {
  onPlayer(o, "record", [&](CPlayer& p) { p.record(url, format); });
}
void setLoopRange(void* o, int count, int64_t a, int64_t b) {
  onPlayer(o, "setLoopRange", [&](CPlayer& p) {
    // Two separate calls, count first. If setRange throws, the new count stays in force with the
    // old range.
    p.setLoop(count);
    p.setRange(a, b);
  });
}
void setLoop(void* o, int count) {
  onPlayer(o, "setLoop", [&](CPlayer& p) { p.setLoop(count); });
}
void onLoop(void* o, zelLoopCallback cb, uint64_t* token) {
  onPlayer(o, "onLoop", [&](CPlayer& p) { p.onLoop(callbackOf(cb), token); });
}
void setRange(void* o, int64_t a, int64_t b) {
  onPlayer(o, "setRange", [&](CPlayer& p) { p.setRange(a, b); });
}
void setRenderAPI(void* o, const void* record, void* vo) {
  onPlayer(o, "setRenderAPI", [&](CPlayer& p) {
    if (!record) return logRefused("setRenderAPI", "null record");
    // The converted record is owned here and destroyed when the body ends. The presenter gets a
    // bare pointer, so it has to take what it needs during the call and must not keep the address.
    const std::unique_ptr<RenderAPI> api = renderAPIFromC(record);
    presenter(p).setRenderAPI(api.get(), vo);
  });
}
void* renderAPI(void* o, void* vo) {
  // The declared void* keeps the C++ type out of the C interface; the caller has to know which
  // record it asked for.
  return onPlayer(o, "renderAPI", [&](CPlayer& p) -> void* { return presenter(p).renderAPI(vo); });
}
void mapPoint(void* o, int direction, float* x, float* y, float* z, void* vo) {
  onPlayer(o, "mapPoint", [&](CPlayer& p) {
    // x and y are required because the point is passed through them. z is handed on without a
    // check and may be null as far as this entry is concerned.
    if (!x || !y) return logRefused("mapPoint", "null x or y");
    presenter(p).mapPoint(static_cast<MapDirection>(direction), x, y, z, vo);
  });
}
void onSync(void* o, zelSyncCallback cb, int minimumIntervalMs) {
  onPlayer(o, "onSync", [&](CPlayer& p) { p.onSync(callbackOf(cb), minimumIntervalMs); });
}
void setVideoEffect(void* o, int effect, const float* values, void* vo) {
  onPlayer(o, "setVideoEffect", [&](CPlayer& p) {
    // The C call carries no length, so it follows from the effect: ColorScale and ColorOffset take
    // values[0] to values[2], any other effect values[0] alone. A new effect with several values
    // must be added here, or it would be passed with a count of 1.
    const int count = effect == ColorScale || effect == ColorOffset ? 3 : 1;
    presenter(p).set(static_cast<VideoEffect>(effect), values, count, vo);
  });
}
void setActiveTracks(void* o, int type, const int* tracks, size_t count) {
  onPlayer(o, "setActiveTracks", [&](CPlayer& p) {
    // A null array with a count of 0 is accepted and gives an empty set; null plus 0 is a valid
    // empty range in C++.
    if (!tracks && count > 0) return logRefused("setActiveTracks", "null track array");
    // The set sorts the tracks and drops duplicates: {2, 0, 2} becomes {0, 2}.
    const std::set<int> set(tracks, tracks + count);
    p.setActiveTracks(mediaTypeOfCode(type), set);
  });
}
void setDecoders(void* o, int type, const char** names) {
  setNames(o, "setDecoders", names, mediaTypeOfCode(type), false);
}
void setChannelVolume(void* o, float value, int channel) {
  onPlayer(o, "setChannelVolume", [&](CPlayer& p) { p.setVolume(value, channel); });
}
void setFrameRate(void* o, float fps) {
  onPlayer(o, "setFrameRate", [&](CPlayer& p) { p.setFrameRate(fps); });
}
void setPointMap(void* o, const float* videoPoints, const float* viewPoints, int count, void* vo) {
  onPlayer(o, "setPointMap", [&](CPlayer& p) { presenter(p).setPointMap(videoPoints, viewPoints, count, vo); });
}
void setColorSpace(void* o, int code, void* vo) {
  // An unknown code is not refused: colorSpaceOfCode turns it into entry 0 of its table, and that
  // is what gets set.
  onPlayer(o, "setColorSpace", [&](CPlayer& p) { presenter(p).set(colorSpaceOfCode(code), vo); });
}
void onMediaStatus(void* o, zelMediaStatusCallback cb, uint64_t* token) {
  onPlayer(o, "onMediaStatus", [&](CPlayer& p) { p.onMediaStatus(callbackOf(cb), token); });
}
void enqueueVideo(void* o, zelVideoFrameAPI* frame, void* vo) {
  // The presenter receives its own handle, so the caller's reference to the table remains the
  // caller's to drop. A null frame is not refused but enqueued as an empty one.
  onPlayer(o, "enqueueVideo", [&](CPlayer& p) { presenter(p).enqueue(videoFrameOf(frame), vo); });
}
int bufferedTimeRanges(void* o, zelTimeRange* ranges, int capacity) {
  return onPlayer(o, "bufferedTimeRanges",
                  [&](CPlayer& p) { return copyTimeRanges(p.bufferedTimeRanges(), ranges, capacity); });
}
bool appendBuffer(void* o, const uint8_t* data, size_t size, int options) {
  return onPlayer(o, "appendBuffer", [&](CPlayer& p) {
    // Null data with size 0 goes through to the player; null with a size is stopped before it
    // could be read.
    if (!data && size > 0) {
      logRefused("appendBuffer", "null data");
      return false;
    }
    return p.appendBuffer(data, size, options);
  });
}
void subtitleText(void* o, double time, int flags, zelTextCallback cb) {
  onPlayer(o, "subtitleText", [&](CPlayer& p) {
    // Checked first, because without a function there is nobody to receive the text and looking it
    // up would be wasted.
    if (!cb.function) return logRefused("subtitleText", "null function");
    // Keeps the text alive across the callback. The callback runs before this entry returns, and
    // the pointer it gets is valid just until it returns, so the application must copy the text to
    // keep it. Empty text arrives as null.
    const std::string text = p.subtitleText(time, flags);
    cb.function(text.empty() ? nullptr : text.c_str(), cb.opaque);
  });
}
void setAudioMix(void* o, const float* matrix, int outputs, int inputs) {
  onPlayer(o, "setAudioMix", [&](CPlayer& p) {
    // A null matrix is refused when both dimensions are positive, as values would then be
    // expected. With either dimension at 0 or below it passes on to the player.
    if (!matrix && outputs > 0 && inputs > 0) return logRefused("setAudioMix", "null matrix");
    p.setAudioMix(matrix, outputs, inputs);
  });
}
void onSubtitleText(void* o, zelSubtitleTextCallback cb, bool plain) {
  onPlayer(o, "onSubtitleText", [&](CPlayer& p) { p.onSubtitleText(callbackOf(cb), plain); });
}

// Connects each table field to the function of the same name above. A field forgotten here stays
// null, because zelPlayerAPI_new allocates the table zeroed, and a C caller would crash on it; a
// new entry therefore needs its line here too.
void fill(zelPlayerAPI* t) {
  t->setMute = setMute;
  t->setVolume = setVolume;
  t->setMedia = setMedia;
  t->setMediaOfType = setMediaOfType;
  t->url = url;
  t->setPreloadImmediately = setPreloadImmediately;
  t->setNextMedia = setNextMedia;
  t->currentMediaChanged = currentMediaChanged;
  t->setAudioBackends = setAudioBackends;
  t->setAudioDecoders = setAudioDecoders;
  t->setVideoDecoders = setVideoDecoders;
  t->setTimeout = setTimeout;
  t->prepare = prepare;
  t->mediaInfo = mediaInfo;
  t->setState = setState;
  t->state = state;
  t->onStateChanged = onStateChanged;
  t->waitFor = waitFor;
  t->mediaStatus = mediaStatus;
  t->onMediaStatusChanged = onMediaStatusChanged;
  t->updateNativeSurface = updateNativeSurface;
  t->createSurface = createSurface;
  t->resizeSurface = resizeSurface;
  t->showSurface = showSurface;
  t->setVideoSurfaceSize = setVideoSurfaceSize;
  t->setVideoViewport = setVideoViewport;
  t->setAspectRatio = setAspectRatio;
  t->rotate = rotate;
  t->scale = scale;
  t->renderVideo = renderVideo;
  t->setBackgroundColor = setBackgroundColor;
  t->setRenderCallback = setRenderCallback;
  t->onVideo = onVideo;
  t->onAudio = onAudio;
  t->position = position;
  t->seekWithFlags = seekWithFlags;
  t->seek = seek;
  t->setPlaybackRate = setPlaybackRate;
  t->playbackRate = playbackRate;
  t->buffered = buffered;
  t->switchBitrate = switchBitrate;
  t->switchBitrateSingleConnection = switchBitrateSingleConnection;
  t->onEvent = onEvent;
  t->setBufferRange = setBufferRange;
  t->snapshot = snapshot;
  t->setProperty = setProperty;
  t->getProperty = getProperty;
  t->record = record;
  t->setLoopRange = setLoopRange;
  t->setLoop = setLoop;
  t->onLoop = onLoop;
  t->setRange = setRange;
  t->setRenderAPI = setRenderAPI;
  t->renderAPI = renderAPI;
  t->mapPoint = mapPoint;
  t->onSync = onSync;
  t->setVideoEffect = setVideoEffect;
  t->setActiveTracks = setActiveTracks;
  t->setDecoders = setDecoders;
  t->setChannelVolume = setChannelVolume;
  t->setFrameRate = setFrameRate;
  t->setPointMap = setPointMap;
  t->setColorSpace = setColorSpace;
  t->onMediaStatus = onMediaStatus;
  t->enqueueVideo = enqueueVideo;
  t->bufferedTimeRanges = bufferedTimeRanges;
  t->appendBuffer = appendBuffer;
  t->subtitleText = subtitleText;
  t->setAudioMix = setAudioMix;
  t->onSubtitleText = onSubtitleText;
}

// Every callback the application's reset takes away; the audio-frame, subtitle-text and current-media
// callbacks stay.
void clearCallbacks(CPlayer& p) {
  presenter(p).setRenderCallback({});
  p.onMediaStatus({}, nullptr);
  p.onStateChanged({});
  p.onEvent({}, nullptr);
  // The type is written out because a bare {} would fit both onFrame overloads. It picks the video
  // one, which is why the audio callback survives a reset.
  p.onFrame(Player::VideoFrameCallback{});
  p.setTimeout(0, {});
  p.onLoop({}, nullptr);
  p.onSync({}, 10);
}

}  // namespace
}  // namespace zel::capi

using zel::capi::CPlayer;

ZEL_EXTERN_C zelPlayerAPI* zelPlayerAPI_new(void) {
  // Zeroed memory from the C allocator: fields that nobody sets read as null, and
  // zelPlayerAPI_reset must return it with std::free, not delete.
  auto* table = static_cast<zelPlayerAPI*>(std::calloc(1, sizeof(zelPlayerAPI)));
  CPlayer* player = nullptr;
  try {
    // Skipped when the table could not be allocated, so a player is not created without a table to
    // hold it.
    if (table) player = new CPlayer();
  } catch (const std::exception& e) {
    std::clog << LogLevel::Error << "zelPlayerAPI_new: no player: " << e.what() << std::endl;
  }
  // Covers both failures at once. If the allocation failed, table is null and std::free does
  // nothing; if the constructor threw, the empty table is released here.
  if (!player) {
    std::clog << LogLevel::Error << "zelPlayerAPI_new: no table" << std::endl;
    std::free(table);
    return nullptr;
  }
  // Stored as the CPlayer pointer itself, the form that onPlayer and zelPlayerAPI_reset cast back
  // to.
  table->object = player;
  table->size = zel::capi::kTableSize;
  zel::capi::fill(table);
  return table;
}

// Has two modes. With release the player and its table are destroyed; without it both live on and
// just the callbacks are cleared, so other copies of the table pointer keep working. The caller's
// own pointer becomes null either way.
ZEL_EXTERN_C void zelPlayerAPI_reset(zelPlayerAPI** pp, bool release) {
  // Makes a repeated call harmless: after the first one *pp is null and there is nothing left to
  // do.
  if (!pp || !*pp) return;
  zelPlayerAPI* table = *pp;
  *pp = nullptr;
  auto* player = static_cast<CPlayer*>(table->object);
  if (release) {
    // The delete itself lets no callback reach the application any more. Clearing them first would also
    // wait inside a frame callback for that very callback, when the application deletes the table there.
    delete player;
    // The table came from calloc, so it is freed separately from the player, which came from new.
    std::free(table);
    return;
  }
  if (player) {
    // The clearing runs outside onPlayer and needs its own guard to keep exceptions from the C
    // caller. If one step throws, the callbacks after it in clearCallbacks stay registered.
    try {
      zel::capi::clearCallbacks(*player);
    } catch (...) {
      std::clog << LogLevel::Error << "zelPlayerAPI_reset: clearing the callbacks failed" << std::endl;
    }
  }
}

// The releasing mode under its own name, with the same tolerance for a null pointer and for a
// second call.
ZEL_EXTERN_C void zelPlayerAPI_delete(zelPlayerAPI** pp) { zelPlayerAPI_reset(pp, true); }
