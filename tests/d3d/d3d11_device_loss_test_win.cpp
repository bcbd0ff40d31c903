// The Direct3D 11 video renderer on a device that reports itself lost: the loss logged once, the
// renderer's objects given back, frames and grabs skipped until a set binds a device that works.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "d3d/d3d11_video_renderer.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/d3d/d3d11_application_target_win.h"
#include "tests/d3d/d3d11_failing_device_win.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/sub_image_set.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using abi::VideoFrame;
using CS = abi::ColorSpace;

constexpr int kWidth = 32, kHeight = 16;

VideoFrame solidRgba(uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  int strides[1] = {kWidth * 4};
  const uint8_t* data[1] = {px.data()};
  return VideoFrame(kWidth, kHeight, abi::VideoFormat(abi::rgba), strides, data);
}

// Mid grey in BT.709 limited range (128, 128, 128 in RGB): a format the first frame did not have, so its
// draw makes textures and shaders.
VideoFrame greyYuv() {
  // Luma 126 in limited range is (126 - 16) * 255 / 219, about 128. Chroma 128 is neutral, so one
  // buffer of 16 x 8 = 128 samples can serve as both chroma planes.
  std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kHeight, 126), c(static_cast<size_t>(kWidth) * kHeight / 4, 128);
  int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
  const uint8_t* data[3] = {y.data(), c.data(), c.data()};
  VideoFrame f(kWidth, kHeight, abi::VideoFormat(abi::yuv420p), strides, data);
  f.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
  return f;
}

// The centre pixel of the application's target, RGBA.
std::vector<int> centre(const test::D3D11ApplicationTarget& app) {
  const std::vector<uint8_t> rows = app.readBack();
  if (rows.empty()) return {};
  // Row 8, column 16: (8 * 32 + 16) * 4 = byte 1088. The rows are tightly packed, so no pitch
  // enters here.
  const uint8_t* p = &rows[(static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4];
  return std::vector<int>(p, p + 4);
}

// Allows each channel to be off by 2, for rounding in the colour conversion: 126 matches 128, 125
// does not. An empty result from a failed read-back differs in size and so never matches a
// four-channel colour.
bool within2(const std::vector<int>& got, std::vector<int> want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::abs(got[i] - want[i]) > 2) return false;
  return true;
}

// Whether a snapshot, served at the next redraw, delivered a picture.
bool snapshotDelivered(abi::VideoRenderer& r) {
  std::mutex m;
  bool answered = false, delivered = false;
  abi::SnapshotRequest request;
  // The callback may run on another thread, hence the lock around both flags. It counts as
  // delivered when there is both a request and picture data in it; an answer without them still
  // ends the wait.
  r.snapshot(&request, [&](const abi::SnapshotRequest* got, double) {
    std::lock_guard lock(m);
    answered = true;
    delivered = got && got->data;
  });
  // The request must be in place before this redraw, which is what serves it.
  r.redraw();
  const bool done = test::waitUntil([&] {
    std::lock_guard lock(m);
    return answered;
  });
  std::lock_guard lock(m);
  return done && delivered;
}

// The marker is the clear colour {0, 0, 1, 1} as bytes, and the grey is what greyYuv converts to.
// They are far enough apart that the tolerance cannot confuse a skipped frame with a drawn one.
const std::vector<int> kMarker = {0, 0, 255, 255}, kGrey = {128, 128, 128, 255};

