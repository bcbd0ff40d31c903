/* A video decoding library for the tests, over the test-built CUDA driver (libcuda.so.1 beside it), written
 * from the published descriptions of the parser and decoder calls. Surfaces are device memory of that
 * driver, so its bounds checks cover every copy out of them.
 *
 * The parser takes two kinds of input:
 * - scripted packets: text beginning with "ZCV1", then records separated by ';' or new lines:
 *     seq CODEC DEPTH CHROMA CODED_W CODED_H DISPLAY_W DISPLAY_H MIN_SURFACES [FULL PRIMARIES TRANSFER MATRIX]
 *     pic SEED [PROGRESSIVE TOP_FIELD_FIRST REPEAT_FIRST_FIELD]
 *   a picture fills every byte of plane p, row r of its surface with (SEED + 7p + r) & 0xff;
 * - H.264 in Annex B, which FFmpeg's software decoder decodes (one picture per access unit, no B-frames);
 *   the sequence is reported with the decoder's coded size before the first picture. Built without
 *   FAKE_CUVID_FFMPEG (Windows), H.264 bytes are refused.
 * Other bytes of other codecs are taken as headers and decode nothing. Pictures are displayed after ulMaxDisplayDelay later pictures, or at the end of the stream. Calls are
 * counted and failures injected through the driver (FAKE_CUDA_FAIL, fake_cuda_fail); fake_cuvid_value
 * answers what the tests check (the last decoder's creation values, the last packet, live objects). */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef FAKE_CUVID_FFMPEG
#include <libavcodec/avcodec.h>
#else
typedef struct AVFrame AVFrame; /* no H.264 decoding in this build */
#endif

#ifdef _WIN32
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

typedef int CUresult;
typedef unsigned long long CUdeviceptr;

enum { OK = 0, INVALID_VALUE = 1, OUT_OF_MEMORY = 2, INVALID_CONTEXT = 201, MAP_FAILED = 205, INVALID_HANDLE = 400 };

/* From the driver beside this library. */
int fake_cuda_enter(const char* name);
/* A result of zero is taken as no context being current on the calling thread, which the decoder
   calls refuse unless the decoder was created with a lock. */
int fake_cuda_context_depth(void);
CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytes);
CUresult cuMemFree_v2(CUdeviceptr dptr);
CUresult cuCtxPushCurrent_v2(void* context);
CUresult cuCtxPopCurrent_v2(void** context);

/* A context lock: the library makes its context current itself around its work. */
typedef struct {
  void* context;
} CtxLock;

typedef struct { short left, top, right, bottom; } Rect16;

/* The caller fills this record on its side of the library boundary, so the order and types of the
   fields are the binary interface and must not be rearranged. The same holds for the other records
   passed through the exported calls and callbacks. */
typedef struct {
  unsigned long ulWidth, ulHeight, ulNumDecodeSurfaces;
  int CodecType, ChromaFormat;
  unsigned long ulCreationFlags, bitDepthMinus8, ulIntraDecodeOnly, ulMaxWidth, ulMaxHeight, Reserved1;
  Rect16 display_area;
  int OutputFormat, DeinterlaceMode;
  unsigned long ulTargetWidth, ulTargetHeight, ulNumOutputSurfaces;
  void* vidLock;
  Rect16 target_rect;
  unsigned long enableHistogram;
  unsigned long Reserved2[4];
} CreateInfo;

typedef struct {
  int codec;
  struct { unsigned numerator, denominator; } frame_rate;
  unsigned char progressive_sequence, bit_depth_luma_minus8, bit_depth_chroma_minus8, min_num_decode_surfaces;
  unsigned coded_width, coded_height;
  struct { int left, top, right, bottom; } display_area;
  int chroma_format;
  unsigned bitrate;
  struct { int x, y; } display_aspect_ratio;
  struct {
    unsigned char video_format : 3;
    unsigned char video_full_range_flag : 1;
    unsigned char reserved_zero_bits : 4;
    unsigned char color_primaries, transfer_characteristics, matrix_coefficients;
  } video_signal_description;
  unsigned seqhdr_data_length;
} VideoFormat;

/* What the parser hands to the decoder for one picture (its own record behind pBitstreamData). */
typedef struct {
  /* Read only when frame is null. */
  int seed;
  const AVFrame* frame; /* null: the seed pattern */
} Content;

