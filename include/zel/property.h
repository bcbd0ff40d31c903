// Property: a thread-safe map of string settings with a change hook for subclasses.
//
// Threads: any thread may call set/get/get_or/parse/forEach; one mutex per object guards the map.
// onPropertyChanged runs on the thread that calls set, with no lock held, before the value is stored.
// forEach holds the mutex while its function runs: that function must not call back into the same object.
// Ownership: the object owns its entries; get's reference is borrowed (see get).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zel/export.h"

namespace zel::abi {

class ZEL_API Property {
 public:
  virtual ~Property();
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  // Calls onPropertyChanged when the value differs from the current one (absent keys count as ""), or
  // always for a key the subclass's applyEqualValues rule names, then stores it (also when nothing changed,
  // so the key exists afterwards). A value the hook refuses (by
  // throwing) is logged and not stored; nothing is thrown out of set.
  Property& set(const std::string& key, const std::string& value);
  Property& setProperty(const std::string& key, const std::string& value) { return set(key, value); }
  // The stored value, or a static empty string for an absent key. The reference is not protected against a
  // later set of the same key.
  const std::string& get(const std::string& key) const;
  const std::string& property(const std::string& key) const { return get(key); }
  // A copy of the stored value when the key is present, else fallback.
  std::string get_or(const std::string& key, const std::string& fallback) const;
  std::string property_or(const std::string& key, const std::string& fallback) const {
    return get_or(key, fallback);
  }
  // Sets every key=value pair of text; pairs are split at separator. Leading separators are skipped; a piece
  // without '=' becomes part of the next key; a value may contain '='.
  void parse(const char* text, char separator);
  // Calls fn for each entry (unsorted) until fn returns false.
  void forEach(std::function<bool(const std::string& key, const std::string& value)>&& fn) const;

 protected:
  Property();
  // Called by set when a value changes; the base does nothing. Throwing refuses the value.
  virtual void onPropertyChanged(const std::string& key, const std::string& value);
  // For a subclass whose own typed setters change what a key stands for without storing its text (the
  // stored text may then be stale): set calls onPropertyChanged for every key the rule accepts even when the
  // value equals the stored one. Called from the subclass's constructor, before any set; the rule runs on
  // the thread that calls set, with no lock held. An empty rule (the default) keeps the comparison.
  void applyEqualValues(std::function<bool(const std::string& key)> rule);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
