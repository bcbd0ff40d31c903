/* The C player table: zelPlayerAPI, a table of entry points over one player. Plain C99; the table is 600
 * bytes and every entry's offset is fixed (the comments give them). Its first word, object, is the first
 * argument of every entry:
 *     zelPlayerAPI* p = zelPlayerAPI_new();
 *     p->setMedia(p->object, "clip.mp4");
 *     p->setState(p->object, ZEL_STATE_RUNNING);
 *     ...
 *     zelPlayerAPI_delete(&p);
 * A null entry (the words at 200, 288 and 296) must not be called. The library writes size and never
 * reads it.
 *
 * Values: every int the entries take or give has its names below (ZEL_STATE_*, ZEL_STATUS_*, ZEL_SEEK_*,
 * ZEL_SEEK_RESULT_*, ZEL_MEDIA_TYPE_*, ZEL_SURFACE_*, ZEL_MAP_*, ZEL_EFFECT_*); they have the values of
 * the C++ interface's State, MediaStatus, SeekFlag, VideoPresenter::SurfaceType, MapDirection and
 * VideoEffect, which pass unchanged. Media-type codes are the C interface's own (subtitle is 3).
 * Colour-space codes are zel/c_media_info.h's ZEL_COLOR_SPACE_*, render-API records zel/c_frame.h's.
 *
 * Callback records: {function, opaque} as in zel/c_api.h, 16 bytes, passed by value and copied; opaque
 * comes back as the function's last argument. A record whose opaque or function is NULL is empty:
 * installing it removes the callback, so {fn, NULL} removes what was installed and never calls fn. The
 * snapshot entry is the one exception: it uses its record whatever the opaque holds (never a NULL
 * function). zelSubtitleTextCallback is 24 bytes and keeps its opaque at bytes 8-15.
 *
 * Errors: the entries that return nothing report no error; a refused argument (a NULL string, array or
 * record pointer where one is needed, a value out of range) is logged and changes nothing. The entries
 * that return a value say what it means at the entry (@return). Calls on a player that is being deleted
 * (from a callback of a switch thread) log "null player" and give the neutral result. Nothing is thrown
 * or aborted across the interface.
 *
 * Strings and arrays: url and string arguments are copied during the call. A NULL where a string, array
 * or record pointer is expected logs a line and does nothing (a getter gives its neutral result), except
 * where an entry says what NULL means. Null-terminated name arrays are read up to their first NULL; a
 * NULL array changes nothing.
 *
 * Frame callbacks (onVideo, onAudio): the function gets the address of a table pointer that holds a
 * new table with one reference; the library drops that reference after the call, so a function that
 * keeps the frame takes its own first (zelVideoFrameAPI_ref / zelAudioFrameAPI_ref). A function that
 * stores another table in *frame hands that table's reference to the library, which goes on with its
 * frame (NULL: an empty frame).
 *
 * Threads: each entry runs on the caller's thread with the thread safety of the C++ operation it
 * forwards to. Callbacks run on the player's threads (state, status, events and frames on its reader,
 * decode and render threads; the snapshot function on the presenter's snapshot thread).
 * Ownership and lifetimes: the table and its player live until zelPlayerAPI_reset(&p, true) or
 * zelPlayerAPI_delete(&p). mediaInfo's records live until the next mediaInfo call on the same table
 * (calls must not overlap, and no thread may read an earlier result meanwhile); url's string until the
 * url changes; getProperty's string until that property is set again; renderAPI's object until the
 * render API of that surface is set again; the strings of a zelMediaEvent, the text of subtitleText and
 * the line array of onSubtitleText only during the call. The snapshot function's non-NULL result is
 * released by the library with free(): allocate it with ZEL_strdup or malloc. */
#ifndef ZEL_C_PLAYER_H
#define ZEL_C_PLAYER_H

#include "zel/c_api.h"
#include "zel/c_frame.h"
#include "zel/c_media_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States: setState, state, waitFor and the state callback. */
typedef enum zelState {
  ZEL_STATE_STOPPED = 0,
  ZEL_STATE_RUNNING = 1,
  ZEL_STATE_PAUSED = 2
} zelState;

