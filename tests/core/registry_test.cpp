// The named-factory registry every pluggable class keeps, and the "name:key=value" split.
#include "zel/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zel::abi {
namespace {

using Factory = std::function<int()>;

// Higher priorities come first and equal ones keep registration order: high (5), mid (2), then a,
// b and c (0), then low (-1). Registering "a" again with priority 9 swaps its factory but neither
// moves it nor counts as new.
TEST(FactoryRegistry, NamesFollowPriorityThenRegistrationOrder) {
  struct Step {
    const char* name;
    int value;
    int32_t priority;
    bool isNew;
  };
  const Step steps[] = {
      {"a", 1, 0, true}, {"b", 2, 0, true}, {"high", 3, 5, true}, {"a", 4, 9, false},  // known: keeps its place
      {"c", 5, 0, true}, {"mid", 6, 2, true}, {"low", 7, -1, true},
  };
  FactoryRegistry<Factory> registry;
  for (const auto& s : steps) {
    const int v = s.value;
    EXPECT_EQ(registry.registerOnce(s.name, [v] { return v; }, s.priority), s.isNew) << s.name;
  }
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"high", "mid", "a", "b", "c", "low"}));
  ASSERT_NE(registry.find("a"), nullptr);
  EXPECT_EQ((*registry.find("a"))(), 4);  // replaced
  // Lookup is case-sensitive.
  EXPECT_EQ(registry.find("A"), nullptr);
  EXPECT_EQ(registry.find(""), nullptr);
  // A null name is refused and adds no entry, so the count below stays at six.
  EXPECT_FALSE(registry.registerOnce(nullptr, [] { return 0; }));
  EXPECT_EQ(registry.names().size(), 6u);
}

// The weak pointer watches an object that the factory's captured copy keeps alive, so its expiry
// shows when the stored factory is destroyed.
TEST(FactoryRegistry, ReplacingDestroysTheOldFactory) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  FactoryRegistry<Factory> registry;
  registry.registerOnce("x", [token] { return *token; });
  // Drops the test's own reference; otherwise the object would outlive the replacement and the
  // last check would fail.
  token.reset();
  EXPECT_FALSE(watch.expired());  // held by the stored factory
  registry.registerOnce("x", [] { return 1; });
  EXPECT_TRUE(watch.expired());
}

// The split is at the first colon, and the options keep that colon, a form Property::parse accepts
// because it skips leading separators. Text that starts with a colon gives an empty name.
TEST(FactoryRegistry, SplitNameOptions) {
  struct Case {
    const char* text;
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"FFmpeg", "FFmpeg", ""},
      {"FFmpeg:threads=4", "FFmpeg", ":threads=4"},
      {"MFT:a=1:b=2", "MFT", ":a=1:b=2"},
      {":x=1", "", ":x=1"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const NameWithOptions split = splitNameOptions(c.text);
    EXPECT_EQ(split.name, c.name) << c.text;
    EXPECT_EQ(split.options, c.options) << c.text;
  }
}

}  // namespace
}  // namespace zel::abi
