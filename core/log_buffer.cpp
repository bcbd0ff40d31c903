// The log stream's buffers: the LogBuffer that feeds the application's handler, the discarding buffer,
// and switching std::clog between them and its own buffer.
//
// Each thread keeps its own pending level and text, so concurrent messages never interleave; a message
// is delivered whole at the flush. While a thread delivers to the handler, whatever the handler logs on
// that thread is dropped: the handler never deadlocks on the library's locks.
//
// Lines written by thread-exit and slot-release destructors, and every line once the process has begun
// to exit (after main returned, as far as the library can tell), never reach the handler: what it uses
// may be gone by then. They go to the debugger, and to standard error when ZEL_LOG is set.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "core/env_number.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "zel/version.h"

namespace zel {
namespace {

using abi::LogLevel;

constexpr int32_t kDefaultLevel = static_cast<int32_t>(LogLevel::Debug);

std::atomic<int32_t> g_logLevel{kDefaultLevel};

// Read before logging is set up: a text that is not a number is logged by setUpLogSink.
bool envFlag(const char* name) {
  int32_t v = 0;
  return readEnvInt32(name, &v) == EnvNumber::Number && v != 0;
}

// ZEL_CLOG is read once per process.
bool keepProcessClog() {
  static const bool keep = envFlag("ZEL_CLOG");
  return keep;
}

// ZEL_LOG at load: lines kept from the handler also go to standard error.
std::atomic<bool> g_teardownToStderr{false};
// Set once the process exits (see beginExit).
std::atomic<bool> g_exiting{false};

void beginExit() { g_exiting = true; }

// Whether a line of this thread must not reach the application's handler now.
bool keptFromHandler() { return g_exiting.load(std::memory_order_relaxed) || platform::inThreadTeardown(); }

void deliverElsewhere(const std::string& text) {
  platform::debugOutput(text.c_str());
  if (g_teardownToStderr.load(std::memory_order_relaxed)) std::fputs(text.c_str(), stderr);
}

struct ThreadLogState {
  int32_t level = kDefaultLevel;
  std::string text;
  bool delivering = false;
};

// Every write fails, so the text is dropped.
class DiscardingBuffer : public std::streambuf {};

class LogBuffer : public std::streambuf {
 public:
  LogBuffer() : slot_(platform::tlsAlloc([](void* p) { delete static_cast<ThreadLogState*>(p); })) {}

  void setPendingLevel(int32_t level) {
    if (ThreadLogState* s = state(); s && !s->delivering) s->level = level;
  }

  void setHandler(std::function<void(LogLevel, const char*)> handler) {
    {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      handler_.swap(handler);
    }
    // The previous handler is destroyed here, outside the mutex.
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return ch;
    if (ThreadLogState* s = state(); s && !s->delivering) s->text.push_back(traits_type::to_char_type(ch));
    return ch;
  }

  std::streamsize xsputn(const char* p, std::streamsize n) override {
    if (ThreadLogState* s = state(); s && !s->delivering) s->text.append(p, static_cast<size_t>(n));
    return n;
  }

  int sync() override {
    ThreadLogState* s = state();
    if (!s || s->delivering) return 0;
    const int32_t level = g_logLevel.load(std::memory_order_relaxed);
    const bool wanted = level > 0 && level >= s->level;
    if (keptFromHandler()) {
      if (wanted) deliverElsewhere(s->text);
    } else {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      if (!handler_) return 0;  // no handler: the text stays pending
      if (wanted) {
        s->delivering = true;
        handler_(static_cast<LogLevel>(s->level), s->text.c_str());
        s->delivering = false;
      }
    }
    s->text.clear();
    s->level = kDefaultLevel;
    return 0;
  }

 private:
  ThreadLogState* state() {
    if (slot_ == platform::kInvalidTlsSlot) return nullptr;
    auto* s = static_cast<ThreadLogState*>(platform::tlsGet(slot_));
    if (!s) {
      // A thread whose state is already gone in its exit destructors gets none again (it would leak).
      if (platform::inThreadTeardown()) return nullptr;
      s = new ThreadLogState();
      platform::tlsSet(slot_, s);
    }
    return s;
  }

