/* A C99 application of the C interface: it sees only the C headers and checks what an application
 * relies on: the layouts, the option tag rules, the log handler, metadata iteration, frame-table
 * counts and contents, and render-API records. */
#include "c_check.h"
#include "c_client.h"

#include <stdlib.h>
#include <string.h>

/* An application compiled against these headers reads fields by offset, so a moved field breaks it
   without any compile error. The numbers assume 8-byte pointers: the handler's function and opaque
   make 16 bytes. */
const char* capi_check_layout(void) {
  CHECK(sizeof(zelLogHandler) == 16);
  AT(zelLogHandler, opaque, 8);

  CHECK(sizeof(zelMediaInfo) == 136);
  AT(zelMediaInfo, duration, 8);
  AT(zelMediaInfo, bitRate, 16);
  AT(zelMediaInfo, format, 32);
  AT(zelMediaInfo, streams, 40);
  AT(zelMediaInfo, audio, 48);
  AT(zelMediaInfo, audioCount, 56);
  AT(zelMediaInfo, video, 64);
  AT(zelMediaInfo, videoCount, 72);
  AT(zelMediaInfo, subtitle, 80);
  AT(zelMediaInfo, subtitleCount, 88);
  AT(zelMediaInfo, private_, 96);
  AT(zelMediaInfo, chapters, 104);
  AT(zelMediaInfo, chapterCount, 112);
  AT(zelMediaInfo, programs, 120);
  AT(zelMediaInfo, programCount, 128);
  CHECK(sizeof(zelAudioStreamInfo) == 40);
  AT(zelAudioStreamInfo, startTime, 8);
  AT(zelAudioStreamInfo, frames, 24);
  AT(zelAudioStreamInfo, private_, 32);
  CHECK(sizeof(zelVideoStreamInfo) == 48);
  AT(zelVideoStreamInfo, rotation, 32);
  AT(zelVideoStreamInfo, private_, 40);
  CHECK(sizeof(zelSubtitleStreamInfo) == 32);
  AT(zelSubtitleStreamInfo, private_, 24);
  CHECK(sizeof(zelChapterInfo) == 32);
  AT(zelChapterInfo, title, 16);
  CHECK(sizeof(zelProgramInfo) == 32);
  AT(zelProgramInfo, streams, 8);
  AT(zelProgramInfo, streamCount, 16);
  AT(zelProgramInfo, private_, 24);

  AT(zelAudioCodecParameters, extra, 16);
  AT(zelAudioCodecParameters, extraSize, 24);
  AT(zelAudioCodecParameters, bitRate, 32);
  AT(zelAudioCodecParameters, frameRate, 48);
  AT(zelAudioCodecParameters, isFloat, 52);
  AT(zelAudioCodecParameters, isPlanar, 54);
  AT(zelAudioCodecParameters, bytesPerSample, 56);
  AT(zelAudioCodecParameters, frameSize, 72);
  AT(zelVideoCodecParameters, pixelFormat, 52);
  AT(zelVideoCodecParameters, formatName, 56);
  AT(zelVideoCodecParameters, width, 64);
  AT(zelVideoCodecParameters, pixelAspectRatio, 76);
  AT(zelVideoCodecParameters, colorSpace, 80);
  AT(zelVideoCodecParameters, dolbyVisionProfile, 84);
  CHECK(sizeof(zelVideoCodecParameters) == 88);
  AT(zelSubtitleCodecParameters, width, 28);
  AT(zelSubtitleCodecParameters, height, 32);
  CHECK(sizeof(zelStringMapEntry) == 24);
  AT(zelStringMapEntry, private_, 16);

  /* The frame tables are called through their slots, so a function moved to another offset would
     make an already built application call the wrong one. New entries must not shift those in
     front of the reserved space. */
  CHECK(sizeof(zelAudioFrameAPI) == 192);
  AT(zelAudioFrameAPI, planeCount, 8);
  AT(zelAudioFrameAPI, channelMask, 24);
  AT(zelAudioFrameAPI, addBuffer, 48);
  AT(zelAudioFrameAPI, bufferData, 64);
  AT(zelAudioFrameAPI, setTimestamp, 96);
  AT(zelAudioFrameAPI, to, 120);
  AT(zelAudioFrameAPI, reserved, 128);
  CHECK(sizeof(zelVideoFrameAPI) == 264);
  AT(zelVideoFrameAPI, format, 32);
  AT(zelVideoFrameAPI, addBuffer, 40);
  AT(zelVideoFrameAPI, bytesPerLine, 64);
  AT(zelVideoFrameAPI, to, 88);
  AT(zelVideoFrameAPI, save, 96);
  AT(zelVideoFrameAPI, fromDX11, 112);
  AT(zelVideoFrameAPI, fromCUDA, 136);
  AT(zelVideoFrameAPI, getDX11, 144);
  AT(zelVideoFrameAPI, metadata, 160);
  AT(zelVideoFrameAPI, reserved1, 168);

  AT(zelDX11Resource, resource, 8);
  AT(zelDX11Resource, subresource, 16);
  AT(zelDX11Resource, planes, 24);
  AT(zelDX11Resource, planeCount, 56);
  AT(zelDX9Resource, surface, 8);
  AT(zelVAAPIResource, surface, 4);
  AT(zelVAAPIResource, display, 8);
  AT(zelVAAPIResource, opaque, 24);
  AT(zelVAAPIResource, release, 32);
  CHECK(sizeof(zelCUDAResource) == 104);
  AT(zelCUDAResource, width, 40);
  AT(zelCUDAResource, pitches, 48);
  AT(zelCUDAResource, format, 64);
  AT(zelCUDAResource, context, 72);
  AT(zelCUDAResource, opaque, 88);
  AT(zelCUDAResource, release, 96);

  /* These records reach the library through an untyped pointer and are told apart by their type
     field, so both sides must agree on every offset that follows it. */
  AT(zelGLRenderAPI, fbo, 4);
  AT(zelGLRenderAPI, getProcAddress, 16);
  AT(zelGLRenderAPI, debug, 40);
  AT(zelGLRenderAPI, profile, 44);
  AT(zelGLRenderAPI, version, 48);
  AT(zelGLRenderAPI, bitsPerChannel, 52);
  AT(zelVulkanRenderAPI, endFrame, 88);
  AT(zelVulkanRenderAPI, graphicsFamily, 112);
  AT(zelVulkanRenderAPI, optionInts, 132);
  AT(zelMetalRenderAPI, extraObject, 56);
  AT(zelMetalRenderAPI, pixelFormat, 64);
  AT(zelD3D11RenderAPI, buffers, 44);
  AT(zelD3D11RenderAPI, vendor, 56);
  AT(zelD3D12RenderAPI, opaque, 40);
  AT(zelD3D12RenderAPI, debug, 72);
  AT(zelD3D12RenderAPI, vendor, 88);
  return NULL;
}