typedef struct {
  int PicWidthInMbs, FrameHeightInMbs, CurrPicIdx, field_pic_flag, bottom_field_flag, second_field;
  unsigned nBitstreamDataLen;
  /* Points to a Content, not to stream bytes, and nBitstreamDataLen stays 0. The Content lives on
     the parser's stack, so it is valid only until the decode callback returns. */
  const unsigned char* pBitstreamData;
  unsigned nNumSlices;
  const unsigned* pSliceDataOffsets;
  int ref_pic_flag, intra_pic_flag;
  unsigned Reserved[30];
  unsigned char codecSpecific[1024];
} PicParams;

typedef struct {
  int picture_index, progressive_frame, top_field_first, repeat_first_field;
  long long timestamp;
} DispInfo;

typedef int (*SequenceFn)(void*, VideoFormat*);
typedef int (*DecodeFn)(void*, PicParams*);
typedef int (*DisplayFn)(void*, DispInfo*);

typedef struct {
  int CodecType;
  unsigned ulMaxNumDecodeSurfaces, ulClockRate, ulErrorThreshold, ulMaxDisplayDelay;
  unsigned bAnnexb : 1;
  unsigned uReserved : 31;
  unsigned uReserved1[4];
  void* pUserData;
  SequenceFn pfnSequenceCallback;
  DecodeFn pfnDecodePicture;
  DisplayFn pfnDisplayPicture;
  void* pfnGetOperatingPoint;
  void* pfnGetSEIMsg;
  void* pvReserved2[5];
  void* pExtVideoInfo;
} ParserParams;

typedef struct {
  unsigned long flags, payload_size;
  const unsigned char* payload;
  long long timestamp;
} SourcePacket;

typedef struct {
  int progressive_frame, second_field, top_field_first, unpaired_field;
  unsigned reserved_flags, reserved_zero;
  unsigned long long raw_input_dptr;
  unsigned raw_input_pitch, raw_input_format;
  unsigned long long raw_output_dptr;
  unsigned raw_output_pitch, Reserved1;
  void* output_stream;
  unsigned Reserved[46];
  unsigned long long* histogram_dptr;
  void* Reserved2[1];
} ProcParams;

/* Bounds the decode surfaces, the output surfaces and also the parser's queue of pictures waiting
   for display. */
#define MAX_SURFACES 64
#define MAX_DECODERS 64

typedef struct {
  CreateInfo info;
  /* pitch is the distance in bytes between rows, the same for each plane; bytes is the size of one
     whole surface with its planes stacked without gaps. */
  size_t pitch, bytes;
  int rows[3], planes, sampleBytes;
  int surfaceCount, outputCount;
  CUdeviceptr surfaces[MAX_SURFACES];
  CUdeviceptr outputs[MAX_SURFACES];
  /* 1 while the output with the same index is mapped. Slots are claimed and released under the
     lock. */
  int outputUsed[MAX_SURFACES];
} Decoder;

typedef struct {
  ParserParams params;
  /* Oldest picture first; only the first pendingCount entries are meaningful. */
  DispInfo pending[MAX_SURFACES];
  int pendingCount;
  /* Counts up with each picture and is reduced modulo the surface count when used. */
  int nextSurface;
#ifdef FAKE_CUVID_FFMPEG
  AVCodecContext* av;
  AVPacket* packet;
  AVFrame* frame;
#else
  /* Stays null in this build; it exists so that the test of p->av in cuvidParseVideoData compiles
     either way. */
  void* av;
#endif
  /* Display size last given to the sequence callback by the H.264 path. Both start at 0, so the
     first decoded frame differs and triggers a report. */
  unsigned reportedWidth, reportedHeight;
  int packets;
} Parser;

/* Guards the decoder table, the recorded values and the claiming of output slots. It is not
   recursive: setValue, addValue, fake_cuvid_value and liveDecoder take it themselves and must not
   be called while it is held. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* Created and not yet destroyed decoders; a null entry is free for reuse. */
static Decoder* decoders[MAX_DECODERS];
/* A name has room for 31 characters and its terminator. A longer one would be stored cut short and
   then not match its own lookup. */
static struct { char name[32]; long long value; } values[64];
static int valueCount;

static void setValue(const char* name, long long value) {
  pthread_mutex_lock(&lock);
  int i = 0;
  for (; i < valueCount; ++i)
    if (strcmp(values[i].name, name) == 0) break;
  /* With all 64 entries taken, a new name is dropped: i is then 64 and the store on the next line
     is skipped as well. */
  if (i == valueCount && valueCount < 64) snprintf(values[valueCount++].name, 32, "%s", name);
  if (i < 64) values[i].value = value;
  pthread_mutex_unlock(&lock);
}
static void addValue(const char* name, long long delta);

/* An unknown name gives 0, so a counter that was never touched reads the same as one that has
   returned to zero. */
FAKE_EXPORT long long fake_cuvid_value(const char* name) {
  pthread_mutex_lock(&lock);
  long long v = 0;
  for (int i = 0; i < valueCount; ++i)
    if (strcmp(values[i].name, name) == 0) v = values[i].value;
  pthread_mutex_unlock(&lock);
  return v;
}
static void addValue(const char* name, long long delta) { setValue(name, fake_cuvid_value(name) + delta); }

/* Returns from the enclosing function when the driver injects a failure. It has to stand before
   any allocation, lock or change of state, because nothing is cleaned up on that path. */
#define ENTER(name)                             \
  do {                                          \
    int injected_ = fake_cuda_enter(name);      \
    if (injected_) return injected_;            \
  } while (0)

/* Compares addresses and does not read through d, so a null or already destroyed handle is
   answered with 0 without touching freed memory. */
static int liveDecoder(const Decoder* d) {
  pthread_mutex_lock(&lock);
  int found = 0;
  for (int i = 0; i < MAX_DECODERS; ++i)
    if (d && decoders[i] == d) found = 1;
  pthread_mutex_unlock(&lock);
  return found;
}

/* ---- decoder ---- */
FAKE_EXPORT CUresult cuvidCtxLockCreate(void** lockOut, void* context) {
  ENTER("cuvidCtxLockCreate");
  if (!lockOut || !context) return INVALID_VALUE;
  CtxLock* l = malloc(sizeof *l);
  if (!l) return OUT_OF_MEMORY;
  /* The context is borrowed: destroying the lock frees this small record and leaves the context to
     its owner. */
  l->context = context;
  *lockOut = l;
  addValue("locks.live", 1);
  return OK;
}
FAKE_EXPORT CUresult cuvidCtxLockDestroy(void* l) {
  ENTER("cuvidCtxLockDestroy");
  if (!l) return INVALID_HANDLE;
  free(l);
  addValue("locks.live", -1);
  return OK;
}

/* Skips null entries, so it also serves a decoder whose allocation stopped halfway. The entries
   are not cleared, so the caller must free or discard d straight afterwards. */
static void destroySurfaces(Decoder* d) {
  for (int i = 0; i < d->surfaceCount; ++i)
    if (d->surfaces[i]) cuMemFree_v2(d->surfaces[i]);
  for (int i = 0; i < d->outputCount; ++i)
    if (d->outputs[i]) cuMemFree_v2(d->outputs[i]);
}

/* Checks the request, works out the plane layout, allocates the surfaces, then enters the decoder
   in the table that liveDecoder searches. The handle is written to out only on success; each
   failure path after the allocation releases what was made. */
