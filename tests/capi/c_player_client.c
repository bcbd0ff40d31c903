/* The C99 client's checks of the player table: its layout from C, and a round of calls on a real
 * table that holds whatever state the player behind it is in (null arguments, the library's own
 * storage, the snapshot refusal, reset and delete). */
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "c_client.h"

/* Applications compiled against the header find the functions by offset, so a moved member would
   make them call the wrong one. The table is 75 slots of 8 bytes, 600 in all, with the object word
   in the slot at 0. Returning NULL means that the checks held. */
const char* capi_check_player_layout(void) {
  CHECK(sizeof(zelPlayerAPI) == 600);
  /* Every function pointer takes 8 bytes, so each offset is the one before plus 8. A member
     inserted or dropped shifts all that follow, and the first failing line shows where. */
  AT(zelPlayerAPI, setMute, 8);
  AT(zelPlayerAPI, setVolume, 16);
  AT(zelPlayerAPI, setMedia, 24);
  AT(zelPlayerAPI, setMediaOfType, 32);
  AT(zelPlayerAPI, url, 40);
  AT(zelPlayerAPI, setPreloadImmediately, 48);
  AT(zelPlayerAPI, setNextMedia, 56);
  AT(zelPlayerAPI, currentMediaChanged, 64);
  AT(zelPlayerAPI, setAudioBackends, 72);
  AT(zelPlayerAPI, setAudioDecoders, 80);
  AT(zelPlayerAPI, setVideoDecoders, 88);
  AT(zelPlayerAPI, setTimeout, 96);
  AT(zelPlayerAPI, prepare, 104);
  AT(zelPlayerAPI, mediaInfo, 112);
  AT(zelPlayerAPI, setState, 120);
  AT(zelPlayerAPI, state, 128);
  AT(zelPlayerAPI, onStateChanged, 136);
  AT(zelPlayerAPI, waitFor, 144);
  AT(zelPlayerAPI, mediaStatus, 152);
  AT(zelPlayerAPI, onMediaStatusChanged, 160);
  AT(zelPlayerAPI, updateNativeSurface, 168);
  AT(zelPlayerAPI, createSurface, 176);
  AT(zelPlayerAPI, resizeSurface, 184);
  AT(zelPlayerAPI, showSurface, 192);
  /* The reserved slots keep their place so that the members after them do not move:
     setVideoSurfaceSize has to stay at 208. */
  AT(zelPlayerAPI, reserved200, 200);
  AT(zelPlayerAPI, setVideoSurfaceSize, 208);
  AT(zelPlayerAPI, setVideoViewport, 216);
  AT(zelPlayerAPI, setAspectRatio, 224);
  AT(zelPlayerAPI, rotate, 232);
  AT(zelPlayerAPI, scale, 240);
  AT(zelPlayerAPI, renderVideo, 248);
  AT(zelPlayerAPI, setBackgroundColor, 256);
  AT(zelPlayerAPI, setRenderCallback, 264);
  AT(zelPlayerAPI, onVideo, 272);
  AT(zelPlayerAPI, onAudio, 280);
  AT(zelPlayerAPI, reserved288, 288);
  AT(zelPlayerAPI, reserved296, 296);
  AT(zelPlayerAPI, position, 304);
  AT(zelPlayerAPI, seekWithFlags, 312);
  AT(zelPlayerAPI, seek, 320);
  AT(zelPlayerAPI, setPlaybackRate, 328);
  AT(zelPlayerAPI, playbackRate, 336);
  AT(zelPlayerAPI, buffered, 344);
  AT(zelPlayerAPI, switchBitrate, 352);
  AT(zelPlayerAPI, switchBitrateSingleConnection, 360);
  AT(zelPlayerAPI, onEvent, 368);
  AT(zelPlayerAPI, setBufferRange, 376);
  AT(zelPlayerAPI, snapshot, 384);
  AT(zelPlayerAPI, setProperty, 392);
  AT(zelPlayerAPI, getProperty, 400);
  AT(zelPlayerAPI, record, 408);
  AT(zelPlayerAPI, setLoopRange, 416);
  AT(zelPlayerAPI, setLoop, 424);
  AT(zelPlayerAPI, onLoop, 432);
  AT(zelPlayerAPI, setRange, 440);
  AT(zelPlayerAPI, setRenderAPI, 448);
  AT(zelPlayerAPI, renderAPI, 456);
  AT(zelPlayerAPI, mapPoint, 464);
  AT(zelPlayerAPI, onSync, 472);
  AT(zelPlayerAPI, setVideoEffect, 480);
  AT(zelPlayerAPI, setActiveTracks, 488);
  AT(zelPlayerAPI, setDecoders, 496);
  AT(zelPlayerAPI, setChannelVolume, 504);
  AT(zelPlayerAPI, setFrameRate, 512);
  AT(zelPlayerAPI, setPointMap, 520);
  AT(zelPlayerAPI, setColorSpace, 528);
  AT(zelPlayerAPI, onMediaStatus, 536);
  /* The one slot that is not a pointer: two 4-byte integers share it, at 544 and 548, so
     enqueueVideo follows at 552. */
  AT(zelPlayerAPI, size, 544);
  AT(zelPlayerAPI, reserved548, 548);
  AT(zelPlayerAPI, enqueueVideo, 552);
  AT(zelPlayerAPI, bufferedTimeRanges, 560);
  AT(zelPlayerAPI, appendBuffer, 568);
  AT(zelPlayerAPI, subtitleText, 576);
  AT(zelPlayerAPI, setAudioMix, 584);
  AT(zelPlayerAPI, onSubtitleText, 592);
  /* Callback records are passed by value, so their size matters as much as the offsets: two
     pointers of 8 bytes, with opaque second. */
  CHECK(sizeof(zelCallback) == 16);
  AT(zelCallback, opaque, 8);
  CHECK(sizeof(zelTimeoutCallback) == 16);
  AT(zelTimeoutCallback, opaque, 8);
  CHECK(sizeof(zelPrepareCallback) == 16);
  AT(zelPrepareCallback, opaque, 8);
  CHECK(sizeof(zelStateCallback) == 16);
  AT(zelStateCallback, opaque, 8);
  CHECK(sizeof(zelMediaStatusChangedCallback) == 16);
  AT(zelMediaStatusChangedCallback, opaque, 8);
  CHECK(sizeof(zelMediaStatusCallback) == 16);
  AT(zelMediaStatusCallback, opaque, 8);
  CHECK(sizeof(zelRenderCallback) == 16);
  AT(zelRenderCallback, opaque, 8);
  CHECK(sizeof(zelVideoFrameCallback) == 16);
  AT(zelVideoFrameCallback, opaque, 8);
  CHECK(sizeof(zelAudioFrameCallback) == 16);
  AT(zelAudioFrameCallback, opaque, 8);
  CHECK(sizeof(zelSeekCallback) == 16);
  AT(zelSeekCallback, opaque, 8);
  CHECK(sizeof(zelSwitchCallback) == 16);
  AT(zelSwitchCallback, opaque, 8);
  CHECK(sizeof(zelMediaEventCallback) == 16);
  AT(zelMediaEventCallback, opaque, 8);
  CHECK(sizeof(zelSnapshotCallback) == 16);
  AT(zelSnapshotCallback, opaque, 8);
  CHECK(sizeof(zelTextCallback) == 16);
  AT(zelTextCallback, opaque, 8);
  CHECK(sizeof(zelLoopCallback) == 16);
  AT(zelLoopCallback, opaque, 8);
  CHECK(sizeof(zelSyncCallback) == 16);
  AT(zelSyncCallback, opaque, 8);
  /* The exception among the callback records: 24 bytes, with function last at 16 and opaque at 8
     as in the others. */
  CHECK(sizeof(zelSubtitleTextCallback) == 24);
  AT(zelSubtitleTextCallback, opaque, 8);
  AT(zelSubtitleTextCallback, function, 16);
  /* Two 4-byte values share the last 8 bytes, at 24 and 28, which gives 32 without padding. */
  CHECK(sizeof(zelMediaEvent) == 32);
  AT(zelMediaEvent, category, 8);
  AT(zelMediaEvent, detail, 16);
  AT(zelMediaEvent, value1, 24);
  AT(zelMediaEvent, value2, 28);
  /* An 8-byte slot followed by four 4-byte fields at 8, 12, 16 and 20, which makes 24. */
  CHECK(sizeof(zelSnapshotRequest) == 24);
  AT(zelSnapshotRequest, width, 8);
  AT(zelSnapshotRequest, height, 12);
  AT(zelSnapshotRequest, stride, 16);
  AT(zelSnapshotRequest, flag, 20);
  CHECK(sizeof(zelTimeRange) == 16);
  AT(zelTimeRange, end, 8);
  return NULL;
}

