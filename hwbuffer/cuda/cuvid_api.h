// NVIDIA's video decoding library (NVDEC: a bitstream parser and a decoder), opened by name on the first
// call of any wrapper below and never closed. The records are declared from NVIDIA's published API with
// the fields this library uses; `unsigned long` fields keep the platform's width (4 bytes on Windows, 8 on
// Linux) as the library's own ABI has them. Each wrapper carries the library function's name in
// zel::cuda, resolves its symbol once and answers 3 (not initialised) when the library or the symbol is
// missing; while the library is missing every call logs "failed to load NAME".
//
// Threads: any thread may call any wrapper. The parser calls its three callbacks synchronously on the
// thread inside cuvidParseVideoData.
#pragma once

#include <cstdint>

#include "hwbuffer/cuda/cuda_driver.h"

namespace zel::cuda {

using CUvideodecoder = struct CUvideodecoder_st*;
using CUvideoparser = struct CUvideoparser_st*;
using CUvideoctxlock = struct CUvideoctxlock_st*;
using CUvideotimestamp = long long;

// cudaVideoCodec values.
enum CuvidCodec : int {
  kCodecMPEG1 = 0,
  kCodecMPEG2 = 1,
  kCodecMPEG4 = 2,
  kCodecVC1 = 3,
  kCodecH264 = 4,
  kCodecJPEG = 5,
  kCodecHEVC = 8,
  kCodecVP8 = 9,
  kCodecVP9 = 10,
  kCodecAV1 = 11,
};
// cudaVideoChromaFormat values.
enum CuvidChroma : int { kChromaMonochrome = 0, kChroma420 = 1, kChroma422 = 2, kChroma444 = 3 };
// cudaVideoSurfaceFormat values.
enum CuvidSurface : int {
  kSurfaceNV12 = 0,
  kSurfaceP016 = 1,
  kSurfaceYUV444 = 2,
  kSurfaceYUV444_16 = 3,
  kSurfaceNV16 = 4,
  kSurfaceP216 = 5,
};

struct CuvidRect {
  short left, top, right, bottom;
};

struct CUVIDDECODECREATEINFO {
  unsigned long ulWidth;
  unsigned long ulHeight;
  unsigned long ulNumDecodeSurfaces;
  int CodecType;
  int ChromaFormat;
  unsigned long ulCreationFlags;
  unsigned long bitDepthMinus8;
  unsigned long ulIntraDecodeOnly;
  unsigned long ulMaxWidth;
  unsigned long ulMaxHeight;
  unsigned long Reserved1;
  CuvidRect display_area;
  int OutputFormat;
  int DeinterlaceMode;
  unsigned long ulTargetWidth;
  unsigned long ulTargetHeight;
  unsigned long ulNumOutputSurfaces;
  CUvideoctxlock vidLock;
  CuvidRect target_rect;
  unsigned long enableHistogram;
  unsigned long Reserved2[4];
};

struct CUVIDEOFORMAT {
  int codec;
  struct {
    unsigned numerator, denominator;
  } frame_rate;
  unsigned char progressive_sequence;
  unsigned char bit_depth_luma_minus8;
  unsigned char bit_depth_chroma_minus8;
  unsigned char min_num_decode_surfaces;
  unsigned coded_width;
  unsigned coded_height;
  struct {
    int left, top, right, bottom;
  } display_area;
  int chroma_format;
  unsigned bitrate;
  struct {
    int x, y;
  } display_aspect_ratio;
  struct {
    unsigned char video_format : 3;
    unsigned char video_full_range_flag : 1;
    unsigned char reserved_zero_bits : 4;
    unsigned char color_primaries;
    unsigned char transfer_characteristics;
    unsigned char matrix_coefficients;
  } video_signal_description;
  unsigned seqhdr_data_length;
};

struct CUVIDEOFORMATEX {
  CUVIDEOFORMAT format;
  unsigned char raw_seqhdr_data[1024];
};

// The parser's picture record: only passed on to cuvidDecodePicture.
struct CUVIDPICPARAMS;

struct CUVIDPARSERDISPINFO {
  int picture_index;
  int progressive_frame;
  int top_field_first;
  int repeat_first_field;
  CUvideotimestamp timestamp;
};

using PfnSequenceCallback = int (*)(void* user, CUVIDEOFORMAT* format);
using PfnDecodeCallback = int (*)(void* user, CUVIDPICPARAMS* picture);
using PfnDisplayCallback = int (*)(void* user, CUVIDPARSERDISPINFO* display);

struct CUVIDPARSERPARAMS {
  int CodecType;
  unsigned ulMaxNumDecodeSurfaces;
  unsigned ulClockRate;
  unsigned ulErrorThreshold;
  unsigned ulMaxDisplayDelay;
  unsigned bAnnexb : 1;
  unsigned uReserved : 31;
  unsigned uReserved1[4];
  void* pUserData;
  PfnSequenceCallback pfnSequenceCallback;
  PfnDecodeCallback pfnDecodePicture;
  PfnDisplayCallback pfnDisplayPicture;
  void* pfnGetOperatingPoint;
  void* pfnGetSEIMsg;
  void* pvReserved2[5];
  CUVIDEOFORMATEX* pExtVideoInfo;
};

constexpr unsigned long kPacketEndOfStream = 1;
constexpr unsigned long kPacketTimestamp = 2;

struct CUVIDSOURCEDATAPACKET {
  unsigned long flags;
  unsigned long payload_size;
  const unsigned char* payload;
  CUvideotimestamp timestamp;
};

struct CUVIDPROCPARAMS {
  int progressive_frame;
  int second_field;
  int top_field_first;
  int unpaired_field;
  unsigned reserved_flags;
  unsigned reserved_zero;
  unsigned long long raw_input_dptr;
  unsigned raw_input_pitch;
  unsigned raw_input_format;
  unsigned long long raw_output_dptr;
  unsigned raw_output_pitch;
  unsigned Reserved1;
  CUstream output_stream;
  unsigned Reserved[46];
  unsigned long long* histogram_dptr;
  void* Reserved2[1];
};

// The library's file name on this system ("libnvcuvid.so.1" / "nvcuvid.dll").
const char* cuvidLibraryName();
// The module handle, null when it does not load (then "failed to load NAME" is logged). Loaded once.
void* loadCuvid();

CUresult cuvidCreateDecoder(CUvideodecoder* decoder, CUVIDDECODECREATEINFO* info);
CUresult cuvidDestroyDecoder(CUvideodecoder decoder);
CUresult cuvidDecodePicture(CUvideodecoder decoder, CUVIDPICPARAMS* picture);
CUresult cuvidMapVideoFrame64(CUvideodecoder decoder, int index, unsigned long long* pointer, unsigned* pitch,
                              CUVIDPROCPARAMS* params);
CUresult cuvidUnmapVideoFrame64(CUvideodecoder decoder, unsigned long long pointer);
CUresult cuvidCtxLockCreate(CUvideoctxlock* lock, CUcontext context);
CUresult cuvidCtxLockDestroy(CUvideoctxlock lock);
CUresult cuvidCreateVideoParser(CUvideoparser* parser, CUVIDPARSERPARAMS* params);
CUresult cuvidParseVideoData(CUvideoparser parser, CUVIDSOURCEDATAPACKET* packet);
CUresult cuvidDestroyVideoParser(CUvideoparser parser);

}  // namespace zel::cuda
