/* The C records of media information: the container (zelMediaInfo), its streams, chapters and
 * programs, and the query functions for what the records do not hold directly (codec parameters,
 * metadata maps, a video stream's data block). Plain C99; every offset and size is fixed.
 *
 * Threads: no locks; calls for one set of records must not overlap with the call that rebuilds them.
 * Ownership: every pointer (records, strings, arrays, metadata keys and values, stream data) points into
 * library storage and stays valid until the records are rebuilt (the next media-information query on the
 * same object) or their owner is deleted. Fields named private_ belong to the library. */
#ifndef ZEL_C_MEDIA_INFO_H
#define ZEL_C_MEDIA_INFO_H

#include "zel/c_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Times in milliseconds. */
typedef struct zelAudioStreamInfo {
  int32_t index; /* container stream index */
  int32_t reserved0;
  int64_t startTime;
  int64_t duration;
  int64_t frames; /* 0: not known */
  const void* private_;
} zelAudioStreamInfo;

typedef struct zelVideoStreamInfo {
  int32_t index;
  int32_t reserved0;
  int64_t startTime;
  int64_t duration;
  int64_t frames;
  int32_t rotation; /* degrees */
  int32_t reserved1;
  const void* private_;
} zelVideoStreamInfo;

typedef struct zelSubtitleStreamInfo {
  int32_t index;
  int32_t reserved0;
  int64_t startTime;
  int64_t duration;
  const void* private_;
} zelSubtitleStreamInfo;

typedef struct zelChapterInfo {
  int64_t startTime;
  int64_t endTime;
  const char* title; /* NULL when the chapter has none */
  const void* private_;
} zelChapterInfo;

typedef struct zelProgramInfo {
  int32_t id;
  int32_t reserved0;
  const int32_t* streams; /* container stream indexes */
  int32_t streamCount;
  int32_t reserved1;
  const void* private_;
} zelProgramInfo;

typedef struct zelMediaInfo {
  int64_t startTime;
  int64_t duration;
  int64_t bitRate;
  int64_t size; /* bytes; 0 or less: not known */
  const char* format;
  int32_t streams; /* streams in the container */
  int32_t reserved0;
  const zelAudioStreamInfo* audio; /* NULL when there is none */
  int32_t audioCount;
  int32_t reserved1;
  const zelVideoStreamInfo* video;
  int32_t videoCount;
  int32_t reserved2;
  const zelSubtitleStreamInfo* subtitle;
  int32_t subtitleCount;
  int32_t reserved3;
  const void* private_;
  const zelChapterInfo* chapters;
  int32_t chapterCount;
  int32_t reserved4;
  const zelProgramInfo* programs;
  int32_t programCount;
  int32_t reserved5;
} zelMediaInfo;

/* The codec records are filled field by field: the library does not clear them first, and the extra
 * data fields are written only when the stream has extra data. The sizes the library writes are 76, 88
 * and 36 bytes; C alignment rounds the types up to 80, 88 and 40. */
typedef struct zelAudioCodecParameters {
  const char* codec;
  uint32_t tag; /* four character code */
  uint32_t reserved0;
  const uint8_t* extra;
  int32_t extraSize;
  int32_t reserved1;
  int64_t bitRate;
  int32_t profile;
  int32_t level;
  float frameRate;
  bool isFloat;
  bool isUnsigned;
  bool isPlanar;
  uint8_t reserved2;
  int32_t bytesPerSample;
  int32_t channels;
  int32_t sampleRate;
  int32_t blockAlign;
  int32_t frameSize; /* samples per frame */
} zelAudioCodecParameters;

/* Colour-space codes: zelVideoCodecParameters.colorSpace (the nearest of these) and the player's
 * setColorSpace. */
enum {
  ZEL_COLOR_SPACE_UNKNOWN = 0,
  ZEL_COLOR_SPACE_BT709 = 1,
  ZEL_COLOR_SPACE_BT2100_PQ = 2,
  ZEL_COLOR_SPACE_SCRGB_LINEAR = 3,
  ZEL_COLOR_SPACE_DISPLAY_P3_LINEAR = 4,
  ZEL_COLOR_SPACE_SRGB = 5,
  ZEL_COLOR_SPACE_BT709_LINEAR = 6,
  ZEL_COLOR_SPACE_BT2100_HLG = 7
};

typedef struct zelVideoCodecParameters {
  const char* codec;
  uint32_t tag;
  uint32_t reserved0;
  const uint8_t* extra;
  int32_t extraSize;
  int32_t reserved1;
  int64_t bitRate;
  int32_t profile;
  int32_t level;
  float frameRate;
  int32_t pixelFormat;     /* the library's pixel format value (not a zel/c_frame.h code) */
  const char* formatName;  /* e.g. "nv12" */
  int32_t width;
  int32_t height;
  int32_t bFrames;
  float pixelAspectRatio;
  int32_t colorSpace;
  uint8_t dolbyVisionProfile; /* 0: no Dolby Vision configuration */
  uint8_t reserved2[3];
} zelVideoCodecParameters;

typedef struct zelSubtitleCodecParameters {
  const char* codec;
  uint32_t tag;
  uint32_t reserved0;
  const uint8_t* extra;
  int32_t extraSize;
  int32_t width;
  int32_t height;
} zelSubtitleCodecParameters;

/* The cursor of the metadata functions. Start from an entry set all to zero (the whole map in its own
 * order), or with key set to begin at that key. Each true result leaves the next element's key and value
 * in the entry. After false, the entry stays at the end (further calls are false too): zero it to start
 * again. Nothing needs freeing, and an entry abandoned in the middle costs nothing. */
typedef struct zelStringMapEntry {
  const char* key;
  const char* value;
  void* private_; /* the position; 0 before the first call */
} zelStringMapEntry;

/* info: a record of the named kind (from the same set of records as ever; one of another kind is not
 * detected).
 * @return true: the entry holds the next key and value, both owned by the records; false: the end of
 *         the map, or a NULL info or entry. */
ZEL_API bool ZEL_MediaMetadata(const zelMediaInfo* info, zelStringMapEntry* entry);
ZEL_API bool ZEL_AudioStreamMetadata(const zelAudioStreamInfo* info, zelStringMapEntry* entry);
ZEL_API bool ZEL_VideoStreamMetadata(const zelVideoStreamInfo* info, zelStringMapEntry* entry);
ZEL_API bool ZEL_SubtitleStreamMetadata(const zelSubtitleStreamInfo* info, zelStringMapEntry* entry);
ZEL_API bool ZEL_ProgramMetadata(const zelProgramInfo* info, zelStringMapEntry* entry);

/* Fill *out from the stream's parameters (strings and extra data owned by the records). Nothing is
 * written for a NULL info or out: there is no error result. */
ZEL_API void ZEL_AudioStreamCodecParameters(const zelAudioStreamInfo* info, zelAudioCodecParameters* out);
ZEL_API void ZEL_VideoStreamCodecParameters(const zelVideoStreamInfo* info, zelVideoCodecParameters* out);
ZEL_API void ZEL_SubtitleStreamCodecParameters(const zelSubtitleStreamInfo* info,
                                               zelSubtitleCodecParameters* out);

/* The stream's data block (an attached picture's encoded bytes), its size in *size when size is not NULL.
 * @return the bytes, owned by the records; NULL when there is none, for a NULL info and for any non-zero
 *         flags (then *size is left as it was). */
ZEL_API const uint8_t* ZEL_VideoStreamData(const zelVideoStreamInfo* info, int32_t* size, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif
