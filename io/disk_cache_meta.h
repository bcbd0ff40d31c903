// The valid byte ranges of a disk cache data file, and the ".meta" text that stores them beside it:
// the source's total size on the first line ("-1" when unknown), then one "start end" line per range
// (end exclusive), in ascending order.
//
// Threads: a CachedRanges belongs to one DiskCache instance and is used by its thread only. The meta
// functions touch only the file they are given; callers serialise writers with the entry's lock file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

struct ByteRange {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
  bool operator==(const ByteRange&) const = default;
};

// Sorted by start, non-overlapping; ranges that overlap or touch are merged.
class CachedRanges {
 public:
  // Nothing for start >= end.
  void insert(int64_t start, int64_t end);
  // Bytes from offset to the end of the range holding it, at most n (0 when n < 1 or no range holds it).
  int64_t available(int64_t offset, int64_t n) const;
  // One range holds all of [offset, offset + n); n < 1 is always covered.
  bool covered(int64_t offset, int64_t n) const;
  bool empty() const { return ranges_.empty(); }
  void clear() { ranges_.clear(); }
  const std::vector<ByteRange>& ranges() const { return ranges_; }

 private:
  std::vector<ByteRange> ranges_;
};

// The meta text of a total and its ranges.
std::string metaText(int64_t total, const CachedRanges& ranges);
// Merges the pairs of a meta text into ranges and returns its total (the first integer; -1 when it has
// none). Parsing stops at the first token that is not a decimal int64.
int64_t mergeMetaText(const std::string& text, CachedRanges* ranges);
// The whole content of a small file, read without keeping a writer from renaming over it; false when it
// cannot be opened or read.
bool readWholeFile(const std::string& path, std::string* text);

}  // namespace zel
