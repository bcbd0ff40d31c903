/*
 * Turns a source URL into a file path below the cache directory, purely as text and without
 * touching the disk. The scheme is checked first, then the rest is stripped of credentials,
 * encoded, cut at the query and added segment by segment. The result's path is filled in only at
 * the very end, so every early return leaves it empty.
 */
#include "io/disk_cache_path.h"

#include <algorithm>
#include <cctype>

#include "core/percent_encode.h"
#include "core/platform/platform.h"

namespace zel {

namespace {

bool isSchemeText(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// ':' names a drive or an alternate data stream on Windows.
std::string withoutColons(const std::string& segment) {
  std::string out;
  for (char c : segment) {
    if (c == ':') out += "%3A";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

DiskCachePath diskCachePath(const std::string& cacheDir, const std::string& sourceUrl) {
  DiskCachePath result;
  if (cacheDir.empty()) return result;
  const auto mark = sourceUrl.find("://");
  if (sourceUrl.size() < 3 || mark == std::string::npos) return result;
  const std::string scheme = sourceUrl.substr(0, mark);
  if (!isSchemeText(scheme)) {
    result.refused = true;
    return result;
  }
  std::string rest = sourceUrl.substr(mark + 3);
  // Credentials never become a file name, and URLs that differ only in them share an entry.
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  // The search runs backwards from the end of the authority, so the last '@' there counts and one
  // in the path does not. For "user:p@ss@host/a" authorityEnd is 14 and userEnd 9, which leaves
  // "host/a".
  const size_t userEnd = rest.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (authorityEnd > 0 && userEnd != std::string::npos && userEnd < authorityEnd) rest.erase(0, userEnd + 1);
  rest = percentEncodeUrl(rest);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const char separator = platform::pathSeparator();
  const bool colonsUnsafe = separator == '\\';
  std::string path = cacheDir;
  while (!path.empty() && (path.back() == '/' || path.back() == separator)) path.pop_back();
  // A cache directory of "/" was emptied by the loop above and gets its root back here.
  path += separator;
  path += scheme;
  bool anySegment = false;
  size_t at = 0;
  // at ends one past rest.size(), so the last segment is handled even without a closing '/'.
  while (at <= rest.size()) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    const std::string segment = rest.substr(at, end - at);
    at = end + 1;
    if (segment.empty()) continue;
    // These are the segments a file system would resolve to another level, so the whole URL is
    // refused instead of dropping them.
    if (segment == "." || segment == "..") {
      result.refused = true;
      return result;
    }
    path += separator;
    path += colonsUnsafe ? withoutColons(segment) : segment;
    anySegment = true;
  }
  if (anySegment) result.path = path;
  return result;
}

}  // namespace zel
