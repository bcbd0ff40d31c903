// The effect of the global option "d3d11.device": a device pointer, or a number given as text (1 asks for
// the library's own device).
#include "d3d/shared_device.h"

#include <cstdint>
#include <iostream>

#include "core/global_option_internal.h"
#include "core/parse_number.h"
#include "zel/log.h"

namespace zel {
namespace {

void applySharedDeviceOption(const abi::GlobalOptionValue& value) {
  if (const auto* device = std::get_if<void*>(&value)) {
    setSharedD3D11Device(*device);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    int32_t v = 0;
    if (parseInt32(*text, &v))
      setSharedD3D11Device(reinterpret_cast<void*>(static_cast<intptr_t>(v)));
    else
      std::clog << abi::LogLevel::Warning << "global option: d3d11.device = '" << *text
                << "' is not a number, ignored" << std::endl;
  }
}

}  // namespace

void registerSharedDeviceOption() { addOptionEffect("d3d11.device", applySharedDeviceOption); }

}  // namespace zel