FAKE_EXPORT CUresult cuvidCreateDecoder(Decoder** out, const CreateInfo* info) {
  ENTER("cuvidCreateDecoder");
  if (!out || !info) return INVALID_VALUE;
  /* Without a lock there is no context to push later, so the caller must already have one current. */
  if (!info->vidLock && !fake_cuda_context_depth()) return INVALID_CONTEXT;
  const int surface = info->OutputFormat;
  if (info->ulTargetWidth < 2 || info->ulTargetHeight < 2 || info->ulTargetWidth > 8192 ||
      info->ulTargetHeight > 8192 || info->ulNumDecodeSurfaces < 1 || info->ulNumDecodeSurfaces > MAX_SURFACES ||
      info->ulNumOutputSurfaces < 1 || info->ulNumOutputSurfaces > MAX_SURFACES || surface < 0 || surface > 5)
    return INVALID_VALUE;
  Decoder* d = calloc(1, sizeof *d);
  if (!d) return OUT_OF_MEMORY;
  d->info = *info;
  const int h = (int)info->ulTargetHeight;
  /* Odd formats have two bytes per sample. Formats 0 and 1 have two planes with chroma at half
     height, 2 and 3 have three full planes, 4 and 5 have two planes with chroma at full height. */
  d->sampleBytes = surface == 1 || surface == 3 || surface == 5 ? 2 : 1;
  d->rows[0] = h;
  d->planes = surface == 2 || surface == 3 ? 3 : 2;
  /* Rounded up so that an odd height keeps its last chroma row: 5 luma rows need 3 chroma rows. */
  d->rows[1] = surface == 0 || surface == 1 ? (h + 1) / 2 : h;
  d->rows[2] = d->planes == 3 ? h : 0;
  /* Rounds the row up to a multiple of 256 bytes. A width of 1920 at one byte gives 2048; at two
     bytes, 3840 stays 3840. */
  d->pitch = ((info->ulTargetWidth * (size_t)d->sampleBytes) + 255) & ~(size_t)255;
  /* For 1920x1080 in format 0 this is 2048 * (1080 + 540) = 3317760 bytes. */
  d->bytes = d->pitch * (size_t)(d->rows[0] + d->rows[1] + d->rows[2]);
  d->surfaceCount = (int)info->ulNumDecodeSurfaces;
  d->outputCount = (int)info->ulNumOutputSurfaces;
  const CtxLock* ctxLock = (const CtxLock*)info->vidLock;
  CUresult r = ctxLock ? cuCtxPushCurrent_v2(ctxLock->context) : OK;
  /* Remembers whether a context was really pushed, so that a failed push is not followed by a pop
     that would remove the caller's own context. */
  const int pushed = ctxLock && r == OK;
  /* Both loops stop at the first failure, including a failed push. Entries not reached are still
     null from calloc, which destroySurfaces relies on. */
  for (int i = 0; i < d->surfaceCount && r == OK; ++i) r = cuMemAlloc_v2(&d->surfaces[i], d->bytes);
  for (int i = 0; i < d->outputCount && r == OK; ++i) r = cuMemAlloc_v2(&d->outputs[i], d->bytes);
  if (pushed) cuCtxPopCurrent_v2(NULL);
  if (r != OK) {
    destroySurfaces(d);
    free(d);
    return r;
  }
  pthread_mutex_lock(&lock);
  /* The search and the store share one hold of the lock, so two threads creating decoders cannot
     take the same entry. */
  int slot = 0;
  while (slot < MAX_DECODERS && decoders[slot]) ++slot;
  if (slot < MAX_DECODERS) decoders[slot] = d;
  pthread_mutex_unlock(&lock);
  /* A full table is reported as lack of memory, and the finished decoder is taken apart again. */
  if (slot == MAX_DECODERS) {
    destroySurfaces(d);
    free(d);
    return OUT_OF_MEMORY;
  }
  addValue("decoders.live", 1);
  addValue("decoders.made", 1);
  /* The create values are overwritten by each successful creation, while decoders.made above keeps
     adding up. */
  setValue("create.width", (long long)info->ulWidth);
  setValue("create.height", (long long)info->ulHeight);
  setValue("create.surfaces", (long long)info->ulNumDecodeSurfaces);
  setValue("create.codec", info->CodecType);
  setValue("create.chroma", info->ChromaFormat);
  setValue("create.depth", (long long)info->bitDepthMinus8 + 8);
  setValue("create.output", info->OutputFormat);
  setValue("create.flags", (long long)info->ulCreationFlags);
  setValue("create.deinterlace", info->DeinterlaceMode);
  /* These are the right and bottom edges, which equal the width and height only when left and top
     are 0. */
  setValue("create.display_w", info->display_area.right);
  setValue("create.display_h", info->display_area.bottom);
  setValue("create.target_w", (long long)info->ulTargetWidth);
  setValue("create.target_h", (long long)info->ulTargetHeight);
  setValue("create.map", (long long)info->ulNumOutputSurfaces);
  setValue("create.lock", info->vidLock != NULL);
  setValue("surface.pitch", (long long)d->pitch);
  *out = d;
  return OK;
}

FAKE_EXPORT CUresult cuvidDestroyDecoder(Decoder* d) {
  ENTER("cuvidDestroyDecoder");
  if (!liveDecoder(d)) return INVALID_HANDLE;
  /* Frames still mapped do not stop the destruction; their number is recorded so that a test can
     notice them. */
  int mapped = 0;
  for (int i = 0; i < d->outputCount; ++i) mapped += d->outputUsed[i];
  if (mapped) addValue("destroyed.mapped", mapped);
  /* The handle leaves the table before its memory is freed, so that later calls with it are
     answered INVALID_HANDLE. */
  pthread_mutex_lock(&lock);
  for (int i = 0; i < MAX_DECODERS; ++i)
    if (decoders[i] == d) decoders[i] = NULL;
  pthread_mutex_unlock(&lock);
  destroySurfaces(d);
  free(d);
  addValue("decoders.live", -1);
  return OK;
}

/* The row pointer runs on from one plane into the next because they are contiguous at one pitch.
   Seed 250 gives plane 1, row 3 the value 260 & 0xff = 4. Padding beyond the width is left alone,
   and a two-byte sample gets the same value in both bytes. */
static void fillPattern(const Decoder* d, uint8_t* base, int seed) {
  uint8_t* row = base;
  for (int p = 0; p < d->planes; ++p)
    for (int r = 0; r < d->rows[p]; ++r, row += d->pitch)
      memset(row, (seed + 7 * p + r) & 0xff, d->info.ulTargetWidth * (size_t)d->sampleBytes);
}