/* Media status bits: mediaStatus and the status callbacks give a set of them (0: no media). */
enum {
  ZEL_STATUS_NO_MEDIA = 0,
  ZEL_STATUS_UNLOADED = 0x1,
  ZEL_STATUS_LOADING = 0x2,
  ZEL_STATUS_LOADED = 0x4,
  ZEL_STATUS_CLOSED = 0x8,
  ZEL_STATUS_BUFFERING = 0x10,
  ZEL_STATUS_BUFFERED = 0x20,
  ZEL_STATUS_END = 0x40,
  ZEL_STATUS_SEEKING = 0x80,
  ZEL_STATUS_PREPARED = 0x100,
  ZEL_STATUS_INVALID = -0x7fffffff - 1 /* bit 31 (0x80000000): the media cannot be opened or played */
};

/* Seek flags, or-ed: seekWithFlags, prepare and setNextMedia. */
enum {
  ZEL_SEEK_DEFAULT = 0,
  ZEL_SEEK_FROM0 = 0x1,           /* position counts from 0: the media start time is subtracted */
  ZEL_SEEK_FROM_START = 0x2,      /* position counts from the media start */
  ZEL_SEEK_FROM_NOW = 0x4,        /* frame step: position is a number of frames after the newest one */
  ZEL_SEEK_BYTE = 0x20,           /* position is a byte offset */
  ZEL_SEEK_NO_RANGE_CHECK = 0x40, /* no range check; also selects the frame step */
  ZEL_SEEK_FAST = 0x100,          /* stop at the key frame */
  ZEL_SEEK_ANY_FRAME = 0x200,     /* the demuxer may stop at any frame */
  ZEL_SEEK_BUFFERED_FIRST = 0x400, /* try the packets already buffered first */
  ZEL_SEEK_FRACTION_START = 0x800, /* start positions only (prepare, setNextMedia): 1/10000 of the duration */
  ZEL_SEEK_BACKWARD = 0x10000,
  ZEL_SEEK_COMPLETE_NOW = 0x20000, /* complete once the demuxer seek is done, without waiting for a frame */
  ZEL_SEEK_NO_DEFERRAL = 0x40000   /* always start a new seek, even while another is in progress */
};

/* Seek results: the seek callback gets the position reached (ms, 0 or more) or one of these; other
 * negative values come from the demuxer. */
enum {
  ZEL_SEEK_RESULT_REFUSED = -1,
  ZEL_SEEK_RESULT_SUPERSEDED = -2,     /* a later seek replaced this one */
  ZEL_SEEK_RESULT_UNLOADED = -3,       /* the media was unloaded */
  ZEL_SEEK_RESULT_OUT_OF_RANGE = -4,
  ZEL_SEEK_RESULT_ABANDONED = -5,
  ZEL_SEEK_RESULT_NOT_LOADED = -6,     /* no media loaded, or a stop was requested */
  ZEL_SEEK_RESULT_NO_DECODE_LOOP = -7, /* a frame step without a running decoder */
  ZEL_SEEK_RESULT_END_OF_STREAM = -8   /* the end of the stream came while seeking */
};

/* Media-type codes: setMediaOfType, setActiveTracks, setDecoders. Any other code, 2 included, stands for
 * the unknown media type. */
enum {
  ZEL_MEDIA_TYPE_UNKNOWN = -1,
  ZEL_MEDIA_TYPE_VIDEO = 0,
  ZEL_MEDIA_TYPE_AUDIO = 1,
  ZEL_MEDIA_TYPE_SUBTITLE = 3
};

/* Surface types: updateNativeSurface, createSurface. */
enum {
  ZEL_SURFACE_AUTO = 0,
  ZEL_SURFACE_X11 = 1,
  ZEL_SURFACE_GBM = 2,
  ZEL_SURFACE_WAYLAND = 3
};

/* mapPoint directions. */
enum {
  ZEL_MAP_FRAME_TO_VIEWPORT = 0,
  ZEL_MAP_VIEWPORT_TO_FRAME = 1
};

/* setVideoEffect effects, with the number of values each takes. */
enum {
  ZEL_EFFECT_BRIGHTNESS = 0,  /* 1 value */
  ZEL_EFFECT_CONTRAST = 1,    /* 1 value */
  ZEL_EFFECT_HUE = 2,         /* 1 value */
  ZEL_EFFECT_SATURATION = 3,  /* 1 value */
  ZEL_EFFECT_COLOR_SCALE = 4, /* 3 values (red, green, blue); excludes ZEL_EFFECT_COLOR_OFFSET */
  ZEL_EFFECT_COLOR_OFFSET = 5 /* 3 values; excludes ZEL_EFFECT_COLOR_SCALE */
};

