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

/* Callback records, each {function, opaque}. */
typedef struct zelCallback {
  void (*function)(void* opaque);
  void* opaque;
} zelCallback;
typedef struct zelTimeoutCallback {
  bool (*function)(int64_t elapsedMs, void* opaque); /* false: keep waiting */
  void* opaque;
} zelTimeoutCallback;
typedef struct zelPrepareCallback {
  bool (*function)(int64_t position, bool* keep, void* opaque); /* false unloads the media */
  void* opaque;
} zelPrepareCallback;
typedef struct zelStateCallback {
  void (*function)(int state, void* opaque);
  void* opaque;
} zelStateCallback;
typedef struct zelMediaStatusChangedCallback {
  bool (*function)(int status, void* opaque);
  void* opaque;
} zelMediaStatusChangedCallback;
typedef struct zelMediaStatusCallback {
  bool (*function)(int oldStatus, int newStatus, void* opaque);
  void* opaque;
} zelMediaStatusCallback;
typedef struct zelRenderCallback {
  void (*function)(void* vo, void* opaque);
  void* opaque;
} zelRenderCallback;
typedef struct zelVideoFrameCallback {
  int (*function)(zelVideoFrameAPI** frame, int track, void* opaque);
  void* opaque;
} zelVideoFrameCallback;
typedef struct zelAudioFrameCallback {
  int (*function)(zelAudioFrameAPI** frame, int track, void* opaque);
  void* opaque;
} zelAudioFrameCallback;
typedef struct zelSeekCallback {
  void (*function)(int64_t result, void* opaque);
  void* opaque;
} zelSeekCallback;
typedef struct zelSwitchCallback {
  void (*function)(bool ok, void* opaque);
  void* opaque;
} zelSwitchCallback;
typedef struct zelMediaEventCallback {
  bool (*function)(const zelMediaEvent* event, void* opaque);
  void* opaque;
} zelMediaEventCallback;
typedef struct zelSnapshotCallback {
  /* request is NULL when the snapshot failed (the result is then ignored, but still freed). */
  char* (*function)(zelSnapshotRequest* request, double frameTime, void* opaque);
  void* opaque;
} zelSnapshotCallback;
typedef struct zelTextCallback {
  void (*function)(const char* text, void* opaque); /* text NULL when there is none */
  void* opaque;
} zelTextCallback;
typedef struct zelLoopCallback {
  void (*function)(int count, void* opaque);
  void* opaque;
} zelLoopCallback;
typedef struct zelSyncCallback {
  double (*function)(void* opaque); /* the application's clock in seconds */
  void* opaque;
} zelSyncCallback;
/* 24 bytes; lines is NULL when count is 0. */
typedef struct zelSubtitleTextCallback {
  void* reserved;
  void* opaque;
  void (*function)(double start, double end, const char** lines, size_t count, void* opaque);
} zelSubtitleTextCallback;

