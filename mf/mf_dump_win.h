// The whole content of an attribute store (transform attributes, activation objects, media types) as one
// readable log line: "N attributes: NAME=VALUE, ..." with GUIDs by their SDK names (mf/mf_names.h).
//
// Threads: any thread; reads only.
#pragma once

#include <windows.h>
#include <mfobjects.h>

#include <string>

namespace zel {

// Writes the text of the object's IMFAttributes at Debug level; an object without them, or a failing read,
// is logged as a failure instead (nothing of the text).
void dump(IUnknown* object);
// The text dump writes; false on a failing read (logged).
bool dumpText(IMFAttributes* attributes, std::string* text);

}  // namespace zel
