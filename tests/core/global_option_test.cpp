// Global options: store, change detection, callbacks and the keys with an immediate effect.
#include "zel/global_option.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "d3d/shared_device.h"
#include "support/counting_unknown.h"
#include "support/log_capture.h"
#include "support/start_gate.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

// Registers a callback for the life of the object.
struct ScopedCallback {
  // The callback usually captures locals by reference, so declare this object after them: it is
  // then destroyed first and the callback is removed while they still exist.
  explicit ScopedCallback(std::function<bool(const char*, const GlobalOptionValue&)> fn) {
    OnGlobalOptionChanged(std::move(fn), &token);
  }
  // An empty function together with a token removes the callback that the token stands for.
  ~ScopedCallback() { OnGlobalOptionChanged({}, &token); }
  uint64_t token = 0;
};

TEST(GlobalOption, SameValueTwiceChangesNothingAndOtherAlternativeIsAChange) {
  test::LogCapture log;
  std::vector<std::string> seen;
  ScopedCallback cb([&](const char* key, const GlobalOptionValue&) {
    // Callbacks hear of changes to every key, so each one has to filter for its own. Returning
    // false lets the callbacks after it run.
    if (std::string(key).rfind("test.same", 0) == 0) seen.push_back(key);
    return false;
  });

  EXPECT_EQ(SetGlobalOption("test.same", int32_t(3)).index(), 0u);  // new key: previous is empty
  ASSERT_EQ(log.containing("global option: test.same = ").size(), 1u);
  EXPECT_EQ(log.containing("global option: test.same = ")[0].second, "global option: test.same = 3\n");
  EXPECT_EQ(log.containing("global option: test.same = ")[0].first, LogLevel::Debug);

  // The previous value is returned even when nothing changes, here the 3 that is already stored.
  const GlobalOptionValue again = SetGlobalOption("test.same", int32_t(3));
  EXPECT_EQ(std::get<int32_t>(again), 3);
  EXPECT_EQ(seen.size(), 1u);  // no callback for the unchanged value
  EXPECT_EQ(log.containing("global option: test.same").size(), 1u);  // and no log line

  // The number is equal but the type differs, which counts as a change. before still holds the old
  // int32, the alternative with index 2.
  const GlobalOptionValue before = SetGlobalOption("test.same", int64_t(3));  // int32 3 -> int64 3
  EXPECT_EQ(before.index(), 2u);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(GetGlobalOption("test.same")), 3);
}

TEST(GlobalOption, EqualityByAlternative) {
  struct Case {
    const char* name;
    GlobalOptionValue first, second;
    bool change;
  };
  // NaN is unequal to itself, so storing it a second time is reported as a change.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int a = 0, b = 0;
  const Case cases[] = {
      {"string same", std::string("abc"), std::string("abc"), false},
      {"string other", std::string("abc"), std::string("abd"), true},
      {"float nan", nan, nan, true},
      {"double same", 1.5, 1.5, false},
      {"float vs double", 1.5f, 1.5, true},
      {"pointer same", static_cast<void*>(&a), static_cast<void*>(&a), false},
      {"pointer other", static_cast<void*>(&a), static_cast<void*>(&b), true},
      {"empty twice", std::monostate{}, std::monostate{}, false},
  };
  for (const Case& c : cases) {
    const std::string key = std::string("test.eq.") + c.name;
    int calls = 0;
    ScopedCallback cb([&](const char* k, const GlobalOptionValue&) {
      calls += key == k;
      return false;
    });
    SetGlobalOption(key.c_str(), c.first);
    // The first set may or may not call back, as a new key given an empty value shows no clear
    // change; only calls after this point are judged.
    const int afterFirst = calls;
    SetGlobalOption(key.c_str(), c.second);
    EXPECT_EQ(calls - afterFirst, c.change ? 1 : 0) << c.name;
  }
}

