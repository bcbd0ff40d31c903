// Windows implementation of the platform layer.
#include "core/platform/platform.h"

#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>

#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace zel::platform {

namespace {
// Two passes: the first measures, the second fills. With the explicit size no terminator is
// counted, so n is exactly the length of the wide string.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  if (!w || !*w) return {};
  // With length -1 the count includes the terminator, so the string gets n - 1 characters and the
  // terminator lands on its own closing zero.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::string lastErrorText(DWORD code) {
  char* msg = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<char*>(&msg), 0, nullptr);
  std::string text = msg ? msg : "";
  if (msg) LocalFree(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  char buf[32];
  std::snprintf(buf, sizeof(buf), " (error %lu)", static_cast<unsigned long>(code));
  return text + buf;
}
}  // namespace

int64_t performanceCounter() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return v.QuadPart;
}

int64_t performanceFrequency() {
  static const int64_t f = [] {
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return v.QuadPart;
  }();
  return f;
}

// At 10,000,000 ticks a second, ticks * 1e9 would overflow after about 15 minutes. 25,000,001
// ticks split into 2 s and 5,000,001 ticks, giving 2,000,000,000 + 500,000,100 ns.
int64_t monotonicNs() {
  static const int64_t freq = performanceFrequency();
  const int64_t ticks = performanceCounter();
  // Split to avoid overflow of ticks * 1e9 for long uptimes.
  return (ticks / freq) * 1000000000LL + (ticks % freq) * 1000000000LL / freq;
}

namespace {
// Per-thread timer of the precise sleep: a high-resolution waitable timer, or 1 ms scheduler resolution
// when the system cannot make one. Released when the thread exits.
struct TimerState {
  HANDLE timer = nullptr;
  bool periodRaised = false;
};

// Slot callback at thread exit. timeEndPeriod(1) must pair with the successful timeBeginPeriod(1),
// or the process would keep the finer scheduler period.
void destroyTimerState(void* p) {
  auto* state = static_cast<TimerState*>(p);
  if (state->timer) CloseHandle(state->timer);
  if (state->periodRaised) timeEndPeriod(1);
  delete state;
}

// The calling thread's state, made on its first use and kept in a fiber-local slot whose callback
// is destroyTimerState. When no slot is left, all threads share `none`, which nothing writes to.
TimerState& timerState() {
  static const DWORD slot =
      FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(reinterpret_cast<void*>(&destroyTimerState)));
  static TimerState none;  // no slot left: every thread sleeps in whole milliseconds
  if (slot == FLS_OUT_OF_INDEXES) return none;
  if (auto* state = static_cast<TimerState*>(FlsGetValue(slot))) return *state;
  auto* state = new TimerState();
  state->timer = CreateWaitableTimerExW(nullptr, nullptr, 0x00000002 /* CREATE_WAITABLE_TIMER_HIGH_RESOLUTION */,
                                        TIMER_ALL_ACCESS);
  if (!state->timer) state->periodRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
  FlsSetValue(slot, state);
  return *state;
}

// Sleeps in whole milliseconds (rounded up) until the clock reaches the deadline.
void coarseSleepUntil(int64_t deadlineNs) {
  for (int64_t left = deadlineNs - monotonicNs(); left > 0; left = deadlineNs - monotonicNs()) {
    // Rounded down, 400,000 ns would become Sleep(0) and spin; rounded up it is 1 ms, at the cost
    // of waking a little late.
    int64_t ms = (left + 999999) / 1000000;
    // A limit of one day a sleep keeps the value within a DWORD; the loop sleeps again for the
    // rest.
    if (ms > 86400000) ms = 86400000;
    Sleep(static_cast<DWORD>(ms));
  }
}
}  // namespace

// The first call on a thread also creates its timer, the same one sleepUntilNs uses.
int64_t sleepSpinMarginNs() { return timerState().timer ? 500000 : 2000000; }

