// Linux implementation of the platform layer.
#include "core/platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <gnu/libc-version.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace zel::platform {

// Joins the seconds and nanoseconds of CLOCK_MONOTONIC into one count: 2 s and 5 ns give
// 2,000,000,005. sleepUntilNs sleeps on the same clock, so its deadlines compare with this value.
int64_t performanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t performanceFrequency() { return 1000000000LL; }

// The counter already counts nanoseconds: no conversion (this is read twice a drawn frame).
int64_t monotonicNs() { return performanceCounter(); }

void sleepUntilNs(int64_t deadlineNs) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000LL);
  ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000LL);
  // The thread's timer slack (50 µs by default) is added to every timed sleep: the sleep runs with none,
  // and the caller's own slack comes back after it.
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  // A slack of 1 ns is the least that can be set, since 0 would bring back the thread's default; a
  // failed query gives -1 and leaves the slack alone.
  if (slack > 1) prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  // An absolute time needs no recalculation when a signal interrupts the sleep: the same call is
  // simply repeated. A past deadline returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
  if (slack > 1) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
}

// clock_nanosleep to an absolute time without timer slack wakes within a few µs: nothing to spin.
int64_t sleepSpinMarginNs() { return 0; }

void setCurrentThreadName(const char* name) {
  if (!name) return;
  char buf[16];
  // Linux refuses a name longer than 15 bytes plus the terminator, so it is cut first. strncpy
  // writes no terminator when the name fills the space; the next line does.
  std::strncpy(buf, name, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = 0;
  pthread_setname_np(pthread_self(), buf);
}

std::string currentThreadName() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof(buf)) != 0) return {};
  return buf;
}

uint64_t currentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void yieldThread() { sched_yield(); }

bool comInitialize() { return false; }  // no COM here
void comUninitialize() {}

// The destructor runs at thread exit only for a slot whose value is not null.
TlsSlot tlsAlloc(TlsDestructor destructor) {
  pthread_key_t key;
  if (pthread_key_create(&key, destructor) != 0) return kInvalidTlsSlot;
  return static_cast<TlsSlot>(key);
}

void* tlsGet(TlsSlot slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

void tlsSet(TlsSlot slot, void* value) { pthread_setspecific(static_cast<pthread_key_t>(slot), value); }

// pthread_key_delete runs no destructors: values still set in a thread are left for the caller to
// release.
void tlsFree(TlsSlot slot) { pthread_key_delete(static_cast<pthread_key_t>(slot)); }

namespace {
// Static TLS of a plain int: it lives until after the key destructors of the thread have run.
thread_local int t_teardownDepth = 0;
}  // namespace

void enterThreadTeardown() { ++t_teardownDepth; }

// A leave without an enter stays at zero, so a later enter still marks the thread.
void leaveThreadTeardown() {
  if (t_teardownDepth > 0) --t_teardownDepth;
}

bool inThreadTeardown() { return t_teardownDepth > 0; }

void* loadModule(const std::string& nameOrPath, std::string* error) {
  if (nameOrPath.empty()) {
    if (error) *error = "empty module name";
    return nullptr;
  }
  const std::string name = hasDirectoryPart(nameOrPath) ? nameOrPath : nativeModuleName(nameOrPath);
  // dlopen resolves a name with a '/' against the current directory when it is relative.
  if (hasDirectoryPart(name) && !isAbsolutePath(name)) {
    if (error) *error = "relative module path refused: " + name;
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the module's symbols from serving modules loaded later.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    const char* e = dlerror();
    *error = e ? e : "dlopen failed";
  }
  return handle;
}

// The returned handle carries no reference of its own, so the caller must not pass it to
// freeModule.
void* findLoadedModule(const std::string& name) {
  const std::string native = hasDirectoryPart(name) ? name : nativeModuleName(name);
  void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);  // drop the reference NOLOAD took; the module stays loaded
  return handle;
}

void* findSymbol(void* module, const char* symbol) {
  if (!module || !symbol) return nullptr;
  return dlsym(module, symbol);
}

void freeModule(void* module) {
  if (module) dlclose(module);
}

