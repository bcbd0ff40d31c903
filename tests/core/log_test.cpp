// Logging: the handler path with level filtering, per-thread messages, re-entrant handlers, the stream
// modes chosen by ZEL_LOG / ZEL_CLOG (child processes), printToFile, the last error and failure texts.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "zel/version.h"

namespace zel {
namespace {

using abi::LogLevel;
using test::LogCapture;

TEST(Log, HandlerReceivesMessagesThatPassTheLevel) {
  // A message passes when its level number is not above the set one: Error is 1, Warning 2, Info 3
  // and Debug 4. Info therefore lets the warning and the info line through and stops both others.
  LogCapture log(LogLevel::Info);
  std::clog << LogLevel::Debug << "debug" << std::endl;
  std::clog << "no level" << std::endl;  // delivered at Debug: filtered at Info
  std::clog << LogLevel::Warning << "warn " << 7 << std::endl;
  std::clog << LogLevel::Info << "info" << std::endl;
  const auto m = log.messages();
  ASSERT_EQ(m.size(), 2u);
  // std::endl puts its newline into the text before it flushes, so the delivered message ends with
  // "\n".
  EXPECT_EQ(m[0], LogCapture::Message(LogLevel::Warning, "warn 7\n"));
  EXPECT_EQ(m[1], LogCapture::Message(LogLevel::Info, "info\n"));

  log.clear();
  // The same kind of line without a level that was dropped above now arrives, which shows that it
  // counts as Debug.
  abi::setLogLevel(LogLevel::Debug);
  std::clog << "plain" << std::endl;
  EXPECT_EQ(log.messages(), std::vector<LogCapture::Message>({{LogLevel::Debug, "plain\n"}}));

  log.clear();
  abi::setLogLevel(LogLevel::Off);
  std::clog << LogLevel::Error << "error" << std::endl;
  EXPECT_TRUE(log.messages().empty());
}

TEST(Log, InstallingAHandlerDeliversTheBannerFirst) {
  std::vector<LogCapture::Message> got;
  abi::setLogLevel(LogLevel::Debug);
  // The handler refers to the local vector, so it has to be removed before the test ends.
  abi::setLogHandler([&](LogLevel l, const char* t) { got.emplace_back(l, t); });
  std::clog << LogLevel::Warning << "after " << true << std::endl;  // booleans print as words
  // The first empty handler sends the log to standard error and the second one turns it off, as
  // the child test at the end of these tests shows. The pair leaves the log silent for later
  // tests.
  abi::setLogHandler({});
  abi::setLogHandler({});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], LogCapture::Message(LogLevel::Info, abi::buildBanner() + "\n"));
  EXPECT_EQ(got[1].second, "after true\n");
}

TEST(Log, AHandlerThatLogsDoesNotDeadlock) {
  std::vector<std::string> got;
  abi::setLogLevel(LogLevel::Debug);
  abi::setLogHandler([&](LogLevel, const char* t) {
    got.emplace_back(t);
    // Logging from inside the handler would call it again without end, or wait for a lock it
    // already holds, if the line were not dropped.
    std::clog << LogLevel::Error << "from inside the handler" << std::endl;  // dropped
  });
  // Removes the banner that arrived when the handler was installed, so that the comparison below
  // sees the two lines alone.
  got.clear();
  std::clog << LogLevel::Info << "outer" << std::endl;
  // The second line shows that dropping ends with the handler call: the log works normally again
  // afterwards.
  std::clog << LogLevel::Info << "next" << std::endl;
  abi::setLogHandler({});
  abi::setLogHandler({});
  EXPECT_EQ(got, std::vector<std::string>({"outer\n", "next\n"}));
}

