// The operating-system layer. Everything the library needs from the OS goes through these
// functions; one implementation file per OS (platform_linux.cpp, platform_win.cpp).
// All functions are thread-safe and may be called from any thread unless stated otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zel::platform {

// ---- clock ---------------------------------------------------------------------------------------------
// Raw performance counter and its frequency (ticks per second); the frequency never changes.
int64_t performanceCounter();
int64_t performanceFrequency();
// Monotonic time in nanoseconds, derived from the performance counter (on Linux the same number).
int64_t monotonicNs();
// Sleeps until monotonicNs() >= deadlineNs, as precisely as the OS allows (high-resolution timer on
// Windows, clock_nanosleep with an absolute time on Linux). Returns at once for a past deadline.
void sleepUntilNs(int64_t deadlineNs);
// How long before a deadline a precise sleep stops using the OS timer and spins: 0 on Linux, where
// clock_nanosleep alone is precise; on Windows 0.5 ms when the calling thread has a high-resolution timer,
// 2 ms when it sleeps at 1 ms scheduler resolution.
int64_t sleepSpinMarginNs();

// ---- threads -------------------------------------------------------------------------------------------
// Names the calling thread for debuggers and tools. Linux keeps the first 15 bytes; Windows uses
// SetThreadDescription when the system has it, and always raises the debugger thread-name exception.
void setCurrentThreadName(const char* name);
// The calling thread's name as the OS reports it (empty when it has none or cannot tell).
std::string currentThreadName();
// The OS id of the calling thread.
uint64_t currentThreadId();
// Gives up the rest of the calling thread's time slice.
void yieldThread();

// ---- thread-local storage with an exit destructor --------------------------------------------------------
// A slot whose value is destroyed by `destructor` when a thread that set it exits (fiber-local storage on
// Windows, pthread keys on Linux). Slots are never freed while threads may still use them.
using TlsDestructor = void (*)(void*);
using TlsSlot = uintptr_t;
constexpr TlsSlot kInvalidTlsSlot = ~static_cast<uintptr_t>(0);
TlsSlot tlsAlloc(TlsDestructor destructor);
void* tlsGet(TlsSlot slot);
void tlsSet(TlsSlot slot, void* value);
void tlsFree(TlsSlot slot);

// ---- teardown marks --------------------------------------------------------------------------------------
// Thread-exit and slot-release destructors run between enterThreadTeardown and leaveThreadTeardown on the
// thread that runs them (calls nest); inThreadTeardown tells code such as the log that it runs there. The
// mark is kept in storage that outlives every destructor of a thread's slots.
void enterThreadTeardown();
void leaveThreadTeardown();
bool inThreadTeardown();

// Marks the calling thread for the lifetime of the scope.
class ThreadTeardownScope {
 public:
  ThreadTeardownScope() { enterThreadTeardown(); }
  ~ThreadTeardownScope() { leaveThreadTeardown(); }
  ThreadTeardownScope(const ThreadTeardownScope&) = delete;
  ThreadTeardownScope& operator=(const ThreadTeardownScope&) = delete;
};

// ---- COM ---------------------------------------------------------------------------------------------
// Joins the calling thread to the multithreaded COM apartment (OLE1 DDE off). True when the thread must call
// comUninitialize at its end: also when it was already in that apartment; false when it is in another one or
// the OS has no COM (Linux).
bool comInitialize();
void comUninitialize();
// Whether a CoInitializeEx result needs its CoUninitialize: only S_OK and S_FALSE (already in the
// apartment); a failure (RPC_E_CHANGED_MODE: another apartment) joined nothing.
bool comInitResultNeedsUndo(int32_t result);

// ---- modules -------------------------------------------------------------------------------------------
// A bare name ("avcodec-59.dll", "libavcodec.so.59") goes through the system's search path only, never the
// current directory; a name with a directory must be absolute. Windows names given on Linux are mapped by
// nativeModuleName(). Returns null on failure, with the reason in *error when error is not null.
void* loadModule(const std::string& nameOrPath, std::string* error = nullptr);
// The handle of a module that is already loaded in the process, or null; never loads anything.
void* findLoadedModule(const std::string& name);
void* findSymbol(void* module, const char* symbol);
void freeModule(void* module);
// Full path of a loaded module; empty for null.
std::string moduleFileName(void* module);
// The module that contains the given address (null when none does).
void* moduleContaining(const void* address);
// The platform's form of a Windows module name: unchanged on Windows; on Linux "name-N.dll" becomes
// "libname.so.N" and "name.dll" becomes "libname.so" (a leading "lib" is not doubled).
std::string nativeModuleName(const std::string& windowsName);
// The file name of an unversioned module called `base`: "base.dll" on Windows, "libbase.so" on Linux (a
// leading "lib" is not doubled). Unlike nativeModuleName, digits after a '-' stay part of the name.
std::string plainModuleFile(const std::string& base);
// The platform's module file name suffix: ".dll" or ".so".
const char* moduleSuffix();
// The directory separator: '\\' on Windows, '/' on Linux.
char pathSeparator();
// True when the text names a file in a directory (contains a separator of either kind).
bool hasDirectoryPart(const std::string& name);
bool isAbsolutePath(const std::string& path);

