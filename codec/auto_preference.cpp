/*
 * Holds one process-wide table from codec name to a preferred decoder and its check, where a later
 * registration for the same codec replaces the earlier one. A lookup answers with the decoder's
 * name or an empty string.
 */
#include "codec/auto_preference.h"

#include <map>
#include <mutex>
#include <utility>

namespace zel {
namespace {

struct Preference {
  std::string decoder;
  std::function<bool()> usable;
};

struct Table {
  std::mutex mutex;
  std::map<std::string, Preference> byCodec;
};

Table& table() {
  static auto& t = *new Table();  // never destroyed: decode threads may outlive exit
  return t;
}

}  // namespace

void preferForAutoVideo(const std::string& codec, const std::string& decoder, std::function<bool()> usable) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.byCodec[codec] = Preference{decoder, std::move(usable)};
}

std::string autoVideoPreference(const std::string& codec) {
  Preference p;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.byCodec.find(codec);
    if (it == t.byCodec.end()) return {};
    // Copied so that the check can run after the lock is released, even if the entry is replaced
    // meanwhile.
    p = it->second;
  }
  return !p.usable || p.usable() ? p.decoder : std::string();
}

}  // namespace zel
