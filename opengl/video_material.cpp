/*
 * Keeps the textures, sizes and generated shader code that draw one video frame at a time.
 * setFrame() stores the frame and notes what changed; bind() then maps its native buffer to GL
 * textures or uploads its planes from host memory, rebuilds the shader source when colorChanged is
 * set, and leaves texture unit 0 active. After the draw, unbind() releases the mapping and clears
 * newFrame, so a redraw of host planes only rebinds them. Calls belong in that order, on the
 * thread whose GL context is current. createShader() and type() read the state that bind() leaves.
 */
#include "opengl/video_material.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/config.h"
#include "core/log.h"
#include "core/mem_buffer.h"
#include "core/nearly_equal.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/gl_format.h"
#include "opengl/video_shader.h"
#include "render/shader/dolby_vision_record.h"

namespace zel::abi {

using namespace XRB::opengl;

namespace {
constexpr GLenum kTextureExternal = 0x8D65;
constexpr GLenum kRGB422Apple = 0x8A1F;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Stands for no format known yet; setFrame() treats it as a change and updateHostTextures() drops
// the textures on it.
constexpr PixelFormat kNoFormat = static_cast<PixelFormat>(-1);

bool integerFormat(GLenum f) { return f == 0x8D94 || f == 0x8228 || f == 0x8D98 || f == 0x8D99; }

// True for one plane fewer than channels: NV12 with 3 channels in 2 planes passes, planar YUV with
// 3 in 3 and RGBA with 4 in 1 don't. The legacy setting or a missing RG feature rules it out,
// because the chroma pair then isn't in a red-green texture.
bool semiPlanarRG(const VideoFormat& f) {
  const Context* ctx = Context::current();
  return f.channels() > 2 && f.planeCount() == f.channels() - 1 && !legacyTextureParameters() && ctx &&
         ctx->hasFeature(Context::RGTexture);
}

bool uboMode(const Context* ctx) { return ctx && globalConfig().glUbo.load() && ctx->hasFeature(Context::UBO); }
}  // namespace

// The generator's record of the last RPU a frame carried, and that RPU, to convert only when it changes.
struct DoviCache {
  HDRDynamicMetadata source;
  DolbyVisionDynamicMetadata record;
  bool usable = false;
};

struct GLVideoMaterial::Private {
  bool mapped = false;
  // Set by setFrame() when the frame id changes and cleared by unbind(); while false, no plane is
  // uploaded.
  bool newFrame = false;
  bool reallocate = false;
  bool useRG = false;
  GLenum target = GL_TEXTURE_2D;
  int frameWidth = 0, frameHeight = 0;
  int bitsPerChannel = 0;
  float cropWidth = 1, cropHeight = 1;
  int32_t sameCrop = 1;
  // The valid share of each plane, horizontal in 0 to 3 and vertical in 4 to 7; 1 means no
  // padding.
  float planeCrop[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // Valid width of each plane without padding: bytes after updateHostTextures(), texels once
  // allocateHostTextures() has divided them.
  std::vector<int> planeWidths;
  // The three formats can differ: what the frame came in, what the native buffer last mapped to,
  // and what the textures hold after mapping or conversion.
  PixelFormat frameFormat = kNoFormat;
  PixelFormat mappedFormat = kNoFormat;
  PixelFormat textureFormat = kNoFormat;
  VideoFrame frame;
  int64_t frameId = -1;
  ColorSpace frameColor;
  HDRMetadata frameHDR;
  ShaderColor outputColor;
  // bind() resets it to 0 before mapping; mapToGL() sets -1 when the native buffer clears the
  // colour space pointer.
  float signalPeak = 0;
  int planeCount = 0;
  int alphaIndex = -1;
  bool hadAlphaLayer = false;
  bool fourPlaneLayerLogged = false;
  Texture textures[4];
  std::vector<GLint> internalFormats;
  std::vector<GLenum> formats, types;
  float channelMap[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float texelSize[8] = {};
  float textureSize[8] = {};
  float tile[2] = {1, 1};
  // Not owned: points to kIdentity or into glMap, whose contents change with the next mapping.
  const float* textureMatrix = kIdentity;
  bool colorChanged = true;
  int linearFilter = 1;
  ShaderGenerator generator;
  GLMapResult glMap;
  std::mutex mapMutex;
  // What the native buffer has mapped for this draw, so that unbind releases exactly that.
  NativeVideoBuffer::Type mappedTarget = NativeVideoBuffer::Native;
  XRB::opengl::Buffer ubo{GL_UNIFORM_BUFFER};
  // Empty means that uniforms are handed out one by one; otherwise it mirrors the uniform buffer.
  std::vector<uint8_t> uboData;
  std::unique_ptr<DoviCache> dovi;  // made at the first Dolby Vision frame

  const zel::DolbyVisionMetadata* doviRecord(const HDRDynamicMetadata* rpu);

  bool mapToGL();
  bool updateHostTextures();
  bool updateTextureParameters(PixelFormat f);
  void allocateHostTextures();
  bool setUpAlphaLayer();
  bool uploadPlane(int i);
  void replicateLastColumn(int i, const uint8_t* data);
  void storeSizes(int i) {
    texelSize[2 * i] = textures[i].texelWidth();
    texelSize[2 * i + 1] = textures[i].texelHeight();
    textureSize[2 * i] = static_cast<float>(textures[i].width());
    textureSize[2 * i + 1] = static_cast<float>(textures[i].height());
  }
  const VideoFrame* alphaLayer() const {
    const VideoFrame* layer = frame.layer(VideoFrame::Alpha);
    return layer && layer->isValid() ? layer : nullptr;
  }
};

GLVideoMaterial::GLVideoMaterial() : d(std::make_unique<Private>()) {
  d->outputColor.space = ColorSpace{};
}

GLVideoMaterial::~GLVideoMaterial() {
  if (d->mappedTarget != NativeVideoBuffer::Native)
    if (auto buf = d->frame.nativeBuffer()) buf->unmap(d->mappedTarget);
}

std::unique_ptr<MaterialShader> GLVideoMaterial::createShader() {
  auto shader = std::make_unique<opengl::VideoShader>();
  setupShader(shader.get());
  return shader;
}

// The shader must be an opengl::VideoShader, as createShader() makes it; the cast isn't checked.
// The alpha condition has to match the one bind() gives the generator, or shader and source would
// disagree on the number of textures.
void GLVideoMaterial::setupShader(MaterialShader* shader) {
  auto* s = static_cast<opengl::VideoShader*>(shader);
  s->setMaterialType(type());
  s->setFormat(d->textureFormat);
  s->setTarget(d->target);
  s->setAlphaLayer(d->planeCount < 4 && d->alphaLayer() != nullptr);
  s->setGeneratorSource(d->generator.source());
  s->setSameCrop(d->sameCrop != 0);
  s->compile();
}

uint64_t GLVideoMaterial::type() const {
  uint64_t t = d->generator.id();
  if (d->target == GL_TEXTURE_2D) t |= opengl::kTexture2DBit;
  if (d->target == kTextureExternal) t |= opengl::kExternalBit;
  if (d->useRG || semiPlanarRG(VideoFormat(d->textureFormat))) t |= opengl::kRGSemiPlanarBit;
  // The widening comes before the shift, since shifting a 32-bit int by 33 is undefined.
  t |= static_cast<uint64_t>(d->sameCrop != 0) << 33;
  return t;
}

// Records the frame and what differs from the last one; uploading waits for bind(). Each
// comparison has to come before the assignment that overwrites the old value.
void GLVideoMaterial::setFrame(const VideoFrame& frame, bool linearFilter) {
  Private& p = *d;
  const bool native = frame.nativeBuffer() != nullptr;
  bool sizeChanged = false;
  if (frame.width(0) != p.frameWidth || frame.height(0) != p.frameHeight) {
    p.frameWidth = frame.width(0);
    p.frameHeight = frame.height(0);
    sizeChanged = true;
  }
  if (p.target != GL_TEXTURE_2D && !native) {
    char line[64];
    std::snprintf(line, sizeof line, "texture target: %#x=>%#x", p.target, GL_TEXTURE_2D);
    std::clog << LogLevel::Debug << line << std::endl;
    p.target = GL_TEXTURE_2D;
    p.reallocate = true;
  }
  const PixelFormat format = frame.format().format();
  const bool formatChanged = format != p.frameFormat || p.frameFormat == kNoFormat || p.textureFormat == kNoFormat;
  p.frameFormat = format;
  // A native buffer's texture format is known only after mapping, so mapToGL() raises the flag
  // itself.
  if (formatChanged && !native) p.colorChanged = true;
  const VideoFrame* layer = frame.layer(VideoFrame::Alpha);
  const bool hasLayer = layer && layer->isValid();
  if (hasLayer != p.hadAlphaLayer) p.colorChanged = true;  // the generator samples one texture more or less
  p.hadAlphaLayer = hasLayer;
  dirty = p.colorChanged || dirty;
  // Has to happen before p.frame is overwritten, since the old frame holds the buffer to unmap.
  // The same frame set again keeps its mapping.
  if (p.mappedTarget != NativeVideoBuffer::Native && p.frame.id() != frame.id()) {
    if (auto buf = p.frame.nativeBuffer()) buf->unmap(p.mappedTarget);
    p.mappedTarget = NativeVideoBuffer::Native;
  }
  p.newFrame = frame.id() != p.frameId;
  p.frameId = frame.id();
  p.frame = frame;
  p.linearFilter = linearFilter ? 1 : 0;
  if (formatChanged) {
    // Makes mapToGL() repeat its format setup even if the new frame maps to the same format as
    // before.
    p.mappedFormat = kNoFormat;
    if (!native && format != p.textureFormat) {
      std::clog << LogLevel::Debug << VideoFormat(p.textureFormat).name() << " => " << VideoFormat(format).name()
                << std::endl;
      p.textureFormat = format;
      p.reallocate = true;
    }
  }
  // setUpAlphaLayer() creates a texture only when its slot is empty, so a new size or format has
  // to empty it.
  if ((formatChanged || sizeChanged) && p.alphaIndex >= 0) {
    p.textures[p.alphaIndex] = Texture();
    p.alphaIndex = -1;
  }
}

// Switches planes drawn at exactly their own size to the nearest filter and the others back to the
// wanted one. For a 1920x1080 4:2:0 frame drawn at 1920x1080, plane 0 counts as unscaled while the
// 960x540 chroma planes stay linear. Call it after bind(), when planeWidths counts texels.
void GLVideoMaterial::sampleUnscaledAt(int width, int height) {
  Private& p = *d;
  if (p.mapped) return;  // the native buffer's textures keep their own filter
  const bool linear = p.linearFilter != 0 && !VideoFormat(p.textureFormat).isBayer();
  bool changed = false;
  for (int i = 0; i < p.planeCount && i < 4 && static_cast<size_t>(i) < p.planeWidths.size(); ++i) {
    Texture& t = p.textures[i];
    const bool unscaled = width > 0 && p.planeWidths[static_cast<size_t>(i)] == width && t.height() == height;
    if (t.linearFilter() == (linear && !unscaled)) continue;
    t.bindToUnit(i);  // the change binds it to the active unit: its own
    t.changeFilter(linear && !unscaled);
    changed = true;
  }
  if (changed) p.textures[0].bindToUnit(0);  // unit 0 active, as bind leaves it
}

void GLVideoMaterial::setOutputColor(const ShaderColor& color) {
  d->outputColor = color;
  d->generator.setOutputColor(color);
  d->colorChanged = true;
}

// values must hold three floats for ColorScale and ColorOffset and one for the other handled
// effects. No rebuild is requested here: changed numbers go out through changedUniforms().
void GLVideoMaterial::setEffect(VideoEffect effect, const float* values) {
  if (!values) return;
  ShaderGenerator& g = d->generator;
  switch (effect) {
    case Brightness: g.setBrightness(values[0]); break;
    case Contrast: g.setContrast(values[0]); break;
    case Hue: g.setHue(values[0]); break;
    case Saturation: g.setSaturation(values[0]); break;
    case ColorScale: g.setColorScale(values[0], values[1], values[2]); break;
    case ColorOffset: g.setColorOffset(values[0], values[1], values[2]); break;
    default: break;
  }
}

// There are two ways out. Without uniform data the changed nodes are returned for the caller to
// set; with it they are written into uboData, the whole block is uploaded and the returned list
// stays empty.
std::vector<UniformNode> GLVideoMaterial::changedUniforms() {
  std::vector<UniformNode> out;
  Private& p = *d;
  const bool changed = p.generator.updateUniforms([&](const UniformNode* first, int count) {
    for (int i = 0; i < count; ++i) {
      if (p.uboData.empty())
        out.push_back(first[i]);
      else
        first[i].write(p.uboData.data());
    }
    return true;
  });
  if (changed && p.ubo.id() && !p.uboData.empty()) {
    p.ubo.bind(true);
    p.ubo.write(p.uboData.data(), static_cast<int>(p.uboData.size()));
    p.ubo.bind(false);
  }
  return out;
}

// A redrawn frame keeps its record; a new one is compared with the last RPU (frames hold theirs by value,
// so the address says nothing).
const zel::DolbyVisionMetadata* GLVideoMaterial::Private::doviRecord(const HDRDynamicMetadata* rpu) {
  if (!rpu || rpu->type != 1) return nullptr;
  if (!dovi) {
    dovi = std::make_unique<DoviCache>();
    // Zeroes the padding as well, and the first RPU then falls through to the conversion without a
    // comparison.
    std::memset(static_cast<void*>(&dovi->source), 0, sizeof dovi->source);
  } else if (!newFrame || std::memcmp(&dovi->source, rpu, sizeof *rpu) == 0) {
    return dovi->usable ? &dovi->record.dovi : nullptr;
  }
  // A byte copy keeps the padding equal to the source's, which memberwise assignment needn't do;
  // the next memcmp depends on it. A failed conversion is remembered too, so the same RPU isn't
  // tried again.
  std::memcpy(static_cast<void*>(&dovi->source), rpu, sizeof *rpu);
  dovi->usable = doviRecordFromRpu(*rpu, &dovi->record);
  return dovi->usable ? &dovi->record.dovi : nullptr;
}

// True means the textures now come from the native buffer. False sends bind() down the host path:
// there is no native buffer, or it was mapped to host memory and its planes now replace frame, or
// mapping failed.
bool GLVideoMaterial::Private::mapToGL() {
  mapped = false;
  auto buf = frame.nativeBuffer();
  if (!buf) {
    bitsPerChannel = VideoFormat(textureFormat).bitsPerChannel();
    return false;
  }
  struct ColorBlock {
    ColorSpace cs;
    HDRMetadata hdr;
  } color{frameColor, frameHDR};
  MapParameter param;
  param.width[0] = frame.width(0);
  param.height[0] = frame.height(0);
  param.colorSpace = &color;
  void* record = nullptr;
  {
    const std::lock_guard lock(mapMutex);
    record = buf->map(NativeVideoBuffer::GL, &param);
  }
  if (record) {
    mappedTarget = NativeVideoBuffer::GL;
    std::memcpy(&glMap, record, sizeof glMap);
  }
  // A cleared pointer is the buffer's answer that the given colour space no longer applies; BT.709
  // primaries take its place. bind() hands frameColor to the generator after this, so the change
  // counts for the same draw.
  if (!param.colorSpace) {
    frameColor.primaries = ColorSpace::Primary::BT709;
    frameColor.transfer = ColorSpace::Transfer::UNSPECIFIED;
    signalPeak = -1;
  }
  if (!record) {
    void* host = nullptr;
    {
      const std::lock_guard lock(mapMutex);
      host = buf->map(NativeVideoBuffer::HostMemory, &param);
    }
    if (!host) return false;
    // Set before the format test, so that unbind() releases the mapping even when that test fails.
    mappedTarget = NativeVideoBuffer::HostMemory;
    if (param.format < 0) return false;
    const PixelFormat f = static_cast<PixelFormat>(param.format);
    if (f != textureFormat) {
      std::clog << LogLevel::Debug << VideoFormat(textureFormat).name() << " => host mapped "
                << VideoFormat(f).name() << std::endl;
      colorChanged = true;
      reallocate = true;
      textureFormat = f;
    }
    const VideoFormat vf(f);
    VideoFrame host2(frame.width(0), frame.height(0), vf);
    host2.setTimestamp(frame.timestamp());
    ColorSpace cs;
    if (frame.colorSpace(&cs)) host2.setColorSpace(cs);
    auto* planes = static_cast<HostMapResult*>(host)->planes;
    for (int i = 0; i < 4 && i < vf.planeCount() && planes[i]; ++i) {
      // A height of 2 or less, or a stride of 16 or less, counts as not given, and the format's
      // own value for the frame size is used.
      const int h = param.height[i] > 2 ? param.height[i] : vf.height(frame.height(0), i);
      const int stride = param.stride[i] > 16 ? param.stride[i] : vf.bytesPerLine(frame.width(0), i);
      host2.addBuffer(std::make_shared<PlaneView>(planes[i], static_cast<size_t>(h) * static_cast<size_t>(stride),
                                                      static_cast<size_t>(stride)),
                      i);
    }
    // The planes lie in mapped memory, so the new frame has to keep the buffer for unbind() to
    // unmap.
    host2.setNativeBuffer(buf);
    frame = host2;
    return false;
  }
  if (param.format == -1) {
    // Same textures as the previous mapping: rebind them.
    for (int i = 1; i < planeCount; ++i) textures[i].bindToUnit(i);
    textures[0].bindToUnit(0);
    mapped = true;
    return true;
  }
  const PixelFormat f = static_cast<PixelFormat>(param.format);
  if (f != mappedFormat) {
    std::clog << LogLevel::Debug << VideoFormat(textureFormat).name() << " => mapped " << VideoFormat(f).name()
              << std::endl;
    for (Texture& t : textures) t = Texture(0, 0, false);
    mappedFormat = textureFormat = f;
    colorChanged = true;
    const VideoFormat vf(f);
    bitsPerChannel = vf.bitsPerChannel();
    const size_t n = static_cast<size_t>(std::max(vf.planeCount(), 1));
    internalFormats.assign(n, 0);
    formats.assign(n, 0);
    types.assign(n, 0);
    useRG = glMap.flag != 0;
    generator.setGenericPackedYUV(false);
    if (!vf.toGL(internalFormats.data(), formats.data(), types.data(), useRG, channelMap)) return false;
    float packed[16];
    // Packed YUV such as yuyv422 puts two pixels in one RGBA texel, which the shader has to split.
    // With the APPLE format GL does that itself, so the flag stays off.
    if (vf.planeCount() == 1 && vf.channels() > 2 && !vf.isRGB() && !vf.isXYZ() && !vf.hasAlpha() &&
        genericPackedYUVChannelMap(f, packed) && formats[0] != kRGB422Apple)
      generator.setGenericPackedYUV(true);
    generator.setYUVSampler(false);
    const Context* ctx = Context::current();
    // The sampler was just switched off, so it comes back only if the setting, an external target,
    // version 3 or later and the extension all hold for this format.
    if (globalConfig().glYuvSampler.load() && glMap.target == kTextureExternal && ctx && ctx->major() > 2 &&
        ctx->hasExtension({"GL_EXT_YUV_target"}))
      generator.setYUVSampler(true);
  }
  mapped = true;
  textureMatrix = glMap.matrix;
  target = glMap.target;
  const VideoFormat vf(textureFormat);
  planeCount = std::min(vf.planeCount(), 4);
  cropWidth = cropHeight = 1;
  std::fill(std::begin(planeCrop), std::end(planeCrop), 1.0f);
  for (int i = 0; i < planeCount; ++i) {
    textures[i] = Texture(glMap.textures[i], target, false);
    const int fw = frame.width(i), fh = frame.height(i);
    int w = fw, h = fh;
    // A size above 2 is the texture's real size, padding included. A 1920-wide frame in a
    // 2048-wide texture gives a crop of 0.9375, and texelSize becomes 1/2048 rather than 1/1920.
    if (param.width[i] > 2) {
      planeCrop[i] = static_cast<float>(fw) / static_cast<float>(param.width[i]);
      cropWidth = std::min(cropWidth, planeCrop[i]);
      w = param.width[i];
    }
    if (param.height[i] > 2) {
      planeCrop[4 + i] = static_cast<float>(fh) / static_cast<float>(param.height[i]);
      cropHeight = std::min(cropHeight, planeCrop[4 + i]);
      h = param.height[i];
    }
    const int stride = param.stride[i] > 16 ? param.stride[i] : vf.bytesPerLine(w, i);
    textures[i].setSize(stride, w, h);
    texelSize[2 * i] = 1.0f / static_cast<float>(std::max(w, 1));
    texelSize[2 * i + 1] = 1.0f / static_cast<float>(std::max(h, 1));
    textureSize[2 * i] = static_cast<float>(w);
    textureSize[2 * i + 1] = static_cast<float>(h);
  }
  // Unit 0 goes last so that it stays active.
  for (int i = 1; i < planeCount; ++i) textures[i].bindToUnit(i);
  textures[0].bindToUnit(0);
  return true;
}

// Looks up the GL parameters for host planes and raises colorChanged, since the generator needs
// the new channel map and format. When GL has no texture for the format it returns false, and
// updateHostTextures() converts the frame to rgba.
bool GLVideoMaterial::Private::updateTextureParameters(PixelFormat f) {
  if (f == kNoFormat) return false;
  const VideoFormat vf(f);
  const size_t n = static_cast<size_t>(std::max(vf.planeCount(), 1));
  internalFormats.assign(n, 0);
  formats.assign(n, 0);
  types.assign(n, 0);
  std::clog << LogLevel::Debug << "bpp " << (vf.bitsPerPixel() + 7) / 8 << ", bpc: " << vf.bitsPerChannel()
            << ". gl texture parameters:" << std::endl;
  generator.setGenericPackedYUV(false);
  if (!vf.toGL(internalFormats.data(), formats.data(), types.data(), false, channelMap)) return false;
  // Integer textures can't be read through a normal sampler: a bit count switches the generator to
  // an integer one, and 0 switches it back.
  generator.setUISampler(integerFormat(formats[0]) ? vf.bitsPerChannel() : 0);
  float packed[16];
  if (vf.planeCount() == 1 && vf.channels() > 2 && !vf.isRGB() && !vf.isXYZ() && !vf.hasAlpha() &&
      genericPackedYUVChannelMap(f, packed) && formats[0] != kRGB422Apple)
    generator.setGenericPackedYUV(true);
  planeCount = vf.planeCount();
  colorChanged = true;
  return true;
}

// Settles the layout before storage is made: picks a format GL accepts, compares strides and crops
// with the current textures and, when they differ, describes new ones for allocateHostTextures().
bool GLVideoMaterial::Private::updateHostTextures() {
  if (!newFrame) return true;
  if (textureFormat == kNoFormat) {
    for (Texture& t : textures) t = Texture();
    return false;
  }
  if (reallocate) {
    if (!updateTextureParameters(textureFormat)) {
      std::clog << LogLevel::Warning << "updateTextureParameters error: " << VideoFormat(textureFormat).name()
                << std::endl;
      // The fallback sticks: textureFormat stays rgba, so later frames in the same unsupported
      // format take the branch below and are converted without another failed lookup.
      textureFormat = rgba;
      frame = frame.to(VideoFormat(rgba));
      if (!frame.isValid() || !updateTextureParameters(textureFormat)) return false;
    }
  } else if (frameFormat != textureFormat) {
    frame = frame.to(VideoFormat(textureFormat));
    if (!frame.isValid()) return false;
  }
  const int planes = std::min(VideoFormat(textureFormat).planeCount(), 4);
  // Every plane's crop and both strides the textures were made for must hold to keep the layout.
  bool unchanged = !reallocate && planes == static_cast<int>(planeWidths.size());
  for (int i = 0; unchanged && i < planes; ++i) {
    const int e = frame.bytesPerLine(i);
    // 1920 valid bytes in a 2048-byte line give 0.9375. An empty line gives 0 instead of a
    // division by zero.
    const float ratio = e > 0 ? static_cast<float>(frame.effectiveBytesPerLine(i)) / static_cast<float>(e) : 0.0f;
    unchanged = ratio == planeCrop[i] || nearlyEqual(ratio, planeCrop[i]);
  }
  unchanged = unchanged && frame.bytesPerLine(0) == textures[0].stride() && frame.height(0) == textures[0].height() &&
              (planes < 2 || frame.bytesPerLine(1) == textures[1].stride());
  if (unchanged) return true;
  reallocate = true;
  planeWidths.assign(static_cast<size_t>(planes), 0);
  cropWidth = 1;
  sameCrop = 1;
  for (int j = 0; j < planes; ++j) {
    const int e = frame.bytesPerLine(j);
    const int f = frame.effectiveBytesPerLine(j);
    textures[j] = Texture();
    textures[j].setSize(e, 0, frame.height(j));
    planeWidths[static_cast<size_t>(j)] = f;
    planeCrop[j] = f < e && e > 0 ? static_cast<float>(f) / static_cast<float>(e) : 1.0f;
    // Neighbours are compared, so one plane that pads differently clears the flag for the whole
    // frame.
    if (j > 0 && !nearlyEqual(planeCrop[j], planeCrop[j - 1])) sameCrop = 0;
    char line[160];
    std::snprintf(line, sizeof line,
                  "plane linesize %d: padded = %d, effective = %d. theoretical plane size: %dx%d. coordinate crop: %f", j,
                  e, f, frame.width(j), frame.height(j), planeCrop[j]);
    std::clog << LogLevel::Debug << line << std::endl;
    cropWidth = std::min(cropWidth, planeCrop[j]);
  }
  colorChanged = true;  // the same-crop flag is part of the program
  return true;
}

// Must follow updateHostTextures() and come before the uploads. The flag also makes sure that the
// byte widths are divided just once.
void GLVideoMaterial::Private::allocateHostTextures() {
  if (!reallocate) return;
  const bool linear = linearFilter != 0 && !VideoFormat(textureFormat).isBayer();
  for (int i = 0; i < planeCount && i < 4; ++i) {
    Texture& t = textures[i];
    t.create();
    t.setFilter(linear, linear);
    t.allocate(target, internalFormats[static_cast<size_t>(i)], formats[static_cast<size_t>(i)],
               types[static_cast<size_t>(i)]);
    // Bytes become texels: the NV12 chroma plane of a 1920-wide frame has 1920 bytes at 2 bytes
    // per texel, so 960. The lower limit of 1 prevents a division by zero.
    if (static_cast<size_t>(i) < planeWidths.size())
      planeWidths[static_cast<size_t>(i)] /= std::max(bytesOfGLFormat(formats[static_cast<size_t>(i)],
                                                                      types[static_cast<size_t>(i)]), 1);
    storeSizes(i);
  }
  reallocate = false;
}

// The layer takes the unit after the last plane. A frame with 4 planes has none left, so it is
// drawn without the layer, which still counts as success and is logged once.
bool GLVideoMaterial::Private::setUpAlphaLayer() {
  const VideoFrame* layer = alphaLayer();
  if (!layer || planeCount >= 4) {
    if (layer && !fourPlaneLayerLogged) {
      std::clog << LogLevel::Warning << "alpha layer of a " << planeCount
                << "-plane frame has no texture slot: drawn without it" << std::endl;
      fourPlaneLayerLogged = true;
    }
    generator.setAlphaLayer(false);
    return true;
  }
  Texture& t = textures[planeCount];
  if (!t.id()) {
    GLint internal[4] = {};
    GLenum fmt[4] = {}, typ[4] = {};
    if (!layer->format().toGL(internal, fmt, typ, true, nullptr)) {
      generator.setAlphaLayer(false);
      return false;
    }
    t = Texture();
    t.create();
    t.setSize(layer->bytesPerLine(0), 0, layer->height(0));
    t.setFilter(linearFilter != 0, linearFilter != 0);
    // An external texture can't be given storage by an upload, so the layer gets a plain 2D one
    // beside it.
    if (!t.allocate(target == kTextureExternal ? GL_TEXTURE_2D : target, internal[0], fmt[0], typ[0])) return false;
    storeSizes(planeCount);
    generator.setAlphaLayer(true);
  }
  alphaIndex = planeCount;
  t.bindToUnit(planeCount);
  if (newFrame) {
    auto plane = layer->buffer(0);
    const size_t need = static_cast<size_t>(t.stride()) * static_cast<size_t>(t.height());
    if (!plane || !plane->constData() || plane->size() < need) {
      std::clog << LogLevel::Error << "alpha layer plane holds " << (plane ? plane->size() : 0) << " bytes, "
                << need << " needed" << std::endl;
      return false;
    }
    t.upload(plane->constData());
  }
  textures[0].bindToUnit(0);
  const int e = layer->bytesPerLine(0), f = layer->effectiveBytesPerLine(0);
  // A full mapping in mapToGL() resets the crops to 1, so the layer's own is set again at each
  // bind.
  planeCrop[planeCount] = f < e && e > 0 ? static_cast<float>(f) / static_cast<float>(e) : 1.0f;
  return true;
}

// Uploads plane i or, on a redraw, just binds it. Either way unit i is left active, which is why
// bind() takes plane 0 last.
bool GLVideoMaterial::Private::uploadPlane(int i) {
  Texture& t = textures[i];
  if (!newFrame) {
    t.bindToUnit(i);
    return true;
  }
  auto plane = frame.buffer(i);
  if (frame.nativeBuffer() && (!frame.buffer(0) || !frame.buffer(0)->constData())) {
    std::clog << LogLevel::Error << "map native buffer " << frame.nativeBuffer().get()
              << " to texture and host memory error" << std::endl;
    return false;
  }
  if (frame.bytesPerLine(i) < 1) {
    std::clog << LogLevel::Error << "invalid bytesPerLine" << i << std::endl;
    return false;
  }
  // GL reads stride x height bytes: a shorter plane (an application's frame) would be read past its end.
  const size_t need = static_cast<size_t>(t.stride()) * static_cast<size_t>(t.height());
  if (!plane || !plane->constData() || plane->size() < need) {
    std::clog << LogLevel::Error << "plane " << i << " holds " << (plane ? plane->size() : 0) << " bytes, " << need
              << " needed: frame not drawn" << std::endl;
    return false;
  }
  t.bindToUnit(i);
  if (!t.upload(plane->constData())) return false;
  // Must follow the upload, which would otherwise write the padding over that column again.
  replicateLastColumn(i, plane->constData());
  return true;
}

// A linear filter at the right edge of a padded plane mixes in the first padding texel (half a chroma
// texel past the last one for subsampled planes): that texel gets a copy of the last valid column, so
// padding never shows. Needs GL_UNPACK_ROW_LENGTH (desktop GL, GLES 3).
void GLVideoMaterial::Private::replicateLastColumn(int i, const uint8_t* data) {
  const Texture& t = textures[i];
  if (!linearFilter || planeCrop[i] >= 1 || static_cast<size_t>(i) >= planeWidths.size()) return;
  const Context* ctx = Context::current();
  GLApi& api = gl();
  if (!ctx || (ctx->isGLES() && ctx->major() < 3) || !api.PixelStorei || !api.TexSubImage2D || !api.GetIntegerv) return;
  const int bytes = bytesOfGLFormat(t.format(), t.dataType());
  const int valid = planeWidths[static_cast<size_t>(i)];
  // valid is in texels. Without a padding column to its right there is nowhere to write, and a
  // stride that isn't a whole number of texels can't be given as a row length.
  if (bytes < 1 || t.stride() % bytes != 0 || valid < 1 || valid >= t.width()) return;
  // The unpack settings are shared GL state, so they are saved here and put back after the copy.
  GLint rowLength = 0, alignment = 4, unpackBuffer = 0;
  api.GetIntegerv(0x0CF2, &rowLength);
  api.GetIntegerv(0x0CF5, &alignment);
  const bool pbo = ctx->hasFeature(Context::PBO);
  if (pbo) api.GetIntegerv(0x88EF, &unpackBuffer);
  // With a pixel buffer bound, GL would take data as an offset into that buffer.
  if (unpackBuffer && api.BindBuffer) api.BindBuffer(0x88EC, 0);
  api.PixelStorei(0x0CF2, t.stride() / bytes);
  api.PixelStorei(0x0CF5, 1);
  // With 1920 valid texels in a 2048-texel line, source column 1919 goes to texture column 1920,
  // and the row length of 2048 steps one full line per row.
  api.TexSubImage2D(t.target(), 0, valid, 0, 1, t.height(), t.format(), t.dataType(),
                    data + static_cast<size_t>(valid - 1) * static_cast<size_t>(bytes));
  api.PixelStorei(0x0CF2, rowLength);
  api.PixelStorei(0x0CF5, alignment);
  if (unpackBuffer && api.BindBuffer) api.BindBuffer(0x88EC, static_cast<GLuint>(unpackBuffer));
}

// The order matters. Colours are read first because mapping may replace them; mapping or host
// setup settles the texture format and channel map; the generator is built from those; storage is
// made and planes are uploaded last. False means the frame's textures aren't ready.
bool GLVideoMaterial::bind() {
  Private& p = *d;
  ColorSpace cs;
  p.frame.colorSpace(&cs, true);
  p.frameColor = cs;
  p.frame.masteringMetadata(&p.frameHDR.mastering);
  p.frame.contentLightMetadata(&p.frameHDR.contentLight);
  p.frameHDR.dynamic = p.frame.hdrDynamicMetadata();
  p.signalPeak = 0;
  const bool mappedNow = p.mapToGL();
  if (!mappedNow && !p.updateHostTextures()) return false;
  // A switch between mapped and host textures must not inherit the sampler kind of the other path.
  if (mappedNow)
    p.generator.setUISampler(0);
  else
    p.generator.setYUVSampler(false);
  bool rawChanged = false;
  p.generator.setRawMetadata(p.frame.rawMetadata(), &rawChanged);
  if (rawChanged) p.colorChanged = true;
  const ShaderColor frameColor{p.frameColor, p.frameHDR, p.doviRecord(p.frameHDR.dynamic)};
  bool reshapingChanged = false;
  p.generator.setFrameColor(frameColor, &reshapingChanged);
  if (reshapingChanged) p.colorChanged = true;
  const Context* ctx = Context::current();
  // Runs only when something built into the shader source changed; plain value changes go through
  // changedUniforms(). Clearing uboData in the other branch sends that method back to returning
  // single nodes.
  if (p.colorChanged) {
    p.generator.setLanguage(ShaderLanguage::GLSL);
    p.generator.setFormat(VideoFormat(p.textureFormat));
    p.generator.setFrameColor(frameColor);
    p.generator.setSignalPeak(p.signalPeak);
    p.generator.setChannelMap(p.channelMap);
    p.generator.setTexture16(texture16Depth() > 8 && ctx && ctx->hasFeature(Context::Texture16));
    p.generator.setOutputColor(p.outputColor);
    p.generator.setAlphaLayer(p.alphaLayer() != nullptr && p.planeCount < 4);
    p.generator.build();
    p.colorChanged = false;
    dirty = true;
    if (uboMode(ctx)) {
      if (!p.ubo.id()) p.ubo.create();
      if (p.ubo.id()) {
        p.uboData = p.generator.uniformData(UniformLayout::Std140);
        p.ubo.bind(true);
        p.ubo.allocate(p.uboData.data(), static_cast<int>(p.uboData.size()));
        p.ubo.bind(false);
      }
    } else {
      p.uboData.clear();
    }
  }
  GLApi& api = gl();
  if (p.ubo.id() && api.BindBufferBase) api.BindBufferBase(GL_UNIFORM_BUFFER, 0, p.ubo.id());
  if (mappedNow) return p.setUpAlphaLayer();
  if (p.planeCount < 1 || p.planeCount > 4) return false;
  p.allocateHostTextures();
  if (!p.setUpAlphaLayer()) return false;
  for (int i = 1; i < p.planeCount; ++i)
    if (!p.uploadPlane(i)) return false;
  if (!p.uploadPlane(0)) return false;
  // Host textures need no transform, and an earlier mapping may have left the pointer in glMap.
  p.textureMatrix = kIdentity;
  return true;
}

// Call it after the draw, which still needs the mapping. A later bind() of the same frame maps
// again, while host textures are reused because newFrame is now false.
void GLVideoMaterial::unbind() {
  Private& p = *d;
  if (p.mappedTarget != NativeVideoBuffer::Native) {
    if (auto buf = p.frame.nativeBuffer()) buf->unmap(p.mappedTarget);
    p.mappedTarget = NativeVideoBuffer::Native;
  }
  p.newFrame = false;
  GLApi& api = gl();
  if (p.ubo.id() && api.BindBufferBase) api.BindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
  dirty = false;
}

const VideoFrame& GLVideoMaterial::frame() const { return d->frame; }
int GLVideoMaterial::frameWidth() const { return d->frameWidth; }
int GLVideoMaterial::frameHeight() const { return d->frameHeight; }
float GLVideoMaterial::cropWidth() const { return d->cropWidth; }
// Indexes 4 to 7 give the vertical crops; those outside the array give 1, which means no crop.
float GLVideoMaterial::planeCrop(int i) const { return i >= 0 && i < 8 ? d->planeCrop[i] : 1.0f; }
PixelFormat GLVideoMaterial::textureFormat() const { return d->textureFormat; }
int GLVideoMaterial::planeCount() const { return d->planeCount; }
const Texture& GLVideoMaterial::texture(int i) const { return d->textures[std::clamp(i, 0, 3)]; }
const float* GLVideoMaterial::texelSizes() const { return d->texelSize; }
const float* GLVideoMaterial::textureSizes() const { return d->textureSize; }
const float* GLVideoMaterial::tile() const { return d->tile; }
const float* GLVideoMaterial::textureMatrix() const { return d->textureMatrix; }
GLenum GLVideoMaterial::target() const { return d->target; }
// The same test as in setupShader() and bind(): a layer without a free texture slot counts as
// absent.
bool GLVideoMaterial::hasAlphaLayer() const { return d->alphaLayer() != nullptr && d->planeCount < 4; }

}  // namespace zel::abi
