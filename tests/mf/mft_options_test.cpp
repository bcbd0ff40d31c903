// The decoders' option texts and the choice of a transform among the enumerated ones.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>
#include <string>

#include "mf/mft_choice.h"
#include "mf/mft_options.h"
#include "support/log_capture.h"

namespace zel {
namespace {

// Turns maps of option texts into MFTOptions and then runs lists of described transforms through
// the candidate rule. The texts go into a bare property set, readMFTOptions parses them for a
// media type, and the choosing tests hand the result to isMFTCandidate entry by entry. Each table
// case starts from a fresh MFTOptions, so nothing carries over from one case to the next.
struct Options : abi::Property {};

std::unique_ptr<Options> optionsOf(const std::map<std::string, std::string>& values) {
  auto p = std::make_unique<Options>();
  for (const auto& [key, value] : values) p->set(key, value);
  return p;
}

TEST(MFTOptions, DefaultsDependOnTheMediaType) {
  MFTOptions video, audio;
  ASSERT_TRUE(readMFTOptions(Options(), abi::MediaType::Video, &video));
  ASSERT_TRUE(readMFTOptions(Options(), abi::MediaType::Audio, &audio));
  EXPECT_TRUE(video.pool);
  EXPECT_FALSE(audio.pool);
  EXPECT_EQ(video.activate, -1);
  EXPECT_EQ(video.inType, -1);
  EXPECT_EQ(video.outType, -1);
  EXPECT_FALSE(video.async);
  EXPECT_FALSE(video.hardware);
  EXPECT_TRUE(video.vendor.empty());
  EXPECT_FALSE(video.fieldOfUse);
}

TEST(MFTOptions, HardwareDecidesAsyncUnlessEmpty) {
  struct Case {
    std::map<std::string, std::string> values;
    bool hardware, async;
    const char* vendor;
  };
  // A number in "hardware" settles async too: "1" and " 7x" turn both on, "0" and "-3" turn both
  // off even beside an async of "1" or "2". A name such as "intel" counts as hardware and becomes
  // the vendor. An empty text leaves async as given.
  const Case cases[] = {
      {{{"hardware", "1"}}, true, true, ""},
      {{{"hardware", "0"}, {"async", "1"}}, false, false, ""},
      {{{"hardware", ""}, {"async", "1"}}, false, true, ""},
      {{{"hardware", ""}}, false, false, ""},
      {{{"hardware", "intel"}}, true, true, "intel"},
      {{{"hardware", "-3"}, {"async", "2"}}, false, false, ""},
      {{{"hardware", " 7x"}}, true, true, ""},
      {{{"async", "1"}}, false, false, ""},  // the default "hardware" of "0" turns it off again
  };
  for (const Case& c : cases) {
    MFTOptions o;
    ASSERT_TRUE(readMFTOptions(*optionsOf(c.values), abi::MediaType::Video, &o));
    EXPECT_EQ(o.hardware, c.hardware);
    EXPECT_EQ(o.async, c.async);
    EXPECT_EQ(o.vendor, c.vendor);
  }
}

TEST(MFTOptions, NumbersReadAsStoiAndBadTextsFailWithALogLine) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  };
  // Leading spaces and a sign are accepted and reading stops at the first other character, so "
  // +2abc" gives 2 and "0x10" gives 0. A text without digits or a value beyond int, such as
  // 2147483648, fails. A bare "+" in "hardware" fails too instead of becoming a vendor name.
  const Case cases[] = {
      {"activate", "2", true},         {"activate", " +2abc", true},      {"activate", "abc", false},
      {"activate", "", false},         {"activate", "2147483647", true},  {"activate", "2147483648", false},
      {"in_type", "-2147483649", false}, {"out_type", "0x10", true},      {"pool", "no", false},
      {"unlock", "1", true},           {"async", "9999999999", false},    {"hardware", "+", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    test::LogCapture log;
    MFTOptions o;
    // None of the texts yields 99, so a failed read that had already stored the default -1 or a
    // parsed number would show.
    o.activate = 99;
    const bool ok = readMFTOptions(*optionsOf({{c.key, c.value}}), abi::MediaType::Video, &o);
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(o.activate, 99);  // unchanged
      EXPECT_FALSE(log.containing(c.key).empty());
    }
  }
  MFTOptions o;
  ASSERT_TRUE(readMFTOptions(*optionsOf({{"activate", " +2abc"}, {"out_type", "0x10"}, {"unlock", "1"}}),
                             abi::MediaType::Audio, &o));
  EXPECT_EQ(o.activate, 2);
  EXPECT_EQ(o.outType, 0);
  EXPECT_TRUE(o.fieldOfUse);
}

