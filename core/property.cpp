#include "zel/property.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "zel/log.h"

namespace zel::abi {

class Property::Private {
 public:
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::string> values;
  // Written once by the subclass's constructor, read without the lock afterwards.
  std::function<bool(const std::string&)> applyEqual;
};

Property::Property() : d_(std::make_unique<Private>()) {}

Property::~Property() = default;

void Property::onPropertyChanged(const std::string&, const std::string&) {}

void Property::applyEqualValues(std::function<bool(const std::string&)> rule) { d_->applyEqual = std::move(rule); }

Property& Property::set(const std::string& key, const std::string& value) {
  // The comparison copies nothing out and runs under the lock: another thread may be assigning the same
  // key. The hook runs outside the lock, before the value is stored.
  bool changed = d_->applyEqual && d_->applyEqual(key);
  if (!changed) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    const auto it = d_->values.find(key);
    changed = it == d_->values.end() ? !value.empty() : it->second != value;
  }
  // A hook refuses a value by throwing: the key keeps its old value and nothing leaves set.
  if (changed) {
    try {
      onPropertyChanged(key, value);
    } catch (const std::exception& e) {
      std::clog << LogLevel::Warning << "property " << key << " keeps its value: " << e.what() << std::endl;
      return *this;
    } catch (...) {
      std::clog << LogLevel::Warning << "property " << key << " keeps its value: refused" << std::endl;
      return *this;
    }
  }
  std::lock_guard<std::mutex> lock(d_->mutex);
  d_->values[key] = value;
  return *this;
}

const std::string& Property::get(const std::string& key) const {
  static const std::string empty;
  std::lock_guard<std::mutex> lock(d_->mutex);
  const auto it = d_->values.find(key);
  return it == d_->values.end() ? empty : it->second;
}

std::string Property::get_or(const std::string& key, const std::string& fallback) const {
  std::lock_guard<std::mutex> lock(d_->mutex);
  const auto it = d_->values.find(key);
  return it == d_->values.end() ? fallback : it->second;
}

void Property::parse(const char* text, char separator) {
  if (!text) return;
  while (*text == separator && *text) ++text;
  const std::string s(text);
  size_t p = 0;
  for (;;) {
    const size_t eq = s.find('=', p);
    if (eq == std::string::npos) return;
    const size_t end = s.find(separator, eq + 1);
    set(s.substr(p, eq - p), s.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1));
    if (end == std::string::npos) return;
    p = end + 1;
  }
}

void Property::forEach(std::function<bool(const std::string&, const std::string&)>&& fn) const {
  std::lock_guard<std::mutex> lock(d_->mutex);
  for (const auto& entry : d_->values)
    if (!fn(entry.first, entry.second)) return;
}

}  // namespace zel::abi
