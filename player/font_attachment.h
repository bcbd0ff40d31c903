// Which attachments of a medium are fonts, handed to the subtitle renderer (Matroska files carry the fonts
// their styled subtitles use).
//
// Pure; any thread.
#pragma once

#include "zel/media_info.h"

namespace zel {

// A font by its mime type (the font/ and application/ types of TrueType, OpenType, SFNT and WOFF, in any
// case), else by its file name: at least 4 characters, with an extension ".ttf", ".ttc", ".otf" or ".otc"
// in any case after the last dot.
bool isFontAttachment(const abi::AttachmentInfo& attachment);

}  // namespace zel
