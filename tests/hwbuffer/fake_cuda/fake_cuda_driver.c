/* A CUDA driver for the tests, written from the driver API's published descriptions: device memory is
 * host memory, every copy is checked against the allocations it touches, contexts are per-thread stacks,
 * streams run their work at once. Failures are injected per function name, from FAKE_CUDA_FAIL
 * ("cuDeviceGetCount=100,cuInit=3") read at the first call or through fake_cuda_fail(). Built without
 * FAKE_CUDA_TOTAL_MEM it exports no cuDeviceTotalMem_v2 (an old driver). */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#define COBJMACROS
#include <d3d11.h>
/* Puts the function in the DLL's export table, where a lookup by name can find it. */
#define FAKE_EXPORT __declspec(dllexport)
#else
/* Keeps the symbol visible when the library is built with hidden visibility. */
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

/* Results are plain ints, so an injected code need not be one of the names in the enum below. */
typedef int CUresult;
/* Always 64 bits wide. Here it carries an ordinary host address, which is why the casts between it
   and pointers go through uintptr_t. */
typedef unsigned long long CUdeviceptr;

/* The numbers are CUDA's own and callers see them, so they cannot be renumbered. Codes used in one
   or two places, such as 801, are written as literals. */
enum {
  OK = 0,
  INVALID_VALUE = 1,
  OUT_OF_MEMORY = 2,
  NOT_INITIALIZED = 3,
  INVALID_DEVICE = 101,
  INVALID_CONTEXT = 201,
  INVALID_HANDLE = 400,
  ALREADY_MAPPED = 208,
  NOT_MAPPED = 211,
  ILLEGAL_ADDRESS = 700,
};

/* Matches CUDA_MEMCPY2D field for field: callers pass a pointer to their own struct, so order and
   widths must stay. On each side the memory type selects which of the host, device and array
   fields is read. */
typedef struct {
  size_t srcXInBytes, srcY;
  unsigned srcMemoryType;
  const void* srcHost;
  CUdeviceptr srcDevice;
  void* srcArray;
  size_t srcPitch;
  size_t dstXInBytes, dstY;
  unsigned dstMemoryType;
  void* dstHost;
  CUdeviceptr dstDevice;
  void* dstArray;
  size_t dstPitch;
  size_t WidthInBytes, Height;
} Copy2D;

/* refs is the retain count of a primary context; a context from cuCtxCreate_v2 has it set to 1.
   primary marks the static ones, which must not reach free(). */
typedef struct Context {
  int device;
  int primary;
  int refs;
} Context;

#define MAX_FAILS 32
#define MAX_ALLOCS 4096
#define MAX_COUNTED 64
#define STACK_DEPTH 32

/* Guards the tables and counters below. It is not recursive: a helper that takes it must not be
   called with it held, and configure() and addFailure() rely on the caller holding it. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int initialised;
static int configured;
static struct { char name[64]; int code; } fails[MAX_FAILS];
static int failCount;
/* A slot is free when base is 0. host separates pinned host memory (1) from device memory (0);
   lookups match on both, so freeing memory through the wrong function is refused. */
static struct { uintptr_t base; size_t size; int host; } allocs[MAX_ALLOCS];
static struct { char name[64]; int calls; } counted[MAX_COUNTED];
static int countedCount;
static int boundsViolations;
/* Static storage, so the pointer given out by a retain stays valid after the last release.
   Ordinals of 8 and above are refused before these arrays are indexed. */
static Context primaryContexts[8];
static unsigned primaryFlags[8];
/* Each thread has its own stack and starts with it empty, so a thread that has pushed or created
   nothing gets INVALID_CONTEXT from the calls that need a context. */
static _Thread_local Context* stack[STACK_DEPTH];
static _Thread_local int depth;

/* An unset variable and an empty one both give the fallback. */
static int envInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

/* A name already listed gets the new code, so a later setting replaces an earlier one and code 0
   switches a failure off. Once 32 names are held, a new one is dropped. The caller holds the lock. */
static void addFailure(const char* name, int code) {
  for (int i = 0; i < failCount; ++i)
    if (strcmp(fails[i].name, name) == 0) {
      fails[i].code = code;
      return;
    }
  if (failCount == MAX_FAILS) return;
  snprintf(fails[failCount].name, sizeof fails[failCount].name, "%s", name);
  fails[failCount++].code = code;
}

static void configure(void) {
  if (configured) return;
  /* Set before parsing, so the environment is read once and cannot later overwrite a failure set
     through fake_cuda_fail(). */
  configured = 1;
  const char* spec = getenv("FAKE_CUDA_FAIL");
  while (spec && *spec) {
    const char* end = strchr(spec, ',');
    size_t len = end ? (size_t)(end - spec) : strlen(spec);
    char entry[96];
    /* An entry that does not fit the buffer with its terminator, meaning 96 characters or more, is
       skipped; so is an entry without an equals sign. The ones after it are still read. */
    if (len < sizeof entry) {
      memcpy(entry, spec, len);
      entry[len] = 0;
      char* eq = strchr(entry, '=');
      if (eq) {
        *eq = 0;
        addFailure(entry, atoi(eq + 1));
      }
    }
    /* Steps past the comma, or ends the loop after the last entry. */
    spec = end ? end + 1 : NULL;
  }
}

/* Counts the call and answers the failure injected for it (0 for none). */
static int enter(const char* name) {
  pthread_mutex_lock(&lock);
  configure();
  int i = 0;
  for (; i < countedCount; ++i)
    if (strcmp(counted[i].name, name) == 0) break;
  /* A new name takes the next slot, which is the one i already points at, so the increment below
     serves new and known names alike. With all 64 slots taken, i is 64: the call is not counted,
     but its injected failure still applies. */
  if (i == countedCount && countedCount < MAX_COUNTED) snprintf(counted[countedCount++].name, 64, "%s", name);
  if (i < MAX_COUNTED) ++counted[i].calls;
  int code = 0;
  for (int f = 0; f < failCount; ++f)
    if (strcmp(fails[f].name, name) == 0) code = fails[f].code;
  pthread_mutex_unlock(&lock);
  return code;
}

/* Comes first in the exported CUDA calls, so a call is counted even if its arguments are then
   refused, and an injected failure wins over the real checks. It returns from the calling
   function, so nothing that needs undoing may come before it. */
#define ENTER(name)                  \
  do {                               \
    int injected_ = enter(name);     \
    if (injected_) return injected_; \
  } while (0)
#define NEED_INIT() \
  if (!initialised) return NOT_INITIALIZED

