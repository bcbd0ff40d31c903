// The "auto" video decoder's preferences that back-ends register: for a codec name, a decoder to take
// before FFmpeg while its check says it can work (its library loads, for one). Without a preference, or
// when the check fails, "auto" is FFmpeg.
//
// Threads: registration in plug-in entries (once, at load); lookups from any thread. A mutex guards the
// table; the check runs outside it and must be safe to call from any thread.
#pragma once

#include <functional>
#include <string>

namespace zel {

void preferForAutoVideo(const std::string& codec, const std::string& decoder, std::function<bool()> usable);
// The preferred decoder's registry name for `codec`, or empty.
std::string autoVideoPreference(const std::string& codec);

}  // namespace zel
