// The built-in shader blobs as stored (vulkan/shader_blob_table.cpp is written by the test program's
// ShaderBlobTable.DISABLED_Write from the generator's texts; never edit it by hand). Read-only data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vk {

struct StoredShaderBlob {
  uint64_t id;  // the generator's shader id; 0 for the vertex shader
  const uint8_t* data;
  size_t size;
};

extern const StoredShaderBlob kVertexShaderBlob;
extern const StoredShaderBlob kFragmentShaderBlobs[];
extern const size_t kFragmentShaderBlobCount;

}  // namespace Vk
