// Named-factory registry: the storage behind every pluggable class's static registerOnce / registered /
// create. Each class keeps one instance process-wide, created on first use by a function-local static in the
// class's own source file (so it lives in the library, not in each plug-in).
//
// Threads: no lock. Registration runs on the loading thread, inside plug-in entries and inside one-time
// initialisations; lookups may run on any thread once registration is over. Registering while another
// thread looks up is not supported.
// Ownership: the registry owns its factories; names() and find() point into it (a later registration may
// change what they see).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zel::abi {

template <typename Factory>
class FactoryRegistry {
 public:
  // A new name is inserted before the first name of lower priority (with equal priorities: at the end, so
  // the names keep registration order) and gives true. A known name keeps its position, gets the new
  // factory (the old one is destroyed) and gives false.
  bool registerOnce(const char* name, Factory&& factory, int32_t priority = 0) {
    if (!name) return false;
    auto it = factories_.find(name);
    if (it != factories_.end()) {
      it->second = std::move(factory);
      return false;
    }
    factories_.emplace(name, std::move(factory));
    size_t at = 0;
    while (at < priorities_.size() && priorities_[at] >= priority) ++at;
    names_.insert(names_.begin() + at, name);
    priorities_.insert(priorities_.begin() + at, priority);
    return true;
  }

  // The names in order.
  const std::vector<std::string>& names() const { return names_; }

  // The factory registered under exactly this name (byte for byte), or null.
  const Factory* find(std::string_view name) const {
    auto it = factories_.find(std::string(name));
    return it == factories_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, Factory> factories_;
  std::vector<std::string> names_;
  std::vector<int32_t> priorities_;
};

// A registry name with options: "name:key=value:key=value". The factory name is the text before the first
// ':'; options is the text from that ':' on (empty when there is none), ready for Property::parse(..., ':').
struct NameWithOptions {
  std::string_view name;
  std::string_view options;
};
inline NameWithOptions splitNameOptions(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {text, {}};
  return {text.substr(0, colon), text.substr(colon)};
}

}  // namespace zel::abi