/* Options keep the type they were set with: a getter of another type returns false and leaves its
   output alone. The store is global and outlives this function, hence the "capi." prefix on the
   keys. */
const char* capi_check_global_options(void) {
  int32_t i = 0;
  /* Starts at a known address, so that an output left untouched by a failed getter can be told
     from one that was cleared. */
  void* p = &i;
  const char* s = NULL;
  const char* again = NULL;
  char* copy;

  CHECK(ZEL_version() > 0);
  CHECK(ZEL_javaVM(NULL) == NULL);
  CHECK(ZEL_javaVM(&i) == NULL);

  ZEL_setGlobalOptionInt32("capi.k", 3);
  CHECK(!ZEL_getGlobalOptionPtr("capi.k", &p));
  CHECK(p == &i);
  CHECK(!ZEL_getGlobalOptionString("capi.k", &s));
  CHECK(s == NULL);
  /* A null output is allowed and turns the getter into a plain test for whether the key holds an
     int32. */
  CHECK(ZEL_getGlobalOptionInt32("capi.k", NULL));
  CHECK(ZEL_getGlobalOptionInt32("capi.k", &i) && i == 3);

  ZEL_setGlobalOptionFloat("capi.f", 1.5f);
  /* 7 is a marker: later getters that fail must leave it in place. The stored 1.5 is not converted
     to an integer either. */
  i = 7;
  CHECK(!ZEL_getGlobalOptionInt32("capi.f", &i) && i == 7);
  CHECK(!ZEL_getGlobalOptionPtr("capi.f", &p) && p == &i);
  CHECK(!ZEL_getGlobalOptionString("capi.f", &s) && s == NULL);

  /* The address itself is stored and returned, not what it points to. */
  ZEL_setGlobalOptionPtr("capi.p", &s);
  CHECK(ZEL_getGlobalOptionPtr("capi.p", &p) && p == (void*)&s);
  CHECK(!ZEL_getGlobalOptionInt32("capi.p", &i) && i == 7);

  ZEL_setGlobalOptionString("capi.s", "first");
  CHECK(ZEL_getGlobalOptionString("capi.s", &s) && strcmp(s, "first") == 0);
  /* Two reads give the same pointer, so the getter does not make a new copy per call, and the
     caller frees nothing. */
  CHECK(ZEL_getGlobalOptionString("capi.s", &again) && again == s);
  ZEL_setGlobalOptionString("capi.s", "second value");
  /* Read again after the change, since the earlier pointer may no longer be valid once the value
     is replaced. */
  CHECK(ZEL_getGlobalOptionString("capi.s", &s) && strcmp(s, "second value") == 0);
  /* Setting a null string does not clear or remove the option; the previous text stays. */
  ZEL_setGlobalOptionString("capi.s", NULL);
  CHECK(ZEL_getGlobalOptionString("capi.s", &s) && strcmp(s, "second value") == 0);

  CHECK(!ZEL_getGlobalOptionInt32("capi.never-set", &i) && i == 7);

  /* A null key: setters do nothing, getters are false. */
  ZEL_setGlobalOptionInt32(NULL, 1);
  ZEL_setGlobalOptionString(NULL, "x");
  ZEL_setGlobalOptionFloat(NULL, 1.0f);
  ZEL_setGlobalOptionPtr(NULL, &i);
  CHECK(!ZEL_getGlobalOptionInt32(NULL, &i) && i == 7);
  CHECK(!ZEL_getGlobalOptionString(NULL, &s));
  CHECK(!ZEL_getGlobalOptionPtr(NULL, &p));

  /* The copy is released with the C library's free(), so ZEL_strdup must allocate from the
     matching heap. A null text gives null, not an empty copy. */
  copy = ZEL_strdup("text for the library");
  CHECK(copy != NULL && strcmp(copy, "text for the library") == 0);
  free(copy);
  CHECK(ZEL_strdup(NULL) == NULL);
  return NULL;
}