/* The 8-byte word (or, at 544 and 548, the 4-byte integer) at offset of the table. */
static uint64_t word(const zelPlayerAPI* p, size_t offset) {
  uint64_t value = 0;
  /* memcpy reads the raw bytes without breaking the aliasing rules, as a cast pointer could. It
     takes 8 bytes, so the last offset allowed in the 600-byte table is 592. */
  memcpy(&value, (const unsigned char*)p + offset, sizeof value);
  return value;
}

static int32_t int32At(const zelPlayerAPI* p, size_t offset) {
  int32_t value = 0;
  memcpy(&value, (const unsigned char*)p + offset, sizeof value);
  return value;
}

/* Counts the callbacks of the table check. snapshotNullRequest and textNull count a subset of
   snapshot and text: the calls that came with a NULL argument. state must stay 0, as nothing in
   that check changes the player's state. */
typedef struct Calls {
  int state;
  int snapshot;
  int snapshotNullRequest;
  int text;
  int textNull;
  int render;
} Calls;

static void onRender(void* vo, void* opaque) {
  (void)vo;
  ++((Calls*)opaque)->render;
}

static void onState(int state, void* opaque) {
  (void)state;
  ++((Calls*)opaque)->state;
}

static char* onSnapshot(zelSnapshotRequest* request, double frameTime, void* opaque) {
  Calls* calls = (Calls*)opaque;
  (void)frameTime;
  /* Counted before the request is looked at, so that a call with a NULL request shows up in both
     counters. */
  ++calls->snapshot;
  if (!request) ++calls->snapshotNullRequest;
  /* The library frees what it gets, also when the request failed. */
  return ZEL_strdup("never-written.png");
}

