// The fields the decoder sets in a frames context it builds: the Direct3D 11 texture flags of pools that
// want NV12 shader resources, and QSV decoder targets. No Direct3D 11 or QSV device exists here, so the
// frames contexts are crafted (the loaded FFmpeg's AVHWFramesContext over a zeroed hwctx). Linux only.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_frames_context_fields.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/native_video_buffer.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace ffmpeg::test {
namespace {

// AVD3D11VAFramesContext: texture pointer, then BindFlags and MiscFlags (UINT) at bytes 8 and 12.
struct D3D11FramesBytes {
  void* texture = nullptr;
  uint32_t bindFlags = 0;
  uint32_t miscFlags = 0;
  void* textureInfos = nullptr;
};
// AVQSVFramesContext: surfaces pointer, nb_surfaces, then frame_type at byte 12.
struct QsvFramesBytes {
  void* surfaces = nullptr;
  int32_t count = 0;
  int32_t frameType = 0;
  void* info = nullptr;
};

avrt::AVHWFramesContext* asLoaded(AVHWFramesContext* fc) { return reinterpret_cast<avrt::AVHWFramesContext*>(fc); }

TEST(FramesContextFields, D3D11TextureFlagsFollowTheSharingOptions) {
  ZEL_REQUIRE_FFMPEG();
  struct Case {
    D3D11TextureOptions options;
    uint32_t misc, bind;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, 0x2, 0x8},     // the defaults: shared, sampled
      {{1, 0, 1, 1}, 0x800, 0x8},   // NT handle
      {{0, 1, 1, 1}, 0x100, 0x8},   // keyed mutex
      {{1, 1, 0, 0}, 0x900, 0x0},   // either sharing kind shares even with "shared" 0
      {{0, 1, 0, 1}, 0x100, 0x8},
      {{0, 0, 0, 1}, 0x0, 0x8},     // not shared
      {{0, 0, 0, 0}, 0x0, 0x0},
      {{0, 0, -1, 2}, 0x2, 0x8},    // any non-zero value counts as set
  };
  for (const Case& c : cases) {
    const D3D11TextureOptions& o = c.options;
    SCOPED_TRACE(std::to_string(o.nthandle) + "/" + std::to_string(o.kmt) + "/" + std::to_string(o.shared) + "/" +
                 std::to_string(o.shaderResource));
    D3D11FramesBytes d3d11;
    d3d11.bindFlags = 0x200;  // what libavcodec's parameters already hold stays
    d3d11.miscFlags = 0x10000;
    AVHWFramesContext fc{};
    fc.hwctx = &d3d11;
    addD3D11TextureFlags(asLoaded(&fc), o);
    EXPECT_EQ(d3d11.miscFlags, 0x10000u | c.misc);
    EXPECT_EQ(d3d11.bindFlags, 0x200u | c.bind);
  }
  AVHWFramesContext bare{};
  addD3D11TextureFlags(asLoaded(&bare), {});  // a context without its hwctx is left alone
}

class Nv12Pool final : public zel::abi::NativeVideoBufferPool {
 public:
  explicit Nv12Pool(bool wants) : wants_(wants) {}
  void* nativeResource(const char* key) override {
    asked = key ? key : "(null)";
    return wants_ && key && std::string(key) == "nv12sr" ? this : nullptr;
  }
  std::shared_ptr<zel::abi::NativeVideoBuffer> getBuffer(void*, std::function<void()>) override { return nullptr; }
  std::string asked;

 private:
  bool wants_;
};

TEST(FramesContextFields, Nv12ShaderResourcesOnlyForDirect3D11PoolsThatAskWithoutCopyBack) {
  ZEL_REQUIRE_FFMPEG();
  struct Case {
    const char* format;
    int copy;
    int pool;  // 0 none, 1 does not ask, 2 asks
    bool expected;
  };
  const Case cases[] = {{"d3d11", 0, 2, true},   {"d3d11va_vld", 0, 2, true}, {"d3d11", 1, 2, false},
                        {"d3d11", -1, 2, false}, {"d3d11", 0, 1, false},      {"d3d11", 0, 0, false},
                        {"vaapi", 0, 2, false},  {"dxva2_vld", 0, 2, false},  {"qsv", 0, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " copy " + std::to_string(c.copy) + " pool " + std::to_string(c.pool));
    auto pool = c.pool ? std::make_shared<Nv12Pool>(c.pool == 2) : nullptr;
    EXPECT_EQ(wantsNv12ShaderResource(avrt::av_get_pix_fmt(c.format), c.copy, pool.get()), c.expected);
    if (c.expected) {
      EXPECT_EQ(pool->asked, "nv12sr");
    }
  }
  EXPECT_FALSE(wantsNv12ShaderResource(-1, 0, std::make_shared<Nv12Pool>(true).get()));
}

TEST(FramesContextFields, QsvDecoderTargetsTakeTheCodedSizeRoundedUp) {
  ZEL_REQUIRE_FFMPEG();
  const int qsv = avrt::av_get_pix_fmt("qsv"), nv12 = avrt::av_get_pix_fmt("nv12");
  struct Case {
    int w, h, expectedW, expectedH;
  };
  for (const Case c : {Case{1920, 1080, 1920, 1088}, Case{1, 1, 32, 32}, Case{32, 64, 32, 64}, Case{33, 0, 64, 0}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    QsvFramesBytes hw;
    AVHWFramesContext fc{};
    fc.hwctx = &hw;
    fc.initial_pool_size = 7;
    setQsvDecoderTargets(asLoaded(&fc), qsv, nv12, c.w, c.h);
    EXPECT_EQ(static_cast<int>(fc.format), qsv);
    EXPECT_EQ(static_cast<int>(fc.sw_format), nv12);
    EXPECT_EQ(fc.width, c.expectedW);
    EXPECT_EQ(fc.height, c.expectedH);
    EXPECT_EQ(fc.initial_pool_size, 32);
    EXPECT_EQ(hw.frameType, 16);  // video memory, decoder target
    EXPECT_EQ(hw.count, 0);
  }
}

}  // namespace
}  // namespace ffmpeg::test
#endif
