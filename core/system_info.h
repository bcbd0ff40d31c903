// The platform texts of the build banner and the library's own location.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

// The two banner forms as they are assembled; buildBanner() picks one by ZEL_BUILD_INFO.
std::string fullBanner();
std::string shortBanner();

// First line of /proc/device-tree/model without surrounding white space; empty when it cannot be read.
std::string deviceModelText();
// Directory of the library's own file with its final separator; empty when it cannot be found.
std::string libraryDirectory();
// PCI vendor name, "Unknown" for an id not in the table.
const char* gpuVendorName(uint32_t vendorId);

}  // namespace zel
