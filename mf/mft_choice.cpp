/*
 * Decides for one enumerated transform whether it is tried, from option values and attributes
 * gathered beforehand; isMFTCandidate calls matchVendor when a vendor is asked for.
 */
#include "mf/mft_choice.h"

namespace zel {

bool matchVendor(const std::string& vendorId, const std::string& pattern) {
  struct Vendor {
    const char* id;
    const char* names[2];
  };
  static constexpr Vendor kVendors[] = {
      {"VEN_10DE", {"nvidia", nullptr}},
      {"VEN_1002", {"amd", nullptr}},
      {"VEN_8086", {"intel", nullptr}},
      {"VEN_QCOM", {"qcom", "qualcomm"}},
  };
  if (vendorId.size() != 8) return false;
  for (const Vendor& v : kVendors) {
    if (vendorId != v.id) continue;
    for (const char* name : v.names) {
      if (name && std::string(name).find(pattern) != std::string::npos) return true;
    }
    return false;
  }
  return false;
}

bool isMFTCandidate(int index, const MFTOptions& options, bool transformKept, const MFTEntryTraits& entry) {
  if (options.activate >= 0) return index == options.activate;
  if (transformKept) return false;
  // Nothing to judge it by, so it is accepted while no transform is kept.
  if (!entry.attributesReadable) return true;
  if (!options.vendor.empty()) return matchVendor(entry.vendorId, options.vendor);
  // One match is enough: with both options false, synchronous hardware passes and asynchronous
  // hardware does not.
  return entry.hardware == options.hardware || entry.async == options.async;
}

}  // namespace zel
