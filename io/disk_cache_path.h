// Where the disk cache keeps the bytes of a source URL: cache directory / scheme / host and path, each '/'
// of the URL a directory level. The URL comes from outside (a playlist, a redirect), so the path is built
// as text and never leaves the cache directory.
#pragma once

#include <string>

namespace zel {

struct DiskCachePath {
  std::string path;      // the data file; empty: the URL has no place in the cache
  bool refused = false;  // the URL has a "." or ".." segment or an unusable scheme (worth a warning)
};

// The rest after "://" loses the user information of its authority, is percent-encoded, cut at its first '?' or '#' (URLs that differ only there share
// an entry), stripped of leading '/'; empty segments are skipped. On Windows ':' becomes "%3A" (a drive or a
// stream otherwise). An empty directory, no "://", or nothing after the host part gives no path.
// Any thread.
DiskCachePath diskCachePath(const std::string& cacheDir, const std::string& sourceUrl);

}  // namespace zel
