// The registry each codec base keeps (one per class, built on first use) and the creation by
// "name:key=value:key=value" that decoders and encoders share.
//
// Threads: as FactoryRegistry: registration at load, in plug-in entries or in one-time initialisations;
// lookups afterwards from any thread.
// Ownership: the pointers made here own their object; the deleter destroys it through its virtual
// destructor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codec/codec_names.h"
#include "zel/registry.h"

namespace zel {

template <typename C>
abi::FactoryRegistry<typename C::Factory>& codecRegistry() {
  // Never destroyed: threads may outlive exit.
  static auto& registry = *new abi::FactoryRegistry<typename C::Factory>();
  return registry;
}

template <typename C>
typename C::Ptr ownedCodec(C* object) {
  return typename C::Ptr(object, [](C* p) { delete p; });
}

// The object of exactly this factory name (empty when unknown or when the factory gives nothing).
template <typename C>
typename C::Ptr createExactly(std::string_view name) {
  const auto* factory = codecRegistry<C>().find(name);
  return ownedCodec<C>(factory && *factory ? (*factory)() : nullptr);
}

// The text before the first ':' names the factory; the text from that ':' on sets properties.
template <typename C>
typename C::Ptr createNamed(std::string_view text) {
  const abi::NameWithOptions parts = abi::splitNameOptions(text);
  typename C::Ptr object = createExactly<C>(parts.name);
  if (object && !parts.options.empty()) object->parse(std::string(parts.options).c_str(), ':');
  return object;
}

// The audio and subtitle rule: null or exactly "auto" is "FFmpeg", any other text is createNamed (no
// fallback). parameters, when given, go to the new object's set.
template <typename C, typename Parameters>
typename C::Ptr createDecoder(const char* name, const Parameters* parameters) {
  const bool automatic = !name || std::string_view(name) == "auto";
  typename C::Ptr object = automatic ? createExactly<C>(kFFmpegCodec) : createNamed<C>(name);
  if (object && parameters) object->set(*parameters);
  return object;
}

}  // namespace zel
