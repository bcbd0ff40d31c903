// Start-up hook of the global options: creates the option store (with its mutex and the default
// "video.decoders.hint") and the change-callback list. Called once by the load sequence.
#pragma once

namespace zel {
void initGlobalOptions();
}