  platform::TlsSlot slot_;
  std::mutex handlerMutex_;
  std::function<void(LogLevel, const char*)> handler_;
};

// The buffers live for the whole process: static destructors that run after unload may still log.
struct LogStreams {
  std::streambuf* initial = nullptr;  // std::clog's own buffer, saved when first needed
  DiscardingBuffer* discarding = nullptr;
  LogBuffer* logBuffer = nullptr;
  bool handlerEverSet = false;
  std::mutex mutex;  // guards the fields above, not the streams

  ~LogStreams() {
    // Unload: std::clog gets its own buffer back before our buffers could go away.
    if (initial) std::clog.rdbuf(initial);
  }
};

LogStreams& streams() {
  static LogStreams s;
  return s;
}

std::streambuf* saveInitialLocked(LogStreams& s) {
  if (!s.initial) s.initial = std::clog.rdbuf();
  return s.initial;
}

DiscardingBuffer* discardingLocked(LogStreams& s) {
  if (!s.discarding) s.discarding = new DiscardingBuffer();
  return s.discarding;
}

}  // namespace

void setUpLogSink() {
  {
    LogStreams& s = streams();
    std::lock_guard<std::mutex> lock(s.mutex);
    saveInitialLocked(s);
    g_teardownToStderr = envFlag("ZEL_LOG");
    if (!g_teardownToStderr && !keepProcessClog()) std::clog.rdbuf(discardingLocked(s));
  }
  // The variables read before there was logging; ZEL_BUILD_INFO is read by the banner step.
  int32_t unused = 0;
  for (const char* name : {"ZEL_LOG", "ZEL_CLOG", "ZEL_BUILD_INFO"})
    if (readEnvInt32(name, &unused) == EnvNumber::NotANumber) logEnvNotANumber(name);
}

void createLogBuffer() {
  LogStreams& s = streams();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.logBuffer) s.logBuffer = new LogBuffer();
}

int printToFile(FILE* f, const std::string& text) {
  const int32_t level = g_logLevel.load(std::memory_order_relaxed);
  if (level <= 0) return 0;
  if (f == stdout) {
    if (level < static_cast<int32_t>(LogLevel::Info)) return 0;
    std::clog << LogLevel::Debug << text << std::flush;
    return static_cast<int>(text.size());
  }
  if (f == stderr) {
    std::clog << LogLevel::Warning << text;
    return static_cast<int>(text.size());
  }
  return std::fprintf(f, "%s", text.c_str());
}

}  // namespace zel

namespace zel::abi {

LogLevel logLevel() { return static_cast<LogLevel>(g_logLevel.load(std::memory_order_relaxed)); }

void setLogLevel(LogLevel level) { g_logLevel.store(static_cast<int32_t>(level), std::memory_order_relaxed); }

std::ostream& operator<<(std::ostream& os, LogLevel level) {
  LogBuffer* buffer = streams().logBuffer;
  if (buffer && os.rdbuf() == buffer) buffer->setPendingLevel(static_cast<int32_t>(level));
  return os;
}

void setLogHandler(const std::function<void(LogLevel, const char*)>& handler) {
  if (keepProcessClog()) return;
  LogStreams& s = streams();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    std::streambuf* initial = saveInitialLocked(s);
    if (!s.logBuffer) s.logBuffer = new LogBuffer();
    if (handler) {
      std::clog.rdbuf(s.logBuffer);
    } else {
      std::streambuf* current = std::clog.rdbuf();
      if (current != s.discarding && current != s.logBuffer && s.handlerEverSet)
        std::clog.rdbuf(discardingLocked(s));
      else
        std::clog.rdbuf(initial);
    }
    std::clog << std::boolalpha;
    s.handlerEverSet = true;
  }
  s.logBuffer->setHandler(handler);
  if (!handler) return;
  // Registered while the application runs, so it runs once main has returned: from then on the
  // handler is not called.
  static const bool exitHook = std::atexit(beginExit) == 0;
  (void)exitHook;
  std::clog << LogLevel::Info << buildBanner() << std::endl;
}

LogLevel levelFromName(const char* name) {
  static const char* const kNames[][2] = {{"off", "Off"},   {"error", "Error"}, {"warning", "Warning"},
                                          {"info", "Info"}, {"debug", "Debug"}, {"all", "All"}};
  if (!name) return LogLevel::Info;
  const std::string text(name);
  for (int i = 0; i < 6; ++i)
    if (text == kNames[i][0] || text == kNames[i][1]) return static_cast<LogLevel>(i);
  return LogLevel::Info;
}

}  // namespace zel::abi
