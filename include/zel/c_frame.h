/* The C frame tables (zelAudioFrameAPI, zelVideoFrameAPI), the records of an application's GPU
 * resources, the buffer-pool handle and the render-API records. Plain C99; every offset and size is
 * fixed.
 *
 * A table is bound to one audio or video frame and counted as a whole: every reference shares the one
 * table. Its first word, object, is what each entry takes as its first argument:
 *     int planes = api->planeCount(api->object);
 *
 * Sample-format codes (ZEL_SAMPLE_*) and pixel-format codes (ZEL_PIXEL_*) are the C interface's own
 * numbering, below. Any other sample-format code stands for unknown, and a frame in a format outside the
 * list reports ZEL_SAMPLE_UNKNOWN; any other pixel-format code stands for no format, and a frame in a
 * format outside the list reports ZEL_PIXEL_NONE.
 *
 * Errors: the entries that return a table or pointer give NULL when there is nothing to give (see each
 * entry), bool entries false; a NULL pointer where one is needed is refused (logged), never dereferenced.
 *
 * Threads: references may be taken and dropped on any thread (the count is atomic). Entries that change
 * the frame (addBuffer, setBuffers, setTimestamp, setSamplesPerChannel, the from entries) must not run
 * at the same time as any other entry on the same table.
 * Ownership: zelAudioFrameAPI_new, zelVideoFrameAPI_new and the to entries give a table with one
 * reference that the caller drops with _unref (or _delete). Pointers from bufferData and metadata stay
 * valid while the table's frame keeps that data. Memory given to addBuffer with a buf and a bufDeleter is
 * not copied and stays the caller's until the library calls bufDeleter(&buf). */
#ifndef ZEL_C_FRAME_H
#define ZEL_C_FRAME_H

#include "zel/c_api.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ID3D11Device;

/* Sample-format codes: zelAudioFrameAPI_new, sampleFormat, to. */
enum {
  ZEL_SAMPLE_UNKNOWN = 0,
  ZEL_SAMPLE_U8 = 1,
  ZEL_SAMPLE_U8P = 2,
  ZEL_SAMPLE_S16 = 3,
  ZEL_SAMPLE_S16P = 4,
  ZEL_SAMPLE_S32 = 5,
  ZEL_SAMPLE_S32P = 6,
  ZEL_SAMPLE_F32 = 7,
  ZEL_SAMPLE_F32P = 8,
  ZEL_SAMPLE_F64 = 9,
  ZEL_SAMPLE_F64P = 10
};

/* Pixel-format codes: zelVideoFrameAPI_new, format, to, zelCUDAResource.format. */
enum {
  ZEL_PIXEL_NONE = -1,
  ZEL_PIXEL_YUV420P = 0,
  ZEL_PIXEL_NV12 = 1,
  ZEL_PIXEL_YUV422P = 2,
  ZEL_PIXEL_YUV444P = 3,
  ZEL_PIXEL_P010LE = 4,
  ZEL_PIXEL_P016LE = 5,
  ZEL_PIXEL_YUV420P10LE = 6,
  ZEL_PIXEL_UYVY422 = 7,
  ZEL_PIXEL_RGB24 = 8,
  ZEL_PIXEL_RGBA = 9,
  ZEL_PIXEL_RGB0 = 10,
  ZEL_PIXEL_BGRA = 11,
  ZEL_PIXEL_BGR0 = 12,
  ZEL_PIXEL_RGB565LE = 13,
  ZEL_PIXEL_RGB48LE = 14,
  ZEL_PIXEL_GBRP = 15,
  ZEL_PIXEL_GBRP10LE = 16,
  ZEL_PIXEL_XYZ12LE = 17,
  ZEL_PIXEL_YUVA420P = 18,
  ZEL_PIXEL_BC1 = 19,
  ZEL_PIXEL_BC3 = 20,
  ZEL_PIXEL_RGBA64LE = 21,
  ZEL_PIXEL_BGRA64LE = 22,
  ZEL_PIXEL_RGBP16LE = 23,
  ZEL_PIXEL_RGBPF32LE = 24,
  ZEL_PIXEL_BGRAF32LE = 25
};

