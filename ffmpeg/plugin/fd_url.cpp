/*
 * Settles which descriptor an "fd:" or "pipe:" url reads and rewrites the url for an FFmpeg
 * without the "fd" protocol. Both functions take the number from the same "fd" option, and
 * descriptorRead understands the url before and after the rewrite.
 */
#include "ffmpeg/plugin/fd_url.h"

#include <cstring>
#include <iostream>

#include "core/ascii_text.h"
#include "core/parse_number.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

constexpr int kMatchCase = 1;  // AV_DICT_MATCH_CASE

bool hasFdProtocol() {
  // The 0 passed below lists input protocols; the answer cannot change while the process runs, so
  // one search is enough.
  static const bool has = [] {
    void* opaque = nullptr;
    while (const char* name = avrt::avio_enum_protocols(&opaque, 0))
      if (std::strcmp(name, "fd") == 0) return true;
    return false;
  }();
  return has;
}

}  // namespace

std::string fdUrlForThisFFmpeg(const std::string& url, avrt::AVDictionary** options) {
  if (url != "fd:" || !options) return url;
  const avrt::AVDictionaryEntry* entry = avrt::av_dict_get(*options, "fd", nullptr, kMatchCase);
  if (!entry || hasFdProtocol()) return url;
  // Built before the option is removed, because av_dict_set with a null value frees the entry.
  // With fd=5 the result is "pipe:5".
  const std::string pipeUrl = std::string("pipe:") + AVGET(entry, value).get();
  avrt::av_dict_set(options, "fd", nullptr, kMatchCase);
  std::clog << zel::abi::LogLevel::Debug << "no \"fd\" protocol in this FFmpeg: opening " << pipeUrl << std::endl;
  return pipeUrl;
}

int descriptorRead(const std::string& target, const avrt::AVDictionary* options) {
  const char* digits = nullptr;
  if (zel::startsWith(target, "pipe:")) {
    digits = target.c_str() + 5;
    if (*digits == '\0') return 0;
  } else if (target == "fd:" && options) {
    const avrt::AVDictionaryEntry* entry = avrt::av_dict_get(options, "fd", nullptr, kMatchCase);
    if (entry) digits = AVGET(entry, value).get();
  }
  int32_t fd = -1;
  // Text that is no number, or a negative one, gives -1: "pipe:3" gives 3, "pipe:-2" gives -1.
  return digits && zel::parseInt32(digits, &fd) && fd >= 0 ? fd : -1;
}

}  // namespace ffmpeg
