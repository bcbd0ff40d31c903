// Property targets: which targets fold into the "default" reader, switch values, and the store that
// replays properties to objects made later.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player/property_targets.h"
#include "zel/property.h"

namespace {

using zel::normalizePropertyTarget;
using zel::propertySwitchOn;
using zel::TargetProperties;

// Checks how a property finds its reader, first by pure functions and then by a store. Tables of
// literal inputs go through normalizePropertyTarget and propertySwitchOn, and a failed row prints
// its input. The store tests fill a TargetProperties, replay one target into a RecordingProperty
// and compare what arrived. The last test does this while a second thread is still storing.
struct NormalizeCase {
  const char* target;
  const char* key;
  const char* expectTarget;
  const char* expectKey;
};

TEST(PropertyTargets, OptionGroupsAndRecordTargetsFoldIntoTheDefaultReader) {
  // A folded target moves into the key with a dot, so ("avio", "timeout") becomes ("default",
  // "avio.timeout"). The record rows match by prefix, the other groups by whole name, and case
  // counts. An empty key still gets the dot: "io.".
  const NormalizeCase cases[] = {
      {"avformat", "probesize", "default", "avformat.probesize"},
      {"avcodec", "threads", "default", "avcodec.threads"},
      {"avio", "timeout", "default", "avio.timeout"},
      {"demux", "x", "default", "demux.x"},
      {"io", "buffer", "default", "io.buffer"},
      {"record", "movflags", "default", "record.movflags"},
      {"recordX", "k", "default", "recordX.k"},
      {"recorder", "format", "default", "recorder.format"},
      {"record.mp4", "k", "default", "record.mp4.k"},
      {"recor", "k", "recor", "k"},
      {"Record", "k", "Record", "k"},
      {"avformatx", "k", "avformatx", "k"},
      {"xavformat", "k", "xavformat", "k"},
      {"avfor", "k", "avfor", "k"},
      {"reader", "video.decoder", "reader", "video.decoder"},
      {"default", "k", "default", "k"},
      {"subtitle", "font", "subtitle", "font"},
      {"", "k", "", "k"},
      {"io", "", "default", "io."},
  };
  for (const NormalizeCase& c : cases) {
    const auto t = normalizePropertyTarget(c.target, c.key);
    EXPECT_EQ(t.target, c.expectTarget) << c.target;
    EXPECT_EQ(t.key, c.expectKey) << c.target;
  }
}

TEST(PropertyTargets, SwitchValuesAreDecimalIntegersAndAnythingElseIsZero) {
  // A leading space or plus sign is accepted, but trailing text turns the whole value off. The
  // largest 64-bit integer is on, while a number too big for 64 bits is off, not clamped.
  const std::pair<const char*, bool> cases[] = {
      {"1", true},      {"2", true},   {"+3", true},  {" 4", true},   {"9223372036854775807", true},
      {"0", false},     {"-1", false}, {"", false},   {"on", false},  {"true", false},
      {"1.5", false},   {"1e3", false}, {"0x10", false}, {"5 ", false}, {"12abc", false},
      {"99999999999999999999", false}, {"-", false},  {" ", false},
  };
  for (const auto& [text, on] : cases) EXPECT_EQ(propertySwitchOn(text), on) << "'" << text << "'";
}

class RecordingProperty : public zel::abi::Property {
 public:
  std::vector<std::pair<std::string, std::string>> changes;

 protected:
  // Appends without merging, so a key replayed twice would show up as two entries.
  void onPropertyChanged(const std::string& key, const std::string& value) override {
    changes.emplace_back(key, value);
  }
};

TEST(PropertyTargets, StoredPropertiesReachObjectsMadeLater) {
  TargetProperties store;
  store.store("subtitle", "font.size", "20");
  store.store("default", "avformat.probesize", "32");
  store.store("subtitle", "font.size", "24");  // replaces
  store.store("subtitle", "blur", "1");
  RecordingProperty renderer;
  store.applyTo("subtitle", renderer);
  // In key order, the later value only.
  EXPECT_EQ(renderer.changes, (std::vector<std::pair<std::string, std::string>>{{"blur", "1"}, {"font.size", "24"}}));
  EXPECT_EQ(renderer.get("font.size"), "24");
  RecordingProperty reader;
  store.applyTo("default", reader);
  EXPECT_EQ(reader.get("avformat.probesize"), "32");
  // A target that was never stored yields an empty replay and an empty set.
  RecordingProperty other;
  store.applyTo("nobody", other);
  EXPECT_TRUE(other.changes.empty());
  EXPECT_TRUE(store.of("nobody").empty());
  EXPECT_EQ(store.of("subtitle").size(), 2u);
}

TEST(PropertyTargets, StoringWhileApplyingIsSafe) {
  TargetProperties store;
  std::thread writer([&] {
    // The 2000 writes cycle through k0 to k49, so each key is replaced 40 times and the final
    // count does not depend on how the threads interleave.
    for (int i = 0; i < 2000; ++i) store.store("reader", "k" + std::to_string(i % 50), std::to_string(i));
  });
  for (int i = 0; i < 200; ++i) {
    RecordingProperty p;
    store.applyTo("reader", p);
  }
  // The count is exact only once the writer has finished.
  writer.join();
  EXPECT_EQ(store.of("reader").size(), 50u);
}

}  // namespace