/* An event: 32 bytes. For a decoder "size" event value1 and value2 are the video width and height. */
typedef struct zelMediaEvent {
  int64_t error;
  const char* category;
  const char* detail;
  int32_t value1;
  int32_t value2;
} zelMediaEvent;

/* A snapshot request: 24 bytes. data: the application's memory of height x stride bytes the picture is
 * written into, or NULL (the library allocates it). With data, height and stride must be positive and
 * their product must fit the address space, or the request is refused (logged) and the function is
 * called with a NULL request. flag comes back unchanged. */
typedef struct zelSnapshotRequest {
  uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t stride;
  bool flag;
} zelSnapshotRequest;

/* A buffered time range in milliseconds: 16 bytes. */
typedef struct zelTimeRange {
  int64_t start;
  int64_t end;
} zelTimeRange;

/* Callback records, each {function, opaque}. Every one of them is EMPTY when its opaque is NULL (or its
 * function is NULL), whatever the other word holds: installing {fn, NULL} removes the callback installed
 * before and never calls fn. Give a non-NULL opaque (any address) to install a function. */
/* Empty with a NULL opaque. */
typedef struct zelCallback {
  void (*function)(void* opaque);
  void* opaque;
} zelCallback;
/* Empty with a NULL opaque. */
typedef struct zelTimeoutCallback {
  bool (*function)(int64_t elapsedMs, void* opaque); /* false: keep waiting */
  void* opaque;
} zelTimeoutCallback;
/* Empty with a NULL opaque. */
typedef struct zelPrepareCallback {
  bool (*function)(int64_t position, bool* keep, void* opaque); /* false unloads the media */
  void* opaque;
} zelPrepareCallback;
/* Empty with a NULL opaque. */
typedef struct zelStateCallback {
  void (*function)(int state, void* opaque);
  void* opaque;
} zelStateCallback;
/* Empty with a NULL opaque. */
typedef struct zelMediaStatusChangedCallback {
  bool (*function)(int status, void* opaque);
  void* opaque;
} zelMediaStatusChangedCallback;
/* Empty with a NULL opaque. */
typedef struct zelMediaStatusCallback {
  bool (*function)(int oldStatus, int newStatus, void* opaque);
  void* opaque;
} zelMediaStatusCallback;
/* Empty with a NULL opaque. */
typedef struct zelRenderCallback {
  void (*function)(void* vo, void* opaque);
  void* opaque;
} zelRenderCallback;
/* Empty with a NULL opaque. */
typedef struct zelVideoFrameCallback {
  int (*function)(zelVideoFrameAPI** frame, int track, void* opaque);
  void* opaque;
} zelVideoFrameCallback;
/* Empty with a NULL opaque. */
typedef struct zelAudioFrameCallback {
  int (*function)(zelAudioFrameAPI** frame, int track, void* opaque);
  void* opaque;
} zelAudioFrameCallback;
/* Empty with a NULL opaque. */
typedef struct zelSeekCallback {
  void (*function)(int64_t result, void* opaque);
  void* opaque;
} zelSeekCallback;
/* Empty with a NULL opaque. */
typedef struct zelSwitchCallback {
  void (*function)(bool ok, void* opaque);
  void* opaque;
} zelSwitchCallback;
/* Empty with a NULL opaque. */
typedef struct zelMediaEventCallback {
  bool (*function)(const zelMediaEvent* event, void* opaque);
  void* opaque;
} zelMediaEventCallback;
/* The exception: used whatever its opaque holds (only a NULL function makes it empty). */
typedef struct zelSnapshotCallback {
  /* request is NULL when the snapshot failed (the result is then ignored, but still freed). */
  char* (*function)(zelSnapshotRequest* request, double frameTime, void* opaque);
  void* opaque;
} zelSnapshotCallback;
/* Used once, during subtitleText; empty (nothing called) with a NULL function. */
typedef struct zelTextCallback {
  void (*function)(const char* text, void* opaque); /* text NULL when there is none */
  void* opaque;
} zelTextCallback;
/* Empty with a NULL opaque. */
typedef struct zelLoopCallback {
  void (*function)(int count, void* opaque);
  void* opaque;
} zelLoopCallback;
/* Empty with a NULL opaque. */
typedef struct zelSyncCallback {
  double (*function)(void* opaque); /* the application's clock in seconds */
  void* opaque;
} zelSyncCallback;
/* 24 bytes; lines is NULL when count is 0. Empty with a NULL opaque (bytes 8-15) or function. */
typedef struct zelSubtitleTextCallback {
  void* reserved;
  void* opaque;
  void (*function)(double start, double end, const char** lines, size_t count, void* opaque);
} zelSubtitleTextCallback;