std::string moduleFileName(void* module) {
  if (!module) return {};
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  if (map->l_name[0]) return map->l_name;
  // The main program's link map has no name.
  char buf[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// No reference is taken: the result does not keep the module loaded and is not for freeModule.
void* moduleContaining(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
  // A link map pointer is the module's handle for dlinfo/dlsym purposes in glibc.
  return map;
}

// "avcodec-59.dll" loses its suffix, then "59" moves behind ".so", giving "libavcodec.so.59";
// "foo-bar.dll" has no number after the dash and gives "libfoo-bar.so".
std::string nativeModuleName(const std::string& windowsName) {
  std::string n = windowsName;
  // Only a lower-case ".dll" at the end counts; -1 stands for a text too short to have one.
  const auto dot = n.size() >= 4 ? n.compare(n.size() - 4, 4, ".dll") : -1;
  if (dot != 0) return n;  // already a Linux name, or a name without suffix
  n.resize(n.size() - 4);
  std::string major;
  const auto dash = n.rfind('-');
  if (dash != std::string::npos && dash + 1 < n.size() &&
      n.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
    major = n.substr(dash + 1);
    n.resize(dash);
  }
  if (n.compare(0, 3, "lib") != 0) n = "lib" + n;
  return major.empty() ? n + ".so" : n + ".so." + major;
}

std::string plainModuleFile(const std::string& base) {
  return (base.compare(0, 3, "lib") == 0 ? base : "lib" + base) + ".so";
}

const char* moduleSuffix() { return ".so"; }
char pathSeparator() { return '/'; }
bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool readOsVersion(uint32_t parts[3]) {
  utsname u{};
  if (uname(&u) != 0) return false;
  unsigned a = 0, b = 0, c = 0;
  // One number is enough: a release "6.1-rc2" fills a and b, and c stays 0.
  if (std::sscanf(u.release, "%u.%u.%u", &a, &b, &c) < 1) return false;
  parts[0] = a;
  parts[1] = b;
  parts[2] = c;
  return true;
}

const char* crtVersionText() {
  // The static string keeps the returned pointer valid; a two-part "2.36" is filled up to
  // "2.36.0".
  static const std::string text = [] {
    unsigned a = 0, b = 0, c = 0;
    const int n = std::sscanf(gnu_get_libc_version(), "%u.%u.%u", &a, &b, &c);
    if (n < 1) return std::string("?");
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%u.%u.%u", a, b, c);
    return std::string(buf);
  }();
  return text.c_str();
}

std::string crtBuildText() {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "glibc %d.%d", __GLIBC__, __GLIBC_MINOR__);
  return buf;
}

const char* buildTargetText() { return "Linux"; }

OpenLockFile openLockFile(const std::string& path) {
  OpenLockFile file;
  // O_CREAT makes a missing file, and an existing one keeps its content. O_CLOEXEC keeps the
  // descriptor, and with it the lock, from programs started by exec.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) file.handle = fd;
  return file;
}

bool lockOpenFile(const OpenLockFile& file) {
  if (!file.isOpen()) return false;
  // flock blocks until the lock is free; a signal ends the wait with EINTR, and the wait starts
  // again.
  while (flock(static_cast<int>(file.handle), LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

void unlockOpenFile(const OpenLockFile& file) {
  if (file.isOpen()) flock(static_cast<int>(file.handle), LOCK_UN);
}

void closeLockFile(OpenLockFile& file) {
  if (file.isOpen()) ::close(static_cast<int>(file.handle));
  file.handle = -1;
}

bool replaceFile(const std::string& source, const std::string& target) {
  // rename swaps the name atomically, so readers see either the old or the new file; both paths
  // must be on one file system.
  return std::rename(source.c_str(), target.c_str()) == 0;
}

// A null time pointer sets the access time to now as well as the last-write time.
bool touchFile(const std::string& path) { return utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

int64_t fileModifiedTime(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtime);
}

int64_t fileModifiedTicks(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return INT64_MIN;
  // 1.5 s after the start of 1970 gives 10,000,000 + 5,000,000 ticks.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

FILE* openFileForSharedRead(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

bool seekFile(FILE* file, int64_t offset) { return file && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

void debugOutput(const char*) {}

}  // namespace zel::platform
