// Property targets of the controller: the (target, key, value) triples the player passes on. Reader and
// subtitle properties are kept per target, so that readers and subtitle renderers made later receive them.
//
// Threads: TargetProperties may be used from any thread; one mutex guards the map. applyTo copies the
// entries under it and calls the object's set outside it (set runs the object's change hook).
// Ownership: the store owns its texts; applyTo borrows the object for the call.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zel {
namespace abi {
class Property;
}

// Where a reader property is stored and applied: the FFmpeg option groups ("avformat", "avcodec", "avio",
// "demux", "io") and every target beginning with "record" belong to the "default" reader, with the group
// in front of the key ("avformat" + "probesize" gives "default" + "avformat.probesize"). Other targets
// stay as they are.
struct PropertyTarget {
  std::string target;
  std::string key;
};
PropertyTarget normalizePropertyTarget(const std::string& target, const std::string& key);

// A switch value of the "video" and "control" targets: on when the text is a decimal integer above 0. A
// text that is not a decimal integer (or lies outside int64) counts as 0.
bool propertySwitchOn(const std::string& value);

class TargetProperties {
 public:
  using Entries = std::map<std::string, std::string>;

  // A later value of the same key replaces the earlier one.
  void store(const std::string& target, const std::string& key, const std::string& value);
  // The stored entries of target, in key order (empty for an unknown target).
  Entries of(const std::string& target) const;
  // Sets every stored entry of target on object, in key order.
  void applyTo(const std::string& target, abi::Property& object) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entries> targets_;
};

}  // namespace zel
