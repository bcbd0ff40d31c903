// The fixture of the VulkanVideo tests: the validated device with one node attached to it (device and the one
// queue for graphics and transfers), detached before the device goes.
//
// Threads: the test's own thread. Ownership: the fixture owns the node.
#pragma once

#include "tests/vulkan/validated_device.h"
#include "vulkan/vulkan_video_private.h"

namespace zel::test {

class VideoNodeTest : public ValidatedDevice {
 protected:
  void SetUp() override {
    ValidatedDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    node_.setDevice(instance_, dev_, phy_);
    node_.setGraphicsFamilyAndQueue(0, queue_);
    node_.setTransferFamilyAndQueue(0, queue_);
  }
  void TearDown() override {
    node_.setDevice(instance_, VK_NULL_HANDLE, phy_);  // releases what the node made before the device goes
    ValidatedDevice::TearDown();
  }

  abi::VulkanVideo::Private& d() { return node_.privateRecord(); }

  abi::VulkanVideo node_;
};

}  // namespace zel::test
