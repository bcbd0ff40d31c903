// StreamSet: a set of stream indexes of any size (one bit per index), for the range loop's participation
// and out sets. Indexes below 0 are never members.
//
// Threads: none of its own; the range loop guards its sets with its loop mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

class StreamSet {
 public:
  void insert(int index) {
    if (index < 0) return;
    const size_t word = static_cast<size_t>(index) / 64;
    if (word >= words_.size()) words_.resize(word + 1, 0);
    words_[word] |= bit(index);
  }
  void erase(int index) {
    if (index < 0) return;
    const size_t word = static_cast<size_t>(index) / 64;
    if (word < words_.size()) words_[word] &= ~bit(index);
  }
  void set(int index, bool member) { member ? insert(index) : erase(index); }
  bool contains(int index) const {
    if (index < 0) return false;
    const size_t word = static_cast<size_t>(index) / 64;
    return word < words_.size() && (words_[word] & bit(index)) != 0;
  }
  void clear() { words_.clear(); }
  bool empty() const {
    for (uint64_t w : words_)
      if (w) return false;
    return true;
  }
  // Every member of this set is in other.
  bool isSubsetOf(const StreamSet& other) const {
    for (size_t i = 0; i < words_.size(); ++i)
      if (words_[i] & ~other.word(i)) return false;
    return true;
  }
  // Adds the members of other that are not in except.
  void mergeExcept(const StreamSet& other, const StreamSet& except) {
    if (other.words_.size() > words_.size()) words_.resize(other.words_.size(), 0);
    for (size_t i = 0; i < other.words_.size(); ++i) words_[i] |= other.words_[i] & ~except.word(i);
  }
  bool operator==(const StreamSet& other) const { return isSubsetOf(other) && other.isSubsetOf(*this); }
  // The bit words in decimal, lowest first, joined by ':' ("0" when empty).
  std::string text() const {
    size_t n = words_.size();
    while (n > 1 && words_[n - 1] == 0) --n;
    if (n == 0) return "0";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ':';
      s += std::to_string(words_[i]);
    }
    return s;
  }

 private:
  static uint64_t bit(int index) { return uint64_t{1} << (static_cast<unsigned>(index) % 64); }
  uint64_t word(size_t i) const { return i < words_.size() ? words_[i] : 0; }

  std::vector<uint64_t> words_;
};

}  // namespace zel