TEST(GlobalOption, ValuesAreLoggedInStreamForm) {
  test::LogCapture log;
  int x = 0;
  struct Case {
    GlobalOptionValue value;
    std::string text;
  };
  // Floats print with the stream's default of six significant digits, so a third becomes 0.333333.
  // The empty value prints nothing, leaving the line to end right after "= ".
  const Case cases[] = {{std::string("hello"), "hello"},
                        {int64_t(-7), "-7"},
                        {1.0f / 3.0f, "0.333333"},
                        {2.5, "2.5"},
                        {std::monostate{}, ""}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "test.print." + std::to_string(i);
    SetGlobalOption(key.c_str(), int32_t(12345));  // something else first, so the case value is a change
    log.clear();
    SetGlobalOption(key.c_str(), cases[i].value);
    const auto lines = log.containing("global option: " + key);
    ASSERT_EQ(lines.size(), 1u) << key;
    EXPECT_EQ(lines[0].second, "global option: " + key + " = " + cases[i].text + "\n");
  }
  log.clear();
  // Handled apart from the table because the address differs from run to run; only its hexadecimal
  // prefix can be checked.
  SetGlobalOption("test.print.pointer", static_cast<void*>(&x));
  const auto lines = log.containing("global option: test.print.pointer = ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].second.find("0x"), std::string::npos);
}

TEST(GlobalOption, GetReturnsDefaultsAndFallbacks) {
  EXPECT_EQ(GetGlobalOption("never.set.key").index(), 0u);
  // Compares addresses: the function returns a reference, and keys without a value share one
  // object instead of being added to the store.
  EXPECT_EQ(&GetGlobalOption("never.set.key"), &GetGlobalOption("also.never.set"));  // the static empty value
  // This key has a built-in value that can be read without any set, so no earlier test in the
  // process may change it.
  EXPECT_EQ(std::get<std::string>(GetGlobalOption("video.decoders.hint")),
            "MFT,d3d11va,DXVA,CUDA,nvdec,hap,vulkan,BRAW,R3D,nvjp2k,FFmpeg,dav1d");
  EXPECT_EQ(std::get<int32_t>(GetGlobalOptionOr("never.set.key", int32_t(9))), 9);
  SetGlobalOption("test.explicit.empty", int32_t(1));
  // An explicitly stored empty value differs from a key that was not set: the fallback is used
  // only for the latter.
  SetGlobalOption("test.explicit.empty", std::monostate{});
  EXPECT_EQ(GetGlobalOptionOr("test.explicit.empty", int32_t(9)).index(), 0u);  // stored empty wins
}

TEST(GlobalOption, CallbacksRunInTokenOrderUntilOneReturnsTrue) {
  std::vector<int> order;
  // Captured by reference, so the test can switch the first callback from stopping to passing
  // without registering it again.
  bool firstStops = true;
  ScopedCallback first([&](const char* k, const GlobalOptionValue&) {
    if (std::string(k) != "test.order") return false;
    order.push_back(1);
    return firstStops;
  });
  ScopedCallback second([&](const char* k, const GlobalOptionValue&) {
    if (std::string(k) == "test.order") order.push_back(2);
    return false;
  });
  EXPECT_LT(first.token, second.token);
  SetGlobalOption("test.order", int32_t(1));
  EXPECT_EQ(order, std::vector<int>({1}));
  firstStops = false;
  SetGlobalOption("test.order", int32_t(2));
  // The first set added only 1, because the first callback stopped the walk; the second set added
  // 1 and 2.
  EXPECT_EQ(order, std::vector<int>({1, 1, 2}));
}

TEST(GlobalOption, ACallbackKeepsItsStateFromOneChangeToTheNext) {
  std::vector<int> counts;
  // n lives inside the stored callback. If each change ran a fresh copy of it, the counts would be
  // 1, 1, 1. The loop uses three different values because an equal one would not call back at all.
  ScopedCallback cb([n = 0, &counts](const char* k, const GlobalOptionValue&) mutable {
    if (std::string(k) == "test.stateful") counts.push_back(++n);
    return false;
  });
  for (int32_t v = 1; v <= 3; ++v) SetGlobalOption("test.stateful", v);
  EXPECT_EQ(counts, std::vector<int>({1, 2, 3}));
}

TEST(GlobalOption, TokensGrowAndRemovalStopsOnlyThatCallback) {
  int calls = 0;
  uint64_t t1 = 77, t2 = 0;  // a value already in the token is ignored
  // The comma makes the lambda add to calls and then return false. Returning the comparison
  // instead would stop the walk at the first callback.
  OnGlobalOptionChanged([&](const char* k, const GlobalOptionValue&) { return calls += std::string(k) == "test.rm", false; },
                        &t1);
  OnGlobalOptionChanged([&](const char* k, const GlobalOptionValue&) { return calls += std::string(k) == "test.rm", false; },
                        &t2);
  EXPECT_NE(t1, 77u);
  // Tokens are handed out one by one, so this holds only while nothing else registers between the
  // two calls.
  EXPECT_EQ(t2, t1 + 1);
  OnGlobalOptionChanged({}, &t1);
  // With t1 removed, just the second callback counts this change, so calls becomes 1 and not 2.
  SetGlobalOption("test.rm", int32_t(1));
  EXPECT_EQ(calls, 1);
  OnGlobalOptionChanged({}, &t2);
  uint64_t t3 = 0;
  OnGlobalOptionChanged([](const char*, const GlobalOptionValue&) { return false; }, &t3);
  // Holds although both earlier callbacks are gone, so an old token kept somewhere cannot remove a
  // newer callback.
  EXPECT_GT(t3, t2);  // never reused
  OnGlobalOptionChanged({}, &t3);
  SetGlobalOption("test.rm", int32_t(2));
  EXPECT_EQ(calls, 1);
}

TEST(GlobalOption, CallbackMaySetOptionsAndRegisterCallbacks) {
  // The store's mutex and the callback list's mutex are free while callbacks run.
  uint64_t inner = 0;
  ScopedCallback cb([&](const char* k, const GlobalOptionValue& v) {
    if (std::string(k) != "test.reenter") return false;
    // This set runs the same callback again, one level deeper, with the key "test.reenter.echo".
    // The filter above returns at once for that key, which ends the recursion.
    SetGlobalOption("test.reenter.echo", v);
    // The check on inner limits this to one registration, since a second one would overwrite the
    // only token that can remove the first.
    if (!inner) OnGlobalOptionChanged([](const char*, const GlobalOptionValue&) { return false; }, &inner);
    return false;
  });
  SetGlobalOption("test.reenter", int32_t(5));
  EXPECT_EQ(std::get<int32_t>(GetGlobalOption("test.reenter.echo")), 5);
  EXPECT_NE(inner, 0u);
  OnGlobalOptionChanged({}, &inner);
}

TEST(GlobalOption, ConcurrentSetsAndRegistrationsAreSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread has a
    // key of its own but shares the callback list, so lists are changed while other threads walk
    // them.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        uint64_t token = 0;
        OnGlobalOptionChanged([](const char*, const GlobalOptionValue&) { return false; }, &token);
        SetGlobalOption(("test.mt." + std::to_string(t)).c_str(), int32_t(i));
        OnGlobalOptionChanged({}, &token);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each key has a single writer whose last value is 199, so the result does not depend on how the
  // threads interleave.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(std::get<int32_t>(GetGlobalOption(("test.mt." + std::to_string(t)).c_str())), 199);
}

TEST(GlobalOption, LogLevelKeys) {
  // The level applies to the whole process and is put back at the end, so that later tests log as
  // before.
  const LogLevel saved = logLevel();
  struct Case {
    const char* key;
    GlobalOptionValue value;
    int32_t level;
  };
  // Case matters for these names: "warning" gives 2, but "WARNING" gives 3, the same as "verbose".
  // An int32 is taken as it is, with no upper limit at the named levels, so 42 stays 42.
  const Case cases[] = {
      {"logLevel", std::string("warning"), 2}, {"log", std::string("Error"), 1},
      {"logLevel", std::string("WARNING"), 3}, {"log", std::string("verbose"), 3},
      {"logLevel", int32_t(42), 42},           {"log", std::string("off"), 0},
      {"logLevel", std::string("all"), 5},
  };
  for (const Case& c : cases) {
    setLogLevel(LogLevel::Debug);
    SetGlobalOption(c.key, int32_t(-100));  // so that the case value is always a change
    // The -100 goes to the same key and may have moved the level, so the level is set again before
    // the value under test.
    setLogLevel(LogLevel::Debug);
    SetGlobalOption(c.key, c.value);
    EXPECT_EQ(static_cast<int32_t>(logLevel()), c.level) << c.key;
  }
  setLogLevel(LogLevel::Debug);
  SetGlobalOption("logLevel", 2.0);  // other alternatives do nothing
  EXPECT_EQ(logLevel(), LogLevel::Debug);
  setLogLevel(saved);
}

// The held device carries one reference of the holder's; every reader gets one of its own.
TEST(GlobalOption, D3D11DeviceHoldsOneReferenceAndHandsOutOwnedReferences) {
  test::CountingUnknown device;
  SetGlobalOption("d3d11.device", device.pointer());
  EXPECT_EQ(device.references(), 1);
  // This text is refused as a device but changes the stored option. Without it, the store would
  // see the same pointer twice and the second set would not reach the device holder at all.
  SetGlobalOption("d3d11.device", std::string("abc"));
  SetGlobalOption("d3d11.device", device.pointer());  // the same pointer again: still one reference
  EXPECT_EQ(device.references(), 1);
  void* first = acquireSharedD3D11Device();
  void* second = acquireSharedD3D11Device();
  EXPECT_EQ(first, device.pointer());
  EXPECT_EQ(second, device.pointer());
  // One reference belongs to the holder and one to each of the two readers; the readers have to
  // release their own.
  EXPECT_EQ(device.references(), 3);
  static_cast<ComUnknown*>(first)->Release();
  static_cast<ComUnknown*>(second)->Release();
  EXPECT_EQ(device.references(), 1);

  test::CountingUnknown other;
  SetGlobalOption("d3d11.device", other.pointer());  // replaces and releases the previous device
  EXPECT_EQ(device.references(), 0);
  EXPECT_EQ(other.references(), 1);
  // A null pointer clears the holder and gives back its reference.
  SetGlobalOption("d3d11.device", static_cast<void*>(nullptr));
  EXPECT_EQ(other.references(), 0);
  EXPECT_FALSE(hasSharedD3D11Device());
  EXPECT_EQ(acquireSharedD3D11Device(), nullptr);
  // Counts releases beyond the references taken, which a final count of 0 alone would not reveal.
  EXPECT_EQ(device.underflows() + other.underflows(), 0);
}

// Texts other than "0" and "1" are numbers that are no device: logged and ignored, never taken as pointers.
TEST(GlobalOption, D3D11DeviceTextsOtherThanZeroAndOneAreRejected) {
  test::CountingUnknown device;
  SetGlobalOption("d3d11.device", device.pointer());
  // "2" and "01" are here because only the exact texts "0" and "1" have a meaning; "01" is not
  // read as 1.
  for (const char* text : {"-2", "abc", "  -2xyz", "99999999999", "2", "01", ""}) {
    test::LogCapture log;
    SetGlobalOption("d3d11.device", std::string(text));
    EXPECT_EQ(log.containing("d3d11.device = '").size(), 1u) << text;
    // Taking a reference is the way to see which device is held, so it is given back at once to
    // keep the count at 1 for the check after the loop.
    void* held = acquireSharedD3D11Device();
    EXPECT_EQ(held, device.pointer()) << text;
    if (held) static_cast<ComUnknown*>(held)->Release();
  }
  SetGlobalOption("d3d11.device", int32_t(5));  // other alternatives: nothing
  EXPECT_EQ(device.references(), 1);
  SetGlobalOption("d3d11.device", std::string("0"));  // drops the device
  EXPECT_EQ(device.references(), 0);
  EXPECT_FALSE(hasSharedD3D11Device());
}

// A setter switching devices while readers take and release references: no reference is lost or
// released twice (each reader's reference is taken under the holder's lock).
TEST(GlobalOption, D3D11DeviceReadersRaceTheSetterWithoutLosingReferences) {
  // Declared before the threads and outlives them, as the readers still call Release on these
  // objects while they run.
  test::CountingUnknown devices[2];
  constexpr int kRounds = 100000;
  // Four readers and the setter: the gate lets all five start together, so that the loops overlap.
  test::StartGate gate(5);
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      gate.arriveAndWait();
      for (int i = 0; i < kRounds; ++i)
        if (void* d = acquireSharedD3D11Device()) static_cast<ComUnknown*>(d)->Release();
    });
  gate.arriveAndWait();
  // Goes straight to the holder, without the option store, its change detection and its log. The
  // first six steps are device 0, device 1, null, device 1, device 0, null, so readers meet
  // replacement as well as an empty holder.
  for (int i = 0; i < kRounds; ++i) setSharedD3D11Device(i % 3 == 2 ? nullptr : devices[i % 2].pointer());
  for (std::thread& t : readers) t.join();
  // The last round, i = 99999, leaves device 1 in the holder. Its reference has to be dropped
  // before the counts can be 0.
  setSharedD3D11Device(nullptr);
  for (const test::CountingUnknown& d : devices) {
    // A value above 0 means a reference was lost; underflows would mean one was released twice.
    EXPECT_EQ(d.references(), 0);
    EXPECT_EQ(d.underflows(), 0);
  }
}

}  // namespace
}  // namespace zel::abi

namespace zel::abi {
namespace {

TEST(GlobalOption, PluginsKeyLoadsEveryPieceInOrder) {
  test::LogCapture log;
  // Neither name exists, so each attempt leaves a log line that shows the order. The double colon
  // produces an empty piece in the middle, which is attempted like the others, giving three lines.
  SetGlobalOption("plugins", std::string("zel-no-such-a::zel-no-such-b"));
  std::vector<std::string> names;
  // Cut after the quoted name, because the rest of the line is not part of what is compared; + 2
  // keeps the closing quote and the colon.
  for (const auto& m : log.containing("zel plugin '")) names.push_back(m.second.substr(0, m.second.find("':") + 2));
  EXPECT_EQ(names, std::vector<std::string>({"zel plugin 'zel-no-such-a':", "zel plugin '':", "zel plugin 'zel-no-such-b':"}));
  log.clear();
  SetGlobalOption("plugins", int32_t(1));  // not a string: nothing is loaded
  EXPECT_TRUE(log.containing("zel plugin '").empty());
}

}  // namespace
}  // namespace zel::abi
