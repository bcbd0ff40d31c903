// SEI messages, ITU-T T.35 payloads and A/53 cc_data on hand-built bytes.
#include <gtest/gtest.h>

#include "codec/sei_parser.h"
#include "support/log_capture.h"
#include "tests/codec/parser_test_support.h"

namespace zel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// ccCount is written into the header independently of the number of triplets, so that the two can
// contradict each other. A matching atsc(0xB5, 2, 2) has 17 bytes: 10 of header, 6 of triplets and
// the closing FF. ccCount must stay below 32 to fit its five bits.
Bytes atsc(uint8_t country, uint8_t ccCount, int triplets) {
  Bytes b = {country, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, static_cast<uint8_t>(0xC0 | ccCount), 0xFF};
  // The second byte numbers the triplets (FC 10 20, FC 11 20), so a test can tell which ones were
  // collected.
  for (int i = 0; i < triplets; ++i) b.insert(b.end(), {0xFC, static_cast<uint8_t>(0x10 + i), 0x20});
  b.push_back(0xFF);
  return b;
}

TEST(T35, PayloadsByCountryAndProvider) {
  struct Case {
    const char* what;
    Bytes payload;
    int result;
    size_t appended;
    const char* message;  // logged once, or null for silence
  };
  // The header of the accepted Dolby payload at the end of this test, with the country changed:
  // 0x26 is accepted for captions but not here.
  Bytes dolbyWrongCountry = {0x26, 0x00, 0x3B, 0x00, 0x00, 0x08, 0x00, 0x19};
  Bytes badType = atsc(0xB5, 2, 2);
  // Byte 7 is the user data type code; 03 means cc_data.
  badType[7] = 0x04;
  Bytes noProcess = atsc(0xB5, 2, 2);
  // 0x82 is 0xC2 without the 0x40 bit, the process flag; the count in the low bits is still 2, so
  // the flag alone causes the refusal.
  noProcess[8] = 0x82;
  // In the second case 17 - 10 = 7 bytes follow the header, but 3 triplets need 9, so nothing is
  // collected, not even the two triplets present. The message texts must match the parser's
  // wording exactly, odd spellings included.
  const Case cases[] = {
      {"two triplets", atsc(0xB5, 2, 2), kT35Captions, 6, nullptr},
      {"cc_count 3 with two triplets", atsc(0xB5, 3, 2), kT35Nothing, 0, "a53cc bad cc_count: 3, bytes left: 7"},
      {"country 0x26 captions", atsc(0x26, 1, 1), kT35Captions, 3, nullptr},
      {"country 0x26 Dolby", dolbyWrongCountry, kT35Nothing, 0,
       "invalid itu t35 data country_code or provider_oriented_code"},
      {"cc_count 0", atsc(0xB5, 0, 1), kT35Nothing, 0, "a53cc no cc_count"},
      {"user_data_type_code 4", badType, kT35Nothing, 0, "a53cc bad user_data_type_code"},
      {"process flag off", noProcess, kT35Nothing, 0, "a53cc bad process_cc_data_flag"},
      {"short ATSC", {0xB5, 0x00, 0x31, 'G', 'A'}, kT35Nothing, 0, "invalid itu t t35 data: ATSC"},
      {"short Dolby", {0xB5, 0x00, 0x3B, 0x00}, kT35Nothing, 0, "invalid itu t35 data: dolby"},
      {"not GA94", {0xB5, 0x00, 0x31, 'D', 'T', 'G', '1', 0x03, 0xC1, 0xFF, 1, 2, 3, 0xFF}, kT35Nothing, 0, nullptr},
      {"other country", {0x12, 0x00, 0x31, 0x00}, kT35Nothing, 0, "unsupported ITU-T T35 country code: 0X12"},
      {"extension country", {0xFF, 0x01, 0x00, 0x31}, kT35Nothing, 0, "unsupported ITU-T T35 country code: 0XFF"},
      {"extension country cut", {0xFF, 0x01, 0x00}, kT35Nothing, 0, "invalid itu-t t.35 data"},
      {"two bytes", {0xB5, 0x00}, kT35Nothing, 0, nullptr},
      {"other provider", {0xB5, 0x00, 0x2F, 1, 2, 3, 4, 5}, kT35Nothing, 0, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log(abi::LogLevel::Warning);
    // A byte that is already there shows whether the parser appends: captions go after it, and a
    // refused payload leaves the size at 1.
    Bytes buffer = {0xAA};
    EXPECT_EQ(parseT35(c.payload.data(), c.payload.size(), buffer), c.result) << c.what;
    EXPECT_EQ(buffer.size(), 1 + c.appended) << c.what;
    if (c.message) {
      // Checks for exactly one message, so logging the same refusal twice also fails.
      EXPECT_EQ(log.containing(c.message).size(), 1u) << c.what;
    } else {
      EXPECT_TRUE(log.messages().empty()) << c.what;
    }
  }
  const Bytes dolby = {0xB5, 0x00, 0x3B, 0x00, 0x00, 0x08, 0x00, 0x19, 0x80};
  Bytes buffer = {0xAA};
  EXPECT_EQ(parseT35(dolby.data(), dolby.size(), buffer), kT35DolbyVision);
  // Dolby data replaces what the buffer held, unlike captions: the 0xAA is gone. The first 7
  // bytes, country to 08 00, are removed and the rest begins with 0x19.
  EXPECT_EQ(buffer, (Bytes{0x19, 0x80}));
}

TEST(Sei, FirstMessageOnlySizeCheckAndLongTypes) {
  struct Case {
    const char* what;
    Bytes unit;  // after the NAL header
    bool reported;
    int type;
    std::string payload;
    const char* message;
  };
  // Type and size are sums of bytes that continue while a byte is FF: FF FF 05 is 255 + 255 + 5 =
  // 515. In the oversized case 5 bytes remain after type and size, hence "200 > 5"; a unit that
  // ends before its size is ignored.
  const Case cases[] = {
      {"two messages: only the first", {5, 2, 'a', 'b', 6, 1, 'c', 0x80}, true, 5, "ab", nullptr},
      {"type from FF bytes", {0xFF, 0xFF, 5, 1, 'z', 0x80}, true, 515, "z", nullptr},
      {"size beyond the unit", {4, 200, 1, 2, 3, 4, 5}, false, 0, "", "bad SEI(type 4) size: 200 > 5"},
      {"size field missing", {0xFF, 0xFF}, false, 0, "", nullptr},
      {"empty", {}, false, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    RecordingEvents events;
    Bytes captions;
    LogCapture log(abi::LogLevel::Warning);
    parseSei(c.unit.data(), c.unit.size(), 3.0, true, captions, events);
    // Stops the test on a wrong count, because the checks below index the first entry.
    ASSERT_EQ(events.seiList.size(), c.reported ? 1u : 0u) << c.what;
    if (c.reported) {
      EXPECT_EQ(events.seiList[0].type, c.type) << c.what;
      EXPECT_EQ(events.seiList[0].payload, c.payload) << c.what;
      EXPECT_EQ(events.seiList[0].time, 3.0) << c.what;
    }
    // A null message means that the log is not checked here, whereas in the T.35 table it demands
    // silence.
    if (c.message) {
      EXPECT_EQ(log.containing(c.message).size(), 1u) << c.what;
    }
  }
  // Captions are collected whether or not SEI payloads are reported.
  const Bytes payload = atsc(0xB5, 1, 1);
  // The unit ends right after its 14-byte payload, without the 0x80 trailer, so a message that
  // fills the unit exactly must still be accepted.
  Bytes unit = {4, static_cast<uint8_t>(payload.size())};
  unit.insert(unit.end(), payload.begin(), payload.end());
  RecordingEvents events;
  Bytes captions;
  parseSei(unit.data(), unit.size(), 0, false, captions, events);
  EXPECT_TRUE(events.seiList.empty());
  // The triplet alone is kept, without the header or the closing FF.
  EXPECT_EQ(captions, (Bytes{0xFC, 0x10, 0x20}));
}

}  // namespace
}  // namespace zel::test
