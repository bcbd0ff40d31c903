// The shader-model probe and the copy of a debug layer's messages into the log, over stand-ins, on every
// platform.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d3d/debug_to_log.h"
#include "d3d/feature_level.h"
#include "support/log_capture.h"

namespace zel {
namespace {

constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

TEST(D3DShaderModel, ProbesDownOnInvalidArgumentOnly) {
  struct Case {
    const char* what;
    std::map<uint32_t, int32_t> answers;  // probe -> HRESULT; probes not listed succeed
    uint32_t expected;
    int asked;
  };
  std::map<uint32_t, int32_t> allInvalid;
  for (uint32_t p = 0x60; p <= 0x69; ++p) allInvalid[p] = kInvalidArg;
  const Case cases[] = {
      {"knows 6.9", {}, 0x69, 1},
      {"knows up to 6.6", {{0x69, kInvalidArg}, {0x68, kInvalidArg}, {0x67, kInvalidArg}}, 0x66, 4},
      {"rejects every probe", allInvalid, 0x51, 10},
      {"fails otherwise", {{0x69, kInvalidArg}, {0x68, kFail}}, 0x51, 2},
  };
  for (const Case& c : cases) {
    int asked = 0;
    const uint32_t got = d3d::highestShaderModelFrom([&](uint32_t probe, uint32_t* highest) {
      ++asked;
      const auto it = c.answers.find(probe);
      if (it != c.answers.end()) return it->second;
      *highest = probe;
      return int32_t{0};
    });
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

// The layout of the debug layers' message records, and a queue holding a list of them.
struct FakeMessage {
  int Category;
  int Severity;
  int ID;
  const char* pDescription;
  size_t DescriptionByteLength;
};

class FakeQueue {
 public:
  struct Stored {
    int id;
    int severity;
    std::string text;
  };
  std::vector<Stored> stored;
  int32_t failOnRead = -1;  // the index whose second GetMessage fails
  uint64_t GetNumStoredMessages() const { return stored.size(); }
  int32_t GetMessage(uint64_t i, FakeMessage* message, size_t* length) {
    const Stored& s = stored.at(i);
    const size_t need = sizeof(FakeMessage) + s.text.size() + 1;
    if (!message) {
      *length = need;
      return 0;
    }
    if (static_cast<int64_t>(i) == failOnRead || *length < need) return kFail;
    char* text = reinterpret_cast<char*>(message + 1);
    std::memcpy(text, s.text.c_str(), s.text.size() + 1);
    *message = {0, s.severity, s.id, text, s.text.size() + 1};
    return 0;
  }
  void ClearStoredMessages() { stored.clear(); }
};

TEST(D3DDebugLog, StoredMessagesAreLoggedInOrderAndCleared) {
  FakeQueue queue;
  queue.stored = {{7, 1, "first"}, {8, 2, "second message"}, {9, 3, "third"}};
  test::LogCapture log;
  debugMessagesToLog<FakeMessage>(&queue);
  const auto lines = log.containing("(Severity ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second, "ID 7(Severity 1): first\n");
  EXPECT_EQ(lines[1].second, "ID 8(Severity 2): second message\n");
  EXPECT_EQ(lines[2].second, "ID 9(Severity 3): third\n");
  EXPECT_TRUE(queue.stored.empty());

  // A failing read ends the copy: what came before is logged, nothing is cleared.
  queue.stored = {{1, 0, "kept a"}, {2, 0, "kept b"}};
  queue.failOnRead = 1;
  log.clear();
  debugMessagesToLog<FakeMessage>(&queue);
  EXPECT_EQ(log.containing("(Severity ").size(), 1u);
  EXPECT_EQ(log.containing("debug_to_log").size(), 1u);
  EXPECT_EQ(queue.stored.size(), 2u);
  debugMessagesToLog<FakeMessage, FakeQueue>(nullptr);
}

}  // namespace
}  // namespace zel