/* Reaches the handler through its opaque pointer. sawKey stays set once any message has named the
   option key. */
typedef struct LogCount {
  int calls;
  int sawKey;
} LogCount;

/* Counts messages of all levels, and tolerates a null text, which strstr would not. */
static void countLog(int level, const char* message, void* opaque) {
  LogCount* count = (LogCount*)opaque;
  (void)level;
  ++count->calls;
  if (message && strstr(message, "capi.log")) count->sawKey = 1;
}

const char* capi_check_log_handler(void) {
  /* Static, because a failed CHECK returns with the handler still installed, and a later message
     would then write through a pointer into a finished stack frame. It also starts both counters
     at zero. */
  static LogCount count;
  static LogCount unused;
  zelLogHandler handler;
  int level = ZEL_logLevel();
  int value = 0;
  int before;

  /* At the most verbose level, setting an option logs a message that names its key; the checks
     below use that as their trigger. */
  ZEL_setLogLevel(ZEL_LOG_ALL);
  CHECK(ZEL_logLevel() == ZEL_LOG_ALL);
  handler.function = countLog;
  handler.opaque = &count;
  ZEL_setLogHandler(handler);
  ZEL_setGlobalOptionInt32("capi.log", ++value);
  CHECK(count.calls > 0 && count.sawKey);

  /* A function with a null opaque is empty: it removes the handler and is never called. */
  handler.opaque = NULL;
  ZEL_setLogHandler(handler);
  /* Taken after the handler is removed, so a message logged during the removal itself would not
     upset the comparison. */
  before = count.calls;
  ZEL_setGlobalOptionInt32("capi.log", ++value);
  CHECK(count.calls == before);

  /* A null function with an opaque is empty too: nothing is installed, nothing is called. */
  handler.function = NULL;
  handler.opaque = &unused;
  ZEL_setLogHandler(handler);
  ZEL_setGlobalOptionInt32("capi.log", ++value);
  CHECK(unused.calls == 0 && count.calls == before);

  /* The level is process-wide, so the caller's value is put back. The handler is already empty by
     now. */
  ZEL_setLogLevel(level);
  return NULL;
}

