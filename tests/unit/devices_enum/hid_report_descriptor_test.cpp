// Report descriptors read into top-level collections and report lengths.
#include "platform/hid_report_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Expected {
  uint16_t page, usage, input, output, feature;
};

struct Case {
  const char* what;
  Bytes descriptor;
  bool numbered;
  std::vector<Expected> collections;
};

// A serial-emulation interface: vendor page, 64 bytes in, 32 out.
const Bytes kSerialEmulation = {0x06, 0xC9, 0xFF, 0x09, 0x04, 0xA1, 0x5C, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF,
                                0x00, 0x95, 0x40, 0x09, 0x75, 0x81, 0x02, 0x95, 0x20, 0x09, 0x76, 0x91, 0x02,
                                0x95, 0x04, 0x09, 0x76, 0xB1, 0x02, 0xC0};

// A joystick whose axes sit in a nested physical collection: still one
// top-level collection, and the nested fields count towards its report.
const Bytes kJoystick = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,  // usage page 1, joystick, application
                         0x09, 0x01, 0xA1, 0x00,              // pointer, physical
                         0x09, 0x30, 0x09, 0x31, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,  // two 16-bit axes
                         0xC0,                                                      // end physical
                         0x05, 0x09, 0x75, 0x01, 0x95, 0x0C, 0x81, 0x02,            // twelve buttons
                         0x95, 0x04, 0x81, 0x01,                                    // padding
                         0x75, 0x08, 0x95, 0x01, 0x91, 0x02,                        // one output byte
                         0xC0};

// Two top-level collections with report ids; the keyboard's input report
// grows over two items, Push and Pop keep the report size of the outer one.
const Bytes kTwoCollections = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01,  // keyboard, report 1
    0x75, 0x08, 0x95, 0x01, 0x81, 0x02,              // 1 byte
    0xA4, 0x75, 0x01, 0x95, 0x05, 0x91, 0x02, 0xB4,  // push, 5 output bits, pop
    0x95, 0x06, 0x81, 0x00,                          // 6 more bytes in
    0xC0,
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,  // consumer control, report 2
    0x75, 0x10, 0x95, 0x01, 0x81, 0x00,              // 2 bytes in
    0x85, 0x03, 0x95, 0x03, 0x81, 0x00,              // report 3: 6 bytes in, the longest
    0xC0};

// A four-byte usage carries its own page; a long item is stepped over.
const Bytes kExtendedUsage = {0x05, 0x0C, 0x0B, 0x3A, 0x00, 0x01, 0x00, 0xA1, 0x01, 0xFE, 0x02, 0x10,
                              0xAA, 0xBB, 0x75, 0x08, 0x95, 0x08, 0x91, 0x02, 0xC0};

// Outputs whose declared bits add up past 2^64: the length stays at its
// largest instead of wrapping round to a small one.
const Bytes kHugeOutputs = {0xA1, 0x01,                                      // application
                            0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF,  // size and count 2^32 - 1
                            0xFF, 0xFF, 0x91, 0x02,                          // 2^64 - 2^33 + 1 bits
                            0x75, 0x02, 0x91, 0x02,                          // 2^33 - 2 more
                            0x75, 0x09, 0x95, 0x01, 0x91, 0x02,              // 9 more
                            0xC0};

TEST(HidReportDescriptorTest, CollectionsAndReportLengths) {
  const Case cases[] = {
      {"serial emulation", kSerialEmulation, false, {{0xFFC9, 0x04, 65, 33, 5}}},
      {"joystick", kJoystick, false, {{0x01, 0x04, 7, 2, 0}}},
      {"two collections", kTwoCollections, true, {{0x01, 0x06, 8, 2, 0}, {0x0C, 0x01, 7, 0, 0}}},
      {"extended usage", kExtendedUsage, false, {{0x01, 0x3A, 0, 9, 0}}},
      {"empty", {}, false, {}},
      {"huge outputs", kHugeOutputs, false, {{0x00, 0x00, 0, 0xFFFF, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::HidDescriptorCaps caps;
    ASSERT_TRUE(plat::ParseReportDescriptor(c.descriptor.data(), c.descriptor.size(), &caps));
    EXPECT_EQ(caps.numbered_reports, c.numbered);
    ASSERT_EQ(caps.collections.size(), c.collections.size());
    for (size_t i = 0; i < c.collections.size(); i++) {
      const plat::HidCollectionCaps& got = caps.collections[i];
      const Expected& want = c.collections[i];
      EXPECT_EQ(got.usage_page, want.page) << i;
      EXPECT_EQ(got.usage, want.usage) << i;
      EXPECT_EQ(got.input_report_length, want.input) << i;
      EXPECT_EQ(got.output_report_length, want.output) << i;
      EXPECT_EQ(got.feature_report_length, want.feature) << i;
    }
  }
}

TEST(HidReportDescriptorTest, MalformedDescriptorsAreRefused) {
  Bytes too_many(65 * 3, 0);
  for (size_t i = 0; i < 65; i++) {
    too_many[3 * i] = 0xA1;
    too_many[3 * i + 1] = 0x01;
    too_many[3 * i + 2] = 0xC0;
  }
  const std::pair<const char*, Bytes> cases[] = {
      {"item cut short", {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x26, 0xFF}},
      {"long item cut short", {0xFE, 0x05, 0x10, 0x01}},
      {"end without collection", {0x05, 0x01, 0xC0}},
      {"pop without push", {0xB4}},
      {"65 top-level collections", too_many},
  };
  for (const auto& [what, bytes] : cases) {
    plat::HidDescriptorCaps caps;
    EXPECT_FALSE(plat::ParseReportDescriptor(bytes.data(), bytes.size(), &caps)) << what;
  }
}

}  // namespace