typedef struct zelPlayerAPI {
  void* object;                                                                        /*   0 */
  void (*setMute)(void* object, bool value);                                           /*   8 */
  void (*setVolume)(void* object, float value);                                        /*  16 */
  /* url is copied; NULL or "" closes the media. Opening happens later (prepare, setState): a url that
   * cannot be opened shows as ZEL_STATUS_INVALID, not here. */
  void (*setMedia)(void* object, const char* url);                                     /*  24 */
  void (*setMediaOfType)(void* object, const char* url, int mediaType);                /*  32 */
  /* @return the url set last, owned by the player and valid until the url changes; NULL without media. */
  const char* (*url)(void* object);                                                    /*  40 */
  void (*setPreloadImmediately)(void* object, bool value);                             /*  48 */
  void (*setNextMedia)(void* object, const char* url, int64_t startPosition, int flags); /*  56 */
  void (*currentMediaChanged)(void* object, zelCallback callback);                     /*  64 */
  void (*setAudioBackends)(void* object, const char** names);                          /*  72 */
  void (*setAudioDecoders)(void* object, const char** names);                          /*  80 */
  void (*setVideoDecoders)(void* object, const char** names);                          /*  88 */
  void (*setTimeout)(void* object, int64_t ms, zelTimeoutCallback callback);           /*  96 */
  /* Opens the media and stops at startPosition (ms; ZEL_SEEK_* flags). The callback gets the position
   * reached, -1 when the media could not be prepared; its false result unloads the media. A negative
   * startPosition stops both controllers and cancels the next media. */
  void (*prepare)(void* object, int64_t startPosition, zelPrepareCallback callback, int flags); /* 104 */
  /* @return the media's records, rebuilt by this call and owned by the table: valid until the next
   *         mediaInfo call on the table (calls must not overlap); records of no streams before the media
   *         is loaded; NULL only for a NULL object or when no memory could be had (logged). */
  const zelMediaInfo* (*mediaInfo)(void* object);                                      /* 112 */
  /* state: a ZEL_STATE_* value; the change is carried out on the player's threads (see waitFor). */
  void (*setState)(void* object, int state);                                           /* 120 */
  /* @return the current ZEL_STATE_* value; ZEL_STATE_STOPPED for a NULL object. */
  int (*state)(void* object);                                                          /* 128 */
  void (*onStateChanged)(void* object, zelStateCallback callback);                     /* 136 */
  /* Waits up to timeoutMs (negative: without limit, 0: only tests) for the ZEL_STATE_* state.
   * @return true: the player is in that state; false: the time ran out, or a NULL object. */
  bool (*waitFor)(void* object, int state, int32_t timeoutMs);                         /* 144 */
  /* @return the current set of ZEL_STATUS_* bits; ZEL_STATUS_NO_MEDIA for a NULL object. */
  int (*mediaStatus)(void* object);                                                    /* 152 */
  /* Each set record adds a callback; an empty one removes every status callback (onMediaStatus's too). */
  void (*onMediaStatusChanged)(void* object, zelMediaStatusChangedCallback callback);  /* 160 */
  /* surfaceType: a ZEL_SURFACE_* value. The player draws the surface on a rendering thread of its own. */
  void (*updateNativeSurface)(void* object, void* surface, int width, int height, int surfaceType); /* 168 */
  /* A NULL nativeHandle makes a window of the player's own; its handle is never given out, so the calls
   * taking a vo address it with vo NULL. */
  void (*createSurface)(void* object, void* nativeHandle, int surfaceType);            /* 176 */
  void (*resizeSurface)(void* object, int width, int height);                          /* 184 */
  void (*showSurface)(void* object);                                                   /* 192 */
  void* reserved200;                                                                   /* 200 */
  void (*setVideoSurfaceSize)(void* object, int width, int height, void* vo);          /* 208 */
  void (*setVideoViewport)(void* object, float x, float y, float width, float height, void* vo); /* 216 */
  void (*setAspectRatio)(void* object, float value, void* vo);                         /* 224 */
  void (*rotate)(void* object, int degrees, void* vo);                                 /* 232 */
  void (*scale)(void* object, float x, float y, void* vo);                             /* 240 */
  /* Draws vo's newest picture on the calling thread, whose graphics context is vo's.
   * @return the timestamp drawn (s); -1.0 when nothing could be drawn (no renderer, NULL object). */
  double (*renderVideo)(void* object, void* vo);                                       /* 248 */
  void (*setBackgroundColor)(void* object, float r, float g, float b, float a, void* vo); /* 256 */
  void (*setRenderCallback)(void* object, zelRenderCallback callback);                 /* 264 */
  void (*onVideo)(void* object, zelVideoFrameCallback callback);                       /* 272 */
  void (*onAudio)(void* object, zelAudioFrameCallback callback);                       /* 280 */
  void* reserved288;                                                                   /* 288 */
  void* reserved296;                                                                   /* 296 */
  /* @return the playback position in ms; 0 for a NULL object. */
  int64_t (*position)(void* object);                                                   /* 304 */
  /* flags: ZEL_SEEK_* or-ed. Unless the object is NULL, the callback gets exactly one result, possibly on
   * another thread: the position reached (ms) or a ZEL_SEEK_RESULT_* code.
   * @return true: the seek started at once; false: it did not, because it waits behind a seek still
   *         running (its result comes later), or it was refused (no media loaded, the demuxer refused it,
   *         a NULL object). */
  bool (*seekWithFlags)(void* object, int64_t position, int flags, zelSeekCallback callback); /* 312 */
  /* seekWithFlags with ZEL_SEEK_FROM_START | ZEL_SEEK_FAST | ZEL_SEEK_BUFFERED_FIRST. */
  bool (*seek)(void* object, int64_t position, zelSeekCallback callback);              /* 320 */
  void (*setPlaybackRate)(void* object, float value);                                  /* 328 */
  /* @return the rate the player accepted last (a rate that is not a finite number is refused); 1.0 for
   *         a NULL object. */
  float (*playbackRate)(void* object);                                                 /* 336 */
  /* @return the time (ms) the packet queues hold ahead of the decoders, their size in *bytes when bytes
   *         is not NULL; 0 without media or for a NULL object. */
  int64_t (*buffered)(void* object, int64_t* bytes);                                   /* 344 */
  /* url is copied (NULL is refused, logged); delayMs < 0 picks a delay from the buffered time. The callback
   * tells once, possibly on a thread of its own, whether the switch was done. */
  void (*switchBitrate)(void* object, const char* url, int64_t delayMs, zelSwitchCallback callback); /* 352 */
  /* @return true: the switch started (the callback tells how it ended); false: a NULL url or object. */
  bool (*switchBitrateSingleConnection)(void* object, const char* url, zelSwitchCallback callback); /* 360 */
  /* token: written when a set record is stored; with an empty record the entry of *token is removed,
   * or every entry when token is NULL. */
  void (*onEvent)(void* object, zelMediaEventCallback callback, uint64_t* token);      /* 368 */
  void (*setBufferRange)(void* object, int64_t minMs, int64_t maxMs, bool drop);       /* 376 */
  /* Captures vo's next drawn picture; request NULL: the frame's size, in memory of the library's. The
   * callback is called once, on a thread of its own, with the picture (request->data, valid during the
   * call) or with NULL when the capture failed or the request was refused; a non-NULL result names the
   * file to write and is released by the library with free(). */
  void (*snapshot)(void* object, zelSnapshotRequest* request, zelSnapshotCallback callback, void* vo); /* 384 */
  /* key and value are copied (NULL is refused, logged); the keys are zel/player.h's. */
  void (*setProperty)(void* object, const char* key, const char* value);               /* 392 */
  /* @return the stored value, owned by the player and valid until that key is set again; NULL for a key
   *         never set or set to "", a NULL key or a NULL object. */
  const char* (*getProperty)(void* object, const char* key);                           /* 400 */
  void (*record)(void* object, const char* url, const char* format);                   /* 408 */
  void (*setLoopRange)(void* object, int count, int64_t a, int64_t b);                 /* 416 */
  void (*setLoop)(void* object, int count);                                            /* 424 */
  /* token as onEvent's. */
  void (*onLoop)(void* object, zelLoopCallback callback, uint64_t* token);             /* 432 */
  void (*setRange)(void* object, int64_t a, int64_t b);                                /* 440 */
  /* record: a render-API record of zel/c_frame.h; the player keeps its own copy. */
  void (*setRenderAPI)(void* object, const void* record, void* vo);                    /* 448 */
  /* @return the player's own render-API object of that surface (not a C record), owned by the player and
   *         valid until the render API of that surface is set again; NULL for a NULL object. */
  void* (*renderAPI)(void* object, void* vo);                                          /* 456 */
  /* direction: a ZEL_MAP_* value; maps *x, *y (and *z when not NULL) in place. NULL x or y is refused. */
  void (*mapPoint)(void* object, int direction, float* x, float* y, float* z, void* vo); /* 464 */
  void (*onSync)(void* object, zelSyncCallback callback, int minimumIntervalMs);       /* 472 */
  /* effect: a ZEL_EFFECT_* value; values: 1 value for the first four, 3 for the colour scale and offset
   * (fewer, or NULL, are refused). */
  void (*setVideoEffect)(void* object, int effect, const float* values, void* vo);     /* 480 */
  /* mediaType: a ZEL_MEDIA_TYPE_* code; count tracks are copied (0: none of that type). */
  void (*setActiveTracks)(void* object, int mediaType, const int* tracks, size_t count); /* 488 */
  /* mediaType: a ZEL_MEDIA_TYPE_* code; names as setVideoDecoders'. */
  void (*setDecoders)(void* object, int mediaType, const char** names);                /* 496 */
  void (*setChannelVolume)(void* object, float value, int channel);                    /* 504 */
  void (*setFrameRate)(void* object, float fps);                                       /* 512 */
  void (*setPointMap)(void* object, const float* videoPoints, const float* viewPoints, int count, void* vo); /* 520 */
  /* colorSpace: a ZEL_COLOR_SPACE_* code of zel/c_media_info.h (another code: unknown). */
  void (*setColorSpace)(void* object, int colorSpace, void* vo);                       /* 528 */
  /* token as onEvent's; an empty record with a NULL token removes every status callback. */
  void (*onMediaStatus)(void* object, zelMediaStatusCallback callback, uint64_t* token); /* 536 */
  int32_t size; /* 600 */                                                              /* 544 */
  int32_t reserved548;                                                                 /* 548 */
  /* The table keeps its own reference. */
  void (*enqueueVideo)(void* object, zelVideoFrameAPI* frame, void* vo);               /* 552 */
  /* The packet cache's ranges, as Player::bufferedTimeRanges: none unless the property
   * "demux.buffer.ranges" is positive and the url's scheme is in "demux.buffer.protocols" (default
   * "http,https"), whatever buffered says. Copies up to capacity ranges into ranges (when not NULL).
   * @return the number of ranges there are (may exceed capacity); 0 without a cache or on error. */
  int (*bufferedTimeRanges)(void* object, zelTimeRange* ranges, int capacity);         /* 560 */
  /* Feeds "stream:" media: size bytes are copied; options non-zero marks the end of the stream.
   * @return true: taken; false: no "stream:" media is open, the pipe's reader is gone, NULL data with a
   *         size, or a NULL object. */
  bool (*appendBuffer)(void* object, const uint8_t* data, size_t size, int options);   /* 568 */
  /* The record is called once, during the call, and not kept. */
  void (*subtitleText)(void* object, double time, int flags, zelTextCallback callback); /* 576 */
  void (*setAudioMix)(void* object, const float* matrix, int outputs, int inputs);     /* 584 */
  void (*onSubtitleText)(void* object, zelSubtitleTextCallback callback, bool plain);  /* 592 */
} zelPlayerAPI;

/* @return a new table over a new player, owned by the caller until zelPlayerAPI_delete; NULL only when
 *         no memory could be had (logged). */
ZEL_API zelPlayerAPI* zelPlayerAPI_new(void);
/* Removes the render, media-status, state, event, video-frame, timeout, loop and sync callbacks of the
 * player of *pp; with release true, also deletes the player and the table. Sets *pp to NULL either way;
 * without release the table and its player stay, for a copy of the table pointer kept elsewhere to use
 * and delete. Nothing for a NULL pp or *pp. */
ZEL_API void zelPlayerAPI_reset(zelPlayerAPI** pp, bool release);
/* zelPlayerAPI_reset(pp, true). */
ZEL_API void zelPlayerAPI_delete(zelPlayerAPI** pp);

#ifdef __cplusplus
}
#endif

#endif
