// The HID report-descriptor parser over any bytes: it ends, reads nothing
// outside the descriptor, and reports no more collections than it allows.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/hid_report_descriptor.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  plat::HidDescriptorCaps caps;
  if (!plat::ParseReportDescriptor(bytes.data(), bytes.size(), &caps)) return 0;
  Check(caps.collections.size() <= 64, "more than 64 top-level collections");
  return 0;
}
