// The library's load sequence: one ordered list of steps, run by the single static initialiser of the
// library on the loading thread before any exported function can be called. Later steps register what
// earlier ones do not use; nothing else in the library may depend on static initialisation order.
#include "library/load_sequence.h"

#include <cstdio>
#include <iostream>

#include "codec/hap_codec.h"
#include "core/buffer_pool_registration.h"
#include "core/global_option_internal.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "d3d/shared_device.h"
#include "d3d/load_hooks.h"
#include "engine/builtin_frame_readers.h"
#include "engine/default_frame_writer.h"
#include "engine/frame_file_encoder.h"
#include "hwbuffer/builtin_buffer_pools.h"
#include "hwbuffer/cuda/cuda_video_decoder.h"
#include "io/builtin_media_io.h"
#include "io/frame_file_encoder.h"
#include "io/ranged_packet_cache.h"
#include "library/builtin_plugins.h"
#include "mf/mft_decoders.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/gl_video_renderer.h"
#include "opengl/render_context_creator.h"
#include "render/presenter_services.h"
#include "render/builtin_renderers.h"
#include "subtitle/libass_subtitle_renderer.h"
#include "vulkan/builtin_shaders.h"
#include "vulkan/render_context_creator.h"
#include "vulkan/vk_loader.h"
#include "vulkan/vulkan_video_renderer.h"
#include "zel/subtitle_decoder.h"
#include "zel/version.h"

namespace zel {
namespace {

std::vector<std::string>& steps() {
  static auto* s = new std::vector<std::string>();
  return *s;
}

void printBanner() {
  const std::string banner = abi::buildBanner();
  platform::debugOutput(banner.c_str());
  std::printf("%s", banner.c_str());
  std::fflush(stdout);
}

// The built-in buffer pools register on the first pool query, which a plug-in entry may already make.
void runBuiltinPlugins() {
  setBuiltinBufferPoolRegistration(registerBuiltinBufferPools);
  for (const PluginEntry* entry = kBuiltinPlugins; *entry; ++entry) (*entry)(nullptr);  // results ignored
}

// The effects that folders above core attach to option keys are in place before any option can be set.
void createOptionsAndLogBuffer() {
  initGlobalOptions();
  registerSharedDeviceOption();
  createLogBuffer();
}

void registerByteIOs() {
  registerMemIO();
  registerStreamIO();
  registerDiskCache();
  registerWinRTIO();
}

// The frame readers, and the source of the subtitle decoder names they accept in decoder lists.
void registerFrameReaders() { registerBuiltinFrameReaders(&abi::SubtitleDecoder::registered); }

// The video renderer back-ends register on the first VideoRenderer::create; each back-end's folder gets
// its entry here when its renderer lands.
void installRendererRegistrations() {
  BuiltinRendererRegistrations registrations;
  registrations.openGL = abi::registerGLRenderer;
  registrations.vulkan = abi::registerVulkanRenderer;
  registrations.d3d11 = d3d::d3d11RendererRegistration();
  registrations.d3d12 = d3d::d3d12RendererRegistration();
  setBuiltinRendererRegistrations(registrations);
}

// The presenter reaches the OpenGL layer (the application's context and GL lookup) through these.
bool destroyForeignGLContext() { return XRB::opengl::Context::destroyCurrent(); }
void setForeignGLLookup(abi::GLRenderAPI::ProcAddressFunction lookup, void* opaque) {
  if (!lookup) {
    XRB::opengl::setForeignApiResolver({});
    return;
  }
  XRB::opengl::setForeignApiResolver([lookup, opaque](const char* name) { return lookup(name, opaque); });
}
void installPresenterGLHooks() { setPresenterGLHooks({destroyForeignGLContext, setForeignGLLookup}); }

// The render loop's context makers by render API.
void installRenderContextCreators() {
  XRB::opengl::installGLRenderContextCreator();
  Vk::installVulkanRenderContextCreator();
  Vk::installBuiltinShaders();  // the Vulkan pipeline's precompiled shaders, for the shader generator
  d3d::installD3DRenderContextCreators();
  d3d::installUIThreadDispatcher();  // the Windows Runtime surfaces attach through it
}

// The writer "default", and VideoFrame::save's way to it.
void registerFrameWriter() {
  registerDefaultFrameWriter();
  setFrameFileEncoder(encodeFrameToFile);
}

struct Step {
  const char* name;
  void (*run)();
};

// The load order. Registrations of built-in components come after the option store, in this order: frame
// readers, frame writer "default", byte IOs "Mem", "Stream", "DiskCache", "WinRT", audio format tables,
// "MFT" audio and video decoders, "hap" decoder and encoder, "CUDA" decoder (each as this build has it),
// and the packet cache that the packet IO wrapper makes for network media.
const Step kLoadSequence[] = {
    {"banner", printBanner},
    {"builtin plugins", runBuiltinPlugins},
    {"log sink", setUpLogSink},
    {"options and log buffer", createOptionsAndLogBuffer},
    {"frame readers", registerFrameReaders},
    {"frame writer", registerFrameWriter},
    {"byte IOs", registerByteIOs},
    {"MFT decoders", registerMFTDecoders},
    {"packet cache", installPacketCache},
    {"hap decoder and encoder", registerHapCodec},
    {"CUDA decoder", abi::registerCudaVideoDecoder},
    {"vulkan loader", loadVulkanAtStartup},
    {"video renderers", installRendererRegistrations},
    {"presenter OpenGL hooks", installPresenterGLHooks},
    {"render contexts", installRenderContextCreators},
    {"subtitle renderer", installLibassSubtitleRenderer},
};

struct LoadSequence {
  LoadSequence() {
    static std::ios_base::Init streams;  // std::clog must exist before the first step logs
    for (const Step& step : kLoadSequence) {
      step.run();
      steps().push_back(step.name);
    }
  }
};

// Runs before the other static objects of the library.
__attribute__((init_priority(101))) LoadSequence g_loadSequence;

}  // namespace

const std::vector<std::string>& startupSteps() { return steps(); }

}  // namespace zel