// Each round measures the time left afresh, waits on the timer and checks the clock again, since a
// wait may end early. A thread without a timer, or one whose wait fails, finishes in
// coarseSleepUntil.
void sleepUntilNs(int64_t deadlineNs) {
  TimerState& state = timerState();
  for (int64_t left = deadlineNs - monotonicNs(); left > 0; left = deadlineNs - monotonicNs()) {
    if (left < 100) {  // less than one timer unit
      SwitchToThread();
      continue;
    }
    LARGE_INTEGER due;
    // A negative due time is relative. The division rounds down: 1,250 ns become 12 units, and the
    // last 50 ns are passed by yielding.
    due.QuadPart = -(left / 100);  // relative, in 100 ns units
    if (!state.timer || !SetWaitableTimer(state.timer, &due, 0, nullptr, nullptr, FALSE) ||
        WaitForSingleObject(state.timer, INFINITE) != WAIT_OBJECT_0) {
      coarseSleepUntil(deadlineNs);
      return;
    }
  }
}

namespace {
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Looked up at run time because older systems lack the thread-description functions; a direct
// import would keep the library from loading there.
template <typename F>
F kernel32Function(const char* name) {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  return k ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(k, name))) : nullptr;
}

// The debugger thread-name exception: a debugger that knows it takes the name; without a debugger
// the vectored handler swallows it, since mingw has no structured exception handling keywords.
constexpr DWORD kThreadNameException = 0x406D1388;
// Set just around RaiseException, so that the handler takes only the exception its own thread
// raised here.
thread_local bool raisingThreadName = false;

// Called for exceptions on every thread of the process, so all others are passed on. Continuing
// execution makes RaiseException return normally.
LONG CALLBACK swallowThreadName(EXCEPTION_POINTERS* info) {
  if (raisingThreadName && info->ExceptionRecord->ExceptionCode == kThreadNameException)
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

void raiseThreadNameException(const char* name) {
  // Registered once, at the head of the handler chain. Without it the exception would go unhandled
  // and could end the process, so no handler means no raise.
  static void* handler = AddVectoredExceptionHandler(1, swallowThreadName);
  if (!handler) return;
#pragma pack(push, 8)
  struct {
    DWORD type;
    LPCSTR name;
    DWORD threadId;
    DWORD flags;
  } info = {0x1000, name, GetCurrentThreadId(), 0};
#pragma pack(pop)
  raisingThreadName = true;
  // The block travels as pointer-sized arguments: its 24 bytes on a 64-bit build make 3. It can
  // live on the stack because the raise returns only after the handlers have run.
  RaiseException(kThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR), reinterpret_cast<ULONG_PTR*>(&info));
  raisingThreadName = false;
}
}  // namespace

void setCurrentThreadName(const char* name) {
  if (!name) return;
  static const auto setDescription = kernel32Function<SetThreadDescriptionFn>("SetThreadDescription");
  if (setDescription) setDescription(GetCurrentThread(), widen(name).c_str());
  raiseThreadNameException(name);
}

std::string currentThreadName() {
  // Null on systems without the function; a name given only through the exception cannot be read
  // back.
  static const auto getDescription = kernel32Function<GetThreadDescriptionFn>("GetThreadDescription");
  if (!getDescription) return {};
  PWSTR w = nullptr;
  if (FAILED(getDescription(GetCurrentThread(), &w)) || !w) return {};
  std::string s = narrow(w);
  LocalFree(w);
  return s;
}

uint64_t currentThreadId() { return GetCurrentThreadId(); }

void yieldThread() { SwitchToThread(); }

bool comInitialize() {
  return comInitResultNeedsUndo(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE));
}

void comUninitialize() { CoUninitialize(); }

TlsSlot tlsAlloc(TlsDestructor destructor) {
  const DWORD slot = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(reinterpret_cast<void*>(destructor)));
  // The failure value is 32 bits wide and would not equal kInvalidTlsSlot on a 64-bit build, so it
  // is translated.
  return slot == FLS_OUT_OF_INDEXES ? kInvalidTlsSlot : static_cast<TlsSlot>(slot);
}

void* tlsGet(TlsSlot slot) { return FlsGetValue(static_cast<DWORD>(slot)); }

