// The render-API records: only their destructors and types live here, the records are plain data.
#include "zel/render_api.h"

namespace zel::abi {

RenderAPI::~RenderAPI() = default;

GLRenderAPI::~GLRenderAPI() = default;
RenderAPI::Type GLRenderAPI::type() const { return OpenGL; }

VulkanRenderAPI::~VulkanRenderAPI() = default;
RenderAPI::Type VulkanRenderAPI::type() const { return Vulkan; }

MetalRenderAPI::~MetalRenderAPI() = default;
RenderAPI::Type MetalRenderAPI::type() const { return Metal; }

D3D11RenderAPI::~D3D11RenderAPI() = default;
RenderAPI::Type D3D11RenderAPI::type() const { return D3D11; }

D3D12RenderAPI::~D3D12RenderAPI() = default;
RenderAPI::Type D3D12RenderAPI::type() const { return D3D12; }

}  // namespace zel::abi