TEST(MFTChoice, VendorIdsMatchTheirNamesOnly) {
  struct Case {
    const char* id;
    const char* pattern;
    bool match;
  };
  // The id must match exactly: neither lower case nor an extra digit passes. An empty pattern
  // accepts the known id VEN_8086 but not VEN_1234.
  const Case cases[] = {
      {"VEN_8086", "intel", true},   {"VEN_10DE", "nv", true},      {"VEN_10DE", "NVIDIA", false},
      {"VEN_QCOM", "qualcomm", true}, {"VEN_QCOM", "qcom", true},   {"VEN_1002", "amd", true},
      {"VEN_1002", "intel", false},  {"ven_8086", "intel", false},  {"VEN_80861", "intel", false},
      {"", "intel", false},          {"VEN_1234", "", false},        {"VEN_8086", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matchVendor(c.id, c.pattern), c.match) << c.id << " " << c.pattern;
}

// Three transforms as a machine with a GPU lists them: software synchronous, hardware asynchronous from
// Intel, hardware asynchronous from NVIDIA. The result is the index of the first candidate of each list.
TEST(MFTChoice, OptionsPickTheirTransform) {
  const MFTEntryTraits software{true, false, false, ""};
  const MFTEntryTraits intel{true, true, true, "VEN_8086"};
  const MFTEntryTraits nvidia{true, true, true, "VEN_10DE"};
  struct Case {
    std::map<std::string, std::string> values;
    std::vector<MFTEntryTraits> entries;
    int expected;  // -1: none
  };
  // The software transform is second, so index 1 for the default options cannot come from merely
  // taking the first entry.
  const std::vector<MFTEntryTraits> three{intel, software, nvidia};
  const Case cases[] = {
      {{}, three, 1},
      {{{"hardware", "1"}}, three, 0},
      {{{"hardware", "intel"}}, three, 0},
      {{{"hardware", "nv"}}, three, 2},
      {{{"hardware", "NVIDIA"}}, three, -1},
      {{{"activate", "2"}}, three, 2},
      {{{"activate", "2"}}, {intel, software}, -1},
      {{}, {intel, nvidia}, -1},
      {{}, {MFTEntryTraits{false, true, true, ""}, software}, 0},  // unreadable attributes are tried
      {{{"hardware", "0"}, {"async", "1"}}, {MFTEntryTraits{true, true, false, "VEN_8086"}}, 0},
  };
  for (const Case& c : cases) {
    MFTOptions o;
    ASSERT_TRUE(readMFTOptions(*optionsOf(c.values), abi::MediaType::Video, &o));
    int chosen = -1;
    for (int i = 0; i < static_cast<int>(c.entries.size()); ++i) {
      // The rule is told whether a transform is already kept. The loop still asks about the later
      // entries, and the second condition keeps the first hit from being replaced.
      if (isMFTCandidate(i, o, chosen >= 0, c.entries[i]) && chosen < 0) chosen = i;
    }
    EXPECT_EQ(chosen, c.expected) << testing::PrintToString(c.values);
  }
}

TEST(MFTChoice, WithActivateTheKeptTransformDoesNotStopTheIndex) {
  MFTOptions o;
  // An explicit index overrides the "already kept" flag: entry 1 passes with the flag set and
  // entry 0 fails without it. Back at -1, the flag alone rejects entry 1.
  o.activate = 1;
  EXPECT_TRUE(isMFTCandidate(1, o, true, MFTEntryTraits{}));
  EXPECT_FALSE(isMFTCandidate(0, o, false, MFTEntryTraits{}));
  o.activate = -1;
  EXPECT_FALSE(isMFTCandidate(1, o, true, MFTEntryTraits{}));
}

}  // namespace
}  // namespace zel
