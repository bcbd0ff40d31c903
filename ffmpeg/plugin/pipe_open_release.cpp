#include "ffmpeg/plugin/pipe_open_release.h"

#include <cctype>

#include "core/ascii_text.h"

namespace ffmpeg {

std::string localPathOf(const std::string& url) {
  if (zel::startsWith(url, "file:")) {
    std::string path = url.substr(5);
    if (zel::startsWith(path, "//")) path = path.substr(2);  // file:///dir/name
    return path;
  }
  // A scheme is two or more letters, digits, '+', '-' or '.' before a ':' (one letter is a drive).
  size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
                            url[i] == '.'))
    ++i;
  if (i >= 2 && i < url.size() && url[i] == ':') return {};
  return url;
}

}  // namespace ffmpeg