/* Read from the environment at each use, so a test can change the number of devices while the
   driver is loaded. */
static int deviceCount(void) { return envInt("FAKE_CUDA_DEVICES", 1); }

/* ---- test controls ---- */
FAKE_EXPORT void fake_cuda_fail(const char* name, int code) {
  pthread_mutex_lock(&lock);
  /* Loads FAKE_CUDA_FAIL first; otherwise the first real call would read it later and could
     replace the code set here. */
  configure();
  addFailure(name, code);
  pthread_mutex_unlock(&lock);
}
FAKE_EXPORT int fake_cuda_calls(const char* name) {
  pthread_mutex_lock(&lock);
  /* A name that was never called gives 0. Calls that ended in an injected failure are included, as
     enter() counts before it answers. */
  int n = 0;
  for (int i = 0; i < countedCount; ++i)
    if (strcmp(counted[i].name, name) == 0) n = counted[i].calls;
  pthread_mutex_unlock(&lock);
  return n;
}
FAKE_EXPORT int fake_cuda_bounds_violations(void) {
  pthread_mutex_lock(&lock);
  int n = boundsViolations;
  pthread_mutex_unlock(&lock);
  return n;
}
/* The calling thread's depth only; a test can compare it before and after to see that pushes and
   pops balance. */
FAKE_EXPORT int fake_cuda_context_depth(void) { return depth; }
/* For the test-built video library over this driver: counts a call of its own and answers its injected
 * failure. */
FAKE_EXPORT int fake_cuda_enter(const char* name) { return enter(name); }

/* ---- memory ---- */
static int track(void* p, size_t size, int host) {
  pthread_mutex_lock(&lock);
  for (int i = 0; i < MAX_ALLOCS; ++i)
    if (!allocs[i].base) {
      allocs[i].base = (uintptr_t)p;
      allocs[i].size = size;
      allocs[i].host = host;
      pthread_mutex_unlock(&lock);
      return 1;
    }
  pthread_mutex_unlock(&lock);
  return 0;
}
/* Matches start addresses only: a pointer into the middle of a block is not found. The slot is
   cleared, so freeing the same block a second time is refused instead of reaching free() again. */
static int untrack(uintptr_t p, int host) {
  int found = 0;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < MAX_ALLOCS; ++i)
    if (allocs[i].base == p && allocs[i].host == host) {
      allocs[i].base = 0;
      found = 1;
      break;
    }
  pthread_mutex_unlock(&lock);
  return found;
}
/* True when [p, p + size) lies inside one allocation of that kind. */
static int inside(uintptr_t p, size_t size, int host) {
  int ok = 0;
  pthread_mutex_lock(&lock);
  /* Compares by subtraction, so a huge size cannot wrap the sum p + size past the check. For a
     100-byte block and p 40 bytes in, a size of 60 passes and 61 does not. */
  for (int i = 0; i < MAX_ALLOCS && !ok; ++i)
    if (allocs[i].base && allocs[i].host == host && p >= allocs[i].base && p - allocs[i].base <= allocs[i].size &&
        size <= allocs[i].size - (p - allocs[i].base))
      ok = 1;
  /* Counted here as well as reported to the caller, so a test can find a bad access even when the
     code under test swallowed the error. */
  if (!ok) ++boundsViolations;
  pthread_mutex_unlock(&lock);
  return ok;
}

static void* allocate(size_t bytes, int host) {
  /* At least one byte is requested, because malloc(0) may return null and would look like a lack
     of memory. The size tracked is still the one asked for, so a zero-byte block admits no access. */
  void* p = malloc(bytes ? bytes : 1);
  if (p && !track(p, bytes, host)) {
    free(p);
    p = NULL;
  }
  return p;
}

FAKE_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytes) {
  ENTER("cuMemAlloc_v2");
  NEED_INIT();
  if (!dptr) return INVALID_VALUE;
  /* Device memory belongs to a context, so an allocation without a current one is refused, as with
     a real driver. */
  if (!depth) return INVALID_CONTEXT;
  void* p = allocate(bytes, 0);
  if (!p) return OUT_OF_MEMORY;
  *dptr = (CUdeviceptr)(uintptr_t)p;
  return OK;
}
FAKE_EXPORT CUresult cuMemFree_v2(CUdeviceptr dptr) {
  ENTER("cuMemFree_v2");
  /* Untracked before it is freed: once free() has run, another thread could get the same address
     from malloc and track it, and this call would then remove the wrong entry. */
  if (!untrack((uintptr_t)dptr, 0)) return INVALID_VALUE;
  free((void*)(uintptr_t)dptr);
  return OK;
}
FAKE_EXPORT CUresult cuMemAllocHost_v2(void** p, size_t bytes) {
  ENTER("cuMemAllocHost_v2");
  NEED_INIT();
  if (!p) return INVALID_VALUE;
  if (!depth) return INVALID_CONTEXT;
  *p = allocate(bytes, 1);
  return *p ? OK : OUT_OF_MEMORY;
}
FAKE_EXPORT CUresult cuMemFreeHost(void* p) {
  ENTER("cuMemFreeHost");
  if (!untrack((uintptr_t)p, 1)) return INVALID_VALUE;
  free(p);
  return OK;
}

/* One side of a copy: its start and whether its rows stay inside the memory it names. Host memory the
 * driver did not allocate (pageable) is the caller's and is not checked. */
typedef struct GraphicsResource GraphicsResource;
static int arraySide(const GraphicsResource* array, size_t x, size_t y, size_t width, size_t height,
                     uintptr_t* start, size_t* pitch);

/* Kind 1 is host memory and kind 2 is device memory; arrays do not pass here and are checked by
   arraySide(). On success start holds the address of the first byte to copy. A null base, or a
   pitch shorter than the row when there are several rows, fails without being counted as a bounds
   violation. */
static int copySide(unsigned kind, const void* host, CUdeviceptr device, size_t x, size_t y, size_t pitch,
                    size_t width, size_t height, uintptr_t* start) {
  uintptr_t base = kind == 1 ? (uintptr_t)host : (uintptr_t)device;
  if (kind != 1 && kind != 2) return 0;
  if (!base || (height > 1 && pitch < width)) return 0;
  *start = base + y * pitch + x;
  /* The last row needs only its width, not a full pitch: 3 rows of 50 bytes at pitch 64 span 2 *
     64 + 50 = 178 bytes. A buffer without padding after its last row is therefore accepted. */
  size_t extent = height ? (height - 1) * pitch + width : 0;
  if (kind == 2) return inside(*start, extent, 0);
  int pinned = 0;
  pthread_mutex_lock(&lock);
  /* Looks for a pinned block holding the start address. The address just past a block's end counts
     too, so a copy starting there is checked and refused unless it is empty, instead of passing as
     pageable memory. */
  for (int i = 0; i < MAX_ALLOCS; ++i)
    if (allocs[i].base && allocs[i].host && *start >= allocs[i].base &&
        *start < allocs[i].base + allocs[i].size + 1)
      pinned = 1;
  pthread_mutex_unlock(&lock);
  return pinned ? inside(*start, extent, 1) : 1;
}

