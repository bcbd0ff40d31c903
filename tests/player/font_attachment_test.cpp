// Which attachments reach the subtitle renderer as fonts.
#include <gtest/gtest.h>

#include <string>

#include "player/font_attachment.h"

namespace zel {
namespace {

TEST(FontAttachment, ByMimeTypeOrFileName) {
  struct Case {
    const char* name;
    const char* mimeType;
    bool font;
  };
  const Case cases[] = {
      {"a.TTF", "application/octet-stream", true},  // the name decides when the type is not a font type
      {"abc", "", false},                            // three letters, no dot
      {"abcd", "", false},                           // no dot
      {".ttf", "", true},                            // four characters are enough
      {"x.tt", "", false},
      {"ttf", "", false},
      {"Arial.otc", "", true},
      {"Noto.Sans.OTF", "", true},                    // the last dot counts
      {"font.ttf.zip", "", false},
      {"font.ttf ", "", false},
      {"font.woff", "", false},                      // WOFF only by its mime type
      {"cover.jpg", "FONT/TTF", true},
      {"", "font/otf", true},
      {"", "font/sfnt", true},
      {"", "font/woff", true},
      {"", "font/woff2", true},
      {"", "Application/Font-SFNT", true},
      {"", "application/font-woff", true},
      {"", "application/x-truetype-font", true},
      {"", "application/vnd.ms-opentype", true},
      {"", "application/x-font-ttf", true},
      {"", "font/woff3", false},
      {"", "application/x-font-otf", false},
      {"", "font/ttf ", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " | " + c.mimeType);
    abi::AttachmentInfo a;
    a.name = c.name;
    a.mimeType = c.mimeType;
    EXPECT_EQ(isFontAttachment(a), c.font);
  }
}

}  // namespace
}  // namespace zel
