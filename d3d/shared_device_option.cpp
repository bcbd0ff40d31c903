// The effect of the global option "d3d11.device": an ID3D11Device pointer, or the texts "0" (drop the
// device) and "1" (the library's own device). Other texts would be numbers that are no device, so they
// are logged and ignored, never used as pointers.
#include <cstdint>
#include <iostream>

#include "core/global_option_internal.h"
#include "d3d/shared_device.h"
#include "zel/log.h"

namespace zel {
namespace {

void applySharedDeviceOption(const abi::GlobalOptionValue& value) {
  if (const auto* device = std::get_if<void*>(&value)) {
    setSharedD3D11Device(*device);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    if (*text == "0")
      setSharedD3D11Device(nullptr);
    else if (*text == "1")
      setSharedD3D11Device(reinterpret_cast<void*>(uintptr_t{1}));
    else
      std::clog << abi::LogLevel::Warning << "global option: d3d11.device = '" << *text
                << "' is neither \"0\" nor \"1\" nor a device, ignored" << std::endl;
  }
}

}  // namespace

void registerSharedDeviceOption() { addOptionEffect("d3d11.device", applySharedDeviceOption); }

}  // namespace zel