#ifdef FAKE_CUVID_FFMPEG
/* An 8-bit 4:2:0 picture of FFmpeg's into the NV12 surface. */
static int fillFromFrame(const Decoder* d, uint8_t* base, const AVFrame* f) {
  /* The second format is the full-range variant of the first, with the same plane layout. */
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return INVALID_VALUE;
  /* Only format 0 has the 8-bit interleaved chroma at half height that is written below. */
  if (d->info.OutputFormat != 0) return INVALID_VALUE;
  /* The smaller of the two sizes is copied, which keeps reads inside the frame and writes inside
     the surface. Whatever lies outside keeps its earlier bytes. */
  const int w = f->width < (int)d->info.ulTargetWidth ? f->width : (int)d->info.ulTargetWidth;
  const int h = f->height < d->rows[0] ? f->height : d->rows[0];
  /* Copied row by row because the surface pitch and FFmpeg's line size are independent of each
     other. */
  for (int r = 0; r < h; ++r) memcpy(base + (size_t)r * d->pitch, f->data[0] + (size_t)r * f->linesize[0], (size_t)w);
  /* Chroma begins after all rows[0] luma rows of the surface, not after the h rows copied, so a
     smaller picture still finds its second plane. */
  uint8_t* chroma = base + (size_t)d->rows[0] * d->pitch;
  for (int r = 0; r < (h + 1) / 2 && r < d->rows[1]; ++r) {
    uint8_t* out = chroma + (size_t)r * d->pitch;
    const uint8_t* u = f->data[1] + (size_t)r * f->linesize[1];
    const uint8_t* v = f->data[2] + (size_t)r * f->linesize[2];
    /* FFmpeg's separate U and V planes become U, V pairs; a width of 5 gives 3 pairs. */
    for (int c = 0; c < (w + 1) / 2; ++c) {
      out[2 * c] = u[c];
      out[2 * c + 1] = v[c];
    }
  }
  return OK;
}

#else
/* Keeps cuvidDecodePicture the same in both builds. The parser of this build passes only seed
   patterns, whose frame is null. */
static int fillFromFrame(const Decoder* d, uint8_t* base, const AVFrame* f) {
  (void)d;
  (void)base;
  (void)f;
  return INVALID_VALUE;
}
#endif

/* Decodes before returning, which lets the parser reuse its Content and frame as soon as the
   callback is done. The picture must therefore come from this library's parser, since
   pBitstreamData is read as a Content. */
FAKE_EXPORT CUresult cuvidDecodePicture(Decoder* d, const PicParams* pic) {
  ENTER("cuvidDecodePicture");
  if (!liveDecoder(d)) return INVALID_HANDLE;
  if (!pic || pic->CurrPicIdx < 0 || pic->CurrPicIdx >= d->surfaceCount || !pic->pBitstreamData) return INVALID_VALUE;
  if (!d->info.vidLock && !fake_cuda_context_depth()) return INVALID_CONTEXT;
  const Content* content = (const Content*)pic->pBitstreamData;
  /* The test driver's device addresses are used as ordinary host pointers. */
  uint8_t* base = (uint8_t*)(uintptr_t)d->surfaces[pic->CurrPicIdx];
  /* Counted before the surface is filled, so a frame that fillFromFrame refuses is included. */
  addValue("pictures.decoded", 1);
  if (!content->frame) {
    fillPattern(d, base, content->seed);
    return OK;
  }
  return fillFromFrame(d, base, content->frame);
}

FAKE_EXPORT CUresult cuvidMapVideoFrame64(Decoder* d, int index, unsigned long long* pointer, unsigned* pitch,
                                          const ProcParams* params) {
  ENTER("cuvidMapVideoFrame64");
  if (!liveDecoder(d)) return INVALID_HANDLE;
  if (!pointer || !pitch || !params || index < 0 || index >= d->surfaceCount) return INVALID_VALUE;
  if (!d->info.vidLock && !fake_cuda_context_depth()) return INVALID_CONTEXT;
  /* index names a decode surface, whereas slot names the output that receives the copy. Finding
     and claiming the slot under one lock keeps two threads from getting the same output. */
  int slot = -1;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < d->outputCount && slot < 0; ++i)
    if (!d->outputUsed[i]) slot = i;
  if (slot >= 0) d->outputUsed[slot] = 1;
  pthread_mutex_unlock(&lock);
  /* Each output is mapped already: with ulNumOutputSurfaces of 2, a third map fails until one is
     unmapped. */
  if (slot < 0) return MAP_FAILED;
  /* The caller gets a copy, so decoding a later picture into the same surface does not change a
     mapped frame. */
  memcpy((void*)(uintptr_t)d->outputs[slot], (const void*)(uintptr_t)d->surfaces[index], d->bytes);
  *pointer = d->outputs[slot];
  *pitch = (unsigned)d->pitch;
  /* This one is a running sum, so it counts the second fields mapped when the flag is 0 or 1; the
     next three show only the latest map. */
  addValue("maps.second_field", params->second_field);
  setValue("map.progressive", params->progressive_frame);
  setValue("map.unpaired", params->unpaired_field);
  setValue("map.stream", params->output_stream != NULL);
  addValue("maps.live", 1);
  return OK;
}