/* The entry carries the iteration: zeroed it starts at the first element, and each call moves it
   on until the result is false. The record must hold exactly three elements. */
const char* capi_check_metadata(const zelMediaInfo* info) {
  zelStringMapEntry entry;
  const char* keys[3];
  const char* values[3];
  int n;

  CHECK(info != NULL);
  memset(&entry, 0, sizeof entry);
  for (n = 0; n < 3; ++n) {
    CHECK(ZEL_MediaMetadata(info, &entry));
    CHECK(entry.key != NULL && entry.value != NULL);
    /* The pointers are kept and read after the entry has moved on, so the texts must outlive the
       iteration step that gave them. */
    keys[n] = entry.key;
    values[n] = entry.value;
  }
  CHECK(!ZEL_MediaMetadata(info, &entry));
  /* A call after the end stays at the end. */
  CHECK(!ZEL_MediaMetadata(info, &entry));
  /* Three different keys show that the iteration advanced instead of repeating an element. */
  CHECK(strcmp(keys[0], keys[1]) != 0 && strcmp(keys[1], keys[2]) != 0 && strcmp(keys[0], keys[2]) != 0);

  /* From the second key: the second and the third, then the end. */
  memset(&entry, 0, sizeof entry);
  /* With the rest of the entry zeroed, a key set by the caller is the starting point, and that
     element itself is returned first. */
  entry.key = keys[1];
  CHECK(ZEL_MediaMetadata(info, &entry) && strcmp(entry.key, keys[1]) == 0 && strcmp(entry.value, values[1]) == 0);
  CHECK(ZEL_MediaMetadata(info, &entry) && strcmp(entry.key, keys[2]) == 0);
  CHECK(!ZEL_MediaMetadata(info, &entry));

  /* An absent key ends at once, and stays ended. */
  memset(&entry, 0, sizeof entry);
  entry.key = "capi: no such key";
  CHECK(!ZEL_MediaMetadata(info, &entry));
  CHECK(!ZEL_MediaMetadata(info, &entry));

  /* An iteration abandoned half way needs nothing: start another one. */
  memset(&entry, 0, sizeof entry);
  CHECK(ZEL_MediaMetadata(info, &entry));
  memset(&entry, 0, sizeof entry);
  /* A new iteration yields the same first key as before, so the order is stable for an unchanged
     record. */
  CHECK(ZEL_MediaMetadata(info, &entry) && strcmp(entry.key, keys[0]) == 0);

  CHECK(!ZEL_MediaMetadata(NULL, &entry));
  CHECK(!ZEL_MediaMetadata(info, NULL));
  return NULL;
}

/* Shared by the audio and video parts, so it is set back to 0 before each buffer is handed over. */
static int deleted;
/* Only counts, since the buffers it is called for are static arrays and must not be freed. */
static void countDelete(void** buf) {
  if (buf && *buf) ++deleted;
}

/* Follows tables from creation through buffers and references to release. Each function takes the
   table's object as its first argument, and the exact point at which the release callback fires is
   checked by its count. */
