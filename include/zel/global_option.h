// Global options: library-wide typed settings stored under text keys.
//
// Threads: any thread may call these functions. The store is guarded by its own mutex, which is never
// held while change callbacks or key effects run, so a callback may read or set options. The callback
// list has its own mutex; callbacks are called on the thread that calls SetGlobalOption, from a snapshot
// taken under that mutex, so a callback may also register or remove callbacks.
// Ownership: the store keeps copies of the values; an opaque pointer value is stored as given (not owned).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "zel/export.h"

namespace zel::abi {

// The alternatives by index: 0 empty, 1 string, 2 int32, 3 int64, 4 float, 5 double, 6 opaque pointer.
using GlobalOptionValue = std::variant<std::monostate, std::string, int32_t, int64_t, float, double, void*>;

// Stores value under key and returns the value the key held before (empty for a new key). When the value
// differs from the stored one, logs "global option: KEY = VALUE", calls the change callbacks in token order
// until one returns true, then applies the key's own effect ("plugins", "logLevel"/"log", "d3d11.device",
// "JavaVM"/"jvm"). "d3d11.device" takes an ID3D11Device pointer (the library keeps a reference of its own
// until the option changes; null drops it), or the texts "0" (drop) and "1" (a device of the library's own).
ZEL_API GlobalOptionValue SetGlobalOption(const char* key, GlobalOptionValue value);
// The stored value, or a static empty value for a key never set. The reference lives as long as the library
// (keys are never removed) but is not protected against a concurrent set of the same key.
ZEL_API const GlobalOptionValue& GetGlobalOption(const char* key);
// A copy of the stored value when the key exists (even an explicitly stored empty value), else fallback.
ZEL_API GlobalOptionValue GetGlobalOptionOr(const char* key, const GlobalOptionValue& fallback);
// Non-empty callback: registered under the next token (1, 2, 3 ...), written to *token when token is not
// null. Empty callback: removes the callback of *token, or every callback when token is null.
ZEL_API void OnGlobalOptionChanged(const std::function<bool(const char*, const GlobalOptionValue&)>& callback,
                                   uint64_t* token);

}  // namespace zel::abi
