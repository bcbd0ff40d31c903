// UI-thread dispatch through stand-in CoreDispatcher and WinUI DispatcherQueue objects, each with a thread
// of its own standing in for the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "d3d/winrt_dispatch.h"
#include "d3d/load_hooks.h"
#include "render/surface/ui_thread_dispatch.h"
#include "support/log_capture.h"
#include "tests/d3d/fake_dispatcher_win.h"

namespace zel {
namespace {

using namespace XRS::winrt;
using namespace zel::test;

// The severity bit is clear, so this is a success code, yet it differs from S_OK. A test returning
// it can tell a result passed through unchanged from one reduced to S_OK or E_ABORT.
constexpr HRESULT kOccluded = 0x087A0001;

TEST(WinRTDispatch, RunsOnTheUIThreadAndWaits) {
  struct Case {
    const char* what;
    DispatcherKind kind;
    Post post;
    bool ran;
    // Null means the row checks nothing about the log, not that the log must stay empty.
    const char* logged;
  };
  const Case cases[] = {
      {"CoreDispatcher", DispatcherKind::Core, Post::Run, true, nullptr},
      {"DispatcherQueue", DispatcherKind::WinUI, Post::Run, true, nullptr},
      {"CoreDispatcher, RunAsync fails", DispatcherKind::Core, Post::Fail, false, "RunOnUIThread"},
      {"DispatcherQueue, enqueue fails", DispatcherKind::WinUI, Post::Fail, false, "RunOnUIThread"},
      {"DispatcherQueue shutting down", DispatcherKind::WinUI, Post::Refuse, false, nullptr},
      {"CoreDispatcher drops the call", DispatcherKind::Core, Post::Drop, false, nullptr},
      {"DispatcherQueue drops the call", DispatcherKind::WinUI, Post::Drop, false, nullptr},
      {"neither kind", DispatcherKind::Plain, Post::Run, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UIThread ui;
    FakeDispatcher dispatcher(c.kind, ui, c.post);
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    test::LogCapture log;
    const bool result = d3d::dispatchOnUIThread(inspectable(dispatcher), [&] {
      // Written before the atomic store to ran, which publishes it: the test thread loads ran
      // first and reads ranOn only in rows where the callback ran.
      ranOn = std::this_thread::get_id();
      ran = true;
    });
    EXPECT_EQ(result, c.ran);
    EXPECT_EQ(ran.load(), c.ran);  // already run when the call returned
    if (c.ran) {
      EXPECT_EQ(ranOn, ui.id());
      EXPECT_TRUE(dispatcher.agile);
    }
    if (c.logged) {
      EXPECT_EQ(log.containing(c.logged).size(), 1u);
    }
    ui.runAndWait([] {});  // the stand-in has released the callback
    // One reference is left, so the dispatch gave back whatever it took, in the failing and
    // refusing rows too.
    EXPECT_EQ(dispatcher.references.load(), 1u);
  }
}

TEST(WinRTDispatch, OnTheUIThreadRunsInlineWithoutPosting) {
  for (DispatcherKind kind : {DispatcherKind::Core, DispatcherKind::WinUI}) {
    UIThread ui;
    FakeDispatcher dispatcher(kind, ui, Post::Run);
    bool result = false;
    std::thread::id ranOn;
    // The dispatch is called from the UI thread itself. Posting and then waiting there would block
    // the one thread able to run the callback, so it has to run inline and leave posts at 0.
    ui.runAndWait([&] {
      result = d3d::dispatchOnUIThread(inspectable(dispatcher), [&] { ranOn = std::this_thread::get_id(); });
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, ui.id());
    EXPECT_EQ(dispatcher.posts.load(), 0);
  }
}

TEST(WinRTDispatch, GetOnUIThreadReturnsTheFunctionsResult) {
  UIThread ui;
  FakeDispatcher core(DispatcherKind::Core, ui, Post::Run);
  EXPECT_EQ(d3d::GetOnUIThread(inspectable(core), [] { return kOccluded; }),
            kOccluded);
  FakeDispatcher refusing(DispatcherKind::WinUI, ui, Post::Refuse);
  bool ran = false;
  // E_ABORT stands for "the function did not run", so the S_OK in the lambda must not show up
  // here; ran confirms that it was never entered.
  EXPECT_EQ(d3d::GetOnUIThread(inspectable(refusing), [&] {
              ran = true;
              return S_OK;
            }),
            E_ABORT);
  EXPECT_FALSE(ran);
  // A null dispatcher is reported the same way as a refused post.
  EXPECT_EQ(d3d::GetOnUIThread(nullptr, [] { return S_OK; }), E_ABORT);
}

TEST(WinRTDispatch, RuntimeClassNameOfNullOrUnreadableIsEmpty) {
  UIThread ui;
  FakeDispatcher dispatcher(DispatcherKind::Core, ui, Post::Run);
  EXPECT_EQ(d3d::runtimeClassName(nullptr), "");
  EXPECT_EQ(d3d::runtimeClassName(inspectable(dispatcher)), "");
}

// The render core's hook (the WinRT surface's way to its panel's thread) goes through the dispatchers.
TEST(WinRTDispatch, InstalledBehindTheSurfaceHook) {
  // Installed before the XRS call below, which reaches the dispatchers through the hook rather
  // than by the direct d3d call of the tests above.
  d3d::installUIThreadDispatcher();
  UIThread ui;
  FakeDispatcher dispatcher(DispatcherKind::WinUI, ui, Post::Run);
  std::thread::id ranOn;
  EXPECT_TRUE(XRS::dispatchOnUIThread(inspectable(dispatcher), [&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_EQ(ranOn, ui.id());
  FakeDispatcher plain(DispatcherKind::Plain, ui, Post::Run);
  // An object of neither dispatcher kind must give false through the hook as well, as it does in
  // the direct call.
  EXPECT_FALSE(XRS::dispatchOnUIThread(inspectable(plain), [] {}));
}

}  // namespace
}  // namespace zel