/* The pointer must be exactly the one cuvidMapVideoFrame64 gave. Unmapping it twice gives
   INVALID_VALUE, because the first call clears the slot's mark. */
FAKE_EXPORT CUresult cuvidUnmapVideoFrame64(Decoder* d, unsigned long long pointer) {
  ENTER("cuvidUnmapVideoFrame64");
  if (!liveDecoder(d)) return INVALID_HANDLE;
  if (!d->info.vidLock && !fake_cuda_context_depth()) return INVALID_CONTEXT;
  int found = 0;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < d->outputCount; ++i)
    if (d->outputs[i] == pointer && d->outputUsed[i]) {
      d->outputUsed[i] = 0;
      found = 1;
    }
  pthread_mutex_unlock(&lock);
  if (!found) return INVALID_VALUE;
  addValue("maps.live", -1);
  return OK;
}

/* ---- parser ---- */
FAKE_EXPORT CUresult cuvidCreateVideoParser(Parser** out, const ParserParams* params) {
  ENTER("cuvidCreateVideoParser");
  if (!out || !params || !params->pfnSequenceCallback || !params->pfnDecodePicture || !params->pfnDisplayPicture)
    return INVALID_VALUE;
  Parser* p = calloc(1, sizeof *p);
  if (!p) return OUT_OF_MEMORY;
  /* The parameters are copied, so the caller's record may go away, but pUserData is kept as a
     pointer and must stay valid for the callbacks. */
  p->params = *params;
  *out = p;
  addValue("parsers.live", 1);
  setValue("parser.max_surfaces", params->ulMaxNumDecodeSurfaces);
  setValue("parser.clock", params->ulClockRate);
  setValue("parser.delay", params->ulMaxDisplayDelay);
  return OK;
}

/* Pictures still waiting are dropped without a display callback; only an end-of-stream packet
   shows them. The FFmpeg free functions accept members that are still null because no H.264
   arrived. */
FAKE_EXPORT CUresult cuvidDestroyVideoParser(Parser* p) {
  ENTER("cuvidDestroyVideoParser");
  if (!p) return INVALID_HANDLE;
#ifdef FAKE_CUVID_FFMPEG
  avcodec_free_context(&p->av);
  av_packet_free(&p->packet);
  av_frame_free(&p->frame);
#endif
  free(p);
  addValue("parsers.live", -1);
  return OK;
}

/* Shows the oldest pictures until no more than the allowed delay remain, or none when all is set.
   With a delay of 2, the third picture brings the first one out. */
static void display(Parser* p, int all) {
  const unsigned keep = all ? 0 : p->params.ulMaxDisplayDelay;
  while (p->pendingCount > 0 && (unsigned)p->pendingCount > keep) {
    /* Copied first because the memmove overwrites entry 0. The queue is already shortened when the
       callback runs. */
    DispInfo info = p->pending[0];
    memmove(p->pending, p->pending + 1, sizeof(DispInfo) * (size_t)--p->pendingCount);
    p->params.pfnDisplayPicture(p->params.pUserData, &info);
  }
}

/* One picture: decoded into the next surface, displayed later. */
static void picture(Parser* p, const Content* content, int progressive, int tff, int rff, long long timestamp) {
  const unsigned surfaces = p->params.ulMaxNumDecodeSurfaces ? p->params.ulMaxNumDecodeSurfaces : 1;
  PicParams pic;
  memset(&pic, 0, sizeof pic);
  /* Surfaces are used in rotation: with 4 of them the indexes go 0, 1, 2, 3, 0. A decoder with
     fewer surfaces than ulMaxNumDecodeSurfaces refuses the higher indexes. The counter moves on
     even when the picture is then refused. */
  pic.CurrPicIdx = (int)(p->nextSurface++ % surfaces);
  pic.pBitstreamData = (const unsigned char*)content;
  /* A callback result of 0 means the picture was not decoded; it is counted and not queued for
     display. */
  if (!p->params.pfnDecodePicture(p->params.pUserData, &pic)) {
    addValue("pictures.refused", 1);
    return;
  }
  /* Reached when the allowed delay is as large as the queue or larger. Emptying it here keeps the
     next store inside the array. */
  if (p->pendingCount == MAX_SURFACES) display(p, 1);
  DispInfo* info = &p->pending[p->pendingCount++];
  info->picture_index = pic.CurrPicIdx;
  info->progressive_frame = progressive;
  info->top_field_first = tff;
  info->repeat_first_field = rff;
  info->timestamp = timestamp;
  /* With a delay of 0 the picture just queued is displayed at once. */
  display(p, 0);
}

