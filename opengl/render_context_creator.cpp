/*
 * Builds a GL render context for a surface's window from the application's GL settings. The
 * settings go into the context configuration and the function resolver first, because creating the
 * GL context reads that configuration. The native display comes from the surface or, for X11
 * without one, from a global option. The creator function is registered with the render loop under
 * the OpenGL type.
 */
#include "opengl/render_context_creator.h"

#include <cmath>
#include <iostream>
#include <variant>

#include "core/format_string.h"
#include "opengl/gl_api.h"
#include "opengl/render_context.h"
#include "render/surface/render_context_creators.h"
#include "zel/global_option.h"
#include "zel/log.h"

namespace XRB::opengl {

using platform::DisplayResource;

void applyGLRequest(const zel::abi::GLRenderAPI& api, Context::Config& config) {
  uint8_t& flags = config.type;
  if (api.egl < 0 && api.opengl < 0 && api.opengles < 0) flags = Context::EGL | Context::OpenGL | Context::OpenGLES;
  if (api.egl > 0) flags |= Context::EGL;
  if (api.egl == 0) flags &= ~Context::EGL;
  // Turning one API off turns the other on: opengl 0 with opengles -1 clears OpenGL and sets
  // OpenGLES. With both at 0, each switches the other on, so both end up set.
  if (api.opengl > 0 || api.opengles == 0)
    flags |= Context::OpenGL;
  else if (api.opengl == 0)
    flags &= ~Context::OpenGL;
  if (api.opengles > 0 || api.opengl == 0)
    flags |= Context::OpenGLES;
  else if (api.opengles == 0)
    flags &= ~Context::OpenGLES;
  // Neither bit is set here only when both fields are negative, egl is not, and the configuration
  // held neither before.
  if (!(flags & (Context::OpenGL | Context::OpenGLES))) flags |= Context::OpenGL | Context::OpenGLES;
  config.profile = api.profile;
  if (api.version >= 100.0f) {  // also infinity; NaN fails both tests
    std::clog << zel::abi::LogLevel::Warning << "GLRenderAPI version " << api.version << " ignored" << std::endl;
  } else if (api.version >= 2.0f) {
    // Rounded: 4.6f is 4.5999 in binary, which truncation would make 4.5.
    const long tenths = std::lround(api.version * 10.0f);
    // 46 tenths give major 4 and minor 6. A version below 2.0 leaves the configured numbers as
    // they were.
    config.major = static_cast<int32_t>(tenths / 10);
    config.minor = static_cast<int32_t>(tenths % 10);
  }
  config.debug = api.debug != 0;
  config.depth = api.bitsPerChannel;
}

namespace {

void installResolver(const zel::abi::GLRenderAPI& api) {
  if (!api.getProcAddress) return;
  // Both values are copied, so the resolver does not need the record afterwards, but what opaque
  // points to must stay valid for as long as the resolver is used.
  const auto lookup = api.getProcAddress;
  void* const opaque = api.opaque;
  setForeignApiResolver([lookup, opaque](const char* name) { return lookup(name, opaque); });
}

DisplayResource displayOf(const XRS::PlatformSurface& surface) {
  DisplayResource display;
  display.value = surface.extraResource();
  const int type = surface.type();
  display.kind = type >= 1 && type <= 3 ? type : DisplayResource::None;
  if (display.kind == DisplayResource::X11 && !display.value) {
    const auto option = zel::abi::GetGlobalOptionOr("X11Display", {});
    // An option that holds another type leaves the display null.
    if (const auto* p = std::get_if<void*>(&option)) display.value = *p;
  }
  return display;
}

}  // namespace

XRS::RenderContext* createGLRenderContext(XRS::PlatformSurface* surface, zel::abi::RenderAPI* record) {
  void* const window = surface ? surface->glWindowHandle() : nullptr;
  if (!window) return nullptr;
  if (record && record->type() == zel::abi::RenderAPI::OpenGL) {
    const auto& api = *static_cast<const zel::abi::GLRenderAPI*>(record);
    applyGLRequest(api, Context::config());
    installResolver(api);
  }
  const DisplayResource display = displayOf(*surface);
  auto* context = new RenderContext();
  context->setGLContext(platform::GLContext::create(window, &display));
  if (!context->glContext())
    std::clog << zel::abi::LogLevel::Warning
              << zel::formatString("%p null opengl::RenderContext.GLContext.create(%p, {%p, %d}, %p)",
                                   static_cast<void*>(context), window, display.value, display.kind, nullptr)
              << std::endl;
  return context;
}

void installGLRenderContextCreator() { XRS::setRenderContextCreator(zel::abi::RenderAPI::OpenGL, createGLRenderContext); }

}  // namespace XRB::opengl
