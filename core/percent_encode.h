// Percent-encoding of URLs.
#pragma once

#include <string>

namespace zel {

// Keeps A-Z a-z 0-9 - . _ ~ & : = @ ? #, '/' only before the first '?' or '#', and '%' followed by two
// hexadecimal digits; every other byte becomes %XX (upper case).
std::string percentEncodeUrl(const std::string& url);

}  // namespace zel
