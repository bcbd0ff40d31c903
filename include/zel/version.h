// Library version, abi version and the build banner.
#pragma once

#include <cstdint>
#include <string>

#include "zel/export.h"

namespace zel::abi {

// major << 16 | minor << 8 | patch: 0x2600 for 0.38.0.
ZEL_API int32_t version();
// The abi version plug-ins are built against; every plug-in entry returns the one it was built with.
ZEL_API int32_t abiVersion();
// The build banner in the form chosen by ZEL_BUILD_INFO (read once per process): unset or a number other
// than 0 and 1 -> two lines "0.38.0 (git REV) - ..." and "Build for: ..."; 1 -> "ZEL 0.38.0 (git REV)";
// 0 or non-numeric -> "".
ZEL_API std::string buildBanner();

}  // namespace zel::abi
