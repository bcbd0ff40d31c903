// Property: change notification, storage of unchanged values, parsing and iteration.
#include "zel/property.h"

#include <gtest/gtest.h>

#include <map>

namespace zel::abi {
namespace {

// Each entry joins the new value and the one still stored, so a single string proves both the
// notification and its timing: changing v to w records "w|was:v".
class Recorder : public Property {
 public:
  std::vector<std::pair<std::string, std::string>> changes;

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override {
    // Called before the value is stored: the old value is still visible.
    changes.emplace_back(key, value + "|was:" + get(key));
  }
};

// Returning true keeps the iteration going. Collecting into a map makes the comparisons
// independent of the order in which forEach visits the keys.
std::map<std::string, std::string> contents(const Property& p) {
  std::map<std::string, std::string> m;
  p.forEach([&](const std::string& k, const std::string& v) {
    m[k] = v;
    return true;
  });
  return m;
}

TEST(Property, ChangeNotificationRunsBeforeStoreAndOnlyForNewValues) {
  Recorder p;
  // The second set equals the stored value and is not notified, which leaves two changes from
  // three calls. The first records an empty old value because the key is absent.
  p.set("k", "v").set("k", "v");
  p.set("k", "w");
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_EQ(p.changes[0], std::make_pair(std::string("k"), std::string("v|was:")));
  EXPECT_EQ(p.changes[1], std::make_pair(std::string("k"), std::string("w|was:v")));
  EXPECT_EQ(p.get("k"), "w");
  EXPECT_EQ(p.property("k"), "w");
}

// A subclass whose typed setters change what a key stands for has the keys its rule names applied on every
// set; the others keep the comparison.
class AlwaysApplied : public Recorder {
 public:
  AlwaysApplied() {
    // rfind with position 0 can match at the start only, so this is a prefix test.
    applyEqualValues([](const std::string& key) { return key.rfind("typed.", 0) == 0; });
  }
};

TEST(Property, KeysOfTheApplyRuleApplyEqualValuesOthersDoNot) {
  AlwaysApplied p;
  p.set("typed.rate", "1.5").set("typed.rate", "1.5");
  p.set("plain", "v").set("plain", "v");
  // Two entries come from typed.rate, whose equal value is applied again, and one from plain,
  // whose repeat is dropped.
  ASSERT_EQ(p.changes.size(), 3u);
  EXPECT_EQ(p.changes[0], std::make_pair(std::string("typed.rate"), std::string("1.5|was:")));
  EXPECT_EQ(p.changes[1], std::make_pair(std::string("typed.rate"), std::string("1.5|was:1.5")));
  EXPECT_EQ(p.changes[2], std::make_pair(std::string("plain"), std::string("v|was:")));
  EXPECT_EQ(p.get("typed.rate"), "1.5");
}

TEST(Property, EmptyValueOnAbsentKeyIsStoredSilently) {
  Recorder p;
  EXPECT_EQ(p.get_or("k", "d"), "d");
  // An absent key reads as empty, so setting "" is no change and raises no notification. The key
  // must still be stored, or get_or below would go on returning "d".
  p.set("k", "");
  EXPECT_TRUE(p.changes.empty());
  EXPECT_EQ(p.get_or("k", "d"), "");
  EXPECT_EQ(p.property_or("absent", "d"), "d");
  EXPECT_EQ(&p.get("absent"), &p.get("other absent"));  // the static empty string
}

// A key runs to the first '=' and its value to the next separator, so "a=1=2" stores "1=2" and
// "b:c=3" stores the key "b:c". Separators are skipped at the start of the text but not between
// pairs: "a=1::b=2" yields the key ":b". Text without '=' stores nothing.
TEST(Property, ParseCases) {
  struct Case {
    const char* text;
    char separator;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"a=1:b=2", ':', {{"a", "1"}, {"b", "2"}}},
      {":a=1", ':', {{"a", "1"}}},
      {"::a=1", ':', {{"a", "1"}}},
      {"a=", ':', {{"a", ""}}},
      {"x", ':', {}},
      {"", ':', {}},
      {"a=1::b=2", ':', {{"a", "1"}, {":b", "2"}}},
      {"a=1:b:c=3", ':', {{"a", "1"}, {"b:c", "3"}}},
      {"a=1=2", ':', {{"a", "1=2"}}},
      {"a=1,b=x y", ',', {{"a", "1"}, {"b", "x y"}}},
      {"a=1:", ':', {{"a", "1"}}},
  };
  for (const Case& c : cases) {
    // A fresh object for each row keeps keys of earlier rows out of the comparison.
    Recorder p;
    p.parse(c.text, c.separator);
    EXPECT_EQ(contents(p), c.expected) << c.text;
  }
  Recorder p;
  // Null text is accepted and stores nothing.
  p.parse(nullptr, ':');
  EXPECT_TRUE(contents(p).empty());
}

TEST(Property, ForEachStopsWhenTheFunctionReturnsFalse) {
  Recorder p;
  p.set("a", "1").set("b", "2").set("c", "3");
  int visited = 0;
  p.forEach([&](const std::string&, const std::string&) {
    ++visited;
    return false;
  });
  // The stop ends the visit after one entry and leaves all three stored.
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(contents(p).size(), 3u);
}

}  // namespace
}  // namespace zel::abi