TEST(Log, ConcurrentMessagesArriveWholeWithTheirOwnLevel) {
  LogCapture log(LogLevel::All);
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const LogLevel level = t % 2 ? LogLevel::Warning : LogLevel::Info;
      // A line is built from many separate insertions, and the other threads do the same at that
      // moment. With a shared buffer the parts of different lines would mix or take over another
      // thread's level.
      for (int i = 0; i < kLines; ++i) std::clog << level << "thread " << t << " line " << i << " end" << std::endl;
    });
  }
  for (auto& th : threads) th.join();
  const auto m = log.containing("thread ");
  ASSERT_EQ(m.size(), size_t(kThreads * kLines));
  // regex_match has to cover the whole message, so two lines glued together or a line with a piece
  // missing fail.
  const std::regex whole("thread ([0-9]) line [0-9]+ end\n");
  for (const auto& msg : m) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(msg.second, match, whole)) << msg.second;
    const int t = std::stoi(match[1]);
    // The thread number is read back from the text, which ties the level to the thread that wrote
    // it: odd threads use Warning and even ones Info.
    EXPECT_EQ(msg.first, t % 2 ? LogLevel::Warning : LogLevel::Info);
  }
}

TEST(Log, PrintToFile) {
  LogCapture log(LogLevel::Warning);
  // The return value is the number of characters written. It is 0 when the level rules the stream
  // out from the start, and 3 below even though that message is filtered later.
  EXPECT_EQ(printToFile(stdout, "abc"), 0);  // stdout needs Info
  abi::setLogLevel(LogLevel::Info);
  EXPECT_EQ(printToFile(stdout, "abc"), 3);  // a Debug message, filtered at Info
  abi::setLogLevel(LogLevel::Debug);
  EXPECT_EQ(printToFile(stdout, "def"), 3);
  EXPECT_EQ(printToFile(stderr, "warn"), 4);  // a Warning message, not flushed yet
  // So far "def" alone has arrived: "abc" was filtered at Info, and "warn" is waiting for the
  // flush.
  EXPECT_EQ(log.messages().size(), 1u);
  // The flush comes before the level is set to Off, so that the waiting warning is delivered under
  // Debug.
  std::clog << std::flush;
  abi::setLogLevel(LogLevel::Off);
  EXPECT_EQ(printToFile(stdout, "abc"), 0);
  EXPECT_EQ(printToFile(stderr, "abc"), 0);
  const auto m = log.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], LogCapture::Message(LogLevel::Debug, "def"));
  EXPECT_EQ(m[1], LogCapture::Message(LogLevel::Warning, "warn"));
}

TEST(Log, LevelNames) {
  // Names match in lower case or with a capital first letter. Whatever else comes in, such as
  // "ALL", an empty text or a null pointer, gives 3, which is Info.
  const std::pair<const char*, int> cases[] = {{"off", 0},   {"Off", 0},     {"error", 1},   {"Error", 1},
                                               {"warning", 2}, {"Warning", 2}, {"info", 3},    {"Info", 3},
                                               {"debug", 4}, {"Debug", 4},   {"all", 5},     {"All", 5},
                                               {"ALL", 3},   {"verbose", 3}, {"", 3},        {nullptr, 3}};
  for (const auto& [name, level] : cases)
    EXPECT_EQ(static_cast<int>(abi::levelFromName(name)), level) << (name ? name : "null");
}

