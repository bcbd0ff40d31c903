// The render-API records are copied from the C interface's records at fixed offsets: a moved member
// would silently hand a renderer the wrong object.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "zel/render_api.h"

using namespace zel::abi;

namespace {

// Subtracts the two addresses as char pointers, so the result is in bytes. The member has to
// belong to the very record passed first; taking both by reference keeps the addresses those of
// the real object, not of copies.
template <typename R, typename M>
ptrdiff_t offsetIn(const R& record, const M& member) {
  return reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&record);
}

TEST(RenderAPIRecords, SizesTypesAndOffsetsAreFixed) {
  // The sizes catch what the offset rows cannot: a change behind the last checked member. For GL
  // the last row ends at offset 52 while the record runs on to 88 bytes.
  EXPECT_EQ(sizeof(GLRenderAPI), 88u);
  EXPECT_EQ(sizeof(VulkanRenderAPI), 192u);
  EXPECT_EQ(sizeof(MetalRenderAPI), 80u);
  EXPECT_EQ(sizeof(D3D11RenderAPI), 64u);
  EXPECT_EQ(sizeof(D3D12RenderAPI), 104u);

  // A const object without an initialiser compiles only when the class supplies its own defaults,
  // through a constructor or member initialisers. The value checks further down read exactly those
  // defaults.
  const GLRenderAPI gl;
  EXPECT_EQ(gl.type(), RenderAPI::OpenGL);
  struct Row {
    ptrdiff_t offset, expected;
  };
  // The offsets 40, 41, 42, 43 and then 44 leave one byte each for debug, egl, opengl and
  // opengles. Widening one of them moves profile and what follows.
  const Row glRows[] = {{offsetIn(gl, gl.fbo), 8},          {offsetIn(gl, gl.getProcAddress), 16},
                        {offsetIn(gl, gl.secondCallback), 24}, {offsetIn(gl, gl.opaque), 32},
                        {offsetIn(gl, gl.debug), 40},        {offsetIn(gl, gl.egl), 41},
                        {offsetIn(gl, gl.opengl), 42},       {offsetIn(gl, gl.opengles), 43},
                        {offsetIn(gl, gl.profile), 44},      {offsetIn(gl, gl.version), 48},
                        {offsetIn(gl, gl.bitsPerChannel), 52}};
  // A failure prints two numbers and no member name. The expected offsets are distinct within each
  // table, so the expected number still identifies the row.
  for (const Row& row : glRows) EXPECT_EQ(row.offset, row.expected);
  EXPECT_EQ(gl.fbo, -1);
  // The field has a single byte, so it equals -1 only while its type is signed; an unsigned byte
  // would read 255.
  EXPECT_EQ(gl.egl, -1);
  EXPECT_EQ(gl.profile, 1);

  const VulkanRenderAPI vk;
  EXPECT_EQ(vk.type(), RenderAPI::Vulkan);
  // The rows are not in memory order: renderTargetImage at 40 lies between graphicsQueue at 32 and
  // renderPass at 48. Members without a row are held indirectly, since a size change in one would
  // shift a checked member behind it or the total size.
  const Row vkRows[] = {{offsetIn(vk, vk.instance), 8},       {offsetIn(vk, vk.graphicsQueue), 32},
                        {offsetIn(vk, vk.renderPass), 48},    {offsetIn(vk, vk.opaque), 56},
                        {offsetIn(vk, vk.renderTargetInfo), 64}, {offsetIn(vk, vk.endFrame), 88},
                        {offsetIn(vk, vk.graphicsFamily), 112}, {offsetIn(vk, vk.presentFamily), 124},
                        {offsetIn(vk, vk.renderTargetImage), 40}, {offsetIn(vk, vk.debug), 128},
                        {offsetIn(vk, vk.frameCount), 129},   {offsetIn(vk, vk.deviceIndex), 132},
                        {offsetIn(vk, vk.apiVersion), 136},   {offsetIn(vk, vk.graphicsQueueIndex), 140},
                        {offsetIn(vk, vk.transferQueueIndex), 144}, {offsetIn(vk, vk.optionInts), 148}};
  for (const Row& row : vkRows) EXPECT_EQ(row.offset, row.expected);
  EXPECT_EQ(vk.frameCount, 2);
  EXPECT_EQ(vk.deviceIndex, 0);
  EXPECT_EQ(vk.transferQueueIndex, -1);
  EXPECT_EQ(vk.optionInts[1], 8);

  const MetalRenderAPI mtl;
  EXPECT_EQ(mtl.type(), RenderAPI::Metal);
  // Whatever precedes extraObject has to add up to 56 bytes, so an insertion or a resize there
  // shows up here.
  EXPECT_EQ(offsetIn(mtl, mtl.extraObject), 56);
  EXPECT_EQ(offsetIn(mtl, mtl.extraInts), 64);
  EXPECT_EQ(offsetIn(mtl, mtl.pixelFormat), 72);
  EXPECT_EQ(mtl.pixelFormat, -1);

  const D3D11RenderAPI d11;
  EXPECT_EQ(d11.type(), RenderAPI::D3D11);
  const Row d11Rows[] = {{offsetIn(d11, d11.context), 8},   {offsetIn(d11, d11.renderTarget), 16},
                         {offsetIn(d11, d11.swapChain), 24}, {offsetIn(d11, d11.debug), 40},
                         {offsetIn(d11, d11.buffers), 44},  {offsetIn(d11, d11.adapter), 48},
                         {offsetIn(d11, d11.featureLevel), 52}, {offsetIn(d11, d11.vendor), 56}};
  for (const Row& row : d11Rows) EXPECT_EQ(row.offset, row.expected);
  EXPECT_EQ(d11.buffers, 2);

  const D3D12RenderAPI d12;
  EXPECT_EQ(d12.type(), RenderAPI::D3D12);
  const Row d12Rows[] = {{offsetIn(d12, d12.commandQueue), 8},  {offsetIn(d12, d12.renderTarget), 16},
                         {offsetIn(d12, d12.rtvHeapStart), 24}, {offsetIn(d12, d12.device), 32},
                         {offsetIn(d12, d12.swapChain), 40},   {offsetIn(d12, d12.opaque), 48},
                         {offsetIn(d12, d12.currentRenderTarget), 56},
                         {offsetIn(d12, d12.currentCommandList), 64},
                         {offsetIn(d12, d12.colorFormat), 72}, {offsetIn(d12, d12.debug), 80},
                         {offsetIn(d12, d12.buffers), 84},     {offsetIn(d12, d12.adapter), 88},
                         {offsetIn(d12, d12.featureLevel), 92}, {offsetIn(d12, d12.vendor), 96}};
  for (const Row& row : d12Rows) EXPECT_EQ(row.offset, row.expected);
  EXPECT_EQ(d12.buffers, 2);
}

}  // namespace
