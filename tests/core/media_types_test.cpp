// Media type and seek flag texts, MediaEvent defaults and the CallbackList rules and lock contract.
#include "zel/media_types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "zel/callback_list.h"

namespace zel::abi {
namespace {

TEST(MediaTypes, Names) {
  const std::pair<int, const char*> cases[] = {{0, "video"}, {1, "audio"}, {2, "subtitle"}, {3, "data"},
                                               {4, "attachment"}, {5, "unknown"}, {-1, "unknown"}};
  for (const auto& [v, name] : cases) EXPECT_STREQ(mediaTypeName(static_cast<MediaType>(v)), name) << v;
}

TEST(MediaTypes, SeekFlagTexts) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x10101, "+From0+Fast+Backward"},
      {0x60002, "+FromStart"},
      {0, ""},
      {0x40 | 0x400 | 0x800, ""},
      {0x1 | 0x2 | 0x4 | 0x20 | 0x100 | 0x200 | 0x10000, "+From0+FromStart+FromNow+Byte+Fast+AnyFrame+Backward"},
      {0xFFFFFFFF, "+From0+FromStart+FromNow+Byte+Fast+AnyFrame+Backward"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(seekFlagString(static_cast<SeekFlag>(v)), text) << std::hex << v;
  EXPECT_EQ(static_cast<uint32_t>(SeekFlag::From0 | SeekFlag::Fast | SeekFlag::Backward), 0x10101u);
  EXPECT_TRUE(test(SeekFlag::Fast | SeekFlag::Byte, SeekFlag::Byte));
  EXPECT_FALSE(test(SeekFlag::Fast, SeekFlag::Byte));
  EXPECT_EQ(static_cast<uint32_t>(MediaStatus::Loaded | MediaStatus::Invalid), 0x80000004u);
}

TEST(MediaTypes, EventDefaults) {
  const MediaEvent e{};
  EXPECT_EQ(e.error, 0);
  EXPECT_TRUE(e.category.empty() && e.detail.empty());
  EXPECT_EQ(e.value1, 0);
  EXPECT_EQ(e.value2, 0);
}

TEST(CallbackList, TokensRemovalAndNoReuse) {
  CallbackList<bool(int)> list;
  uint64_t t1 = 0, t2 = 0, t3 = 0;
  EXPECT_TRUE(list.set([](int) { return false; }, &t1));
  EXPECT_TRUE(list.set([](int) { return false; }, &t2));
  EXPECT_TRUE(list.set([](int) { return false; }, nullptr));  // token 3, not reported
  EXPECT_EQ(t1, 1u);
  EXPECT_EQ(t2, 2u);
  uint64_t never = 99;
  EXPECT_FALSE(list.set(nullptr, &never));  // nothing under that token
  EXPECT_EQ(list.size(), 3u);
  EXPECT_TRUE(list.set(nullptr, &t1));
  EXPECT_FALSE(list.set(nullptr, &t1));  // already gone
  EXPECT_TRUE(list.set([](int) { return false; }, &t3));
  EXPECT_EQ(t3, 4u);
  EXPECT_TRUE(list.set(nullptr, nullptr));  // all
  EXPECT_TRUE(list.empty());
}

// Builds a list of callbacks returning the given results, invokes it once; the ids called and the result.
template <CallbackStop Stop>
std::pair<std::vector<int>, bool> runList(const std::vector<bool>& results) {
  std::vector<int> calls;
  CallbackList<bool(int), Stop> list;
  for (size_t i = 0; i < results.size(); ++i) {
    const int id = static_cast<int>(i + 1);
    const bool result = results[i];
    list.set([&calls, id, result](int) { return calls.push_back(id), result; }, nullptr);
  }
  const bool r = list.invoke(0);
  return {calls, r};
}

TEST(CallbackList, StopRulesPerListKind) {
  using Run = std::pair<std::vector<int>, bool>;
  // Event lists stop at the first true; media status lists at the first false.
  EXPECT_EQ(runList<CallbackStop::AtFirstTrue>({false, true, false}), Run({1, 2}, true));
  EXPECT_EQ(runList<CallbackStop::AtFirstTrue>({false, false}), Run({1, 2}, false));
  EXPECT_EQ(runList<CallbackStop::AtFirstFalse>({true, false, true}), Run({1, 2}, false));
  EXPECT_EQ(runList<CallbackStop::AtFirstFalse>({true, true}), Run({1, 2}, true));
  EXPECT_EQ(runList<CallbackStop::Never>({true, false, true}), Run({1, 2, 3}, true));
  std::vector<int> calls;
  // Loop, drop and state lists call everything.
  CallbackList<void(int), CallbackStop::Never> all;
  for (int id = 1; id <= 3; ++id) all.set([&calls, id](int) { calls.push_back(id); }, nullptr);
  calls.clear();
  EXPECT_TRUE(all.invoke(0));
  EXPECT_EQ(calls, std::vector<int>({1, 2, 3}));
}

TEST(CallbackList, ArgumentsReachTheCallbacksInTokenOrder) {
  CallbackList<bool(const MediaEvent&)> list;
  std::string seen;
  for (const char* tag : {"a", "b", "c"})
    list.set([&seen, tag](const MediaEvent& e) { return seen += std::string(tag) + e.category, false; }, nullptr);
  MediaEvent e;
  e.category = "metadata";
  list.invoke(e);
  EXPECT_EQ(seen, "ametadatabmetadatacmetadata");
}

TEST(CallbackList, CallbacksMayChangeTheListWhileItRuns) {
  CallbackList<void(int), CallbackStop::Never> list;
  std::vector<std::string> calls;
  uint64_t self = 0, later = 0, added = 0;
  list.set(
      [&](int) {
        calls.push_back("self");
        list.set(nullptr, &self);  // removes itself; this call goes on
        list.set(nullptr, &later);
        list.set([&](int) { calls.push_back("added"); }, &added);
      },
      &self);
  list.set([&](int) { calls.push_back("later"); }, &later);
  list.invoke(0);
  EXPECT_EQ(calls, std::vector<std::string>({"self"}));  // removed before its turn; added after the snapshot
  calls.clear();
  list.invoke(0);
  EXPECT_EQ(calls, std::vector<std::string>({"added"}));
  EXPECT_EQ(list.size(), 1u);
}

TEST(CallbackList, RemovedCallbacksAreDestroyedOutsideTheLock) {
  CallbackList<void(int), CallbackStop::Never> list;
  // The captured object asks the list for its size when destroyed: under the list's lock that would hang.
  struct AsksOnDestruction {
    CallbackList<void(int), CallbackStop::Never>* list;
    ~AsksOnDestruction() {
      if (list) list->size();
    }
  };
  for (const bool byToken : {true, false}) {
    uint64_t token = 0;
    auto probe = std::make_shared<AsksOnDestruction>(AsksOnDestruction{&list});
    list.set([probe](int) {}, &token);
    probe.reset();  // the list holds the last reference
    EXPECT_TRUE(list.set(nullptr, byToken ? &token : nullptr)) << byToken;
  }
  EXPECT_TRUE(list.empty());
}

TEST(CallbackList, ConcurrentInvokesAndChangesAreSafe) {
  CallbackList<bool(int)> list;
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};
  list.set([&calls](int) { return ++calls, false; }, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, &calls, &wrong] {
      for (int i = 0; i < 500; ++i) {
        uint64_t token = 0;
        list.set([&calls](int) { return ++calls, false; }, &token);
        if (list.invoke(i)) ++wrong;
        if (!list.set(nullptr, &token)) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_GE(calls.load(), 4 * 500 * 2);  // at least the permanent one and the thread's own each time
}

}  // namespace
}  // namespace zel::abi
