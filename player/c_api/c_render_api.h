// The conversion of a C render-API record (zel/c_frame.h) into the RenderAPI object of its type, which
// the player's setRenderAPI passes on.
//
// Threads: any; reads the record during the call only.
// Ownership: the result belongs to the caller; the graphics objects it names stay the application's.
#pragma once

#include <memory>

#include "zel/render_api.h"

namespace zel::capi {

// record starts with the type word; null for a null record and for a type other than 1-5 (a null render
// API).
std::unique_ptr<abi::RenderAPI> renderAPIFromC(const void* record);

}  // namespace zel::capi