/* Runs the records in order and stops at the first bad one; the callbacks of the records before it
   have already happened. The text is copied because the payload has no terminator and the
   separators are overwritten while splitting. */
static CUresult scripted(Parser* p, const SourcePacket* packet) {
  char* text = malloc(packet->payload_size + 1);
  if (!text) return OUT_OF_MEMORY;
  memcpy(text, packet->payload, packet->payload_size);
  text[packet->payload_size] = 0;
  CUresult r = OK;
  /* Bit 2 of the flags marks the timestamp as valid. All pictures of the packet share it. */
  const long long timestamp = packet->flags & 2 ? packet->timestamp : 0;
  /* Skips the four bytes of the marker. In "ZCV1;pic 5" the first record is then empty and is
     passed over, and the second is the picture. */
  char* next = text + 4;
  while (next && r == OK) {
    char* record = next;
    next = strpbrk(record, ";\n");
    /* Ends the record in place and steps past the separator; after the last record next is null,
       which ends the loop. */
    if (next) *next++ = 0;
    while (*record == ' ') ++record;
    if (!*record) continue;
    int v[13] = {0};
    if (strncmp(record, "seq ", 4) == 0) {
      const int n = sscanf(record + 4, "%d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4],
                           &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]);
      /* The first eight numbers are required. The four colour values may be left out and are then
         0 from the initialiser. */
      if (n < 8) {
        r = INVALID_VALUE;
        break;
      }
      VideoFormat f;
      memset(&f, 0, sizeof f);
      f.codec = v[0];
      /* Stored as the excess over 8, so a depth of 10 becomes 2; luma and chroma share it. */
      f.bit_depth_luma_minus8 = f.bit_depth_chroma_minus8 = (unsigned char)(v[1] - 8);
      f.chroma_format = v[2];
      f.coded_width = (unsigned)v[3];
      f.coded_height = (unsigned)v[4];
      f.display_area.right = v[5];
      f.display_area.bottom = v[6];
      f.min_num_decode_surfaces = (unsigned char)v[7];
      f.progressive_sequence = 1;
      f.video_signal_description.video_full_range_flag = v[8] ? 1 : 0;
      f.video_signal_description.color_primaries = (unsigned char)v[9];
      f.video_signal_description.transfer_characteristics = (unsigned char)v[10];
      f.video_signal_description.matrix_coefficients = (unsigned char)v[11];
      p->params.pfnSequenceCallback(p->params.pUserData, &f);
    } else if (strncmp(record, "pic ", 4) == 0) {
      /* The default for an omitted PROGRESSIVE: sscanf leaves values it does not reach alone, so
         "pic 5" is a progressive picture with seed 5. */
      v[1] = 1;
      if (sscanf(record + 4, "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]) < 1) {
        r = INVALID_VALUE;
        break;
      }
      /* May live on the stack because picture hands it to the decode callback and queues only the
         display record. */
      const Content content = {v[0], NULL};
      picture(p, &content, v[1], v[2], v[3], timestamp);
    } else {
      r = INVALID_VALUE;
    }
  }
  free(text);
  return r;
}

#ifdef FAKE_CUVID_FFMPEG
/* Takes frames until FFmpeg wants more input or has been drained, both of which are normal ends.
   Each frame passes through the same picture function as the scripted ones. */
