// BitReader: reads bits most significant first from bytes that come from outside (packets, extra data).
// Every read is checked against the end: bits past it read as zero and mark the reader overrun, so a
// parser runs to its end and then tests overrun() once instead of after every field. Exp-Golomb codes
// with more than 32 leading zeros are invalid (they mark the reader failed, and read as 0).
//
// Threads: a value used by one thread. Ownership: borrows the bytes, which must outlive the reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(static_cast<uint64_t>(size) * 8) {}

  // n <= 64 bits.
  uint64_t bits(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  uint32_t bit() {
    if (pos_ >= bits_) {
      overrun_ = true;
      return 0;
    }
    const uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
    ++pos_;
    return b;
  }
  void skip(uint64_t n) {
    if (n > bits_ - (pos_ < bits_ ? pos_ : bits_)) {
      overrun_ = true;
      pos_ = bits_;
      return;
    }
    pos_ += n;
  }
  // ue(v): 0 .. 2^33 - 2.
  uint64_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      if (overrun_ || ++zeros > 32) {
        failed_ = true;
        return 0;
      }
    }
    return ((uint64_t{1} << zeros) - 1) + bits(zeros);
  }
  // se(v): k maps to (k + 1) / 2 for odd k, -k / 2 for even k.
  int64_t se() {
    const uint64_t k = ue();
    return (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
  }

  uint64_t position() const { return pos_; }
  uint64_t left() const { return pos_ < bits_ ? bits_ - pos_ : 0; }
  bool byteAligned() const { return (pos_ & 7) == 0; }
  bool overrun() const { return overrun_; }
  // Overrun or an invalid code.
  bool failed() const { return overrun_ || failed_; }
  void fail() { failed_ = true; }

 private:
  const uint8_t* data_;
  uint64_t bits_;
  uint64_t pos_ = 0;
  bool overrun_ = false;
  bool failed_ = false;
};

}  // namespace zel
