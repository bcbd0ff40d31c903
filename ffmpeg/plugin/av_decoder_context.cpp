/*
 * Keeps one codec context between allocate and release and steers option changes around it. A
 * context must be allocated before open; open marks the coder live, after which offered options
 * wait in a queue that prepareDecode empties onto the context. tolerate counts failures against
 * the limit that resetErrors stored.
 */
#include "ffmpeg/plugin/av_decoder_context.h"

#include <cerrno>
#include <climits>
#include <iostream>

#include "core/parse_number.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::abi::LogLevel;

AVDecoderContext::~AVDecoderContext() { avrt::avcodec_free_context(&avctx_); }

avrt::AVCodecContext* AVDecoderContext::allocate(const avrt::AVCodec* codec) {
  release();
  avctx_ = avrt::avcodec_alloc_context3(codec);
  if (!avctx_) std::clog << LogLevel::Warning << "avcodec_alloc_context3 gave no context" << std::endl;
  return avctx_;
}

bool AVDecoderContext::open(const avrt::AVCodec* codec) {
  if (!avctx_ || !coder_.open(avctx_, codec)) return false;
  coder_.setLive(true);
  return true;
}

void AVDecoderContext::release() {
  // Live goes off first so that offerOption keeps each pair for the next open; while still live it
  // would only queue them again.
  coder_.setLive(false);
  for (const auto& [key, value] : coder_.takePending()) coder_.offerOption(key, value);
  if (avctx_) coder_.close(&avctx_);
}

bool AVDecoderContext::flush() {
  if (!avctx_) return false;
  coder_.flush(avctx_);
  return true;
}

bool AVDecoderContext::prepareDecode(const char* who) {
  if (!avctx_) {
    std::clog << LogLevel::Warning << who << ": decode without an open codec" << std::endl;
    return false;
  }
  for (const auto& [key, value] : coder_.takePending()) coder_.setOption(avctx_, key.c_str(), value.c_str());
  return true;
}

void AVDecoderContext::resetErrors(const std::string& limit) {
  int32_t v = -1;
  if (!limit.empty() && !zel::parseInt32(limit, &v)) {
    std::clog << LogLevel::Warning << "property error: \"" << limit << "\" is not an integer" << std::endl;
    v = -1;
  }
  max_errors_ = v < 0 ? INT_MAX : v;
  error_count_ = 0;
}

int AVDecoderContext::tolerate(int rc, bool producedOutput) {
  if (rc >= 0 || rc == -ENOSYS || !producedOutput) return rc;
  // With a limit of 2, the first two failures see 0 and 1 here and are hidden; the third sees 2
  // and is returned.
  const int before = error_count_;
  if (error_count_ < INT_MAX) ++error_count_;
  return before < max_errors_ ? 0 : rc;
}

}  // namespace ffmpeg