static void onText(const char* text, void* opaque) {
  Calls* calls = (Calls*)opaque;
  ++calls->text;
  if (!text) ++calls->textNull;
}

const char* capi_check_player_table(void) {
  /* Static, so it keeps its values if the check runs twice in one process; the memset below clears
     it for each run. */
  static Calls calls;
  /* No length goes with these arrays, so the NULL at the end is what stops the reader. An array
     holding nothing but NULL is the empty list. */
  static const char* names[] = {"FFmpeg", "null", NULL};
  static const char* none[] = {NULL};
  /* 16 by 4 pixels of 4 bytes, so a full row takes 64 bytes, the stride given in the first
     snapshot request below. */
  static uint8_t pixels[16 * 4 * 4];
  static uint8_t picture[64 * 32 * 4];
  zelVideoFrameAPI* frame = zelVideoFrameAPI_new(64, 32, 9);
  zelRenderCallback render;
  int rendered;
  zelPlayerAPI* p = zelPlayerAPI_new();
  zelPlayerAPI* kept;
  zelPlayerAPI* empty = NULL;
  zelStateCallback state;
  zelSnapshotCallback snap;
  zelSnapshotRequest request;
  zelTextCallback text;
  zelSeekCallback noSeek;
  zelGLRenderAPI gl;
  zelTimeRange ranges[2];
  const zelMediaInfo* info;
  const void* object;
  int32_t fbo = 0;
  size_t offset;

  CHECK(p != NULL && p->object != NULL);
  /* Size is read by name and from the raw offset, which shows that the library filled the field at
     the place where a C program looks for it. */
  CHECK(p->size == 600 && int32At(p, 544) == 600 && int32At(p, 548) == 0);
  CHECK(word(p, 200) == 0 && word(p, 288) == 0 && word(p, 296) == 0);
  /* Walks the slots from 8 to 592 and leaves out the three reserved ones and the integers at 544.
     The remaining 70 must all hold a function, so none of the calls below can go through a null
     pointer. */
  for (offset = 8; offset < 600; offset += 8) {
    if (offset == 200 || offset == 288 || offset == 296 || offset == 544) continue;
    CHECK(word(p, offset) != 0);
  }
  memset(&calls, 0, sizeof calls);

  /* An empty record installs nothing; a set one is taken. */
  state.function = onState;
  /* The record has a function but a NULL opaque, and that already makes it empty. */
  state.opaque = NULL;
  p->onStateChanged(p->object, state);
  state.opaque = &calls;
  p->onStateChanged(p->object, state);
  CHECK(p->state(p->object) == ZEL_STATE_STOPPED);

  /* Properties are the player's own store: absent keys read NULL, strings point into it. */
  CHECK(p->getProperty(p->object, "capi.never-set") == NULL);
  p->setProperty(p->object, "capi.key", "value");
  CHECK(p->getProperty(p->object, "capi.key") != NULL && strcmp(p->getProperty(p->object, "capi.key"), "value") == 0);
  /* Setting an empty string takes the key away: the next read gives NULL and not "". */
  p->setProperty(p->object, "capi.key", "");
  CHECK(p->getProperty(p->object, "capi.key") == NULL);
  /* A NULL key and a NULL value must both be ignored; the read with a NULL key below gives NULL. */
  p->setProperty(p->object, NULL, "x");
  p->setProperty(p->object, "capi.key", NULL);
  CHECK(p->getProperty(p->object, NULL) == NULL);

  /* Name arrays: NULL changes nothing, an array may be empty. */
  p->setAudioBackends(p->object, NULL);
  p->setVideoDecoders(p->object, names);
  p->setDecoders(p->object, 2 /* not a media-type code: the unknown type */, none);
  p->setActiveTracks(p->object, ZEL_MEDIA_TYPE_SUBTITLE, NULL, 0);
  /* A count of 4 with a NULL array: the count must not lead the library to read through the
     pointer. */
  p->setActiveTracks(p->object, ZEL_MEDIA_TYPE_AUDIO, NULL, 4);

  info = p->mediaInfo(p->object);
  CHECK(info != NULL && info->streams == 0);
  /* The same pointer comes back each time, because the record is the player's own storage. The
     caller does not free it. */
  CHECK(p->mediaInfo(p->object) == info);
  CHECK(p->bufferedTimeRanges(p->object, NULL, 0) >= 0);
  CHECK(p->bufferedTimeRanges(p->object, ranges, 2) >= 0);
  CHECK(p->buffered(p->object, NULL) >= 0);

  /* The render-API record is copied into the player's own object (fbo at 8 after its vtable). */
  p->setRenderAPI(p->object, NULL, NULL);
  memset(&gl, 0, sizeof gl);
  gl.type = ZEL_RENDER_API_OPENGL;
  gl.fbo = 5;
  p->setRenderAPI(p->object, &gl, NULL);
  /* Changed after the call: had the player kept a pointer to gl, the value read below would be 9
     and not 5. */
  gl.fbo = 9;
  object = p->renderAPI(p->object, NULL);
  CHECK(object != NULL);
  memcpy(&fbo, (const unsigned char*)object + 8, sizeof fbo);
  CHECK(fbo == 5);

  /* A buffer that cannot be described is refused before anything writes into it, and the function
   * hears of it with a NULL request; its result is freed all the same. */
  snap.function = onSnapshot;
  snap.opaque = &calls;
  memset(&request, 0, sizeof request);
  request.data = pixels;
  request.width = 16;
  /* First refused case: a negative height, with a width and stride that fit the pixels. The second
     case below mends the height and sets the stride to 0 instead. */
  request.height = -4;
  request.stride = 64;
  p->snapshot(p->object, &request, snap, NULL);
  /* Checked straight after the call, because a refused snapshot calls the function before snapshot
     returns. */
  CHECK(calls.snapshot == 1 && calls.snapshotNullRequest == 1);
  request.height = 4;
  request.stride = 0;
  p->snapshot(p->object, &request, snap, NULL);
  CHECK(calls.snapshot == 2 && calls.snapshotNullRequest == 2);
  /* A NULL function is never called. */
  snap.function = NULL;
  p->snapshot(p->object, &request, snap, NULL);

  text.function = onText;
  text.opaque = &calls;
  /* No media is loaded, so there is no text to give. The function must still be called, with NULL
     and before subtitleText returns. */
  p->subtitleText(p->object, -1.0, 0, text);
  CHECK(calls.text == 1 && calls.textNull == 1);

  /* An opaque without a function: the seek must cope with having nobody to report to. */
  noSeek.function = NULL;
  noSeek.opaque = &calls;
  p->seek(p->object, 0, noSeek);

  /* A NULL object word gives neutral results. */
  CHECK(p->position(NULL) == 0);
  CHECK(p->state(NULL) == ZEL_STATE_STOPPED);
  CHECK(p->url(NULL) == NULL);
  CHECK(p->mediaInfo(NULL) == NULL);
  /* Neutral does not mean zero here: the rate of a missing player is 1, normal speed. */
  CHECK(p->playbackRate(NULL) == 1.0f);
  p->setMedia(NULL, "nothing");

  /* A frame queued on a surface with a size asks for a redraw through the render callback. */
  CHECK(frame != NULL && frame->addBuffer(frame->object, picture, 64 * 4, NULL, NULL, 0));
  render.function = onRender;
  render.opaque = &calls;
  p->setRenderCallback(p->object, render);
  /* Has to come before the frame is queued: a redraw is asked for on a surface that has a size. */
  p->setVideoSurfaceSize(p->object, 64, 32, NULL);
  p->enqueueVideo(p->object, frame, NULL);
  /* More than none, not exactly one, since the number of redraw requests per frame is not fixed.
     The second frame is likewise compared with the count noted here. */
  CHECK(calls.render > 0);
  rendered = calls.render;
  frame->setTimestamp(frame->object, 0.5);
  p->enqueueVideo(p->object, frame, NULL);
  CHECK(calls.render > rendered);
  p->enqueueVideo(p->object, NULL, NULL);

  /* reset without release: the caller's pointer goes, the player stays, without its callbacks. */
  kept = p;
  zelPlayerAPI_reset(&p, false);
  CHECK(p == NULL);
  CHECK(kept->state(kept->object) == 0);
  rendered = calls.render;
  frame->setTimestamp(frame->object, 1.0);
  kept->enqueueVideo(kept->object, frame, NULL);
  /* The count has not moved although a frame with a new timestamp was queued, so reset did remove
     the render callback. */
  CHECK(calls.render == rendered);
  /* The table kept its own reference through all of it. */
  CHECK(frame->width(frame->object, 0) == 64);
  zelVideoFrameAPI_unref(&frame);
  zelPlayerAPI_delete(&kept);
  CHECK(kept == NULL);
  /* kept is NULL by now. Deleting through a pointer to NULL, or through NULL itself, must do
     nothing. */
  zelPlayerAPI_delete(&kept);
  zelPlayerAPI_delete(&empty);
  zelPlayerAPI_delete(NULL);
  zelPlayerAPI_reset(NULL, false);
  /* Checked after the delete, when the player can no longer call back. */
  CHECK(calls.state == 0);
  return NULL;
}

