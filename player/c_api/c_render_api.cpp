// Each C render-API record is copied field by field into a new object of its type; the object's other
// fields keep their defaults. Versioned fields are read only when the type word says the record has them.
#include "player/c_api/c_render_api.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

#include "zel/c_frame.h"
#include "zel/log.h"

using namespace zel::abi;

namespace zel::capi {
namespace {

// Reads the whole record without consulting the type word, so a GL record must have all of these
// fields.
std::unique_ptr<RenderAPI> fromGL(const zelGLRenderAPI& c) {
  auto api = std::make_unique<GLRenderAPI>();
  api->fbo = c.fbo;
  api->getProcAddress = c.getProcAddress;
  api->secondCallback = c.secondCallback;
  api->opaque = c.opaque;
  api->debug = c.debug;
  api->egl = c.egl;
  api->opengl = c.opengl;
  api->opengles = c.opengles;
  api->profile = c.profile;
  api->version = c.version;
  api->bitsPerChannel = c.bitsPerChannel;
  return api;
}

std::unique_ptr<RenderAPI> fromVulkan(const zelVulkanRenderAPI& c) {
  auto api = std::make_unique<VulkanRenderAPI>();
  api->instance = c.instance;
  api->physicalDevice = c.physicalDevice;
  api->device = c.device;
  api->graphicsQueue = c.graphicsQueue;
  // The names differ on the two sides here: the record's reserved1 carries the target image.
  api->renderTargetImage = c.reserved1;
  api->renderPass = c.renderPass;
  api->opaque = c.opaque;
  api->renderTargetInfo = c.renderTargetInfo;
  api->beginFrame = c.beginFrame;
  api->currentCommandBuffer = c.currentCommandBuffer;
  api->endFrame = c.endFrame;
  api->graphicsFamily = c.graphicsFamily;
  api->computeFamily = c.computeFamily;
  api->transferFamily = c.transferFamily;
  api->presentFamily = c.presentFamily;
  // From here the record holds unnamed option slots, and their position gives the meaning. The two
  // bytes and the first four ints go to named fields, so the order must stay in step with the C
  // record.
  api->debug = c.optionByte0;
  api->frameCount = c.optionByte1;
  api->deviceIndex = c.optionInts[0];
  api->apiVersion = static_cast<uint32_t>(c.optionInts[1]);
  api->graphicsQueueIndex = static_cast<uint32_t>(c.optionInts[2]);
  api->transferQueueIndex = c.optionInts[3];
  // The length comes from the destination array, so the record's optionInts must have at least
  // four elements more than the object's.
  std::memcpy(api->optionInts, c.optionInts + 4, sizeof api->optionInts);
  return api;
}

std::unique_ptr<RenderAPI> fromMetal(const zelMetalRenderAPI& c) {
  auto api = std::make_unique<MetalRenderAPI>();
  for (int i = 0; i < 6; ++i) api->objects[i] = c.objects[i];
  api->pixelFormat = c.pixelFormat;
  const auto type = static_cast<uint32_t>(c.type);
  // The extra fields are read only if the word is at least 0x40000000 and bits 16 to 29 hold 80 or
  // more. 0x40500000 passes, as 0x50 is 80; 0x404F0000 holds 79 and fails; 0x00500000 fails the
  // first test. Without the check, a shorter record would be read past its end.
  if (type >= 0x40000000u && ((type >> 16) & 0x3FFFu) >= 80u) {
    api->extraObject = c.extraObject;
    api->extraInts[0] = c.extraInts[0];
    api->extraInts[1] = c.extraInts[1];
  }
  return api;
}

std::unique_ptr<RenderAPI> fromD3D11(const zelD3D11RenderAPI& c) {
  auto api = std::make_unique<D3D11RenderAPI>();
  api->context = static_cast<ID3D11DeviceContext*>(c.context);
  api->renderTarget = static_cast<ID3D11DeviceChild*>(c.renderTarget);
  api->debug = c.debug;
  api->buffers = c.buffers;
  api->adapter = c.adapter;
  api->featureLevel = c.featureLevel;
  // The low 16 bits hold the type code, so this asks for an upper half of at least 0x11: 0x10FFFF
  // is still below. For a lower word vendor keeps its default and the record's field is not
  // touched.
  if (c.type >= 0x110000) api->vendor = c.vendor;
  return api;
}

std::unique_ptr<RenderAPI> fromD3D12(const zelD3D12RenderAPI& c) {
  auto api = std::make_unique<D3D12RenderAPI>();
  api->commandQueue = static_cast<ID3D12CommandQueue*>(c.commandQueue);
  api->renderTarget = static_cast<ID3D12Resource*>(c.renderTarget);
  api->rtvHeapStart = c.rtvHeapStart;
  api->colorFormat = c.colorFormat;
  api->reserved0 = c.value;
  api->opaque = c.opaque;
  // The C and C++ function types differ only by this cast and nothing converts the arguments, so
  // both declarations must stay call-compatible.
  api->currentRenderTarget = reinterpret_cast<D3D12RenderAPI::RenderTargetFunction>(c.currentRenderTarget);
  api->currentCommandList = reinterpret_cast<D3D12RenderAPI::CommandListFunction>(c.currentCommandList);
  api->debug = c.debug;
  api->buffers = c.buffers;
  api->adapter = c.adapter;
  api->featureLevel = c.featureLevel;
  api->vendor = c.vendor;
  return api;
}

}  // namespace

// Null has three causes that the caller can't tell apart: a null record is silent, lack of memory
// logs an error, and an unknown type logs at info level.
std::unique_ptr<RenderAPI> renderAPIFromC(const void* record) {
  if (!record) return nullptr;
  int32_t type;
  // The type word is copied out first because the record's real struct is not known until it has
  // been read.
  std::memcpy(&type, record, sizeof type);
  try {
    // The upper half carries version bits, so it is masked off: 0x00110002 and 2 select the same
    // case. The full word stays in the record for the converters that check it.
    switch (type & 0xFFFF) {
      case RenderAPI::OpenGL: return fromGL(*static_cast<const zelGLRenderAPI*>(record));
      case RenderAPI::Vulkan: return fromVulkan(*static_cast<const zelVulkanRenderAPI*>(record));
      case RenderAPI::Metal: return fromMetal(*static_cast<const zelMetalRenderAPI*>(record));
      case RenderAPI::D3D11: return fromD3D11(*static_cast<const zelD3D11RenderAPI*>(record));
      case RenderAPI::D3D12: return fromD3D12(*static_cast<const zelD3D12RenderAPI*>(record));
      default: break;
    }
  } catch (const std::bad_alloc&) {
    std::clog << LogLevel::Error << "render API record: out of memory" << std::endl;
    return nullptr;
  }
  std::clog << LogLevel::Info << "render API record of type " << (type & 0xFFFF) << ": no render API" << std::endl;
  return nullptr;
}

}  // namespace zel::capi
