// The FFmpeg Direct3D 11 decoder on the application's device ("d3d11.device"): FFmpeg releases the device
// when it frees its device context, so every decoder session must hand it a reference of its own. Runs with
// the FFmpeg 4.0 DLLs on Wine's Direct3D 11, which has no video device, so the context's set-up fails after
// FFmpeg took the device (and releases it then), and on a stand-in device answering the video interfaces,
// where the sessions open.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <string>

#include "support/log_capture.h"
#include "tests/d3d/dxgi_fakes.h"
#include "tests/d3d/fence_fakes.h"
#include "tests/d3d/wine_d3d.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/global_option.h"
#include "zel/video_decoder.h"

namespace {

using Microsoft::WRL::ComPtr;
using zel::test::referencesOf;

// The FFmpeg decoder on Direct3D 11 for a small H.264 stream, not opened yet.
auto d3d11H264Decoder() {
  zel::abi::VideoCodecParameters p;
  p.codec = "h264";
  p.width = 64;
  p.height = 64;
  return zel::abi::VideoDecoder::create("D3D11", &p);
}

TEST(D3D11DecoderDevice, OpensAndClosesLeaveTheApplicationsReferences) {
  ZEL_REQUIRE_FFMPEG();
  ComPtr<ID3D11Device> app = zel::test::wineDevice();
  if (!app) GTEST_SKIP() << "no Direct3D 11 device";
  zel::abi::SetGlobalOption("d3d11.device", static_cast<void*>(app.Get()));
  const ULONG held = referencesOf(app.Get());
  int wrapped = 0;
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    zel::test::LogCapture log;
    auto d = d3d11H264Decoder();
    ASSERT_TRUE(d);
    const bool opened = d->open();
    // The application's device reached FFmpeg: its context was set up (or refused by Wine).
    if (opened || !log.containing("av_hwdevice_ctx_init").empty()) ++wrapped;
    d->close();
    d.reset();
    EXPECT_EQ(referencesOf(app.Get()), held);
  }
  EXPECT_EQ(wrapped, 3) << "the decoder never handed the application's device to FFmpeg";
  zel::abi::SetGlobalOption("d3d11.device", std::string("0"));
  EXPECT_EQ(referencesOf(app.Get()), held - 1) << "the option gave its reference back";
}

TEST(D3D11DecoderDevice, OpenSessionsOnADeviceWithVideoInterfacesGiveEveryReferenceBack) {
  ZEL_REQUIRE_FFMPEG();
  zel::test::FakeDevice5 device;
  zel::test::FakeCom<IUnknown> video, videoContext;
  device.videoDevice = &video;
  device.context.videoContext = &videoContext;
  zel::abi::SetGlobalOption("d3d11.device", static_cast<void*>(device.get()));
  const long held = device.references();
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    auto d = d3d11H264Decoder();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->open());
    EXPECT_GT(video.references(), 0) << "FFmpeg holds the video device while the session is open";
    d->close();
    d.reset();
    EXPECT_EQ(device.references(), held);
    EXPECT_EQ(device.context.references(), 0);
    EXPECT_EQ(video.references(), 0);
    EXPECT_EQ(videoContext.references(), 0);
  }
  zel::abi::SetGlobalOption("d3d11.device", std::string("0"));
  EXPECT_EQ(device.references(), held - 1);
}

}  // namespace
