// The OpenGL creator of the render loop's contexts (render API type 1), installed at load: it turns the
// application's GLRenderAPI record into the rendering thread's GL request and resolver, then makes an
// opengl::RenderContext over a GL context of the library's own for the surface's window.
//
// Threads: createGLRenderContext and applyGLRequest run on the rendering thread, whose Context::Config and
// resolver they change; the install runs in the load sequence.
// Ownership: the caller owns the context made; the record stays the application's.
#pragma once

#include "opengl/context.h"
#include "render/surface/platform_surface.h"
#include "render/surface/render_context.h"
#include "zel/render_api.h"

namespace XRB::opengl {

// The record's API flags, profile, version (used from 2.0 on), debug flag and colour depth, applied to a
// GL request.
void applyGLRequest(const zel::abi::GLRenderAPI& api, Context::Config& config);
// record: a GLRenderAPI or null (the thread's request as it is). Null without a GL window handle; a context
// whose GL context could not be made is still returned (it cannot begin or end).
XRS::RenderContext* createGLRenderContext(XRS::PlatformSurface* surface, zel::abi::RenderAPI* record);
// Installs createGLRenderContext as the render loop's creator of type 1.
void installGLRenderContextCreator();

}  // namespace XRB::opengl
