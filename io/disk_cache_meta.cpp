/*
 * Keeps the list of byte ranges present in a cache data file, and turns it into text and back.
 * Ranges enter only through insert, which rebuilds the list sorted and disjoint; the lookups rely
 * on this, as they test one range at a time. mergeMetaText feeds parsed pairs through the same
 * insert, so reading a text adds to the ranges already held instead of replacing them.
 */
#include "io/disk_cache_meta.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/parse_number.h"
#include "core/platform/platform.h"

namespace zel {

void CachedRanges::insert(int64_t start, int64_t end) {
  if (start >= end) return;
  std::vector<ByteRange> merged;
  merged.reserve(ranges_.size() + 1);
  bool placed = false;
  for (const ByteRange& r : ranges_) {
    if (r.end >= start && r.start <= end) {  // overlaps or touches: absorbed
      start = std::min(start, r.start);
      end = std::max(end, r.end);
      continue;
    }
    // Absorbed ranges never get here, so this is the first range wholly beyond the new one. start
    // and end are final by now, because later ranges begin further right still. With [0,10) and
    // [20,30) held, inserting [12,15) goes in before 20, while [10,20) joins both into [0,30).
    if (!placed && r.start > end) {
      merged.push_back({start, end});
      placed = true;
    }
    merged.push_back(r);
  }
  if (!placed) merged.push_back({start, end});
  ranges_ = std::move(merged);
}

int64_t CachedRanges::available(int64_t offset, int64_t n) const {
  if (n <= 0) return 0;
  for (const ByteRange& r : ranges_)
    if (r.start <= offset && offset < r.end) return std::min(r.end - offset, n);
  return 0;
}

bool CachedRanges::covered(int64_t offset, int64_t n) const {
  if (n < 1) return true;
  // Touching ranges are merged, so a span reaching past one range has a gap, and single ranges are
  // enough to test. Comparing n with the remaining length avoids an overflow in offset + n.
  for (const ByteRange& r : ranges_)
    if (r.start <= offset && n <= r.end - offset) return true;
  return false;
}

std::string metaText(int64_t total, const CachedRanges& ranges) {
  std::string text = std::to_string(total) + "\n";
  for (const ByteRange& r : ranges.ranges()) text += std::to_string(r.start) + " " + std::to_string(r.end) + "\n";
  return text;
}

namespace {

// The next white-space separated token from at; empty at the end.
std::string nextToken(const std::string& text, size_t* at) {
  size_t i = *at;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t end = i;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  *at = end;
  return text.substr(i, end - i);
}

bool decimal(const std::string& token, int64_t* value) { return !token.empty() && parseInt64(token, value, 10); }

}  // namespace

int64_t mergeMetaText(const std::string& text, CachedRanges* ranges) {
  size_t at = 0;
  int64_t total = -1;
  if (!decimal(nextToken(text, &at), &total)) return -1;
  for (;;) {
    int64_t start = 0, end = 0;
    // A pair counts only when both numbers parse: a last line cut down to its start adds nothing,
    // and the pairs before it stay merged.
    if (!decimal(nextToken(text, &at), &start) || !decimal(nextToken(text, &at), &end)) break;
    ranges->insert(start, end);
  }
  return total;
}

bool readWholeFile(const std::string& path, std::string* text) {
  FILE* f = platform::openFileForSharedRead(path);
  if (!f) return false;
  text->clear();
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text->append(buffer, n);
  // fread returns 0 at the end and on an error alike; only ferror tells them apart. After a
  // failure text may hold part of the file.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace zel
