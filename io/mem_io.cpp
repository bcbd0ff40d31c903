#include "io/mem_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "io/builtin_media_io.h"

namespace zel {

bool MemIO::onUrlChanged() {
  address_ = size_ = position_ = 0;
  const std::string& u = url();
  if (u.empty()) return true;
  const auto colon = u.find(':');
  size_t start = colon == std::string::npos ? u.size() : colon + 1;
  while (start < u.size() && u[start] == '/') ++start;
  const char* text = u.c_str() + start;
  char* end = nullptr;
  address_ = std::strtoll(text, &end, 0);
  // The size starts exactly where the address ended: white space (or a sign) separates the two.
  size_ = std::strtoll(end, nullptr, 0);
  return address_ != 0 && size_ > 0;
}

int64_t MemIO::read(uint8_t* data, int64_t maxSize) {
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
  const int64_t base = whence == 1 ? position_ : whence == 2 ? size_ : 0;
  int64_t target = 0;
  if (__builtin_add_overflow(offset, base, &target) || target < 0 || target > size_) return false;
  position_ = target;
  return true;
}

}  // namespace zel

namespace zel {

void registerMemIO() {
  abi::MediaIO::registerOnce("Mem", [] { return static_cast<abi::MediaIO*>(new MemIO); });
}

}  // namespace zel
