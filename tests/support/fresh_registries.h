// Child-process tests of the frame processor registries start from registries in which no factory makes
// anything: the built-in processors registered at load keep their names but lose their factories.
#pragma once

#include <string>
#include <vector>

#include "zel/frame_processor.h"

namespace zel::test {

template <typename T>
void withoutRegisteredFactories() {
  const std::vector<std::string> names = abi::FrameProcessor<T>::registered();
  for (const std::string& name : names) abi::FrameProcessor<T>::registerOnce(name.c_str(), {});
}

}  // namespace zel::test
