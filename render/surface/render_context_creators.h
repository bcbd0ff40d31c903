// The makers of render contexts by render-API type. render/ knows no graphics back-end: each back-end's
// folder installs the creator of its type at load (OpenGL from opengl/), and a type without a creator gets no
// context.
//
// Threads: creators are installed at load and by tests; a creator is copied under the table's mutex and run
// outside it, on the render loop's rendering thread.
// Ownership: the table keeps copies of the creators; a creator hands its context to the caller.
#pragma once

#include <functional>

#include "render/surface/platform_surface.h"
#include "render/surface/render_context.h"
#include "zel/render_api.h"

namespace XRS {

// Makes the context for a surface from its record; record is null only for OpenGL (the thread's default
// request). Null when no context can be made.
using RenderContextCreator = std::function<RenderContext*(PlatformSurface* surface, zel::abi::RenderAPI* record)>;

// Installs (non-empty) or removes the creator of a type; returns the one it replaces. Types outside 1..5 are
// ignored (empty returned).
RenderContextCreator setRenderContextCreator(int type, RenderContextCreator creator);
// A copy of the creator of a type; empty when none is installed.
RenderContextCreator renderContextCreator(int type);

}  // namespace XRS
