// Property targets: normalisation, switch values and the per-target store.
#include "player/property_targets.h"

#include <string_view>

#include "core/parse_number.h"
#include "zel/property.h"

namespace zel {
namespace {

constexpr std::string_view kReaderGroups[] = {"avformat", "avcodec", "avio", "demux", "io"};
constexpr std::string_view kRecordPrefix = "record";

bool belongsToDefaultReader(std::string_view target) {
  for (std::string_view group : kReaderGroups)
    if (target == group) return true;
  // substr clamps to the length, so a target shorter than the prefix just compares unequal.
  return target.substr(0, kRecordPrefix.size()) == kRecordPrefix;
}

}  // namespace

PropertyTarget normalizePropertyTarget(const std::string& target, const std::string& key) {
  if (belongsToDefaultReader(target)) return {"default", target + "." + key};
  return {target, key};
}

bool propertySwitchOn(const std::string& value) {
  int64_t number = 0;
  // A failed parse ends the test before number is compared; "1" is on, "0" and "-3" are off.
  return parseInt64(value, &number, 10) && number > 0;
}

void TargetProperties::store(const std::string& target, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  targets_[target][key] = value;
}

TargetProperties::Entries TargetProperties::of(const std::string& target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = targets_.find(target);
  // find instead of [] keeps a lookup from adding an empty entry for an unknown target.
  return it == targets_.end() ? Entries() : it->second;
}

void TargetProperties::applyTo(const std::string& target, abi::Property& object) const {
  // The loop walks the copy that of returns, with the lock already released, so a change hook that
  // calls store neither deadlocks nor disturbs the iteration.
  for (const auto& [key, value] : of(target)) object.set(key, value);
}

}  // namespace zel