/* Runs the copy before returning, whatever the stream. Both sides are checked first and bytes move
   only if both pass, so a refused copy leaves the destination untouched. */
FAKE_EXPORT CUresult cuMemcpy2DAsync_v2(const Copy2D* c, void* stream) {
  (void)stream;
  ENTER("cuMemcpy2DAsync_v2");
  NEED_INIT();
  if (!c) return INVALID_VALUE;
  if (!depth) return INVALID_CONTEXT;
  uintptr_t src = 0, dst = 0;
  /* The caller's pitch holds for linear memory; for an array arraySide() replaces it with the
     array's own row size. */
  size_t dstPitch = c->dstPitch;
  /* An array is accepted as the destination only; a source of type 3 is refused by copySide(). The
     result is kept in a variable so that the source is checked too and violations on both sides
     are counted. */
  const int dstOk = c->dstMemoryType == 3 ? arraySide((const GraphicsResource*)c->dstArray, c->dstXInBytes, c->dstY,
                                                      c->WidthInBytes, c->Height, &dst, &dstPitch)
                                          : copySide(c->dstMemoryType, c->dstHost, c->dstDevice, c->dstXInBytes,
                                                     c->dstY, c->dstPitch, c->WidthInBytes, c->Height, &dst);
  if (!copySide(c->srcMemoryType, c->srcHost, c->srcDevice, c->srcXInBytes, c->srcY, c->srcPitch, c->WidthInBytes,
                c->Height, &src) ||
      !dstOk) {
    fprintf(stderr, "fake cuda: cuMemcpy2DAsync_v2 outside its memory\n");
    return ILLEGAL_ADDRESS;
  }
  /* Copies row by row, so the padding between rows is neither read nor written. The pitches may
     differ: at source pitch 64 and destination pitch 100, row 2 goes from offset 128 to offset
     200. */
  for (size_t row = 0; row < c->Height; ++row)
    memmove((void*)(dst + row * dstPitch), (const void*)(src + row * c->srcPitch), c->WidthInBytes);
  return OK;
}

/* ---- initialisation and devices ---- */
FAKE_EXPORT CUresult cuInit(unsigned flags) {
  ENTER("cuInit");
  /* CUDA defines no flags for cuInit, so any value but 0 is refused and the driver stays
     uninitialised. */
  if (flags) return INVALID_VALUE;
  initialised = 1;
  return OK;
}
FAKE_EXPORT CUresult cuDriverGetVersion(int* v) {
  ENTER("cuDriverGetVersion");
  if (!v) return INVALID_VALUE;
  *v = envInt("FAKE_CUDA_DRIVER_VERSION", 12040);
  return OK;
}
FAKE_EXPORT CUresult cuDeviceGetCount(int* n) {
  ENTER("cuDeviceGetCount");
  NEED_INIT();
  if (!n) return INVALID_VALUE;
  *n = deviceCount();
  return OK;
}
FAKE_EXPORT CUresult cuDeviceGet(int* d, int ordinal) {
  ENTER("cuDeviceGet");
  NEED_INIT();
  if (!d) return INVALID_VALUE;
  /* The limit of 8 matches the per-device arrays and holds even if FAKE_CUDA_DEVICES asks for
     more. */
  if (ordinal < 0 || ordinal >= deviceCount() || ordinal >= 8) return INVALID_DEVICE;
  *d = ordinal;
  return OK;
}
/* Device handles equal their ordinals, so this range check is enough to index the arrays. */
static int validDevice(int d) { return d >= 0 && d < deviceCount() && d < 8; }
FAKE_EXPORT CUresult cuDeviceGetAttribute(int* v, int attribute, int d) {
  ENTER("cuDeviceGetAttribute");
  NEED_INIT();
  if (!v) return INVALID_VALUE;
  if (!validDevice(d)) return INVALID_DEVICE;
  switch (attribute) {
    case 13: *v = 1500000; break;  /* clock rate, kHz */
    case 14: *v = 512; break;      /* texture alignment */
    case 31: *v = 1; break;
    case 40: *v = 2; break;
    case 41: *v = 1; break;
    case 84: *v = 0; break;
    /* An attribute without an entry is an error, not a silent 0, so code that starts to query a
       new one fails visibly until a case is added. */
    default: return INVALID_VALUE;
  }
  return OK;
}
FAKE_EXPORT CUresult cuDeviceGetName(char* name, int length, int d) {
  ENTER("cuDeviceGetName");
  NEED_INIT();
  if (!name || length < 1) return INVALID_VALUE;
  if (!validDevice(d)) return INVALID_DEVICE;
  snprintf(name, (size_t)length, "Fake CUDA Device %d", d);
  return OK;
}
FAKE_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, int d) {
  ENTER("cuDeviceComputeCapability");
  NEED_INIT();
  if (!major || !minor) return INVALID_VALUE;
  if (!validDevice(d)) return INVALID_DEVICE;
  *major = 8;
  *minor = 6;
  return OK;
}
#ifdef FAKE_CUDA_TOTAL_MEM
FAKE_EXPORT CUresult cuDeviceTotalMem_v2(size_t* bytes, int d) {
  ENTER("cuDeviceTotalMem_v2");
  NEED_INIT();
  if (!bytes) return INVALID_VALUE;
  if (!validDevice(d)) return INVALID_DEVICE;
  *bytes = (size_t)8 << 30;
  return OK;
}
#endif

