/*
 * Tests an attachment's mime type against one table, then its file name's ending against another;
 * the first match decides.
 */
#include "player/font_attachment.h"

#include <string_view>

#include "core/ascii_text.h"

namespace zel {

namespace {

constexpr std::string_view kFontMimeTypes[] = {
    "font/ttf",
    "font/otf",
    "font/sfnt",
    "font/woff",
    "font/woff2",
    "application/font-sfnt",
    "application/font-woff",
    "application/x-truetype-font",
    "application/vnd.ms-opentype",
    "application/x-font-ttf",
};

// WOFF names are absent, so a WOFF font is recognised only by its mime type.
constexpr std::string_view kFontExtensions[] = {".ttf", ".ttc", ".otf", ".otc"};

}  // namespace

bool isFontAttachment(const abi::AttachmentInfo& attachment) {
  for (std::string_view type : kFontMimeTypes)
    if (equalsIgnoringAsciiCase(attachment.mimeType, type)) return true;
  const std::string_view name = attachment.name;
  const size_t dot = name.rfind('.');
  // The npos test must come before substr, which throws when its start lies past the end.
  if (name.size() < 4 || dot == std::string_view::npos) return false;
  for (std::string_view extension : kFontExtensions)
    if (equalsIgnoringAsciiCase(name.substr(dot), extension)) return true;
  return false;
}

}  // namespace zel
