// Plain text of an ASS event line, for applications that draw subtitles themselves.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// Strips override blocks ("{...}", drawings between \p1 and \p0), turns \N and \n into line breaks and \h
// into a space, then takes the Text field of a "Dialogue:" line or of an event as FFmpeg's decoders give it
// ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"); lines after it follow, each after one
// '\n' (CR LF, CR and LF are each one line break; a break at the very end adds nothing). A line of neither
// form comes back stripped but otherwise unchanged.
std::string assToPlainText(std::string_view line);

}  // namespace zel
