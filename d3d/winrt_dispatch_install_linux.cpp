/*
 * Leaves the render core's UI-thread hook untouched, since its installer is empty.
 */
#include "d3d/winrt_dispatch_install.h"

namespace zel::d3d {

void installUIThreadDispatcher() {}

}  // namespace zel::d3d