/* Render-API types: the low 16 bits of every render-API record's first word (below), the values of the
 * C++ RenderAPI::Type. */
enum {
  ZEL_RENDER_API_OPENGL = 1,
  ZEL_RENDER_API_VULKAN = 2,
  ZEL_RENDER_API_METAL = 3,
  ZEL_RENDER_API_D3D11 = 4,
  ZEL_RENDER_API_D3D12 = 5
};

/* bufDeleter(&buf) runs once the library no longer needs memory it did not copy. */
typedef void (*zelBufferDeleter)(void** buf);

typedef struct zelAudioFrameAPI {
  void* object;
  int (*planeCount)(void* object); /* the channel count for planar formats, else 1 */
  int (*sampleFormat)(void* object);
  uint64_t (*channelMask)(void* object);
  int (*channels)(void* object);
  int (*sampleRate)(void* object);
  /* With buf and bufDeleter NULL the size bytes are copied; plane < 0 takes the first empty plane.
   * Otherwise data is not copied and stays the caller's until the library calls bufDeleter(&buf).
   * @return true: the plane holds the data; false: a size of 0, a plane out of range or no free plane,
   *         or no memory for the copy (logged). */
  bool (*addBuffer)(void* object, const uint8_t* data, size_t size, int plane, void* buf,
                    zelBufferDeleter bufDeleter);
  /* Copies each plane from data[i] into frame memory and points data[i] at it; bytesPerPlane 0: the
   * size the samples per channel need. */
  void (*setBuffers)(void* object, const uint8_t** data, int bytesPerPlane);
  const uint8_t* (*bufferData)(void* object, int plane); /* NULL without a buffer */
  int (*bytesPerPlane)(void* object);                    /* plane 0's size, 0 without a buffer */
  void (*setSamplesPerChannel)(void* object, int samples);
  int (*samplesPerChannel)(void* object);
  void (*setTimestamp)(void* object, double seconds);
  double (*timestamp)(void* object);
  double (*duration)(void* object);
  /* format: a ZEL_SAMPLE_* code.
   * @return a new table with one reference (the caller's, dropped with zelAudioFrameAPI_unref) holding the
   *         frame converted; NULL when the conversion gives no frame (logged). */
  struct zelAudioFrameAPI* (*to)(void* object, int format, int channels, int sampleRate);
  void* reserved[8];
} zelAudioFrameAPI;

/* A shared buffer pool for imports: keep one in a variable that starts NULL and pass its address to the
 * from entries, which make the pool on first use; release it with zelVideoBufferPoolFree. */
typedef struct zelVideoBufferPoolObject* zelVideoBufferPool;

/* Bytes 0-7 of each resource record are not read by the library. */
typedef struct zelDX11Resource {
  void* reserved0;
  void* resource; /* ID3D11Resource* */
  int32_t subresource;
  int32_t reserved1;
  void* planes[4];
  int32_t planeCount;
  int32_t reserved2;
} zelDX11Resource;

typedef struct zelDX9Resource {
  void* reserved0;
  void* surface; /* IDirect3DSurface9* */
} zelDX9Resource;

/* release (may be NULL) is called with opaque once the library no longer uses the surface or memory.
 * The library copies release and opaque at the import, so the record may go right after the call. */
typedef struct zelVAAPIResource {
  uint32_t reserved0;
  uint32_t surface; /* VASurfaceID */
  void* display;    /* VADisplay */
  uintptr_t value;
  void* opaque;
  void (*release)(void* opaque);
} zelVAAPIResource;

typedef struct zelCUDAResource {
  void* reserved0;
  void* planes[4]; /* CUdeviceptr of each plane; 0: follows the previous plane */
  int32_t width;
  int32_t height;
  int32_t pitches[4]; /* below 1: from the format */
  int32_t format;     /* pixel-format code */
  int32_t reserved1;
  void* context; /* CUcontext */
  void* stream;  /* CUstream */
  void* opaque;
  void (*release)(void* opaque);
} zelCUDAResource;

