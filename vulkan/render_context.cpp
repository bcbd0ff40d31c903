// Vk::RenderContext construction and destruction: instance, window surface, physical device and queue
// families, device, queues, command pools and the default render pass.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "core/format_string.h"
#include "vulkan/device_choice.h"
#include "vulkan/render_context_private.h"
#include "vulkan/vk_check.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vk_loader.h"
#include "vulkan/window_surface.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::LogLevel;

namespace {

// These signatures go to logFailure to say where a Vulkan call failed. kConstructor is used by
// createCommandPools, whose failures are logged under the constructor's name.
constexpr const char* kConstructor = "Vk::RenderContext::RenderContext(void*, const Vk::Options*)";
constexpr const char* kCreateInstance = "bool Vk::RenderContext::Private::createInstance(const Vk::Options*)";
constexpr const char* kSelectPhyDevice =
    "VkPhysicalDevice Vk::RenderContext::Private::selectPhyDevice(const Vk::Options*, bool)";
constexpr const char* kEnsureDevice = "bool Vk::RenderContext::Private::ensureDevice(const Vk::Options*)";
constexpr const char* kDestructor = "Vk::RenderContext::Private::~Private()";

bool available(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(),
                     [name](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, name) == 0; });
}
bool layerAvailable(const std::vector<VkLayerProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(),
                     [name](const VkLayerProperties& p) { return std::strcmp(p.layerName, name) == 0; });
}

// vkEnumerateInstanceVersion, looked up once per process (null with a Vulkan 1.0 loader).
PFN_vkEnumerateInstanceVersion instanceVersionFunction() {
  // A first caller on another thread waits in call_once until fn is written, so nobody sees it
  // half set. A null result is kept too and not looked up again.
  static std::once_flag once;
  static PFN_vkEnumerateInstanceVersion fn = nullptr;
  std::call_once(once, [] {
    // The null instance is what makes this lookup possible before any instance exists:
    // vkEnumerateInstanceVersion is one of the few commands the loader gives out that way.
    fn = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
        vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
  });
  return fn;
}

// Unpacks Vulkan's version layout: major from bit 22 up, minor in the ten bits above bit 12, patch
// in the low twelve. For 4202631, v >> 22 is 1, (v >> 12) & 0x3ff is 1026 & 1023 = 2 and v & 0xfff
// is 135, giving "1.2.135".
std::string versionText(uint32_t v) {
  return zel::formatString("%u.%u.%u", v >> 22, (v >> 12) & 0x3ff, v & 0xfff);
}

// The loader commands construction calls before it can look anything up itself.
bool loaderUsable() {
  if (!zel::vulkanLoaded()) {
    std::clog << LogLevel::Warning << "Vk::RenderContext: no Vulkan loader" << std::endl;
    return false;
  }
  // The list goes beyond construction's own calls to fences, semaphores, framebuffers and command
  // buffers, so a loader without one of them stops the context at its first step and not in the
  // middle of a frame. A new direct call to a loader command belongs in this list as well.
  return zel::vulkanEntriesPresent(
      "Vk::RenderContext",
      {"vkGetInstanceProcAddr", "vkEnumerateInstanceExtensionProperties", "vkEnumerateInstanceLayerProperties",
       "vkDestroyInstance", "vkGetDeviceProcAddr", "vkEnumeratePhysicalDevices", "vkGetPhysicalDeviceProperties",
       "vkGetPhysicalDeviceQueueFamilyProperties", "vkEnumerateDeviceExtensionProperties", "vkCreateDevice",
       "vkDestroyDevice", "vkGetDeviceQueue", "vkCreateCommandPool", "vkDestroyCommandPool", "vkCreateRenderPass",
       "vkDestroyRenderPass", "vkDeviceWaitIdle", "vkCreateImageView", "vkDestroyImageView", "vkCreateFramebuffer",
       "vkDestroyFramebuffer", "vkCreateFence", "vkDestroyFence", "vkWaitForFences", "vkResetFences",
       "vkCreateSemaphore", "vkDestroySemaphore", "vkAllocateCommandBuffers", "vkFreeCommandBuffers",
       "vkBeginCommandBuffer", "vkEndCommandBuffer", "vkQueueSubmit", "vkCmdPipelineBarrier"});
}

}  // namespace

