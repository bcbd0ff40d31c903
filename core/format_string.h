// printf-style formatting into a std::string; every formatted log line is built with it.
#pragma once

#include <cstdarg>
#include <string>

namespace zel {

std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args);

}  // namespace zel
