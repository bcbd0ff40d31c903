// Names of Media Foundation GUIDs for the log, and the codec table that maps the library's codec names to
// Media Foundation subtypes. Portable: no COM here; the attribute dump that uses these names is in
// mf/mf_dump.h (Windows).
//
// Threads: any thread. The tables are function-local statics built on first use and never changed.
#pragma once

#include <cstdint>
#include <string>

#include "mf/mf_guid.h"
#include "zel/media_types.h"

namespace zel {

// The subtype for a codec: the codec tag decides first (the DV tags "dv  ", "dvc ", "DVSD", "dvsd", "dvcp"
// give FourCC "dvsd"; "dvhd" and "dvsl" their own), else the name (exact) in the table of the media type
// (Video or Audio). Null when there is none.
const MFGuid* codec_for(const std::string& codec, abi::MediaType type, uint32_t codecTag);

// The FourCC or format tag of a subtype built on the FourCC base, else 0.
uint32_t fourccOf(const MFGuid& guid);
// The SDK name of a known GUID, else guidText.
std::string nameOf(const MFGuid& guid);
// 'H264' for a FourCC of four non-zero characters, a format-tag name or 0x%08x for a tag, the names of the
// IEC 61937 subtypes, else the braced lower-case form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
std::string guidText(const MFGuid& guid);

// The number of GUIDs with a name (each GUID once).
size_t guidNameCount();
// The GUID of a name in the table; the zero GUID for a name it lacks.
MFGuid guidNamed(const char* name);

}  // namespace zel