/* Frame callbacks as applications write them. */
static int replaceAudio(zelAudioFrameAPI** frame, int track, void* opaque) {
  /* Counted before the NULL check, so the counter shows every call, also those that came without a
     frame. */
  ++*(int*)opaque;
  if (!*frame) return -1;
  /* The library's table is not ours to drop; the new one is handed over. */
  *frame = zelAudioFrameAPI_new(8, 2, 48000);
  return track;
}

/* The record holds just the pointer to the counter, so calls has to live for as long as the
   callback is installed. */
zelAudioFrameCallback capi_audio_replacer(int* calls) {
  zelAudioFrameCallback record;
  record.function = replaceAudio;
  record.opaque = calls;
  return record;
}

/* Takes a reference of its own, so the frame outlives the callback. The caller of
   capi_video_keeper owns that reference and has to drop it with unref. *kept stays as it was when
   no frame came. */
static int keepVideo(zelVideoFrameAPI** frame, int track, void* opaque) {
  (void)track;
  if (!*frame) return -1;
  *(zelVideoFrameAPI**)opaque = zelVideoFrameAPI_ref(*frame);
  return (*frame)->width((*frame)->object, 0);
}

zelVideoFrameCallback capi_video_keeper(zelVideoFrameAPI** kept) {
  zelVideoFrameCallback record;
  record.function = keepVideo;
  record.opaque = kept;
  return record;
}

