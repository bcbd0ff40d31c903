// Platform texts of the banner and the library's own location.
#include <fstream>

#include "core/platform/platform.h"
#include "core/system_info.h"

namespace zel {

std::string deviceModelText() {
  std::ifstream file("/proc/device-tree/model");
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  // Device-tree strings end with a NUL; count it as white space.
  const std::string withNul = std::string(" \t\r\n\v\f") + '\0';
  const size_t first = line.find_first_not_of(withNul);
  if (first == std::string::npos) return {};
  const size_t last = line.find_last_not_of(withNul);
  return line.substr(first, last - first + 1);
}

std::string libraryDirectory() {
  void* self = platform::moduleContaining(reinterpret_cast<const void*>(&libraryDirectory));
  if (!self) return {};
  const std::string path = platform::moduleFileName(self);
  const size_t cut = path.rfind(platform::pathSeparator());
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

const char* gpuVendorName(uint32_t vendorId) {
  static const struct {
    uint32_t id;
    const char* name;
  } kVendors[] = {{0x1414, "MicroSoft"}, {0x1002, "AMD"},   {0x1022, "AMD"},      {0x10DE, "NVIDIA"},
                  {0x1106, "VIA"},       {0x163C, "INTEL"}, {0x8086, "INTEL"},    {0x8087, "INTEL"},
                  {0x5333, "S3"},        {0x4D4F4351, "QUALCOMM"}, {0x344C5250, "Parallels"}};
  for (const auto& v : kVendors)
    if (v.id == vendorId) return v.name;
  return "Unknown";
}

}  // namespace zel
