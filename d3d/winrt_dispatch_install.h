// Puts the Windows Runtime dispatching behind the render core's UI-thread hook (XRS::dispatchOnUIThread).
// Called once by the load sequence; without the Windows Runtime it does nothing.
#pragma once

namespace zel::d3d {

void installUIThreadDispatcher();

}  // namespace zel::d3d
