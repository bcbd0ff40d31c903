// URLs as logged: the user information goes, everything else stays as it was written.
#include "core/url_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace zel {
namespace {

TEST(UrlForLog, DropsTheUserInformationOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@host:8080/a.mp4", "http://host:8080/a.mp4"},
      {"rtsp://user@camera/live?x=1", "rtsp://camera/live?x=1"},
      {"https://u:p@ss@host/x", "https://host/x"},  // the last '@' of the authority ends it
      {"https://host/path/with@sign", "https://host/path/with@sign"},
      {"http://host?who=a@b", "http://host?who=a@b"},
      {"srt://user:pw@host", "srt://host"},
      {"/tmp/clip@2x.mp4", "/tmp/clip@2x.mp4"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"", ""},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(urlForLog(url), logged) << url;
}

}  // namespace
}  // namespace zel
