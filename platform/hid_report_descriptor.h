// Reading a HID report descriptor: its top-level collections with their
// usage and the length of their reports. Pure code on bytes, no device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

struct HidCollectionCaps {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  // The longest report of each kind in the collection, in bytes, plus one
  // byte for the report id (also when reports are not numbered: the id byte
  // is 0 then); 0 when the collection has no report of that kind.
  uint16_t input_report_length = 0;
  uint16_t output_report_length = 0;
  uint16_t feature_report_length = 0;
};

struct HidDescriptorCaps {
  std::vector<HidCollectionCaps> collections;
  bool numbered_reports = false;  // the descriptor declares report ids
};

// Reads `length` bytes of a report descriptor. False for a descriptor that
// ends inside an item, closes more collections than it opened, nests too
// deep or declares more than 64 top-level collections; `caps` then means
// nothing.
bool ParseReportDescriptor(const uint8_t* bytes, size_t length, HidDescriptorCaps* caps);

}  // namespace plat