void tlsSet(TlsSlot slot, void* value) { FlsSetValue(static_cast<DWORD>(slot), value); }

// Unlike pthread_key_delete on Linux, FlsFree runs the slot's callback for values still set.
void tlsFree(TlsSlot slot) { FlsFree(static_cast<DWORD>(slot)); }

namespace {
// A plain TLS index without a callback: its value stays readable while the fiber-local callbacks of an
// ending thread run, and after the C runtime's thread data are gone.
DWORD teardownIndex() {
  static const DWORD index = TlsAlloc();
  return index;
}

// The depth itself is stored as the pointer value, so nothing needs freeing; a thread that never
// set it reads null, which is 0.
intptr_t teardownDepth() {
  const DWORD index = teardownIndex();
  return index == TLS_OUT_OF_INDEXES ? 0 : reinterpret_cast<intptr_t>(TlsGetValue(index));
}

void setTeardownDepth(intptr_t depth) {
  const DWORD index = teardownIndex();
  if (index != TLS_OUT_OF_INDEXES) TlsSetValue(index, reinterpret_cast<void*>(depth));
}
}  // namespace

void enterThreadTeardown() { setTeardownDepth(teardownDepth() + 1); }

void leaveThreadTeardown() {
  const intptr_t depth = teardownDepth();
  if (depth > 0) setTeardownDepth(depth - 1);
}

bool inThreadTeardown() { return teardownDepth() > 0; }

void* loadModule(const std::string& nameOrPath, std::string* error) {
  if (nameOrPath.empty()) {
    if (error) *error = "empty module name";
    return nullptr;
  }
  HMODULE h = nullptr;
  if (hasDirectoryPart(nameOrPath)) {
    if (!isAbsolutePath(nameOrPath)) {
      if (error) *error = "relative module path refused: " + nameOrPath;
      return nullptr;
    }
    // The module's own directory serves its dependencies.
    h = LoadLibraryExW(widen(nameOrPath).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  } else {
    // Application directory, System32 and added directories; never the current directory.
    h = LoadLibraryExW(widen(nameOrPath).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  }
  if (!h && error) *error = lastErrorText(GetLastError());
  return h;
}

// Adds no reference, so the handle must not go to freeModule.
void* findLoadedModule(const std::string& name) { return GetModuleHandleW(widen(name).c_str()); }

void* findSymbol(void* module, const char* symbol) {
  if (!module || !symbol) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

void freeModule(void* module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

std::string moduleFileName(void* module) {
  // GetModuleFileNameA would take null to mean the program's own file.
  if (!module) return {};
  char buf[512];
  const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buf, sizeof(buf));
  return std::string(buf, n);
}

void* moduleContaining(const void* address) {
  HMODULE h = nullptr;
  // The unchanged-refcount flag leaves the module's lifetime alone: the result is not for
  // freeModule.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &h))
    return nullptr;
  return h;
}

std::string nativeModuleName(const std::string& windowsName) { return windowsName; }
std::string plainModuleFile(const std::string& base) { return base + ".dll"; }
const char* moduleSuffix() { return ".dll"; }
char pathSeparator() { return '\\'; }

bool isAbsolutePath(const std::string& path) {
  // "C:\x" counts, but "C:x" does not: it depends on that drive's current directory.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/'))
    return true;
  // Two leading separators begin a network path; a single one, as in "\x", depends on the current
  // drive and is not absolute.
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

// Asks ntdll because GetVersionEx may report an older version to programs whose manifest does not
// name the running one.
bool readOsVersion(uint32_t parts[3]) {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);  // the extended block, 284 bytes
  if (!fn || fn(&info) != 0) return false;
  parts[0] = info.dwMajorVersion;
  parts[1] = info.dwMinorVersion;
  parts[2] = info.dwBuildNumber;
  return true;
}

const char* crtVersionText() {
  // Runs once: the result of the first call stays, also the "?" given when vcruntime140 was not
  // loaded at that time.
  static const std::string text = [] {
    HMODULE m = GetModuleHandleW(L"vcruntime140");
    if (!m) return std::string("?");
    wchar_t path[260];
    if (!GetModuleFileNameW(m, path, 260)) return std::string("?");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (!size) return std::string("?");
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) return std::string("?");
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info)
      return std::string("?");
    char buf[48];
    // Each 32-bit half holds two numbers: 0x00010002 and 0x00030004 give "1.2.3", with the fourth
    // left out. info points into block, so the text is made while block still exists.
    std::snprintf(buf, sizeof(buf), "%u.%u.%u", static_cast<unsigned>(HIWORD(info->dwFileVersionMS)),
                  static_cast<unsigned>(LOWORD(info->dwFileVersionMS)),
                  static_cast<unsigned>(HIWORD(info->dwFileVersionLS)));
    return std::string(buf);
  }();
  return text.c_str();
}

std::string crtBuildText() {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "mingw-w64 %d.%d msvcrt", __MINGW64_VERSION_MAJOR, __MINGW64_VERSION_MINOR);
  return buf;
}

