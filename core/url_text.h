// URLs as the library writes them to the log.
#pragma once

#include <string>

namespace zel {

// The URL without the user information of its authority ("scheme://user:password@host/..." gives
// "scheme://host/..."), so that credentials never reach a log line. Texts without "://" pass unchanged.
std::string urlForLog(const std::string& url);

}  // namespace zel