/* Drops the frame by setting the pointer to NULL, without an unref, since the reference belongs to
   the library. */
static int dropVideo(zelVideoFrameAPI** frame, int track, void* opaque) {
  (void)track;
  ++*(int*)opaque;
  *frame = NULL;
  return 0;
}

zelVideoFrameCallback capi_video_dropper(int* calls) {
  zelVideoFrameCallback record;
  record.function = dropVideo;
  record.opaque = calls;
  return record;
}

/* What the callbacks of a playback saw. Written on the player's threads, read only once the player is
 * deleted (its threads are gone by then). */
typedef struct Playback {
  int prepared;
  int64_t preparedAt;
  int states;
  int lastState;
  int statusChanges;
  /* Stays set once the end was seen, because the statuses that come later may no longer carry that
     bit. */
  int sawEnd;
  int statusPairs;
  int events;
  int sizeEvents;
  int audioFrames;
  int audioReplaced;
  int videoFrames;
  int videoWithoutTable;
  int seeks;
  int64_t seekResult;
  /* Must be 0 at the end: it counts calls to the callbacks that were taken away before playback
     began. */
  int removedCalls;
} Playback;

static bool onRemovedStatus(int status, void* opaque) {
  (void)status;
  ++((Playback*)opaque)->removedCalls;
  return true;
}