// ---- system information ---------------------------------------------------------------------------------
// "%u.%u.%u" of the running OS (Windows: RtlGetVersion; Linux: the kernel release numbers), "?" when
// unknown. Computed once.
const char* osVersionText();
// Fills out[0..1] = major, minor and out[2] = build when parts > 2; returns the major or -1. out may be null.
int32_t getOsVersion(int32_t* out, int parts);
// The per-OS query behind the two above: major, minor, build; false when the OS cannot tell.
bool readOsVersion(uint32_t parts[3]);
// Version of the C runtime loaded in the process ("%u.%u.%u"), "?" when it cannot be told.
const char* crtVersionText();
// Name of the C/C++ runtime the library was built with, e.g. "glibc 2.36" or "msvcrt".
std::string crtBuildText();
// Build target text: "Windows0x0600" on Windows, "Linux" on Linux.
const char* buildTargetText();

// ---- environment ---------------------------------------------------------------------------------------
// The value of an environment variable, or null when it is not set.
const char* getEnv(const char* name);

// ---- files ---------------------------------------------------------------------------------------------
// Exclusive whole-file lock on an opened lock file; the lock ends with unlockFile or process exit.
struct FileLock {
  intptr_t handle = -1;
  bool locked() const { return handle != -1; }
};
// Opens (creating when missing) and exclusively locks the file; blocks until the lock is had.
FileLock lockFile(const std::string& path);
void unlockFile(FileLock& lock);
// A lock file kept open and locked many times (one open a lock instead of one a section). The handle is
// used by one thread at a time.
struct OpenLockFile {
  intptr_t handle = -1;
  bool isOpen() const { return handle != -1; }
};
// Opens (creating when missing) without locking; not open on failure.
OpenLockFile openLockFile(const std::string& path);
// Takes the exclusive whole-file lock; blocks until it is had; false on failure.
bool lockOpenFile(const OpenLockFile& file);
void unlockOpenFile(const OpenLockFile& file);
void closeLockFile(OpenLockFile& file);
// Replaces `target` by `source` in one step (the target may exist).
bool replaceFile(const std::string& source, const std::string& target);
// Sets the last-write time of a file to now; false when it cannot.
bool touchFile(const std::string& path);
// Last-write time in seconds since 1970, or -1 when the file does not exist.
int64_t fileModifiedTime(const std::string& path);
// Last-write time in 100 ns ticks since 1970 (the finest both systems keep), or INT64_MIN when it cannot
// be read.
int64_t fileModifiedTicks(const std::string& path);
// Paths below are UTF-8 (wide on Windows). A C stdio stream of the file ("rb", "rb+", "wb+", ...), or null.
FILE* openFile(const std::string& path, const char* mode);
// A stdio stream reading the file ("rb") that does not keep others from replacing or deleting it (on Windows
// such a reader would make a rename over the file fail); null on failure.
FILE* openFileForSharedRead(const std::string& path);
// Moves a stdio stream to a 64-bit offset from the start (dropping its buffer); false on failure.
bool seekFile(FILE* file, int64_t offset);
// Size of a regular file in bytes; -1 when it is missing, not a regular file or its size cannot be read.
int64_t regularFileSize(const std::string& path);
bool isRegularFile(const std::string& path);
bool pathExists(const std::string& path);
// Removes a file; true also when there was none.
bool removeFile(const std::string& path);
// Creates a directory with every missing parent; true when it is a directory afterwards.
bool createDirectories(const std::string& path);

// ---- debugging -----------------------------------------------------------------------------------------
// Hands text to the debugger (OutputDebugStringA on Windows; nothing on Linux).
void debugOutput(const char* text);

}  // namespace zel::platform