TEST(Log, LastErrorIsPerThreadAndLogged) {
  LogCapture log;
  abi::setError(5, "x");
  std::string detail;
  EXPECT_EQ(abi::getError(&detail), 5);
  EXPECT_EQ(detail, "x");
  std::thread([] {
    // The text must be overwritten with an empty one: a thread without an error reports code 0 and
    // does not leave the caller's old string in place.
    std::string d = "untouched";
    EXPECT_EQ(abi::getError(&d), 0);
    EXPECT_EQ(d, "");
  }).join();
  EXPECT_EQ(abi::getError(), 5);
  const auto lines = log.containing("Error: code=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], LogCapture::Message(LogLevel::Error, "Error: code=5, detail=x\n"));
  // The error record of the main thread outlives the test, so it is cleared here.
  abi::setError(0, "");
}

TEST(Log, FailureTexts) {
  EXPECT_EQ(hresultMessage("device->Foo()", 42, "init", 0x80004005u, "Unspecified error"),
            "device->Foo() ERROR@42 init: (0X80004005) Unspecified error");
  // The macro adds the line number and the function by itself. gtest compiles the body of a test
  // into a method called TestBody, hence that name, and the pattern takes any line number so that
  // edits above do not break it.
  const std::string text = ZEL_FAILURE_TEXT("CreateThing(&p)", 0x887A0001u, "Invalid call");
  EXPECT_TRUE(std::regex_match(text, std::regex("CreateThing\\(&p\\) ERROR@[0-9]+ TestBody: \\(0X887A0001\\) Invalid call")))
      << text;
  const std::string system = ZEL_SYSTEM_FAILURE_TEXT("open()", 2);
  EXPECT_EQ(system.rfind("open() ERROR@", 0), 0u);
  // The wording for code 2 differs between systems, so the expected text is asked from the same
  // standard category and not written out.
  EXPECT_NE(system.find(": (0X2) " + std::system_category().message(2)), std::string::npos) << system;
}

// ---- stream modes at load, one child process per case ----

TEST(LogChild, DISABLED_WriteToClog) {
  std::clog << LogLevel::Error << "clog-marker-1" << std::endl;
  // The prefix marks what came through the handler. No newline is added, because the text brings
  // its own.
  abi::setLogHandler([](LogLevel, const char* t) { std::printf("handler:%s", t); });
  std::clog << LogLevel::Error << "clog-marker-2" << std::endl;
  abi::setLogHandler({});
  std::clog << LogLevel::Debug << "clog-marker-3" << std::endl;
  abi::setLogHandler({});  // removing again after a handler was ever set: discarding
  std::clog << LogLevel::Error << "clog-marker-4" << std::endl;
}

TEST(Log, StreamModesFollowZelLogAndZelClog) {
  struct Case {
    // Each case has exactly two settings, since the failure message below reads env[0] and env[1].
    std::vector<test::EnvSetting> env;
    bool marker1OnStderr, marker2ToHandler, marker2OnStderr, marker3OnStderr, marker4OnStderr;
  };
  const test::EnvSetting noLog{"ZEL_LOG", "", true}, noClog{"ZEL_CLOG", "", true};
  const Case cases[] = {
      {{noLog, noClog}, false, true, false, true, false},  // discarded; handler; empty handler -> stderr
      {{{"ZEL_LOG", "0"}, noClog}, false, true, false, true, false},
      {{{"ZEL_LOG", "1"}, noClog}, true, true, false, true, false},  // unfiltered stderr at load
      {{noLog, {"ZEL_CLOG", "1"}}, true, false, true, true, true},   // setLogHandler is ignored
      {{noLog, {"ZEL_CLOG", "abc"}}, false, true, false, true, false},
  };
  for (const Case& c : cases) {
    std::vector<test::EnvSetting> env = c.env;
    env.push_back({"ZEL_BUILD_INFO", "0"});
    const test::ChildResult r = test::runTestInChild("LogChild.DISABLED_WriteToClog", env);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string where = c.env[0].name + "=" + c.env[0].value + " " + c.env[1].name + "=" + c.env[1].value;
    EXPECT_EQ(r.output.find("clog-marker-1") != std::string::npos, c.marker1OnStderr) << where << r.output;
    EXPECT_EQ(r.output.find("handler:clog-marker-2") != std::string::npos, c.marker2ToHandler) << where;
    // The marker also appears behind "handler:", so a plain search would not do. Text that went
    // straight to the stream starts a line, either after a newline or at the very start of the
    // output.
    EXPECT_EQ(r.output.find("\nclog-marker-2") != std::string::npos || r.output.rfind("clog-marker-2", 0) == 0,
              c.marker2OnStderr)
        << where;
    EXPECT_EQ(r.output.find("clog-marker-3") != std::string::npos, c.marker3OnStderr) << where;
    EXPECT_EQ(r.output.find("clog-marker-4") != std::string::npos, c.marker4OnStderr) << where;
  }
}

}  // namespace
}  // namespace zel