const char* buildTargetText() { return "Windows0x0600"; }

OpenLockFile openLockFile(const std::string& path) {
  OpenLockFile file;
  // Sharing read and write lets other processes open the file too and wait for the lock; without
  // delete sharing it cannot be removed while open.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) file.handle = reinterpret_cast<intptr_t>(h);
  return file;
}

bool lockOpenFile(const OpenLockFile& file) {
  if (!file.isOpen()) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  // Zeroed offsets and two MAXDWORD length halves cover the file from its start to any size;
  // unlockOpenFile must name the same range.
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  BOOL ok = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov);
  // A lock that is not granted at once may complete later: wait for it.
  DWORD ignored = 0;
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &ignored, TRUE);
  if (ov.hEvent) CloseHandle(ov.hEvent);
  return ok != 0;
}

void unlockOpenFile(const OpenLockFile& file) {
  if (!file.isOpen()) return;
  OVERLAPPED ov{};
  UnlockFileEx(reinterpret_cast<HANDLE>(file.handle), 0, MAXDWORD, MAXDWORD, &ov);
}

void closeLockFile(OpenLockFile& file) {
  if (file.isOpen()) CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.handle = -1;
}

bool replaceFile(const std::string& source, const std::string& target) {
  // The target open in another process (reading it, or replacing it at the same moment) refuses the
  // replacement for that moment: asked again a few times before it counts as failed.
  const std::wstring from = widen(source), to = widen(target);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    const DWORD error = GetLastError();
    // Up to 21 tries with 20 pauses of 5 ms between them, so a target that stays held costs about
    // 100 ms or more; other errors fail at once.
    if (attempt >= 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) return false;
    Sleep(5);
  }
}

bool touchFile(const std::string& path) {
  // OPEN_EXISTING keeps a missing file missing, and the right to write attributes is all that
  // SetFileTime needs.
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &now);
  CloseHandle(h);
  return ok != 0;
}

int64_t fileModifiedTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // FILETIME counts 100 ns units from 1601, and 11,644,473,600 s lie between then and 1970. A
  // value of 116444736010000000 gives 1.
  return static_cast<int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

int64_t fileModifiedTicks(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // -1 would be a valid tick just before 1970, hence INT64_MIN.
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return INT64_MIN;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  return static_cast<int64_t>(t.QuadPart) - 116444736000000000LL;  // FILETIME counts from 1601
}

FILE* openFile(const std::string& path, const char* mode) {
  // The narrow fopen would read the path in the system code page rather than as UTF-8.
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

FILE* openFileForSharedRead(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // From here the descriptor owns the handle, so a later failure calls _close and not CloseHandle;
  // once _fdopen succeeds, fclose releases them all.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "rb");
  if (!f) _close(fd);
  return f;
}

// long has 32 bits on Windows, so plain fseek could not reach past 2 GiB.
bool seekFile(FILE* file, int64_t offset) { return file && _fseeki64(file, offset, SEEK_SET) == 0; }

void debugOutput(const char* text) {
  if (text) OutputDebugStringA(text);
}

}  // namespace zel::platform