/* ---- contexts ---- */
FAKE_EXPORT CUresult cuDevicePrimaryCtxGetState(int d, unsigned* flags, int* active) {
  /* Answers from the flags and retains recorded here, with environment values that can imitate
     another user of the primary context in the same process. Recorded flags win when they are not
     0; flags of 0 fall back to FAKE_CUDA_PRIMARY_FLAGS. */
  ENTER("cuDevicePrimaryCtxGetState");
  NEED_INIT();
  if (!flags || !active) return INVALID_VALUE;
  if (!validDevice(d)) return INVALID_DEVICE;
  pthread_mutex_lock(&lock);
  *flags = primaryFlags[d] ? primaryFlags[d] : (unsigned)envInt("FAKE_CUDA_PRIMARY_FLAGS", 0);
  *active = primaryContexts[d].refs > 0 || envInt("FAKE_CUDA_PRIMARY_ACTIVE", 0);
  pthread_mutex_unlock(&lock);
  return OK;
}
FAKE_EXPORT CUresult cuDevicePrimaryCtxSetFlags(int d, unsigned flags) {
  ENTER("cuDevicePrimaryCtxSetFlags");
  NEED_INIT();
  if (!validDevice(d)) return INVALID_DEVICE;
  pthread_mutex_lock(&lock);
  primaryFlags[d] = flags;
  pthread_mutex_unlock(&lock);
  return OK;
}
/* Each retain for a device returns the same pointer and adds one to its count. It does not make
   the context current: the caller still has to push it. */
FAKE_EXPORT CUresult cuDevicePrimaryCtxRetain(Context** c, int d) {
  ENTER("cuDevicePrimaryCtxRetain");
  NEED_INIT();
  if (!c) return INVALID_VALUE;
  if (!validDevice(d)) return INVALID_DEVICE;
  pthread_mutex_lock(&lock);
  primaryContexts[d].device = d;
  primaryContexts[d].primary = 1;
  ++primaryContexts[d].refs;
  pthread_mutex_unlock(&lock);
  *c = &primaryContexts[d];
  return OK;
}
FAKE_EXPORT CUresult cuDevicePrimaryCtxRelease(int d) {
  ENTER("cuDevicePrimaryCtxRelease");
  if (!validDevice(d)) return INVALID_DEVICE;
  pthread_mutex_lock(&lock);
  /* A release without a matching retain is refused, so the count never goes below zero. */
  int ok = primaryContexts[d].refs > 0;
  if (ok) --primaryContexts[d].refs;
  pthread_mutex_unlock(&lock);
  return ok ? OK : INVALID_CONTEXT;
}
FAKE_EXPORT CUresult cuCtxCreate_v2(Context** c, unsigned flags, int d) {
  (void)flags;
  ENTER("cuCtxCreate_v2");
  NEED_INIT();
  if (!c) return INVALID_VALUE;
  if (!validDevice(d)) return INVALID_DEVICE;
  /* Checked before the allocation, so a full stack leaves nothing to free. */
  if (depth == STACK_DEPTH) return INVALID_CONTEXT;
  Context* made = calloc(1, sizeof *made);
  if (!made) return OUT_OF_MEMORY;
  made->device = d;
  made->refs = 1;
  /* Creating a context also makes it current on the calling thread; callers that want it only as a
     handle must pop it. */
  stack[depth++] = made;
  *c = made;
  return OK;
}
FAKE_EXPORT CUresult cuCtxDestroy_v2(Context* c) {
  ENTER("cuCtxDestroy_v2");
  if (!c || c->primary) return INVALID_CONTEXT;
  /* Clears the pointer wherever this thread's stack holds it but keeps the depth, so a later
     matching pop still succeeds and gives null instead of freed memory. */
  for (int i = 0; i < depth; ++i)
    if (stack[i] == c) stack[i] = NULL;
  free(c);
  return OK;
}
FAKE_EXPORT CUresult cuCtxGetApiVersion(Context* c, unsigned* v) {
  ENTER("cuCtxGetApiVersion");
  if (!v) return INVALID_VALUE;
  /* A null context asks about the current one, so that form needs a non-empty stack. */
  if (!c && !depth) return INVALID_CONTEXT;
  *v = 3020;
  return OK;
}
FAKE_EXPORT CUresult cuCtxPushCurrent_v2(Context* c) {
  ENTER("cuCtxPushCurrent_v2");
  if (!c) return INVALID_CONTEXT;
  if (depth == STACK_DEPTH) return INVALID_VALUE;
  stack[depth++] = c;
  return OK;
}
FAKE_EXPORT CUresult cuCtxPopCurrent_v2(Context** c) {
  ENTER("cuCtxPopCurrent_v2");
  if (!depth) return INVALID_CONTEXT;
  /* The popped context stays alive; the caller may pass null if it does not want the pointer. */
  Context* top = stack[--depth];
  if (c) *c = top;
  return OK;
}

/* ---- streams ---- */
FAKE_EXPORT CUresult cuStreamCreate(void** s, unsigned flags) {
  (void)flags;
  ENTER("cuStreamCreate");
  NEED_INIT();
  if (!s) return INVALID_VALUE;
  if (!depth) return INVALID_CONTEXT;
  *s = malloc(16);
  return *s ? OK : OUT_OF_MEMORY;
}
static void uploadKeptMappings(void);
/* The stream's work ran at once; resources kept mapped across transfers show it to their graphics API now
 * (as a driver whose mapped memory is the graphics object's own would). */
FAKE_EXPORT CUresult cuStreamSynchronize(void* s) {
  (void)s;
  ENTER("cuStreamSynchronize");
  NEED_INIT();
  if (!depth) return INVALID_CONTEXT;
  /* Upload results are not reported: the synchronisation returns success once a context is
     current. GL uploads go through the GL context current on this thread. */
  uploadKeptMappings();
  return OK;
}
FAKE_EXPORT CUresult cuStreamDestroy_v2(void* s) {
  ENTER("cuStreamDestroy_v2");
  if (!s) return INVALID_HANDLE;
  if (!depth) return INVALID_CONTEXT;
  free(s);
  return OK;
}