TEST(D3D11DeviceLoss, LoggedOnceObjectsGivenBackFramesSkippedUntilAWorkingSet) {
  struct Case {
    const char* what;
    HRESULT reason;           // what the device answers when asked
    HRESULT creationFailure;  // what its creations answer
    const char* failing;      // the one creation that fails; empty: every one
    const char* line;         // the loss line; null: no loss
  };
  // A loss line starts with the failure as a signed decimal and ends with the device's own answer
  // in hex: 0x887a0005 read as a signed 32-bit value is -2005270523. Where a creation tells of the
  // loss while the device still answers S_OK, the reason is 0.
  const Case cases[] = {
      {"asked: removed", DXGI_ERROR_DEVICE_REMOVED, S_OK, "", "-2005270523 Device loss. reason: 887a0005"},
      {"asked: reset", DXGI_ERROR_DEVICE_RESET, S_OK, "", "-2005270521 Device loss. reason: 887a0007"},
      {"asked: hung", DXGI_ERROR_DEVICE_HUNG, S_OK, "", "-2005270522 Device loss. reason: 887a0006"},
      {"every creation fails, the device answers removed", DXGI_ERROR_DEVICE_REMOVED, DXGI_ERROR_DEVICE_REMOVED, "",
       "-2005270523 Device loss. reason: 887a0005"},
      {"failed creations that are no loss", S_OK, E_OUTOFMEMORY, "", nullptr},
      {"a failed pixel shader that is no loss", S_OK, E_INVALIDARG, "CreatePixelShader", nullptr},
      {"the pixel shader told reset, the device not yet", S_OK, DXGI_ERROR_DEVICE_RESET, "CreatePixelShader",
       "-2005270521 Device loss. reason: 0"},
      {"the vertex shader told removed", S_OK, DXGI_ERROR_DEVICE_REMOVED, "CreateVertexShader",
       "-2005270523 Device loss. reason: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::D3D11ApplicationTarget app(kWidth, kHeight);
    if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
    // Declared before the renderer so that they outlive it: the target keeps plain pointers to the
    // texture and this device, and the counts are read after the renderer is gone.
    test::FailingDevice11 device(app.device.Get());
    test::RenderTargetOf target(app.texture.Get(), &device);
    abi::D3D11RenderAPI record;
    record.renderTarget = &target;
    {
      // Lives in an inner scope so that its destruction comes before the final counts.
      std::unique_ptr<abi::VideoRenderer> r = abi::VideoRenderer::create(&record);
      ASSERT_NE(dynamic_cast<d3d::D3D11VideoRenderer*>(r.get()), nullptr);
      r->set(&record);
      r->setSurfaceSize(kWidth, kHeight);
      // Clears through the application's own context first, so the centre pixel shows whether the
      // renderer drew over the marker or left the target alone.
      const auto drawn = [&](const VideoFrame& frame) {
        const float marker[4] = {0, 0, 1, 1};  // what a skipped frame leaves
        app.context->ClearRenderTargetView(app.view.Get(), marker);
        r->process(frame, nullptr);
        r->draw();
        return centre(app);
      };
      ASSERT_TRUE(within2(drawn(solidRgba(200, 40, 40)), {200, 40, 40, 255})) << "the device works before";
      // Without this check, a count that never rose would make the later zero meaningless.
      ASSERT_GT(device.objectsAlive(), 0) << "the count sees the renderer's objects";

      test::LogCapture log;
      // Set after a good frame, so the loss meets a renderer that already holds objects. In the
      // rows whose creationFailure is S_OK, creations would still succeed and the device's answer
      // alone reveals the loss.
      device.loss = c.reason;
      device.creationFailure = c.creationFailure;
      device.failing = c.failing;
      const VideoFrame grey = greyYuv();
      EXPECT_FALSE(within2(drawn(grey), kGrey)) << "the frame is not drawn";
      if (!c.line) {
        EXPECT_TRUE(log.containing("Device loss").empty());
        // An ordinary failure must not put the renderer in the lost state: once creations work,
        // the same frame draws with no new set.
        device.creationFailure = S_OK;
        EXPECT_TRUE(within2(drawn(grey), kGrey)) << "the next frame tries again and draws";
        // Also leaves the inner scope, so the counts after it are checked for the loss rows alone.
        continue;
      }
      const auto lines = log.containing("Device loss");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].second.find(c.line), std::string::npos) << lines[0].second;
      // Checked while the renderer still exists: it must let go at the loss, not in its
      // destructor.
      EXPECT_EQ(device.objectsAlive(), 0) << "the renderer gave back every object it made";

      // Failed creations are counted too, so an unchanged number later means that none was even
      // attempted.
      const int creations = device.creations;
      device.creationFailure = S_OK;  // a device that would make objects again changes nothing while it reports the loss
      EXPECT_TRUE(within2(drawn(grey), kMarker));
      EXPECT_FALSE(snapshotDelivered(*r)) << "no read-back from a lost device";
      if (c.reason != S_OK) {
        r->set(&record);  // the device still reports the loss
        EXPECT_TRUE(within2(drawn(grey), kMarker));
      }
      EXPECT_EQ(device.creations, creations) << "nothing is made on a lost device";
      EXPECT_EQ(log.containing("Device loss").size(), 1u) << "logged once";

      device.loss = S_OK;
      EXPECT_TRUE(within2(drawn(grey), kMarker)) << "frames stay skipped until a set";
      r->set(&record);
      EXPECT_TRUE(within2(drawn(grey), kGrey)) << "a set with a working device draws again";
      EXPECT_TRUE(snapshotDelivered(*r));
      EXPECT_EQ(log.containing("Device loss").size(), 1u);
    }
    EXPECT_EQ(device.objectsAlive(), 0) << "the renderer gone, nothing it made is held";
    EXPECT_EQ(device.references(), 0) << "nor the device";
  }
}

// A set that brings another device, already lost: one line for both engines, nothing drawn, and the
// same record set again once that device works draws.
TEST(D3D11DeviceLoss, ASetOntoALostDeviceLogsOnceAndWaitsForAWorkingOne) {
  test::D3D11ApplicationTarget app(kWidth, kHeight);
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  test::FailingDevice11 first(app.device.Get()), second(app.device.Get());
  test::RenderTargetOf onFirst(app.texture.Get(), &first), onSecond(app.texture.Get(), &second);
  abi::D3D11RenderAPI record;
  record.renderTarget = &onFirst;
  std::unique_ptr<abi::VideoRenderer> r = abi::VideoRenderer::create(&record);
  ASSERT_NE(r, nullptr);
  r->set(&record);
  r->setSurfaceSize(kWidth, kHeight);
  const auto drawn = [&](const VideoFrame& frame) {
    const float marker[4] = {0, 0, 1, 1};
    app.context->ClearRenderTargetView(app.view.Get(), marker);
    r->process(frame, nullptr);
    r->draw();
    return centre(app);
  };
  ASSERT_TRUE(within2(drawn(greyYuv()), kGrey));
  test::LogCapture log;
  // Lost before the set, so the renderer first meets this device in that state.
  second.loss = DXGI_ERROR_DEVICE_RESET;
  record.renderTarget = &onSecond;
  r->set(&record);
  // Read before any draw: the set itself has to notice and log the loss.
  const auto lines = log.containing("Device loss");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].second.find("-2005270521 Device loss. reason: 887a0007"), std::string::npos);
  EXPECT_TRUE(within2(drawn(greyYuv()), kMarker));
  EXPECT_EQ(first.objectsAlive(), 0) << "the first device's objects went with it";
  // Covers the set and the draw after it, failed attempts included.
  EXPECT_EQ(second.creations, 0) << "nothing is made on the lost one";
  second.loss = S_OK;
  // The record has not changed since the last set, so an equal record must not be taken as nothing
  // to do.
  r->set(&record);
  EXPECT_TRUE(within2(drawn(greyYuv()), kGrey));
  EXPECT_EQ(log.containing("Device loss").size(), 1u);
}

}  // namespace
}  // namespace zel