/* Passes on to onRemovedStatus, so one counter covers both kinds of removed callback. */
static bool onRemovedPair(int oldStatus, int newStatus, void* opaque) {
  (void)oldStatus;
  return onRemovedStatus(newStatus, opaque);
}

static bool onPrepared(int64_t position, bool* keep, void* opaque) {
  Playback* play = (Playback*)opaque;
  (void)keep;
  ++play->prepared;
  play->preparedAt = position;
  return true;
}

static void onPlayState(int state, void* opaque) {
  Playback* play = (Playback*)opaque;
  ++play->states;
  play->lastState = state;
}

static bool onStatusChanged(int status, void* opaque) {
  Playback* play = (Playback*)opaque;
  ++play->statusChanges;
  /* The status is a set of bits, so the end is tested with a mask; other bits may be set along
     with it. */
  if (status & ZEL_STATUS_END) play->sawEnd = 1;
  return true;
}

static bool onStatusPair(int oldStatus, int newStatus, void* opaque) {
  (void)oldStatus;
  (void)newStatus;
  ++((Playback*)opaque)->statusPairs;
  return true;
}

static bool onPlayEvent(const zelMediaEvent* event, void* opaque) {
  Playback* play = (Playback*)opaque;
  ++play->events;
  /* Both strings are checked first, because strcmp must not be given NULL. */
  if (event->category && event->detail && strcmp(event->category, "decoder.video") == 0 &&
      strcmp(event->detail, "size") == 0 && event->value1 > 0 && event->value2 > 0)
    ++play->sizeEvents;
  return false;
}

/* Hands the player f32 interleaved samples in place of what it decoded. */
static int convertAudio(zelAudioFrameAPI** frame, int track, void* opaque) {
  Playback* play = (Playback*)opaque;
  zelAudioFrameAPI* converted;
  (void)track;
  if (!*frame) return 0;
  ++play->audioFrames;
  /* Channels and sample rate are taken over from the decoded frame, so only the sample format
     changes and the sound keeps its length and pitch. */
  converted = (*frame)->to((*frame)->object, ZEL_SAMPLE_F32, (*frame)->channels((*frame)->object),
                           (*frame)->sampleRate((*frame)->object));
  /* If the conversion gives nothing, *frame is left alone and the player goes on with its own
     samples. */
  if (converted) {
    ++play->audioReplaced;
    *frame = converted;
  }
  return 0;
}

static int countVideo(zelVideoFrameAPI** frame, int track, void* opaque) {
  Playback* play = (Playback*)opaque;
  (void)track;
  if (*frame) ++play->videoFrames;
  else ++play->videoWithoutTable;
  return 0;
}

static void onSeekDone(int64_t result, void* opaque) {
  Playback* play = (Playback*)opaque;
  ++play->seeks;
  play->seekResult = result;
}

/* Plays url to its end through the table alone. C has no waiting of its own here, so the caller
   supplies it in waits. The order matters: old callbacks out, new ones in, then the media, prepare
   and the running state. The counters are read after the player is gone. */
