#include "ffmpeg/plugin/av_format_io.h"

#include <climits>
#include <cstring>
#include <iostream>
#include <utility>

#include "core/ascii_text.h"
#include "core/format_string.h"
#include "core/parse_number.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/plugin/custom_avio.h"
#include "ffmpeg/plugin/descriptor_wait.h"
#include "ffmpeg/plugin/fd_url.h"
#include "ffmpeg/plugin/pipe_open_release.h"
#include "zel/global_option.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;

constexpr int kReadFlag = 1;             // AVIO_FLAG_READ
constexpr int kWriteFlag = 2;            // AVIO_FLAG_WRITE
constexpr int kSeekableNormal = 1;       // AVIO_SEEKABLE_NORMAL
constexpr unsigned kPartialReadSince = 3801343;  // avformat 58.1.255

int fullRead(avrt::AVIOContext* s, unsigned char* buf, int size) { return avrt::avio_read(s, buf, size); }
int partialRead(avrt::AVIOContext* s, unsigned char* buf, int size) { return avrt::avio_read_partial(s, buf, size); }

// What "io.avio" asks for: a non-zero integer, or a string whose decimal value is not 0.
bool shareContextRequested() {
  const auto& v = zel::abi::GetGlobalOption("io.avio");
  if (const auto* i = std::get_if<int32_t>(&v)) return *i != 0;
  if (const auto* l = std::get_if<int64_t>(&v)) return *l != 0;
  if (const auto* s = std::get_if<std::string>(&v)) {
    int64_t n = 0;
    return zel::parseInt64(*s, &n) && n != 0;
  }
  return false;
}

// The cut before "zelopt=": the character in front of it and everything after go.
std::string withoutLibraryOptions(const std::string& url) {
  const auto p = url.find("zelopt=");
  return p != std::string::npos && p >= 1 ? url.substr(0, p - 1) : url;
}

void logUnused(const char* head, avrt::AVDictionary* dict) {
  if (avrt::av_dict_count(dict) <= 0) return;
  std::string line = head;
  const avrt::AVDictionaryEntry* e = nullptr;
  while ((e = avrt::av_dict_get(dict, "", e, 2 /* AV_DICT_IGNORE_SUFFIX */)))
    line += zel::formatString(" %s=%s", AVGET(e, key).get(), AVGET(e, value).get());
  std::clog << LogLevel::Info << line << std::endl;
}

// The child of a custom context whose opaque word is an AVFormatIO: that io's protocol context.
void* childNext(void* object, void* previous) {
  if (previous || !object) return nullptr;
  auto* io = static_cast<zel::abi::MediaIO*>(AVGET(static_cast<avrt::AVIOContext*>(object), opaque).get());
  auto* formatIo = dynamic_cast<AVFormatIO*>(io);
  return formatIo ? formatIo->protocolContext() : nullptr;
}

}  // namespace

AVFormatIO::AVFormatIO() {
  MediaIO::setTimeout(10000, [](int64_t elapsedMs) {
    std::clog << LogLevel::Warning << "avio timeout detected: " << elapsedMs << "ms elapsed" << std::endl;
    return false;
  });
}

AVFormatIO::~AVFormatIO() { close(); }

bool AVFormatIO::close() {
  bool written = true;
  if (avio_) {
    const bool writing = AVGET(avio_, write_flag) != 0;
    if (writing) {
      avrt::avio_flush(avio_);
      written = AVGET(avio_, error) == 0;
    }
    // Closing a file writes what the system still holds: its failure loses bytes too.
    const int closed = avrt::avio_closep(&avio_);
    written = written && (!writing || closed >= 0);
  }
  avio_ = nullptr;
  descriptor_ = -1;
  closePipeDescriptor(std::exchange(ownedPipe_, -1));
  classRecord_.reset();
  shareContext_ = false;
  return written;
}

std::set<std::string> AVFormatIO::protocols() const {
  std::set<std::string> names;
  for (int output = 0; output <= 1; ++output) {
    void* opaque = nullptr;
    while (const char* name = avrt::avio_enum_protocols(&opaque, output)) names.insert(name);
  }
  if (names.count("mmsh") || names.count("mmst")) names.insert("mms");
  return names;
}

bool AVFormatIO::isSeekable() const { return avio_ && (AVGET(avio_, seekable) & kSeekableNormal) != 0; }

bool AVFormatIO::isWritable() const { return !avio_ || AVGET(avio_, write_flag) != 0; }

int64_t AVFormatIO::read(uint8_t* data, int64_t maxSize) {
  if (!avio_) return -1;
  if (maxSize <= 0) return 0;
  interrupt_.begin();
  // A descriptor's read waits in the kernel where no abort reaches it: wait here unless FFmpeg holds bytes.
  // The abort is looked at every slice, the time-out rule (whose callback may log) every fifth, about as
  // often as FFmpeg asks it while it waits on a socket.
  int slices = 0;
  const auto stop = [this, &slices] {
    return (interrupt_.aborted() || ++slices % 5 == 0) && interrupt_.poll() != 0;
  };
  if (descriptor_ >= 0 && AVGET(avio_, bytes_read) <= position() && !waitForDescriptorInput(descriptor_, stop))
    return -1;
  const int n = readFunction_(avio_, data, maxSize > INT_MAX ? INT_MAX : static_cast<int>(maxSize));
  // A byte IO ends with 0; FFmpeg's end-of-file code is that end, not a failure.
  return n == avrt::AVERROR_EOF ? 0 : n;
}

