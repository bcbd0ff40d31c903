/*
 * Serves reads from a memory block whose address and size are parsed out of the URL. Setting the
 * URL fills address_ and size_, and read and seek then work on position_ within that block. An
 * address_ of 0 stands for closed, which is why the parser accepts only positive addresses.
 */
#include "io/mem_io.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "core/parse_number.h"
#include "io/builtin_media_io.h"
#include "zel/log.h"

namespace zel {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// "mem:" [slashes] address, white space, size: both numbers in C notation, each the whole of its text. The
// block must be non-empty and must not wrap around the address space.
bool parseBlock(const std::string& url, int64_t* address, int64_t* size) {
  const auto colon = url.find(':');
  size_t at = colon == std::string::npos ? url.size() : colon + 1;
  while (at < url.size() && url[at] == '/') ++at;
  while (at < url.size() && isSpace(url[at])) ++at;
  size_t gap = at;
  while (gap < url.size() && !isSpace(url[gap])) ++gap;
  size_t sizeAt = gap;
  while (sizeAt < url.size() && isSpace(url[sizeAt])) ++sizeAt;
  if (gap == at || sizeAt == gap) return false;
  int64_t a = 0, n = 0, last = 0;
  if (!parseInt64(url.substr(at, gap - at), &a, 0) || !parseInt64(url.substr(sizeAt), &n, 0)) return false;
  // The sum is tested so that address_ plus any position up to size_ stays in range.
  if (a <= 0 || n <= 0 || __builtin_add_overflow(a, n, &last)) return false;
  *address = a;
  *size = n;
  return true;
}

}  // namespace

bool MemIO::onUrlChanged() {
  // Reset before parsing, so that a close or a URL that fails to parse leaves the io closed with
  // size 0.
  address_ = size_ = position_ = 0;
  const std::string& u = url();
  if (u.empty()) return true;
  int64_t address = 0, size = 0;
  if (!parseBlock(u, &address, &size)) {
    std::clog << abi::LogLevel::Warning
              << formatString("%p mem: URL is not a block address and a positive size: %s",
                              static_cast<void*>(this), u.c_str())
              << std::endl;
    return false;
  }
  address_ = address;
  size_ = size;
  return true;
}

int64_t MemIO::read(uint8_t* data, int64_t maxSize) {
  // Tested before the buffer, so a closed io or an empty request gives 0 even when data is null.
  // The end of the block gives 0 too; -1 is kept for a null buffer.
  if (address_ == 0 || maxSize <= 0) return 0;
  if (!data) return -1;
  const int64_t n = std::min(maxSize, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(data, reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(address_)) + position_,
              static_cast<size_t>(n));
  position_ += n;
  return n;
}

bool MemIO::seek(int64_t offset, int whence) {
  if (address_ == 0) return false;
  int64_t base = 0;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = size_; break;
    default: return false;
  }
  int64_t target = 0;
  // position_ changes only after all checks, so a refused seek leaves it alone. The end itself is
  // a valid target, where reads give 0. For a block of 4096, seek(-96, 2) lands on 4000 and a read
  // of 200 then returns 96, while seek(1, 2) is refused.
  if (__builtin_add_overflow(offset, base, &target) || target < 0 || target > size_) return false;
  position_ = target;
  return true;
}

}  // namespace zel

namespace zel {

void registerMemIO() {
  registerBuiltinMediaIO("Mem", [] { return static_cast<abi::MediaIO*>(new MemIO); });
}

}  // namespace zel
