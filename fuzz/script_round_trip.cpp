// The script reader and the section writer over any file and any values:
// the section "Config" written into the file reads back as written, and
// writing it again changes no byte (the round-trip check the unit tests
// share).
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/ini_round_trip.h"

// Input: the values, each ended by a NUL (at most 16), up to the first
// "\n\n\n"; then the file as it was before the write.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n\n\n");
  const std::string head = input.substr(0, split);
  const std::string file = split == std::string::npos ? std::string() : input.substr(split + 3);
  std::vector<std::string> values;
  for (size_t at = 0; at < head.size() && values.size() < 16;) {
    size_t end = head.find('\0', at);
    if (end == std::string::npos) end = head.size();
    values.push_back(head.substr(at, end - at));
    at = end + 1;
  }
  const std::string fault = testsupport::SectionRoundTripFault(file, values);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    fuzzsupport::Fail("the section does not round-trip");
  }
  return 0;
}