typedef struct zelVideoFrameAPI {
  void* object;
  int (*planeCount)(void* object);
  int (*width)(void* object, int plane);
  int (*height)(void* object, int plane);
  int (*format)(void* object);
  /* As the audio table's, with the plane last. */
  bool (*addBuffer)(void* object, const uint8_t* data, int stride, void* buf, zelBufferDeleter bufDeleter,
                    int plane);
  void (*setBuffers)(void* object, const uint8_t** data, int* strides);
  const uint8_t* (*bufferData)(void* object, int plane);
  int (*bytesPerLine)(void* object, int plane);
  void (*setTimestamp)(void* object, double seconds);
  double (*timestamp)(void* object);
  /* format: a ZEL_PIXEL_* code; width or height <= 0 keeps the frame's.
   * @return a new table with one reference (the caller's, dropped with zelVideoFrameAPI_unref) holding the
   *         frame converted; NULL when the conversion gives no frame (logged). */
  struct zelVideoFrameAPI* (*to)(void* object, int format, int width, int height);
  /* Writes the frame to fileName: its raw planes when the name's extension or format names the pixel
   * format (or there is neither), else one encoded picture. quality is not used.
   * @return true: written; false: a NULL fileName or a failure (logged). */
  bool (*save)(void* object, const char* fileName, const char* format, float quality);
  void* reserved0;
  /* Imports: false for a NULL pool, and when the import gives no frame (the table then keeps its
   * frame); on success the table's frame is the imported picture. */
  bool (*fromDX11)(void* object, zelVideoBufferPool* pool, const zelDX11Resource* resource, int width,
                   int height);
  bool (*fromDX9)(void* object, zelVideoBufferPool* pool, const zelDX9Resource* resource, int width,
                  int height);
  bool (*fromVAAPI)(void* object, zelVideoBufferPool* pool, const zelVAAPIResource* resource, int width,
                    int height);
  bool (*fromCUDA)(void* object, zelVideoBufferPool* pool, const zelCUDAResource* resource, int width,
                   int height);
  /* Fills *out with the Direct3D 11 texture of the frame (on device), which the frame keeps owning.
   * @return true: filled; false: a NULL out, or the frame has no such texture and none could be made
   *         (always on Linux); *out is then left as it was. */
  bool (*getDX11)(void* object, zelDX11Resource* out, struct ID3D11Device* device);
  int (*rotation)(void* object); /* degrees */
  /* The value of key ("" when absent), its length in *size when size is not NULL. */
  const char* (*metadata)(void* object, const char* key, int* size);
  void* reserved1[12];
} zelVideoFrameAPI;

/* format: a ZEL_SAMPLE_* code (another code: unknown).
 * @return a table with one reference, the caller's, over a frame without samples; NULL only when no
 *         memory could be had (logged). */
ZEL_API zelAudioFrameAPI* zelAudioFrameAPI_new(int format, int channels, int sampleRate);
/* format: a ZEL_PIXEL_* code (another code: no format).
 * @return a table with one reference, the caller's, over a frame without data; NULL only when no memory
 *         could be had (logged). */
ZEL_API zelVideoFrameAPI* zelVideoFrameAPI_new(int width, int height, int format);
/* @return api itself with one more reference, which the caller owns and drops with _unref; NULL for
 *         NULL. */
ZEL_API zelAudioFrameAPI* zelAudioFrameAPI_ref(zelAudioFrameAPI* api);
ZEL_API zelVideoFrameAPI* zelVideoFrameAPI_ref(zelVideoFrameAPI* api);
/* Drops the reference in *api and sets *api to NULL; the last reference frees the table and its frame.
 * Nothing for a NULL api or *api. _delete is the same as _unref. */
