#include "core/url_text.h"

namespace zel {

std::string urlForLog(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t authority = scheme + 3;
  const auto end = url.find_first_of("/?#", authority);
  const size_t stop = end == std::string::npos ? url.size() : end;
  // The last '@' of the authority ends the user information (a password may itself hold '@').
  const auto at = url.rfind('@', stop == 0 ? 0 : stop - 1);
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + url.substr(at + 1);
}

}  // namespace zel
