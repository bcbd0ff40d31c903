/*
 * Gives the loader the Linux libva names, X11 before DRM.
 */
#include "hwbuffer/va_modules.h"

namespace zel::va {

const VaModuleNames kVaModules{"libva.so.2", {{'x', "libva-x11.so.2"}, {'d', "libva-drm.so.2"}}};

}  // namespace zel::va
