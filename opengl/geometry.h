// Vertex data of a draw (Geometry, TexturedGeometry: a quad with one or more texture-coordinate sets) and
// GeometryRenderer, which uploads it into a vertex and an index buffer, records the attribute layout in a
// vertex-array object and draws it.
//
// Threads: a GeometryRenderer is used on the thread of the GL context that owns its names; geometries are
// plain data. Ownership: the renderer keeps a non-owning pointer to the geometry last given to update();
// the caller keeps that geometry alive until the next update() or render().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opengl/gl_buffer.h"
#include "opengl/gl_types.h"

namespace XRB::opengl {

struct VertexAttribute {
  bool normalize = false;
  GLenum type = 0x1406;  // GL_FLOAT
  int tupleSize = 2;
  int offset = 0;
  std::string name;
};

class Geometry {
 public:
  virtual ~Geometry() = default;
  virtual int stride() const = 0;
  virtual const std::vector<VertexAttribute>& attributes() const = 0;

  // Sizes the vertex data and drops the indices; a negative or oversized count is logged and gives 0.
  void allocate(int vertexCount);
  int indexDataSize() const;

  GLenum primitive = GL_TRIANGLE_STRIP;
  GLenum indexType = GL_UNSIGNED_SHORT;
  int vertexCount = 0;
  int indexCount = 0;
  std::vector<uint8_t> vertexData;
  std::vector<uint8_t> indexData;
};

struct RectF {
  float x, y, w, h;
};

// A vertex is the position (x, y) and then texture-coordinate set t at byte offset 8 + 8t.
class TexturedGeometry : public Geometry {
 public:
  TexturedGeometry();
  int stride() const override { return 8 * textureCount_ + 8; }
  const std::vector<VertexAttribute>& attributes() const override { return attributes_; }

  // n <= 0 counts as 1; a change resizes the vertex data and the attribute list.
  void setTextureCount(int n);
  int textureCount() const { return textureCount_; }
  // Out-of-range vertices or sets are logged and ignored.
  void setPoint(int i, float x, float y);
  void setTexPoint(int i, float x, float y, int t = 0);
  void setRect(const RectF& rect);
  void setTexRect(const RectF& rect, int t = 0);

 private:
  void setPair(int i, int offset, float x, float y);
  template <typename Setter>
  void setQuad(const RectF& rect, Setter set);

  int textureCount_ = 0;
  std::vector<VertexAttribute> attributes_;
};

class GeometryRenderer {
 public:
  enum Feature : uint32_t { UseVBO = 0x1, UseIBO = 0x2, UseVAO = 0x4, MapCopy = 0x10000 };

  // Reads GL_VBO and GL_VAO (0 turns the feature off).
  GeometryRenderer();
  ~GeometryRenderer();
  GeometryRenderer(const GeometryRenderer&) = delete;
  GeometryRenderer& operator=(const GeometryRenderer&) = delete;

  uint32_t features() const { return features_; }
  void setFeature(Feature f, bool on);

  // Uploads the geometry and records its layout; null releases the GL objects.
  void update(const Geometry* geometry);
  // Draws the geometry last given to update(); false when nothing was drawn.
  bool render();
  bool bindAttributes();
  void unbindAttributes();

  const Buffer& vbo() const { return vbo_; }
  const Buffer& ibo() const { return ibo_; }
  const VAO& vao() const { return vao_; }

 private:
  void upload(Buffer& buffer, Feature feature, bool wanted, const char* createText, const char* errorText,
              const std::vector<uint8_t>& data, int len);
  bool clientArraysAllowed(bool vaoBound);

  const Geometry* geometry_ = nullptr;
  uint32_t features_ = UseVBO | UseIBO | UseVAO | MapCopy;
  Buffer vbo_{GL_ARRAY_BUFFER};
  Buffer ibo_{GL_ELEMENT_ARRAY_BUFFER};
  VAO vao_;
  int cachedStride_ = 0;
  std::vector<VertexAttribute> cachedAttributes_;
  bool vaoBound_ = false;
  GLuint recordedIbo_ = 0;  // the index buffer the array object holds
  GLint savedArrayBuffer_ = 0;
  GLint savedElementBuffer_ = 0;
  bool clientArrayWarned_ = false;
  bool coreVaoWarned_ = false;
};

}  // namespace XRB::opengl