static CUresult receivePictures(Parser* p) {
  for (;;) {
    const int got = avcodec_receive_frame(p->av, p->frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return OK;
    if (got < 0) return INVALID_VALUE;
    /* Compares the display size, so a new sequence is reported when it changes, ahead of the first
       picture that has it. The callback can then create a fitting decoder. */
    if ((unsigned)p->frame->width != p->reportedWidth || (unsigned)p->frame->height != p->reportedHeight) {
      VideoFormat f;
      memset(&f, 0, sizeof f);
      /* The same codec number that cuvidParseVideoData tests to choose the H.264 path. */
      f.codec = 4;
      f.chroma_format = 1;
      f.coded_width = (unsigned)p->av->coded_width;
      f.coded_height = (unsigned)p->av->coded_height;
      f.display_area.right = p->frame->width;
      f.display_area.bottom = p->frame->height;
      /* The stream's reference frames and four more: 3 references ask for 7 surfaces. */
      f.min_num_decode_surfaces = (unsigned char)(p->av->refs + 4);
      f.progressive_sequence = 1;
      f.video_signal_description.video_full_range_flag = p->frame->color_range == AVCOL_RANGE_JPEG;
      f.video_signal_description.color_primaries = (unsigned char)p->frame->color_primaries;
      f.video_signal_description.transfer_characteristics = (unsigned char)p->frame->color_trc;
      f.video_signal_description.matrix_coefficients = (unsigned char)p->frame->colorspace;
      p->reportedWidth = (unsigned)p->frame->width;
      p->reportedHeight = (unsigned)p->frame->height;
      p->params.pfnSequenceCallback(p->params.pUserData, &f);
    }
    const Content content = {0, p->frame};
    const long long timestamp = p->frame->pts == AV_NOPTS_VALUE ? 0 : p->frame->pts;
    picture(p, &content, 1, 0, 0, timestamp);
    /* Comes after picture, whose decode callback reads the frame's planes. */
    av_frame_unref(p->frame);
  }
}

static CUresult h264(Parser* p, const SourcePacket* packet, int end) {
  /* The FFmpeg decoder is opened at the first H.264 data, so a parser used for scripts never
     creates one. */
  if (!p->av) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    p->av = codec ? avcodec_alloc_context3(codec) : NULL;
    p->packet = av_packet_alloc();
    p->frame = av_frame_alloc();
    if (!p->av || !p->packet || !p->frame) return OUT_OF_MEMORY;
    /* A single thread avoids the extra delay that FFmpeg's frame threading puts between input and
       output. */
    p->av->thread_count = 1;
    if (avcodec_open2(p->av, codec, NULL) < 0) return INVALID_VALUE;
  }
  int sent;
  if (end) {
    /* A null packet tells FFmpeg to hand out the frames it still holds. */
    sent = avcodec_send_packet(p->av, NULL);
  } else {
    av_packet_unref(p->packet);
    if (av_new_packet(p->packet, (int)packet->payload_size) < 0) return OUT_OF_MEMORY;
    memcpy(p->packet->data, packet->payload, packet->payload_size);
    /* The timestamp travels through FFmpeg with the picture and comes back as the frame's pts. */
    p->packet->pts = packet->flags & 2 ? packet->timestamp : AV_NOPTS_VALUE;
    sent = avcodec_send_packet(p->av, p->packet);
  }
  const CUresult r = receivePictures(p);
  /* A drained decoder accepts no more input until it is flushed; this lets the parser take another
     stream. */
  if (end) avcodec_flush_buffers(p->av);
  /* Checked after receiving, so frames that were ready are delivered even when this packet was
     refused. AVERROR_EOF only says that the decoder was already draining. */
  if (sent < 0 && sent != AVERROR_EOF) return INVALID_VALUE;
  return r;
}

#else
static CUresult h264(Parser* p, const SourcePacket* packet, int end) {
  (void)p;
  (void)packet;
  return end ? OK : INVALID_VALUE;
}
#endif

/* Records the packet, then picks its path: the script marker is tested first and works under any
   codec, H.264 goes to FFmpeg, and other bytes are accepted without effect. An empty packet may
   have a null payload. */
FAKE_EXPORT CUresult cuvidParseVideoData(Parser* p, const SourcePacket* packet) {
  ENTER("cuvidParseVideoData");
  if (!p || !packet || (packet->payload_size && !packet->payload)) return INVALID_VALUE;
  addValue("packets", 1);
  /* Only the parser's first packet sets these values, which lets a test see what it was given
     first; an empty one records -1 as its byte. */
  if (p->packets++ == 0) {
    setValue("first.size", (long long)packet->payload_size);
    setValue("first.byte", packet->payload_size ? packet->payload[0] : -1);
  }
  setValue("packet.flags", (long long)packet->flags);
  setValue("packet.size", (long long)packet->payload_size);
  setValue("packet.timestamp", packet->timestamp);
  const int end = (packet->flags & 1) != 0;
  CUresult r = OK;
  if (packet->payload_size >= 4 && memcmp(packet->payload, "ZCV1", 4) == 0)
    r = scripted(p, packet);
  else if (p->params.CodecType == 4 && (packet->payload_size || (end && p->av)))
    r = h264(p, packet, end);
  /* Comes after the parsing so that pictures from this last packet are shown too, and runs even
     when the parsing failed. */
  if (end) display(p, 1);
  return r;
}