int64_t AVFormatIO::write(const uint8_t* data, int64_t size) {
  if (!avio_) return -1;
  if (size <= 0) return 0;
  interrupt_.begin();
  const int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  avrt::avio_write(avio_, data, n);
  // Written through at once, so a full disk or a file-size limit fails this write and every later one
  // rather than going unnoticed in the buffer.
  avrt::avio_flush(avio_);
  return AVGET(avio_, error) != 0 ? -1 : n;
}

bool AVFormatIO::seek(int64_t offset, int whence) {
  if (!avio_) return false;
  interrupt_.begin();
  return avrt::avio_seek(avio_, offset, whence) >= 0;
}

int64_t AVFormatIO::position() const { return avio_ ? avrt::avio_seek(avio_, 0, 1) : -1; }

int64_t AVFormatIO::size() const { return avio_ ? avrt::avio_size(avio_) : -1; }

bool AVFormatIO::abort() {
  std::clog << LogLevel::Info
            << zel::formatString("%p request to interrupt io operation", static_cast<void*>(&interrupt_))
            << std::endl;
  interrupt_.requestAbort();
  return true;
}

bool AVFormatIO::setTimeout(int64_t ms, std::function<bool(int64_t)> callback) {
  // Bytes that arrived since the last look restart the clock instead of counting as a stall.
  interrupt_.setTimeout(ms, [this, callback = std::move(callback)](int64_t elapsedMs) {
    if (accessMode() == AccessMode::Read && avio_) {
      const int64_t bytes = AVGET(avio_, bytes_read);
      if (bytes != bytesSeen_.exchange(bytes)) {
        interrupt_.begin();
        return false;
      }
    }
    return callback ? callback(elapsedMs) : true;
  });
  return true;
}

const avrt::AVClass* AVFormatIO::avClass() const {
  return reinterpret_cast<const avrt::AVClass*>(classRecord_.get());
}

avrt::AVIOContext* AVFormatIO::sharedContext() const { return shareContext_ ? avio_ : nullptr; }

avrt::AVIOContext* AVFormatIO::protocolContext() const { return avio_; }

void AVFormatIO::buildClassRecord() {
  const int release = avrt::version();
  if (release < abi::kFirstRelease || release > abi::kLastRelease) return;
  const int size = abi::layout::AVClass::kSizeof[release - abi::kFirstRelease];
  classRecord_ = std::make_unique<unsigned char[]>(static_cast<size_t>(size));
  std::memset(classRecord_.get(), 0, static_cast<size_t>(size));
  auto* record = reinterpret_cast<avrt::AVClass*>(classRecord_.get());
  AVGET(record, class_name) = "zel";
  // FFmpeg's log formatter calls item_name without checking it.
  AVGET(record, item_name) = &avrt::av_default_item_name;
  AVGET(record, version) = static_cast<int>(avrt::avutil_version() >> 16);
  AVGET(record, child_next) = &childNext;
}

bool AVFormatIO::onUrlChanged() {
  const bool written = close();
  const std::string& u = url();
  if (!written)
    std::clog << LogLevel::Warning << "FFmpeg io: the last bytes written could not be stored" << std::endl;
  if (u.empty()) return written;

  avrt::AVDictionary* options = nullptr;
  if (zel::startsWith(u, "http")) {
    avrt::av_dict_set(&options, "reconnect", "1", 0);
    avrt::av_dict_set(&options, "reconnect_delay_max", "7", 0);
  }
  forEach([&options](const std::string& key, const std::string& value) {
    if (zel::startsWith(key, "avio.")) avrt::av_dict_set(&options, key.c_str() + 5, value.c_str(), 0);
    return true;
  });
  if (interrupt_.consumeAbort()) {
    avrt::av_dict_free(&options);
    return false;
  }
  interrupt_.begin();
  bytesSeen_ = 0;
  readFunction_ = avrt::avformat_version() > kPartialReadSince ? &partialRead : &fullRead;
  std::string target = fdUrlForThisFFmpeg(from_file_uri(withoutLibraryOptions(u)), &options);
  const avrt::AVIOInterruptCB cb = interrupt_.callback();
  const int flags = accessMode() == AccessMode::Write ? kWriteFlag : kReadFlag;
  if (!interrupt_.beginOpen(target)) {
    avrt::av_dict_free(&options);
    return false;
  }
  // A named pipe read by FFmpeg's file protocol would wait in the kernel with no descriptor of ours to
  // watch: it is opened here and read as "pipe:N".
  bool namedPipe = false;
  if (flags == kReadFlag) {
    ownedPipe_ = openNamedPipeForReading(localPathOf(target), &namedPipe);
    if (namedPipe) target = "pipe:" + std::to_string(ownedPipe_);
  }
  const bool abortedOpen = namedPipe && (ownedPipe_ < 0 || interrupt_.aborted());
  // Before the open, which takes the "fd" option out.
  const int descriptor = flags == kReadFlag ? descriptorRead(target, options) : -1;
  const int opened =
      abortedOpen ? -1 : AV_CHECK(avrt::avio_open2(&avio_, target.c_str(), flags, &cb, &options));
  interrupt_.endOpen();
  if (opened < 0) {
    avio_ = nullptr;
    closePipeDescriptor(std::exchange(ownedPipe_, -1));
    avrt::av_dict_free(&options);
    return false;
  }
  descriptor_ = descriptor;
  logUnused("unused avio options: ", options);
  avrt::av_dict_free(&options);
  buildClassRecord();
  shareContext_ = shareContextRequested();
  return true;
}

void registerAVFormatIO() {
  // The built-in byte IOs keep the first places of the list.
  zel::abi::MediaIO::registered();
  zel::abi::MediaIO::registerOnce("FFmpeg", [] { return static_cast<zel::abi::MediaIO*>(new AVFormatIO); });
}

}  // namespace ffmpeg