/* ---- error texts ---- */
static const struct { int code; const char* name; const char* text; } errorTexts[] = {
    {OK, "CUDA_SUCCESS", "no error"},
    {INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {OUT_OF_MEMORY, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {NOT_INITIALIZED, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {100, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {INVALID_DEVICE, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {205, "CUDA_ERROR_MAP_FAILED", "mapping of buffer object failed"},
    {ALREADY_MAPPED, "CUDA_ERROR_ALREADY_MAPPED", "resource already mapped"},
    {NOT_MAPPED, "CUDA_ERROR_NOT_MAPPED", "resource not mapped"},
    {ILLEGAL_ADDRESS, "CUDA_ERROR_ILLEGAL_ADDRESS", "an illegal memory access was encountered"},
    {801, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
    {999, "CUDA_ERROR_UNKNOWN", "unknown error"},
};
/* Searches by code because the codes have gaps. An unlisted code gives -1, which both callers turn
   into INVALID_VALUE, leaving the output pointer unset. */
static int errorIndex(int code) {
  for (size_t i = 0; i < sizeof errorTexts / sizeof errorTexts[0]; ++i)
    if (errorTexts[i].code == code) return (int)i;
  return -1;
}
FAKE_EXPORT CUresult cuGetErrorName(int code, const char** name) {
  ENTER("cuGetErrorName");
  int i = errorIndex(code);
  if (!name || i < 0) return INVALID_VALUE;
  *name = errorTexts[i].name;
  return OK;
}
FAKE_EXPORT CUresult cuGetErrorString(int code, const char** text) {
  ENTER("cuGetErrorString");
  int i = errorIndex(code);
  if (!text || i < 0) return INVALID_VALUE;
  *text = errorTexts[i].text;
  return OK;
}

/* ---- OpenGL interop: a registered buffer or texture is host staging, uploaded with the caller's GL at
 * unmap. ---- */
struct GraphicsResource {
  int image;          /* 0: buffer object, 1: texture (or one slice, or an array), 2: Direct3D 11 texture */
  unsigned name, target;
  int width, height, pixelBytes;
  unsigned format, type;
  size_t bytes;
  void* staging;      /* tracked as device memory */
  void* d3d;          /* the Direct3D 11 texture (image 2) */
  int sliceCount;
  struct GraphicsResource** slices; /* image 2: one texture resource per array slice */
  int mapped;         /* between cuGraphicsMapResources and cuGraphicsUnmapResources */
};

/* x and width are in bytes, y and height in rows. The array is packed without padding: 64 pixels
   of 2 bytes give 128-byte rows, and x = 100 with width = 28 just fits. On success pitch becomes
   that row size, replacing whatever the caller put in the copy. */
static int arraySide(const GraphicsResource* a, size_t x, size_t y, size_t width, size_t height, uintptr_t* start,
                     size_t* pitch) {
  /* Refuses a buffer (image 0), and a whole Direct3D 11 texture, which has no staging. */
  if (!a || !a->image || !a->staging) return 0;
  const size_t row = (size_t)a->width * (size_t)a->pixelBytes;
  if (x + width > row || y + height > (size_t)a->height) {
    pthread_mutex_lock(&lock);
    ++boundsViolations;
    pthread_mutex_unlock(&lock);
    return 0;
  }
  *pitch = row;
  *start = (uintptr_t)a->staging + y * row + x;
  return 1;
}

#ifdef _WIN32
/* There is no GL lookup on Windows, so registering a GL buffer or texture there ends with 801, not
   supported. */
static void* glFunction(const char* name) {
  (void)name;
  return NULL;
}
#else
#include <dlfcn.h>
static void* glFunction(const char* name) {
  /* The caller's window system: EGL when it is loaded, else GLX. */
  static void* (*getProc)(const char*) = NULL;
  if (!getProc) {
    /* RTLD_NOLOAD finds a library only if the process has already loaded it. The driver thus
       follows the window system the caller uses and never brings in one of its own. */
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (egl) getProc = (void* (*)(const char*))dlsym(egl, "eglGetProcAddress");
  }
  /* While nothing is found getProc stays null and the next call searches again, so a GL library
     loaded later is still picked up. Once found, the lookup is kept for the life of the process. */
  if (!getProc) {
    void* glx = dlopen("libGLX.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!glx) glx = dlopen("libGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (glx) getProc = (void* (*)(const char*))dlsym(glx, "glXGetProcAddressARB");
  }
  return getProc ? getProc(name) : NULL;
}
#endif

typedef void (*BindFn)(unsigned, unsigned);
typedef void (*GetBufferIvFn)(unsigned, unsigned, int*);
typedef void (*GetTexLevelIvFn)(unsigned, int, unsigned, int*);
typedef void (*BufferSubDataFn)(unsigned, intptr_t, intptr_t, const void*);
typedef void (*TexSubImageFn)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
typedef void (*PixelStoreFn)(unsigned, int);

enum { COPY_WRITE_BUFFER = 0x8F37, PIXEL_UNPACK_BUFFER = 0x88EC };

/* Takes ownership of r: on failure it is freed here and the caller must not touch it. Staging is
   tracked as device memory, so copies through a mapped pointer get the usual bounds check, and it
   is zeroed so that an upload before any copy sends defined bytes. */
static CUresult registerResource(GraphicsResource** out, GraphicsResource* r) {
  r->staging = allocate(r->bytes, 0);
  if (!r->staging) {
    free(r);
    return OUT_OF_MEMORY;
  }
  memset(r->staging, 0, r->bytes);
  *out = r;
  return OK;
}

FAKE_EXPORT CUresult cuGraphicsGLRegisterBuffer(GraphicsResource** out, unsigned buffer, unsigned flags) {
  (void)flags;
  ENTER("cuGraphicsGLRegisterBuffer");
  NEED_INIT();
  if (!out || !buffer) return INVALID_VALUE;
  if (!depth) return INVALID_CONTEXT;
  BindFn bind = (BindFn)glFunction("glBindBuffer");
  GetBufferIvFn getIv = (GetBufferIvFn)glFunction("glGetBufferParameteriv");
  if (!bind || !getIv) return 801; /* not supported */
  int size = 0;
  /* Needs the caller's GL context to be current. The size is read through the copy-write binding
     point, which rendering does not use, so the vertex and pixel buffer bindings stay as they are. */
  bind(COPY_WRITE_BUFFER, buffer);
  getIv(COPY_WRITE_BUFFER, 0x8764 /* GL_BUFFER_SIZE */, &size);
  bind(COPY_WRITE_BUFFER, 0);
  /* Covers a buffer that was never given storage, and a failed query, which leaves size at 0. */
  if (size <= 0) return INVALID_VALUE;
  GraphicsResource* r = calloc(1, sizeof *r);
  if (!r) return OUT_OF_MEMORY;
  r->name = buffer;
  r->bytes = (size_t)size;
  return registerResource(out, r);
}

FAKE_EXPORT CUresult cuGraphicsGLRegisterImage(GraphicsResource** out, unsigned texture, unsigned target,
                                               unsigned flags) {
  (void)flags;
  ENTER("cuGraphicsGLRegisterImage");
  NEED_INIT();
  if (!out || !texture) return INVALID_VALUE;
  if (!depth) return INVALID_CONTEXT;
  BindFn bind = (BindFn)glFunction("glBindTexture");
  GetTexLevelIvFn getIv = (GetTexLevelIvFn)glFunction("glGetTexLevelParameteriv");
  if (!bind || !getIv) return 801;
  int w = 0, h = 0, internal = 0;
  /* Level 0 alone is measured and later uploaded; other mip levels are not touched. */
  bind(target, texture);
  getIv(target, 0, 0x1000 /* GL_TEXTURE_WIDTH */, &w);
  getIv(target, 0, 0x1001 /* GL_TEXTURE_HEIGHT */, &h);
  getIv(target, 0, 0x1003 /* GL_TEXTURE_INTERNAL_FORMAT */, &internal);
  bind(target, 0);
  GraphicsResource* r = calloc(1, sizeof *r);
  if (!r) return OUT_OF_MEMORY;
  /* Maps the internal format GL reports to the format and type that glTexSubImage2D needs and to
     the bytes per pixel. Unsized formats share the case of their 8-bit sized form. pixelBytes must
     agree with format and type, or the upload would read past staging. */
  switch (internal) {
    case 0x1903: /* RED */
    case 0x8229: r->format = 0x1903; r->type = 0x1401; r->pixelBytes = 1; break; /* R8 */
    case 0x8227: /* RG */
    case 0x822B: r->format = 0x8227; r->type = 0x1401; r->pixelBytes = 2; break; /* RG8 */
    case 0x822A: r->format = 0x1903; r->type = 0x1403; r->pixelBytes = 2; break; /* R16 */
    case 0x822C: r->format = 0x8227; r->type = 0x1403; r->pixelBytes = 4; break; /* RG16 */
    case 0x1908: /* RGBA */
    case 0x8058: r->format = 0x1908; r->type = 0x1401; r->pixelBytes = 4; break; /* RGBA8 */
    default: free(r); return 801;
  }
  if (w <= 0 || h <= 0) {
    free(r);
    return INVALID_VALUE;
  }
  r->image = 1;
  r->name = texture;
  r->target = target;
  r->width = w;
  r->height = h;
  /* A 64 x 32 RG8 texture takes 64 * 32 * 2 = 4096 bytes, with no row padding. */
  r->bytes = (size_t)w * (size_t)h * (size_t)r->pixelBytes;
  return registerResource(out, r);
}


#ifdef _WIN32
/* ---- Direct3D 11 interop: each array slice of a registered texture is host staging, uploaded with
 * UpdateSubresource on the texture's device at unmap. ---- */
static int dxgiPixelBytes(unsigned format) {
  switch (format) {
    case 61: return 1;  /* R8_UNORM */
    case 49: case 56: return 2;  /* R8G8_UNORM, R16_UNORM */
    case 35: case 28: case 87: case 24: return 4;  /* R16G16, R8G8B8A8, B8G8R8A8, R10G10B10A2 */
    case 11: return 8;  /* R16G16B16A16_UNORM */
    default: return 0;
  }
}

FAKE_EXPORT CUresult cuGraphicsD3D11RegisterResource(GraphicsResource** out, ID3D11Resource* resource,
                                                     unsigned flags) {
  (void)flags;
  ENTER("cuGraphicsD3D11RegisterResource");
  NEED_INIT();
  if (!out || !resource) return INVALID_VALUE;
  if (!depth) return INVALID_CONTEXT;
  D3D11_RESOURCE_DIMENSION kind = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  ID3D11Resource_GetType(resource, &kind);
  if (kind != D3D11_RESOURCE_DIMENSION_TEXTURE2D) return 801;
  D3D11_TEXTURE2D_DESC desc;
  ID3D11Texture2D_GetDesc((ID3D11Texture2D*)resource, &desc);
  const int pixelBytes = dxgiPixelBytes((unsigned)desc.Format);
  /* A texture needs a format of known size and 1 to 64 slices; anything else is answered with 801. */
  if (!pixelBytes || desc.ArraySize < 1 || desc.ArraySize > 64) return 801;
  GraphicsResource* r = calloc(1, sizeof *r);
  GraphicsResource** slices = calloc(desc.ArraySize, sizeof *slices);
  if (!r || !slices) {
    free(r);
    free(slices);
    return OUT_OF_MEMORY;
  }
  r->image = 2;
  /* Borrowed, with no reference added: the texture must outlive its registration, because uploads
     use it again. */
  r->d3d = resource;
  r->width = (int)desc.Width;
  r->height = (int)desc.Height;
  r->pixelBytes = pixelBytes;
  r->sliceCount = (int)desc.ArraySize;
  r->slices = slices;
  for (int i = 0; i < r->sliceCount; ++i) {
    GraphicsResource* slice = calloc(1, sizeof *slice);
    if (!slice) return OUT_OF_MEMORY;
    /* A slice is an ordinary one-image resource, so arraySide() treats it like a GL texture. It
       has no GL name and is uploaded through its parent. */
    slice->image = 1;
    slice->width = r->width;
    slice->height = r->height;
    slice->pixelBytes = pixelBytes;
    slice->bytes = (size_t)r->width * (size_t)r->height * (size_t)pixelBytes;
    CUresult made = registerResource(&slices[i], slice);
    if (made != OK) return made;
  }
  *out = r;
  return OK;
}

static void uploadD3D11(GraphicsResource* g) {
  ID3D11Device* device = NULL;
  ID3D11DeviceContext* context = NULL;
  ID3D11Resource_GetDevice((ID3D11Resource*)g->d3d, &device);
  if (!device) return;
  ID3D11Device_GetImmediateContext(device, &context);
  /* The slice number is used as the subresource index, which is right for textures with one mip
     level. The null box replaces the whole slice, and the row pitch is the packed row size of
     staging. */
  for (int i = 0; context && i < g->sliceCount; ++i)
    ID3D11DeviceContext_UpdateSubresource(context, (ID3D11Resource*)g->d3d, (UINT)i, NULL, g->slices[i]->staging,
                                          (UINT)(g->width * g->pixelBytes), 0);
  /* GetImmediateContext and GetDevice each added a reference; without these releases every upload
     would keep the device alive a little longer. */
  if (context) ID3D11DeviceContext_Release(context);
  ID3D11Device_Release(device);
}
#else
static void uploadD3D11(GraphicsResource* g) { (void)g; }
#endif

static void freeResource(GraphicsResource* r) {
  /* Frees the slices first; other resources have sliceCount 0 and a null slices pointer, which
     free() accepts. The caller makes sure that r is no longer in the mapped table. */
  for (int i = 0; i < r->sliceCount; ++i)
    if (r->slices[i]) freeResource(r->slices[i]);
  free(r->slices);
  if (r->staging && untrack((uintptr_t)r->staging, 0)) free(r->staging);
  free(r);
}

/* The mapped resources, for the uploads of a stream synchronisation. */
#define MAX_MAPPED 64
/* Holds borrowed pointers. A resource leaves the table at unmap, and unregistering a mapped one is
   refused, so an entry does not outlive its resource. */
static GraphicsResource* mappedResources[MAX_MAPPED];

static void forgetMapped(GraphicsResource* r) {
  pthread_mutex_lock(&lock);
  for (int i = 0; i < MAX_MAPPED; ++i)
    if (mappedResources[i] == r) mappedResources[i] = NULL;
  r->mapped = 0;
  pthread_mutex_unlock(&lock);
}

/* The arguments of a map (mapped 0: none may be mapped yet) or of an unmap (mapped 1: all must be). */
static CUresult checkMapped(unsigned count, GraphicsResource** r, int mapped) {
  if (!r || !count) return INVALID_VALUE;
  if (!depth) return INVALID_CONTEXT;
  for (unsigned i = 0; i < count; ++i) {
    if (!r[i]) return INVALID_HANDLE;
    if (r[i]->mapped != mapped) return mapped ? NOT_MAPPED : ALREADY_MAPPED;
  }
  return OK;
}

/* A mapped resource cannot be unregistered here: it must be unmapped first. */
FAKE_EXPORT CUresult cuGraphicsUnregisterResource(GraphicsResource* r) {
  ENTER("cuGraphicsUnregisterResource");
  if (!r) return INVALID_HANDLE;
  if (r->mapped) return ALREADY_MAPPED;
  freeResource(r);
  return OK;
}

FAKE_EXPORT CUresult cuGraphicsMapResources(unsigned count, GraphicsResource** r, void* stream) {
  (void)stream;
  ENTER("cuGraphicsMapResources");
  const CUresult checked = checkMapped(count, r, 0);
  if (checked != OK) return checked;
  pthread_mutex_lock(&lock);
  for (unsigned i = 0; i < count; ++i) {
    /* The flag is set even if the table has no free slot; such a resource is left out of the
       uploads at a synchronisation but is still uploaded at unmap. */
    r[i]->mapped = 1;
    for (int j = 0; j < MAX_MAPPED; ++j)
      if (!mappedResources[j]) {
        mappedResources[j] = r[i];
        break;
      }
  }
  pthread_mutex_unlock(&lock);
  return OK;
}

FAKE_EXPORT CUresult cuGraphicsResourceGetMappedPointer_v2(CUdeviceptr* p, size_t* bytes, GraphicsResource* r) {
  ENTER("cuGraphicsResourceGetMappedPointer_v2");
  /* Buffers only: textures are reached as arrays, through cuGraphicsSubResourceGetMappedArray. */
  if (!p || !r || r->image) return INVALID_VALUE;
  *p = (CUdeviceptr)(uintptr_t)r->staging;
  if (bytes) *bytes = r->bytes;
  return OK;
}

FAKE_EXPORT CUresult cuGraphicsSubResourceGetMappedArray(GraphicsResource** array, GraphicsResource* r,
                                                         unsigned index, unsigned level) {
  ENTER("cuGraphicsSubResourceGetMappedArray");
  /* Only mip level 0 exists here. For a Direct3D 11 texture the index picks the slice; for the
     others it must be 0 and the resource is its own array. */
  if (!array || !r || !r->image || level) return INVALID_VALUE;
  if (r->image == 2) {
    if ((int)index >= r->sliceCount) return INVALID_VALUE;
    *array = r->slices[index];
    return OK;
  }
  if (index) return INVALID_VALUE;
  *array = r;
  return OK;
}

/* The staging of resources goes to their graphics objects now, in the caller's current GL context (or with
 * UpdateSubresource on the Direct3D 11 texture's device). */
static CUresult upload(unsigned count, GraphicsResource** r) {
  /* The first entry decides which API the batch uses. Callers with resources of mixed kinds have
     to pass them one at a time, as uploadKeptMappings() does. */
  if (r[0] && r[0]->image == 2) {
    for (unsigned i = 0; i < count; ++i) {
      if (!r[i] || r[i]->image != 2) return INVALID_HANDLE;
      uploadD3D11(r[i]);
    }
    return OK;
  }
  BindFn bindBuffer = (BindFn)glFunction("glBindBuffer");
  BindFn bindTexture = (BindFn)glFunction("glBindTexture");
  BufferSubDataFn bufferSubData = (BufferSubDataFn)glFunction("glBufferSubData");
  TexSubImageFn texSubImage = (TexSubImageFn)glFunction("glTexSubImage2D");
  PixelStoreFn pixelStore = (PixelStoreFn)glFunction("glPixelStorei");
  if (!bindBuffer || !bindTexture || !bufferSubData || !texSubImage || !pixelStore) return 801;
  for (unsigned i = 0; i < count; ++i) {
    GraphicsResource* g = r[i];
    if (!g) return INVALID_HANDLE;
    if (g->image) {
      /* With a pixel unpack buffer bound, GL would take the staging pointer as an offset into that
         buffer, so it is unbound first. */
      bindBuffer(PIXEL_UNPACK_BUFFER, 0);
      bindTexture(g->target, g->name);
      /* Staging rows are packed. Under GL's default alignment of 4, a row of 5 one-byte pixels
         would be read as 8 bytes, shifting each following row; the default is put back after the
         upload. */
      pixelStore(0x0CF5 /* GL_UNPACK_ALIGNMENT */, 1);
      texSubImage(g->target, 0, 0, 0, g->width, g->height, g->format, g->type, g->staging);
      pixelStore(0x0CF5, 4);
      bindTexture(g->target, 0);
    } else {
      bindBuffer(COPY_WRITE_BUFFER, g->name);
      bufferSubData(COPY_WRITE_BUFFER, 0, (intptr_t)g->bytes, g->staging);
      bindBuffer(COPY_WRITE_BUFFER, 0);
    }
  }
  return OK;
}

static void uploadKeptMappings(void) {
  /* The list is copied under the lock and uploaded without it, so no graphics call runs while the
     driver's lock is held. */
  GraphicsResource* kept[MAX_MAPPED];
  unsigned n = 0;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < MAX_MAPPED; ++i)
    if (mappedResources[i]) kept[n++] = mappedResources[i];
  pthread_mutex_unlock(&lock);
  /* One resource per call, since GL and Direct3D 11 resources may be mapped together; an upload
     that fails also does not keep the rest from being sent. */
  for (unsigned i = 0; i < n; ++i) upload(1, &kept[i]);
}

FAKE_EXPORT CUresult cuGraphicsUnmapResources(unsigned count, GraphicsResource** r, void* stream) {
  (void)stream;
  ENTER("cuGraphicsUnmapResources");
  const CUresult checked = checkMapped(count, r, 1);
  if (checked != OK) return checked;
  /* The resources count as unmapped before the upload starts, so they can be mapped again or
     unregistered even when the upload returns an error. */
  for (unsigned i = 0; i < count; ++i) forgetMapped(r[i]);
  return upload(count, r);
}

/* ---- external memory: an import is recorded and backed by device memory of its size (the memory of the
 * other API is not reached). ---- */
typedef struct {
  int type;
  void* handle;
  unsigned long long size;
  unsigned flags;
  void* mapped;
} ExternalMemory;
/* Filled in by the caller, so this and the two descriptors below must keep CUDA's layout, with the
   padding and reserved words that are never read here. */
typedef struct {
  int type;
  int pad_;
  union {
    int fd;
    struct {
      void* handle;
      const void* name;
    } win32;
  } handle;
  unsigned long long size;
  unsigned flags;
  unsigned reserved[16];
} ExternalMemoryHandleDesc;
typedef struct {
  unsigned long long offset, size;
  unsigned flags;
  unsigned reserved[16];
} ExternalMemoryBufferDesc;
typedef struct {
  unsigned long long offset;
  size_t width, height, depth;
  int format;
  unsigned channels, flags;
  unsigned descriptorPad_; /* the array descriptor is padded to 8 bytes */
  unsigned levels;
  unsigned reserved[16];
} ExternalMemoryArrayDesc;

/* type, flags and size describe the latest import alone, while live counts the imports not yet
   destroyed; a test that expects no leak looks for live at 0. */
static struct { int type; unsigned flags; unsigned long long size; int live; } lastImport;

/* Lets a test see what was passed to the last import. An unknown key gives -1. */
FAKE_EXPORT long long fake_cuda_import_info(const char* what) {
  pthread_mutex_lock(&lock);
  long long v = strcmp(what, "type") == 0 ? lastImport.type
              : strcmp(what, "flags") == 0 ? (long long)lastImport.flags
              : strcmp(what, "size") == 0 ? (long long)lastImport.size
              : strcmp(what, "live") == 0 ? lastImport.live : -1;
  pthread_mutex_unlock(&lock);
  return v;
}

FAKE_EXPORT CUresult cuImportExternalMemory(ExternalMemory** out, const ExternalMemoryHandleDesc* d) {
  ENTER("cuImportExternalMemory");
  NEED_INIT();
  /* A size of 0 or a null handle is refused before anything is allocated or recorded. */
  if (!out || !d || !d->size || !d->handle.win32.handle) return INVALID_VALUE;
  if (!depth) return INVALID_CONTEXT;
  ExternalMemory* m = calloc(1, sizeof *m);
  if (!m) return OUT_OF_MEMORY;
  m->type = d->type;
  m->handle = d->handle.win32.handle;
  m->size = d->size;
  m->flags = d->flags;
  pthread_mutex_lock(&lock);
  lastImport.type = d->type;
  lastImport.flags = d->flags;
  lastImport.size = d->size;
  ++lastImport.live;
  pthread_mutex_unlock(&lock);
  *out = m;
  return OK;
}

FAKE_EXPORT CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* p, ExternalMemory* m,
                                                     const ExternalMemoryBufferDesc* d) {
  ENTER("cuExternalMemoryGetMappedBuffer");
  /* The range must lie within the import: offset 1024 with size 3072 fits an import of 4096 bytes,
     one byte more does not. A second buffer from the same import is refused, as there is a single
     mapped pointer to free. */
  if (!p || !m || !d || d->offset + d->size > m->size || m->mapped) return INVALID_VALUE;
  m->mapped = allocate((size_t)d->size, 0);
  if (!m->mapped) return OUT_OF_MEMORY;
  *p = (CUdeviceptr)(uintptr_t)m->mapped;
  return OK;
}

FAKE_EXPORT CUresult cuExternalMemoryGetMappedMipmappedArray(GraphicsResource** a, ExternalMemory* m,
                                                             const ExternalMemoryArrayDesc* d) {
  ENTER("cuExternalMemoryGetMappedMipmappedArray");
  if (!a || !m || !d || d->levels != 1 || !d->width || !d->height || d->channels < 1 || d->channels > 4 ||
      (d->format != 1 && d->format != 2))
    return INVALID_VALUE;
  GraphicsResource* r = calloc(1, sizeof *r);
  if (!r) return OUT_OF_MEMORY;
  r->image = 1;
  r->width = (int)d->width;
  r->height = (int)d->height;
  /* The format value doubles as the bytes per channel, which is why only 1 and 2 are let through:
     2 channels of format 2 make 4 bytes per pixel. */
  r->pixelBytes = (int)d->channels * d->format;
  r->bytes = (size_t)r->width * (size_t)r->height * (size_t)r->pixelBytes;
  /* The packed image has to fit the import: 64 x 32 at 4 bytes needs 8192 bytes. On refusal r is
     still owned here and must be freed. */
  if (r->bytes > m->size) {
    free(r);
    return INVALID_VALUE;
  }
  /* The array gets staging of its own and is not recorded in the import, so the caller must
     release it with cuMipmappedArrayDestroy; destroying the import does not free it. */
  return registerResource(a, r);
}

FAKE_EXPORT CUresult cuMipmappedArrayGetLevel(GraphicsResource** level, GraphicsResource* a, unsigned index) {
  ENTER("cuMipmappedArrayGetLevel");
  if (!level || !a || index) return INVALID_VALUE;
  *level = a;
  return OK;
}

FAKE_EXPORT CUresult cuMipmappedArrayDestroy(GraphicsResource* a) {
  ENTER("cuMipmappedArrayDestroy");
  if (!a) return INVALID_HANDLE;
  freeResource(a);
  return OK;
}

FAKE_EXPORT CUresult cuDestroyExternalMemory(ExternalMemory* m) {
  ENTER("cuDestroyExternalMemory");
  if (!m) return INVALID_HANDLE;
  /* Frees the memory of the buffer view as well, so a device pointer obtained from this import is
     invalid from here on and a later copy to it fails the bounds check. */
  if (m->mapped && untrack((uintptr_t)m->mapped, 0)) free(m->mapped);
  free(m);
  pthread_mutex_lock(&lock);
  --lastImport.live;
  pthread_mutex_unlock(&lock);
  return OK;
}
