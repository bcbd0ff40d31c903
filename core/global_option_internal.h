// Start-up hooks of the global options.
//
// Threads: both are called only by the load sequence, on the loading thread, before any option is set.
#pragma once

#include "zel/global_option.h"

namespace zel {

// Creates the option store (with its mutex and the default "video.decoders.hint") and the change-callback
// list.
void initGlobalOptions();

// An effect of one key that lives in a folder above core (the shared Direct3D 11 device, for one). It runs
// on the setting thread after the application's change callbacks, for every real change of the key, and no
// application callback can stop or remove it. `key` must be a string literal.
using OptionEffect = void (*)(const abi::GlobalOptionValue& value);
// False (with a log line) when the fixed table is full.
bool addOptionEffect(const char* key, OptionEffect effect);

}  // namespace zel