const char* capi_check_frame_tables(void) {
  zelAudioFrameAPI* audio = zelAudioFrameAPI_new(ZEL_SAMPLE_F32, 2, 48000);
  zelAudioFrameAPI* converted;
  zelAudioFrameAPI* second;
  zelVideoFrameAPI* video;
  zelVideoFrameAPI* other;
  zelVideoBufferPool pool = NULL;
  zelDX11Resource dx11;
  /* 4 bytes * 2 channels * 16 samples = 128 bytes. Static because the frame refers to this memory
     without copying it. */
  static uint8_t samples[4 * 2 * 16];
  static uint8_t plane[64 * 32];
  int size = -1;

  CHECK(audio != NULL && audio->object != NULL);
  CHECK(audio->sampleFormat(audio->object) == ZEL_SAMPLE_F32);
  CHECK(audio->channels(audio->object) == 2);
  CHECK(audio->sampleRate(audio->object) == 48000);
  /* Interleaved samples share one plane whatever the channel count; the planar format further down
     has one per channel. */
  CHECK(audio->planeCount(audio->object) == 1);
  CHECK(audio->channelMask(audio->object) != 0);
  /* A new frame has a format but no memory, so the pointer is null and the size 0 until a buffer
     is added. */
  CHECK(audio->bufferData(audio->object, 0) == NULL);
  CHECK(audio->bytesPerPlane(audio->object) == 0);
  /* Without samples there is nothing to convert. */
  converted = audio->to(audio->object, 3, 2, 48000);
  CHECK(converted == NULL);

  /* Zero copy: the memory stays ours until the library lets it go, once. */
  deleted = 0;
  CHECK(audio->addBuffer(audio->object, samples, sizeof samples, 0, samples, countDelete));
  CHECK(audio->bufferData(audio->object, 0) == samples);
  CHECK(audio->bytesPerPlane(audio->object) == (int)sizeof samples);
  /* Derived from the buffer size: 128 bytes / (4 bytes * 2 channels) = 16. */
  CHECK(audio->samplesPerChannel(audio->object) == 16);
  audio->setTimestamp(audio->object, 2.5);
  CHECK(audio->timestamp(audio->object) == 2.5);
  CHECK(audio->duration(audio->object) > 0);
  /* Into its own format: a new table on the same frame. */
  converted = audio->to(audio->object, ZEL_SAMPLE_F32, 2, 48000);
  CHECK(converted != NULL && converted != audio && converted->sampleFormat(converted->object) == ZEL_SAMPLE_F32);
  /* The same address shows that no samples were copied. Dropping this table must not release them,
     because the original still uses the buffer. */
  CHECK(converted->bufferData(converted->object, 0) == samples);
  zelAudioFrameAPI_unref(&converted);
  CHECK(converted == NULL);

  /* A reference is the same pointer with one more holder, not a second table. Dropping one clears
     only the variable passed in, and the callback waits for the last holder. */
  second = zelAudioFrameAPI_ref(audio);
  CHECK(second == audio);
  zelAudioFrameAPI_unref(&audio);
  CHECK(audio == NULL && deleted == 0);
  CHECK(second->bufferData(second->object, 0) == samples);
  zelAudioFrameAPI_delete(&second);
  CHECK(second == NULL && deleted == 1);
  /* The variable is already null here; dropping it again, or passing no variable at all, must do
     nothing. */
  zelAudioFrameAPI_unref(&second);
  zelAudioFrameAPI_unref(NULL);
  CHECK(zelAudioFrameAPI_ref(NULL) == NULL);

  audio = zelAudioFrameAPI_new(ZEL_SAMPLE_F32P, 2, 48000);
  CHECK(audio != NULL && audio->sampleFormat(audio->object) == ZEL_SAMPLE_F32P && audio->planeCount(audio->object) == 2);
  zelAudioFrameAPI_unref(&audio);
  /* An unknown sample format still makes a table, so the caller has to check the format and not
     just the pointer. */
  audio = zelAudioFrameAPI_new(99, 2, 48000);
  CHECK(audio != NULL && audio->sampleFormat(audio->object) == ZEL_SAMPLE_UNKNOWN);
  zelAudioFrameAPI_unref(&audio);

  video = zelVideoFrameAPI_new(64, 32, ZEL_PIXEL_NV12);
  CHECK(video != NULL && video->format(video->object) == ZEL_PIXEL_NV12);
  CHECK(video->planeCount(video->object) == 2);
  CHECK(video->width(video->object, 0) == 64 && video->height(video->object, 0) == 32);
  /* The second NV12 plane holds chroma at half the size in both directions: 64x32 becomes 32x16. */
  CHECK(video->width(video->object, 1) == 32 && video->height(video->object, 1) == 16);
  CHECK(video->bufferData(video->object, 0) == NULL);
  /* A missing key gives a non-null text and size 0, so absence is told by the size; -1 beforehand
     proves that it was written. */
  CHECK(video->metadata(video->object, "capi.none", &size) != NULL && size == 0);
  CHECK(video->rotation(video->object) == 0);

  deleted = 0;
  /* Fills the first plane only: 64 bytes per line * 32 lines is the whole array. One buffer means
     one callback, when the second reference goes. */
  CHECK(video->addBuffer(video->object, plane, 64, plane, countDelete, 0));
  CHECK(video->bufferData(video->object, 0) == plane && video->bytesPerLine(video->object, 0) == 64);
  other = zelVideoFrameAPI_ref(video);
  CHECK(other == video);
  zelVideoFrameAPI_unref(&video);
  CHECK(video == NULL && other != NULL && deleted == 0);
  zelVideoFrameAPI_unref(&other);
  CHECK(other == NULL && deleted == 1);

  /* As with audio, an unknown pixel format number yields a table, with the format set to none. */
  video = zelVideoFrameAPI_new(64, 32, 40);
  CHECK(video != NULL && video->format(video->object) == ZEL_PIXEL_NONE);
  zelVideoFrameAPI_unref(&video);

  /* Imports: a null pool variable is refused, a null handle is made and freed again. */
  video = zelVideoFrameAPI_new(64, 32, ZEL_PIXEL_YUV420P);
  memset(&dx11, 0, sizeof dx11);
  CHECK(!video->fromDX11(video->object, NULL, &dx11, 0, 0));
  CHECK(!video->fromDX11(video->object, &pool, &dx11, 0, 0));
  /* The pool is created even though the import failed, so the caller must free it on that path
     too. */
  CHECK(pool != NULL);
  /* A failed import leaves the frame's own format as it was. */
  CHECK(video->format(video->object) == ZEL_PIXEL_YUV420P);
  CHECK(!video->getDX11(video->object, &dx11, NULL));
  zelVideoBufferPoolFree(&pool);
  CHECK(pool == NULL);
  /* The first free cleared the variable, so freeing again, or passing null, is harmless. */
  zelVideoBufferPoolFree(&pool);
  zelVideoBufferPoolFree(NULL);
  zelVideoFrameAPI_delete(&video);
  CHECK(video == NULL);
  return NULL;
}