const char* capi_check_player_plays(const char* url, const capiPlaybackWaits* waits) {
  static Playback play;
  static const char* nullBackend[] = {"null", NULL};
  zelPlayerAPI* p = zelPlayerAPI_new();
  zelPlayerAPI* kept;
  zelPrepareCallback prepared;
  zelStateCallback state;
  zelMediaStatusChangedCallback changed;
  zelMediaStatusCallback pair;
  zelMediaEventCallback event;
  zelAudioFrameCallback audio;
  zelVideoFrameCallback video;
  zelSeekCallback seek;
  uint64_t pairToken = 0;
  uint64_t removedToken = 0;
  zelMediaStatusChangedCallback removed;
  zelMediaStatusCallback removedPair;
  uint64_t eventToken = 0;
  const zelMediaInfo* info;

  CHECK(p != NULL);
  memset(&play, 0, sizeof play);
  prepared.function = onPrepared;
  prepared.opaque = &play;
  state.function = onPlayState;
  state.opaque = &play;
  changed.function = onStatusChanged;
  changed.opaque = &play;
  pair.function = onStatusPair;
  pair.opaque = &play;
  event.function = onPlayEvent;
  event.opaque = &play;
  audio.function = convertAudio;
  audio.opaque = &play;
  video.function = countVideo;
  video.opaque = &play;
  seek.function = onSeekDone;
  seek.opaque = &play;

  p->setAudioBackends(p->object, nullBackend);
  /* Two status callbacks and one with a token, all taken away by one empty record. */
  removed.function = onRemovedStatus;
  removed.opaque = &play;
  removedPair.function = onRemovedPair;
  removedPair.opaque = &play;
  p->onMediaStatusChanged(p->object, removed);
  p->onMediaStatusChanged(p->object, removed);
  p->onMediaStatus(p->object, removedPair, &removedToken);
  CHECK(removedToken != 0);
  /* With a NULL opaque the record is empty and clears the status callbacks set so far, the one
     with a token included. The real ones are therefore installed after it; set earlier, they would
     be lost too. */
  removed.opaque = NULL;
  p->onMediaStatusChanged(p->object, removed);
  p->onStateChanged(p->object, state);
  p->onMediaStatusChanged(p->object, changed);
  p->onMediaStatus(p->object, pair, &pairToken);
  CHECK(pairToken != 0);
  p->onEvent(p->object, event, &eventToken);
  CHECK(eventToken != 0);
  /* Installed before the media is set, so that no decoded frame can get past the callbacks. */
  p->onAudio(p->object, audio);
  p->onVideo(p->object, video);
  p->setMedia(p->object, url);
  CHECK(p->url(p->object) != NULL && strcmp(p->url(p->object), url) == 0);
  p->prepare(p->object, 0, prepared, ZEL_SEEK_FROM_START);
  p->setState(p->object, ZEL_STATE_RUNNING);
  CHECK(waits->prepared(p));
  /* The seek waits until the player is prepared and goes back to 0. Its callback must come exactly
     once, which is checked at the end. */
  CHECK(p->seek(p->object, 0, seek));
  CHECK(waits->ended(p));

  /* Read while the player still exists, since the record is the player's storage and goes with it. */
  info = p->mediaInfo(p->object);
  CHECK(info != NULL && info->duration > 0 && info->audioCount == 1 && info->videoCount == 1);

  kept = p;
  /* Resetting first takes the callbacks away and deleting then ends the threads. Only after both
     may the plain fields of play be read without a lock. */
  zelPlayerAPI_reset(&p, false);
  CHECK(p == NULL);
  zelPlayerAPI_delete(&kept);

  CHECK(play.prepared == 1 && play.preparedAt >= 0);
  CHECK(play.states >= 1);
  CHECK(play.statusChanges > 0 && play.sawEnd);
  /* The two kinds of callback watch the same status, so the pairs must number at least as many as
     the single reports. */
  CHECK(play.statusPairs >= play.statusChanges);
  CHECK(play.events > 0);
  CHECK(play.audioFrames > 0);
  CHECK(play.audioReplaced > 0);
  CHECK(play.videoFrames > 0);
  CHECK(play.seeks == 1);
  CHECK(play.seekResult >= 0);
  CHECK(play.removedCalls == 0);
  return NULL;
}