ZEL_API void zelAudioFrameAPI_unref(zelAudioFrameAPI** api);
ZEL_API void zelVideoFrameAPI_unref(zelVideoFrameAPI** api);
ZEL_API void zelAudioFrameAPI_delete(zelAudioFrameAPI** api);
ZEL_API void zelVideoFrameAPI_delete(zelVideoFrameAPI** api);
/* Releases the pool in *pool and sets *pool to NULL; nothing for NULL. */
ZEL_API void zelVideoBufferPoolFree(zelVideoBufferPool* pool);

/* Render-API records: the first word's low 16 bits are the type (a ZEL_RENDER_API_* value), its high 16
 * bits may carry a version. Any other type stands for no render API. setRenderAPI copies the record. */
typedef struct zelGLRenderAPI {
  int32_t type;
  int32_t fbo; /* negative: whatever framebuffer is bound */
  void* reserved0;
  void* (*getProcAddress)(const char* name, void* opaque);
  void* (*secondCallback)(void* opaque);
  void* opaque;
  int8_t debug;
  int8_t egl;      /* -1 any, 0 no, 1 yes */
  int8_t opengl;   /* desktop OpenGL, as egl */
  int8_t opengles; /* as egl */
  uint8_t profile; /* 0 none, 1 core, 2 compatibility */
  uint8_t reserved1[3];
  float version;
  int8_t bitsPerChannel;
  uint8_t reserved2[3];
} zelGLRenderAPI;

typedef struct zelVulkanRenderAPI {
  int32_t type;
  int32_t reserved0;
  void* instance;
  void* physicalDevice;
  void* device;
  void* graphicsQueue;
  void* reserved1;
  void* renderPass;
  void* opaque;
  int (*renderTargetInfo)(void* opaque, int* width, int* height, int* format, int* layout);
  int (*beginFrame)(void* opaque, void** out0, void** out1, void** out2);
  void* (*currentCommandBuffer)(void* opaque);
  bool (*endFrame)(void* opaque, void* value);
  void* reserved2[2];
  int32_t graphicsFamily;
  int32_t computeFamily;
  int32_t transferFamily;
  int32_t presentFamily;
  uint8_t optionByte0;
  uint8_t optionByte1;
  uint8_t reserved3[2];
  int32_t optionInts[6];
} zelVulkanRenderAPI;

/* extraObject and extraInts are read only when the type word, as an unsigned value, is at least
 * 0x40000000 and its bits 16-29 are at least 80. */
typedef struct zelMetalRenderAPI {
  int32_t type;
  int32_t reserved0;
  void* objects[6];
  void* extraObject;
  int32_t pixelFormat;
  int32_t extraInts[2];
  int32_t reserved1;
} zelMetalRenderAPI;

/* vendor is read only when the type word is at least 0x110000 (0x110004). */
typedef struct zelD3D11RenderAPI {
  int32_t type;
  int32_t reserved0;
  void* context;      /* ID3D11DeviceContext* */
  void* renderTarget; /* ID3D11DeviceChild* */
  void* reserved1[2];
  int8_t debug;
  uint8_t reserved2[3];
  int32_t buffers; /* back buffers */
  int32_t adapter;
  float featureLevel;
  const char* vendor;
} zelD3D11RenderAPI;

typedef struct zelD3D12RenderAPI {
  int32_t type;
  int32_t reserved0;
  void* commandQueue; /* ID3D12CommandQueue* */
  void* renderTarget; /* ID3D12Resource* */
  size_t rtvHeapStart;
  int32_t colorFormat; /* DXGI_FORMAT */
  int32_t value;
  void* opaque;
  void* (*currentRenderTarget)(const void* opaque, uint32_t* index, uint32_t* count, int32_t* state);
  void* (*currentCommandList)(const void* opaque);
  void* reserved1;
  int8_t debug;
  uint8_t reserved2[3];
  int32_t buffers;
  int32_t adapter;
  float featureLevel;
  const char* vendor;
} zelD3D12RenderAPI;

#ifdef __cplusplus
}
#endif

#endif