/* The low 16 bits of type choose the API and the bits above them carry the record's version. That
   version decides which later fields may be read. */
const char* capi_check_render_api(int (*convert)(const void* record, const char** vendor)) {
  zelD3D11RenderAPI d3d11;
  zelGLRenderAPI gl;
  const char* vendor = "unset";

  memset(&d3d11, 0, sizeof d3d11);
  d3d11.type = ZEL_RENDER_API_D3D11;
  d3d11.buffers = 3;
  d3d11.vendor = "capi vendor";
  CHECK(convert(&d3d11, &vendor) == ZEL_RENDER_API_D3D11);
  /* The vendor is set in the record but reported as null, because version 0 does not include that
     field. Starting from "unset" shows that null was really written. */
  CHECK(vendor == NULL);

  d3d11.type = 0x11 << 16 | ZEL_RENDER_API_D3D11; /* version 0x11: the vendor is read */
  CHECK(convert(&d3d11, &vendor) == ZEL_RENDER_API_D3D11);
  CHECK(vendor != NULL && strcmp(vendor, "capi vendor") == 0);

  /* One past the last D3D12 number is no known API, so the conversion gives 0, meaning no object. */
  d3d11.type = ZEL_RENDER_API_D3D12 + 1;
  vendor = "unset";
  CHECK(convert(&d3d11, &vendor) == 0);

  memset(&gl, 0, sizeof gl);
  gl.type = ZEL_RENDER_API_OPENGL;
  /* An fbo of -1 and null function pointers in the zeroed record do not stop the conversion. */
  gl.fbo = -1;
  CHECK(convert(&gl, &vendor) == ZEL_RENDER_API_OPENGL);
  return NULL;
}