typedef struct zelPlayerAPI {
  void* object;                                                                        /*   0 */
  void (*setMute)(void* object, bool value);                                           /*   8 */
  void (*setVolume)(void* object, float value);                                        /*  16 */
  void (*setMedia)(void* object, const char* url);                                     /*  24 */
  void (*setMediaOfType)(void* object, const char* url, int mediaType);                /*  32 */
  const char* (*url)(void* object);                                                    /*  40 */
  void (*setPreloadImmediately)(void* object, bool value);                             /*  48 */
  void (*setNextMedia)(void* object, const char* url, int64_t startPosition, int flags); /*  56 */
  void (*currentMediaChanged)(void* object, zelCallback callback);                     /*  64 */
  void (*setAudioBackends)(void* object, const char** names);                          /*  72 */
  void (*setAudioDecoders)(void* object, const char** names);                          /*  80 */
  void (*setVideoDecoders)(void* object, const char** names);                          /*  88 */
  void (*setTimeout)(void* object, int64_t ms, zelTimeoutCallback callback);           /*  96 */
  void (*prepare)(void* object, int64_t startPosition, zelPrepareCallback callback, int flags); /* 104 */
  const zelMediaInfo* (*mediaInfo)(void* object);                                      /* 112 */
  void (*setState)(void* object, int state);                                           /* 120 */
  int (*state)(void* object);                                                          /* 128 */
  void (*onStateChanged)(void* object, zelStateCallback callback);                     /* 136 */
  bool (*waitFor)(void* object, int state, int32_t timeoutMs);                         /* 144 */
  int (*mediaStatus)(void* object);                                                    /* 152 */
  /* Each set record adds a callback; an empty one removes every status callback (onMediaStatus's too). */
  void (*onMediaStatusChanged)(void* object, zelMediaStatusChangedCallback callback);  /* 160 */
  void (*updateNativeSurface)(void* object, void* surface, int width, int height, int surfaceType); /* 168 */
  void (*createSurface)(void* object, void* nativeHandle, int surfaceType);            /* 176 */
  void (*resizeSurface)(void* object, int width, int height);                          /* 184 */
  void (*showSurface)(void* object);                                                   /* 192 */
  void* reserved200;                                                                   /* 200 */
  void (*setVideoSurfaceSize)(void* object, int width, int height, void* vo);          /* 208 */
  void (*setVideoViewport)(void* object, float x, float y, float width, float height, void* vo); /* 216 */
  void (*setAspectRatio)(void* object, float value, void* vo);                         /* 224 */
  void (*rotate)(void* object, int degrees, void* vo);                                 /* 232 */
  void (*scale)(void* object, float x, float y, void* vo);                             /* 240 */
  double (*renderVideo)(void* object, void* vo);                                       /* 248 */
  void (*setBackgroundColor)(void* object, float r, float g, float b, float a, void* vo); /* 256 */
  void (*setRenderCallback)(void* object, zelRenderCallback callback);                 /* 264 */
  void (*onVideo)(void* object, zelVideoFrameCallback callback);                       /* 272 */
  void (*onAudio)(void* object, zelAudioFrameCallback callback);                       /* 280 */
  void* reserved288;                                                                   /* 288 */
  void* reserved296;                                                                   /* 296 */
  int64_t (*position)(void* object);                                                   /* 304 */
  bool (*seekWithFlags)(void* object, int64_t position, int flags, zelSeekCallback callback); /* 312 */
  /* FromStart | Fast | BufferedFirst. */
  bool (*seek)(void* object, int64_t position, zelSeekCallback callback);              /* 320 */
  void (*setPlaybackRate)(void* object, float value);                                  /* 328 */
  float (*playbackRate)(void* object);                                                 /* 336 */
  int64_t (*buffered)(void* object, int64_t* bytes);                                   /* 344 */
  void (*switchBitrate)(void* object, const char* url, int64_t delayMs, zelSwitchCallback callback); /* 352 */
  bool (*switchBitrateSingleConnection)(void* object, const char* url, zelSwitchCallback callback); /* 360 */
  /* token: written when a set record is stored; with an empty record the entry of *token is removed,
   * or every entry when token is NULL. */
  void (*onEvent)(void* object, zelMediaEventCallback callback, uint64_t* token);      /* 368 */
  void (*setBufferRange)(void* object, int64_t minMs, int64_t maxMs, bool drop);       /* 376 */
  void (*snapshot)(void* object, zelSnapshotRequest* request, zelSnapshotCallback callback, void* vo); /* 384 */
  void (*setProperty)(void* object, const char* key, const char* value);               /* 392 */
  /* NULL for a key never set or set to "". */
  const char* (*getProperty)(void* object, const char* key);                           /* 400 */
  void (*record)(void* object, const char* url, const char* format);                   /* 408 */
  void (*setLoopRange)(void* object, int count, int64_t a, int64_t b);                 /* 416 */
  void (*setLoop)(void* object, int count);                                            /* 424 */
  void (*onLoop)(void* object, zelLoopCallback callback, uint64_t* token);             /* 432 */
  void (*setRange)(void* object, int64_t a, int64_t b);                                /* 440 */
  /* record: a render-API record of zel/c_frame.h; the player keeps its own copy. */
  void (*setRenderAPI)(void* object, const void* record, void* vo);                    /* 448 */
  /* The player's own render-API object of that surface (not a C record). */
  void* (*renderAPI)(void* object, void* vo);                                          /* 456 */
  void (*mapPoint)(void* object, int direction, float* x, float* y, float* z, void* vo); /* 464 */
  void (*onSync)(void* object, zelSyncCallback callback, int minimumIntervalMs);       /* 472 */
  /* values: 1 value for effects 0-3, 3 for 4 and 5. */
  void (*setVideoEffect)(void* object, int effect, const float* values, void* vo);     /* 480 */
  void (*setActiveTracks)(void* object, int mediaType, const int* tracks, size_t count); /* 488 */
  void (*setDecoders)(void* object, int mediaType, const char** names);                /* 496 */
  void (*setChannelVolume)(void* object, float value, int channel);                    /* 504 */
  void (*setFrameRate)(void* object, float fps);                                       /* 512 */
  void (*setPointMap)(void* object, const float* videoPoints, const float* viewPoints, int count, void* vo); /* 520 */
  void (*setColorSpace)(void* object, int colorSpace, void* vo);                       /* 528 */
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
  bool (*appendBuffer)(void* object, const uint8_t* data, size_t size, int options);   /* 568 */
  /* The record is called once, during the call, and not kept. */
  void (*subtitleText)(void* object, double time, int flags, zelTextCallback callback); /* 576 */
  void (*setAudioMix)(void* object, const float* matrix, int outputs, int inputs);     /* 584 */
  void (*onSubtitleText)(void* object, zelSubtitleTextCallback callback, bool plain);  /* 592 */
} zelPlayerAPI;

/* A new table over a new player; NULL only when no memory could be had (logged). */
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