// Looks up the commands that depend on the instance's version and extensions.
// vkGetInstanceProcAddr gives null for a command whose extension is not enabled, so a slot may
// stay null and has to be tested before it is called, as chooseFamilies and destroy do.
InstanceFunctions load_instance_functions(VkInstance inst) {
  InstanceFunctions f;
  const auto get = [inst](auto& slot, const char* name) {
    // slot is a reference, so decltype(slot) is a reference type; removing the reference leaves
    // the function pointer type of that field, and each slot gets its own cast.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(vkGetInstanceProcAddr(inst, name));
  };
  get(f.DestroySurfaceKHR, "vkDestroySurfaceKHR");
  get(f.QueuePresentKHR, "vkQueuePresentKHR");
  get(f.GetPhysicalDeviceSurfaceSupportKHR, "vkGetPhysicalDeviceSurfaceSupportKHR");
  get(f.GetPhysicalDeviceProperties2KHR, "vkGetPhysicalDeviceProperties2KHR");
  get(f.GetPhysicalDeviceSurfaceFormatsKHR, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  get(f.GetPhysicalDeviceSurfaceCapabilitiesKHR, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  get(f.CreateSwapchainKHR, "vkCreateSwapchainKHR");
  get(f.DestroySwapchainKHR, "vkDestroySwapchainKHR");
  get(f.GetSwapchainImagesKHR, "vkGetSwapchainImagesKHR");
  get(f.AcquireNextImageKHR, "vkAcquireNextImageKHR");
  get(f.DestroyDebugReportCallbackEXT, "vkDestroyDebugReportCallbackEXT");
  get(f.DestroyDebugUtilsMessengerEXT, "vkDestroyDebugUtilsMessengerEXT");
  get(f.GetPhysicalDeviceImageFormatProperties2, "vkGetPhysicalDeviceImageFormatProperties2");
  // The unsuffixed name is core since Vulkan 1.1. A 1.0 instance offers the command only under its
  // KHR name, through VK_KHR_get_physical_device_properties2, which createInstance enables where
  // available; both share one signature and therefore one slot.
  if (!f.GetPhysicalDeviceImageFormatProperties2)
    get(f.GetPhysicalDeviceImageFormatProperties2, "vkGetPhysicalDeviceImageFormatProperties2KHR");
  return f;
}

// Gathers the extensions in inst_exts, picks a validation layer and an API version, then creates
// the instance. inst_exts outlives the call because initWSI searches it later. Any false return
// leaves inst null, and destroy then has nothing to do.
bool RenderContext::Private::createInstance(const Options& opt) {
  uint32_t nb_exts_avail = 0;
  if (const VkResult r = vkEnumerateInstanceExtensionProperties(nullptr, &nb_exts_avail, nullptr); r != VK_SUCCESS) {
    logFailure("vkEnumerateInstanceExtensionProperties(nullptr, &nb_exts_avail, nullptr)", r, 237, kCreateInstance);
    return false;
  }
  if (nb_exts_avail == 0) {
    std::clog << LogLevel::Warning << "no extensions found!" << std::endl;
    return false;
  }
  std::vector<VkExtensionProperties> ext_props_avail(nb_exts_avail);
  // VK_INCOMPLETE is accepted: it means that the list grew after the count was taken, and the
  // entries that fitted are still valid.
  if (const VkResult r = vkEnumerateInstanceExtensionProperties(nullptr, &nb_exts_avail, ext_props_avail.data());
      r != VK_SUCCESS && r != VK_INCOMPLETE) {
    logFailure("vkEnumerateInstanceExtensionProperties(nullptr, &nb_exts_avail, ext_props_avail.data())", r, 243,
               kCreateInstance);
    return false;
  }
  // The second call writes back how many entries it filled, which may be fewer than the first
  // count; without the trim, blank entries would stay at the end.
  ext_props_avail.resize(nb_exts_avail);
  std::string names;
  for (const auto& e : ext_props_avail) names += std::string(e.extensionName) + " ";
  std::clog << LogLevel::Info << "Vulkan Instance Extensions: " << names << std::endl;

  // Optional extensions. Each is requested only when listed, since vkCreateInstance fails as a
  // whole over one unknown name. inst_exts keeps bare pointers, so names added here must live as
  // long as the context, as string literals do.
  static const char* const kWanted[] = {
      "VK_EXT_swapchain_colorspace",       "VK_KHR_external_memory_capabilities",
      "VK_KHR_external_semaphore_capabilities", "VK_KHR_surface",
      "VK_KHR_get_physical_device_properties2", "VK_KHR_portability_enumeration"};
  for (const char* name : kWanted)
    if (available(ext_props_avail, name)) inst_exts.push_back(name);
  // Added whether or not the context gets a window, as this function is not told. When the
  // extension is absent, creation still goes on, and only initWSI fails later.
  if (available(ext_props_avail, window_surface_extension())) inst_exts.push_back(window_surface_extension());

  uint32_t nb_layers = 0;
  std::vector<VkLayerProperties> layers;
  if (vkEnumerateInstanceLayerProperties(&nb_layers, nullptr) == VK_SUCCESS && nb_layers > 0) {
    layers.resize(nb_layers);
    // Errors are negative VkResult values while VK_INCOMPLETE is positive, so a partial list is
    // kept and a failed call leaves an empty one. Layers matter only for debugging, hence no
    // return here.
    if (vkEnumerateInstanceLayerProperties(&nb_layers, layers.data()) < 0) nb_layers = 0;
    layers.resize(nb_layers);
  }
  std::string layerText = "Available layers:";
  for (const auto& l : layers)
    layerText += zel::formatString(" %s(%d.%d.%d)", l.layerName, static_cast<int>(l.specVersion >> 22),
                                   static_cast<int>((l.specVersion >> 12) & 0x3ff),
                                   static_cast<int>(l.specVersion & 0xfff));
  std::clog << LogLevel::Info << layerText << std::endl;

  std::vector<const char*> enabledLayers;
  const char* debugExtension = nullptr;
  if (opt.debug) {
    const char* layer = nullptr;
    // The order is the preference: the first layer found wins and the second name is tried only
    // without it. If neither is there, the instance is made without validation and the context
    // still works.
    for (const char* candidate : {"VK_LAYER_KHRONOS_validation", "VK_LAYER_LUNARG_standard_validation"})
      if (!layer && layerAvailable(layers, candidate)) layer = candidate;
    if (!layer) {
      std::clog << LogLevel::Warning << "No debug layer!" << std::endl;
    } else {
      std::clog << LogLevel::Info << "Enable debug layer: " << layer << std::endl;
      enabledLayers.push_back(layer);
      // Debug utils is preferred to debug report. The search runs only once a layer was found, so
      // debugExtension stays null without one and the callback set-up after instance creation is
      // skipped.
      for (const char* candidate : {VK_EXT_DEBUG_UTILS_EXTENSION_NAME, VK_EXT_DEBUG_REPORT_EXTENSION_NAME})
        if (!debugExtension && available(ext_props_avail, candidate)) debugExtension = candidate;
      if (debugExtension) {
        std::clog << LogLevel::Info << "Enable debug report extension: " << debugExtension << std::endl;
        inst_exts.push_back(debugExtension);
      } else {
        std::clog << LogLevel::Warning << "Debug layer enabled, but no debug report extension" << std::endl;
      }
    }
  }

  // 1.0.0 stands when the loader has no vkEnumerateInstanceVersion, because a 1.0 loader supports
  // nothing newer.
  uint32_t api_ver = VK_MAKE_VERSION(1, 0, 0);
  if (const PFN_vkEnumerateInstanceVersion pvkEnumerateInstanceVersion = instanceVersionFunction()) {
    if (const VkResult r = pvkEnumerateInstanceVersion(&api_ver); r != VK_SUCCESS) {
      logFailure("pvkEnumerateInstanceVersion(&api_ver)", r, 310, kCreateInstance);
      return false;
    }
    std::clog << LogLevel::Info << "Vulkan Instance Version: " << versionText(api_ver) << std::endl;
  }
  // On the way in api_ver is what the loader supports, on the way out what the instance will
  // request; the log line above therefore shows the loader's version, not the requested one.
  api_ver = choose_api_version(opt.apiVersion, api_ver);

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "zel app";
  app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  app.pEngineName = "zel vk context";
  app.engineVersion = 0;
  app.apiVersion = api_ver;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<uint32_t>(enabledLayers.size());
  info.ppEnabledLayerNames = enabledLayers.empty() ? nullptr : enabledLayers.data();
  info.enabledExtensionCount = static_cast<uint32_t>(inst_exts.size());
  info.ppEnabledExtensionNames = inst_exts.empty() ? nullptr : inst_exts.data();
  if (const VkResult r = vkCreateInstance(&info, nullptr, &inst); r != VK_SUCCESS) {
    // A failed creation may leave anything in the handle. destroy decides by inst whether there is
    // something to release, so it must be null here.
    inst = VK_NULL_HANDLE;
    logFailure("vkCreateInstance(&info, nullptr, &inst)", r, 340, kCreateInstance);
    return false;
  }
  // Set only for an instance made here, so destroy leaves one supplied through the options alone.
  owns_instance = true;
  if (debugExtension) enable_debug_report(inst, debugExtension, &debug_report, &debug_messenger);
  return true;
}

// A surface can be created only if its platform extension was enabled in the instance, so
// inst_exts is searched first, comparing text and not pointers. The surface must exist before
// chooseFamilies, which asks each queue family whether it can present to it.
bool RenderContext::Private::initWSI(void* window, void* display) {
  const char* needed = window_surface_extension();
  if (std::none_of(inst_exts.begin(), inst_exts.end(), [needed](const char* e) { return std::strcmp(e, needed) == 0; }))
    return false;
  surface = create_window_surface(inst, window, display);
  return surface != VK_NULL_HANDLE;
}

// Lists the devices of inst and lets choose_device pick by type and by the requested index. Null
// means that enumeration failed, that there was no device, or that the index matched none.
VkPhysicalDevice RenderContext::Private::selectPhyDevice(const Options& opt) {
  uint32_t nb_devs = 0;
  if (const VkResult r = vkEnumeratePhysicalDevices(inst, &nb_devs, nullptr); r != VK_SUCCESS) {
    logFailure("vkEnumeratePhysicalDevices(inst, &nb_devs, nullptr)", r, 453, kSelectPhyDevice);
    return VK_NULL_HANDLE;
  }
  if (nb_devs == 0) {
    std::clog << LogLevel::Warning << "no physical device!" << std::endl;
    return VK_NULL_HANDLE;
  }
  std::vector<VkPhysicalDevice> phy_devs(nb_devs);
  if (const VkResult r = vkEnumeratePhysicalDevices(inst, &nb_devs, phy_devs.data());
      r != VK_SUCCESS && r != VK_INCOMPLETE) {
    logFailure("vkEnumeratePhysicalDevices(inst, &nb_devs, phy_devs.data())", r, 460, kSelectPhyDevice);
    return VK_NULL_HANDLE;
  }
  phy_devs.resize(nb_devs);
  std::vector<VkPhysicalDeviceProperties> props(nb_devs);
  std::vector<VkPhysicalDeviceType> types;
  for (uint32_t i = 0; i < nb_devs; ++i) {
    vkGetPhysicalDeviceProperties(phy_devs[i], &props[i]);
    types.push_back(props[i].deviceType);
  }
  const int chosen = choose_device(types, opt.deviceIndex);
  // Logged before the check of chosen, so that the list of devices is in the log even when the
  // requested index fits none of them.
  for (uint32_t i = 0; i < nb_devs; ++i) {
    // The name can be null for a type, and streaming a null char pointer is undefined, hence the
    // empty string.
    const char* type = device_type_name(types[i]);
    std::clog << LogLevel::Info << (type ? type : "") << " device: " << props[i].deviceName
              << (static_cast<int>(i) == chosen ? " (selected)" : "") << std::endl;
  }
  if (chosen < 0) {
    std::clog << LogLevel::Warning
              << zel::formatString("Vk::RenderContext: no device %d among %u", opt.deviceIndex, nb_devs) << std::endl;
    return VK_NULL_HANDLE;
  }
  return phy_devs[chosen];
}

// Fills queue_counts and the four family indices from phy_dev, then checks that the context can
// work with them. It needs phy_dev, vkx and, for a window, surface to be set already. ensureDevice
// and fetchQueues rely on its checks and do not repeat them.
bool RenderContext::Private::chooseFamilies(const Options& opt) {
  uint32_t nb = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(phy_dev, &nb, nullptr);
  std::vector<VkQueueFamilyProperties> families(nb);
  vkGetPhysicalDeviceQueueFamilyProperties(phy_dev, &nb, families.data());
  families.resize(nb);
  std::vector<bool> canPresent;
  for (uint32_t i = 0; i < nb; ++i) {
    VkBool32 present = VK_FALSE;
    // A failed query counts as unable to present. Without a surface, or without the query
    // function, every family is marked that way.
    if (surface && vkx.GetPhysicalDeviceSurfaceSupportKHR &&
        vkx.GetPhysicalDeviceSurfaceSupportKHR(phy_dev, i, surface, &present) != VK_SUCCESS)
      present = VK_FALSE;
    // canPresent and queue_counts get one entry per family in enumeration order, so a family index
    // addresses both.
    canPresent.push_back(present == VK_TRUE);
    queue_counts.push_back(families[i].queueCount);
    std::clog << LogLevel::Info
              << zel::formatString("%u- queue flags: %u, queue count: %u, present: %d", i, families[i].queueFlags,
                                   families[i].queueCount, present == VK_TRUE ? 1 : 0)
              << std::endl;
  }
  const QueueFamilies chosen = choose_queue_families(
      families, canPresent, {opt.graphicsFamily, opt.computeFamily, opt.transferFamily, opt.presentFamily});
  gfx_family = chosen.graphics;
  compute_family = chosen.compute;
  transfer_family = chosen.transfer;
  pres_family = chosen.present;
  std::clog << LogLevel::Info
            << zel::formatString("queue family index - graphics: %d, compute: %d, transfer: %d, present: %d",
                                 gfx_family, compute_family, transfer_family, pres_family)
            << std::endl;
  // Serves the log alone; when the function is null the block is skipped and the choice of
  // families is unaffected.
  if (vkx.GetPhysicalDeviceProperties2KHR) {
    VkPhysicalDeviceIDProperties id{};
    id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    VkPhysicalDeviceProperties2 props{};
    props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props.pNext = &id;
    vkx.GetPhysicalDeviceProperties2KHR(phy_dev, &props);
    const VkPhysicalDeviceProperties& p = props.properties;
    std::clog << LogLevel::Info
              << zel::formatString("name: %s, id: %x:%x, driver version: %u, api version: %s", p.deviceName,
                                   p.deviceID, p.vendorID, p.driverVersion, versionText(p.apiVersion).c_str())
              << std::endl;
  }
  if (surface && pres_family < 0) std::clog << LogLevel::Warning << "lack of surface support. skip" << std::endl;
  // The indices may come from the options, so the upper bound is checked too: with three families,
  // index 3 is refused. Without this test the read of queue_counts[gfx_family] below could pass
  // the end of the vector.
  if (gfx_family < 0 || gfx_family >= static_cast<int32_t>(nb)) {
    std::clog << LogLevel::Warning << "Vk::RenderContext: no graphics queue family" << std::endl;
    return false;
  }
  // A present family is required only with a surface; a context without a window goes on with a
  // negative pres_family, which the later steps test for.
  if (surface && (pres_family < 0 || pres_family >= static_cast<int32_t>(nb))) return false;
  // Queue indices run from 0 to the family's count less one, so index 1 in a family with one queue
  // is refused. ensureDevice relies on this when it asks for graphicsQueueIndex + 1 queues.
  if (opt.graphicsQueueIndex >= queue_counts[gfx_family]) {
    std::clog << LogLevel::Warning
              << zel::formatString("Vk::RenderContext: graphics queue %u of family %d, which has %u",
                                   opt.graphicsQueueIndex, gfx_family, queue_counts[gfx_family])
              << std::endl;
    return false;
  }
  return true;
}

bool RenderContext::Private::ensureDevice(const Options& opt) {
  // Every distinct family the context takes a queue of; the graphics family first.
  const std::vector<float> priorities(opt.graphicsQueueIndex + 1, 1.0f);
  std::vector<VkDeviceQueueCreateInfo> queues;
  VkDeviceQueueCreateInfo q{};
  q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  q.queueFamilyIndex = static_cast<uint32_t>(gfx_family);
  // A device's queues are numbered from 0 and requested by count, so reaching index 2 takes three
  // queues and three priorities. q points into priorities, which must therefore live until
  // vkCreateDevice returns.
  q.queueCount = opt.graphicsQueueIndex + 1;
  q.pQueuePriorities = priorities.data();
  queues.push_back(q);
  // Vulkan wants each family at most once among the queue requests, so a shared family is not
  // added again. The reused q keeps its pointer to priorities, of which a count of 1 reads just
  // the first.
  if (pres_family >= 0 && pres_family != gfx_family) {
    q.queueFamilyIndex = static_cast<uint32_t>(pres_family);
    q.queueCount = 1;
    queues.push_back(q);
  }

  uint32_t nb_avail_exts = 0;
  if (const VkResult r = vkEnumerateDeviceExtensionProperties(phy_dev, nullptr, &nb_avail_exts, nullptr);
      r != VK_SUCCESS) {
    logFailure("vkEnumerateDeviceExtensionProperties(phy_dev, nullptr, &nb_avail_exts, nullptr)", r, 570,
               kEnsureDevice);
    return false;
  }
  std::vector<VkExtensionProperties> avail_exts(nb_avail_exts);
  // Guards &avail_exts[0], which is undefined for an empty vector.
  if (nb_avail_exts > 0) {
    if (const VkResult r = vkEnumerateDeviceExtensionProperties(phy_dev, nullptr, &nb_avail_exts, &avail_exts[0]);
        r != VK_SUCCESS && r != VK_INCOMPLETE) {
      logFailure("vkEnumerateDeviceExtensionProperties(phy_dev, nullptr, &nb_avail_exts, &avail_exts[0])", r, 572,
                 kEnsureDevice);
      return false;
    }
  }
  avail_exts.resize(nb_avail_exts);
  std::string names;
  for (const auto& e : avail_exts) names += std::string(e.extensionName) + " ";
  std::clog << LogLevel::Info << "Vulkan Device Extensions:" << std::endl;
  std::clog << LogLevel::Info << names << std::endl;

  std::vector<const char*> exts;
  // Requested without looking at avail_exts: with a window the swap chain is essential, so a
  // device lacking it should fail in vkCreateDevice and not yield a context that cannot present.
  if (surface) exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // Optional, and enabled only when listed, for the same reason as at instance level.
  // VK_KHR_portability_subset is special: Vulkan requires it to be enabled on a device that offers
  // it.
  static const char* const kWanted[] = {"VK_KHR_portability_subset",
                                        "VK_NV_glsl_shader",
                                        "VK_EXT_hdr_metadata",
                                        "VK_EXT_metal_objects",
                                        "VK_KHR_get_memory_requirements2",
                                        "VK_KHR_bind_memory2",
                                        "VK_KHR_external_memory",
                                        "VK_KHR_external_memory_win32",
                                        "VK_EXT_queue_family_foreign",
                                        "VK_KHR_sampler_ycbcr_conversion",
                                        "VK_ANDROID_external_memory_android_hardware_buffer"};
  for (const char* name : kWanted)
    if (available(avail_exts, name)) exts.push_back(name);

  // pEnabledFeatures stays null from the zero initialisation, so no optional device feature is on;
  // a renderer that needs one must get a device supplied through the options.
  VkDeviceCreateInfo devinfo{};
  devinfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  devinfo.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
  devinfo.pQueueCreateInfos = queues.data();
  devinfo.enabledExtensionCount = static_cast<uint32_t>(exts.size());
  devinfo.ppEnabledExtensionNames = exts.empty() ? nullptr : exts.data();
  if (const VkResult r = vkCreateDevice(phy_dev, &devinfo, nullptr, &dev); r != VK_SUCCESS) {
    // destroy enters its device block only when dev is set, so a failed creation must leave it
    // null.
    dev = VK_NULL_HANDLE;
    logFailure("vkCreateDevice(phy_dev, &devinfo, nullptr, &dev)", r, 607, kEnsureDevice);
    return false;
  }
  owns_device = true;
  return true;
}

// Also runs for a supplied device, which must then have been created with graphicsQueueIndex in
// gfx_family and, when pres_family is set, queue 0 in that family.
bool RenderContext::Private::fetchQueues(const Options& opt) {
  vkGetDeviceQueue(dev, static_cast<uint32_t>(gfx_family), opt.graphicsQueueIndex, &gfx_queue);
  // Presentation takes queue 0 of its family. With one shared family and graphicsQueueIndex 1, the
  // two handles are thus different queues of that family.
  if (pres_family >= 0) vkGetDeviceQueue(dev, static_cast<uint32_t>(pres_family), 0, &pres_queue);
  if (!pres_queue) pres_queue = gfx_queue;  // no surface: presentation never happens
  std::clog << LogLevel::Info
            << zel::formatString("gfx queue: %p, present queue: %p", static_cast<void*>(gfx_queue),
                                 static_cast<void*>(pres_queue))
            << std::endl;
  // Null unless the device has VK_EXT_hdr_metadata enabled, so it must be tested before use.
  vkSetHdrMetadataEXT = reinterpret_cast<PFN_vkSetHdrMetadataEXT>(vkGetDeviceProcAddr(dev, "vkSetHdrMetadataEXT"));
  return gfx_queue != VK_NULL_HANDLE;
}

// A command buffer may be submitted only to queues of its pool's family, which is why a separate
// present queue needs a second pool. The pool flags stay 0: a buffer cannot be reset on its own,
// and vkBeginCommandBuffer must not restart one that was already recorded.
bool RenderContext::Private::createCommandPools() {
  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  poolInfo.queueFamilyIndex = static_cast<uint32_t>(gfx_family);
  if (const VkResult r = vkCreateCommandPool(dev, &poolInfo, nullptr, &cmdPool); r != VK_SUCCESS) {
    cmdPool = VK_NULL_HANDLE;
    logFailure("vkCreateCommandPool(dev, &poolInfo, nullptr, &cmdPool)", r, 88, kConstructor);
    return false;
  }
  if (separatePresentQueue()) {
    poolInfo.queueFamilyIndex = static_cast<uint32_t>(pres_family);
    if (const VkResult r = vkCreateCommandPool(dev, &poolInfo, nullptr, &presCmdPool); r != VK_SUCCESS) {
      presCmdPool = VK_NULL_HANDLE;
      logFailure("vkCreateCommandPool(dev, &poolInfo, nullptr, &presCmdPool)", r, 91, kConstructor);
      return false;
    }
  }
  return true;
}

// Releases what construction reached, children before parents, and so also serves a context that
// stopped halfway. Every later object needs the instance, so a null inst means there is nothing to
// release; clearing it at the end makes a second call do nothing.
void RenderContext::Private::destroy() {
  if (!inst) return;
  if (dev) {
    releaseSwapchainResources(sc);
    sc = VK_NULL_HANDLE;
    if (const VkResult r = vkDeviceWaitIdle(dev); r != VK_SUCCESS) logFailure("vkDeviceWaitIdle(dev)", r, 108, kDestructor);
    // The render pass and the pools are the context's own even on a supplied device, so they go in
    // either case, and before the device they were made from; only the device itself depends on
    // ownership.
    if (render_pass) vkDestroyRenderPass(dev, render_pass, nullptr);
    if (cmdPool) vkDestroyCommandPool(dev, cmdPool, nullptr);
    if (presCmdPool) vkDestroyCommandPool(dev, presCmdPool, nullptr);
    if (owns_device) vkDestroyDevice(dev, nullptr);
  }
  // Outside the device block because a surface can exist without a device, when construction
  // stopped between the two. It must go after its swap chain and before the instance.
  if (surface && vkx.DestroySurfaceKHR) vkx.DestroySurfaceKHR(inst, surface, nullptr);
  if (debug_report && vkx.DestroyDebugReportCallbackEXT) vkx.DestroyDebugReportCallbackEXT(inst, debug_report, nullptr);
  if (debug_messenger && vkx.DestroyDebugUtilsMessengerEXT)
    vkx.DestroyDebugUtilsMessengerEXT(inst, debug_messenger, nullptr);
  if (owns_instance) vkDestroyInstance(inst, nullptr);
  inst = VK_NULL_HANDLE;
}

// The gate for operations on a context: ready is set only after every step of construct succeeded,
// so passing it means that device, queues, pools and render pass exist. operation is used for the
// log line alone.
bool RenderContext::Private::usable(const char* operation) const {
  if (ready) return true;
  std::clog << LogLevel::Warning << "Vk::RenderContext: " << operation << " refused: the context was not fully made"
            << std::endl;
  return false;
}

// The steps in their order; the name of the step that failed, or null.
const char* RenderContext::Private::construct(void* window, void* display, const Options& opt) {
  // Each step uses members set by the ones before it, so the order matters. A failed step returns
  // at once and cleans up nothing; what was made stays in the members until destroy.
  if (!loaderUsable()) return "the loader";
  inst = opt.instance;
  if (!inst && !createInstance(opt)) return "the instance";
  // Has to follow the instance directly: chooseFamilies needs these pointers to query
  // presentation, and destroy needs them to release the surface and the debug objects. It runs for
  // a supplied instance too.
  vkx = load_instance_functions(inst);
  if (window && !initWSI(window, display)) return "the window surface";
  // A supplied physical device is taken as it is, without enumeration or the device index. The
  // families are read from phy_dev, so a supplied device must have been created from this same
  // physical device.
  phy_dev = opt.physicalDevice ? opt.physicalDevice : selectPhyDevice(opt);
  if (!phy_dev) return "the physical device";
  if (!chooseFamilies(opt)) return "the queue families";
  dev = opt.device;
  if (!dev && !ensureDevice(opt)) return "the device";
  if (!fetchQueues(opt)) return "the queues";
  if (!createCommandPools()) return "the command pools";
  // Both formats start equal. render_pass_format below records the format the render pass was
  // built with, which can later differ from wanted_format when a hint changes that.
  surface_format = wanted_format = getSurfaceFormat(nullptr);
  render_pass = create_default_renderpass(dev, wanted_format.format, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                          VK_ATTACHMENT_LOAD_OP_CLEAR);
  if (!render_pass) return "the render pass";
  render_pass_format = wanted_format.format;
  frame_count = opt.frameCount ? opt.frameCount : 2;
  return nullptr;
}

// Failure does not throw: the object exists, ready stays unset and the log names the step. Null
// options become a default Options, which lives until construct returns, so construct must not
// keep a pointer to it.
RenderContext::RenderContext(void* window, void* display, const Options* options) : d(std::make_unique<Private>()) {
  if (const char* failed = d->construct(window, display, options ? *options : Options{}))
    std::clog << LogLevel::Warning << "Vk::RenderContext: construction stopped at " << failed << std::endl;
  else
    d->ready = true;
}

// Written here, where Private is a complete type, as the unique_ptr member requires. It also runs
// for a context that never became ready.
RenderContext::~RenderContext() { d->destroy(); }

bool RenderContext::ready() const { return d->ready; }
// The getters do not test ready. After a stop at the device step, for example, instance() and
// graphicsFamily() give real values while device() is null.
void* RenderContext::instance() const { return d->inst; }
void* RenderContext::physicalDevice() const { return d->phy_dev; }
void* RenderContext::device() const { return d->dev; }
void* RenderContext::graphicsQueue() const { return d->gfx_queue; }
void* RenderContext::renderPass() const { return d->render_pass; }
int32_t RenderContext::graphicsFamily() const { return d->gfx_family; }
int32_t RenderContext::computeFamily() const { return d->compute_family; }
int32_t RenderContext::transferFamily() const { return d->transfer_family; }
int32_t RenderContext::presentFamily() const { return d->pres_family; }
VkSurfaceKHR RenderContext::surface() const { return d->surface; }

// The caller provides room for four values, in the order graphics, compute, transfer, present. An
// entry can be negative, such as the last one without a window.
void RenderContext::queueFamilies(int32_t families[4]) const {
  families[0] = d->gfx_family;
  families[1] = d->compute_family;
  families[2] = d->transfer_family;
  families[3] = d->pres_family;
}

}  // namespace Vk
