#include "platform/hid_report_descriptor.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace plat {

namespace {

constexpr size_t kMaxCollections = 64;
constexpr int kMaxDepth = 32;
constexpr int kMaxPushes = 16;

// Item types and tags of the short items this reader looks at.
enum : uint8_t { kTypeMain = 0, kTypeGlobal = 1, kTypeLocal = 2 };
enum : uint8_t { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum : uint8_t { kUsagePage = 0x0, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };
enum : uint8_t { kUsage = 0x0 };

struct Globals {
  uint32_t usage_page = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint32_t report_id = 0;
};

// Bits per (collection, kind, report id); kinds 0 input, 1 output, 2 feature.
using ReportKey = std::tuple<size_t, int, uint32_t>;

// Report bits are summed up to this bound, which already gives the longest
// length a report can have: the sum then cannot wrap, however large the
// sizes and counts a descriptor declares (each product is below 2^64 - 2^33).
constexpr uint64_t kMaxReportBits = 0xFFFFull * 8;

uint16_t LengthInBytes(uint64_t bits) {
  uint64_t bytes = (bits + 7) / 8 + 1;  // the report id byte
  return static_cast<uint16_t>(std::min<uint64_t>(bytes, 0xFFFF));
}

}  // namespace

bool ParseReportDescriptor(const uint8_t* bytes, size_t length, HidDescriptorCaps* caps) {
  caps->collections.clear();
  caps->numbered_reports = false;
  Globals globals;
  std::vector<Globals> pushed;
  bool have_usage = false;
  uint32_t usage = 0;  // the first usage of the current main item, maybe with its page
  bool usage_has_page = false;
  int depth = 0;
  std::map<ReportKey, uint64_t> bits;

  size_t at = 0;
  while (at < length) {
    uint8_t prefix = bytes[at];
    if (prefix == 0xFE) {  // long item: size, tag, data; nothing of interest
      if (at + 2 >= length) return false;
      size_t size = bytes[at + 1];
      if (at + 3 + size > length) return false;
      at += 3 + size;
      continue;
    }
    size_t size = prefix & 3;
    if (size == 3) size = 4;
    if (at + 1 + size > length) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < size; i++) value |= static_cast<uint32_t>(bytes[at + 1 + i]) << (8 * i);
    uint8_t type = (prefix >> 2) & 3;
    uint8_t tag = prefix >> 4;
    at += 1 + size;

    if (type == kTypeMain) {
      switch (tag) {
        case kCollection:
          if (depth == 0) {
            if (caps->collections.size() >= kMaxCollections) return false;
            HidCollectionCaps c;
            c.usage_page = static_cast<uint16_t>(usage_has_page ? usage >> 16 : globals.usage_page);
            c.usage = static_cast<uint16_t>(usage);
            caps->collections.push_back(c);
          }
          if (++depth > kMaxDepth) return false;
          break;
        case kEndCollection:
          if (depth == 0) return false;
          depth--;
          break;
        case kInput:
        case kOutput:
        case kFeature:
          // Reports outside every collection belong to none.
          if (depth > 0) {
            int kind = tag == kInput ? 0 : tag == kOutput ? 1 : 2;
            uint64_t& sum = bits[{caps->collections.size() - 1, kind, globals.report_id}];
            sum = std::min(sum + static_cast<uint64_t>(globals.report_size) * globals.report_count, kMaxReportBits);
          }
          break;
        default:
          break;
      }
      have_usage = false;
      usage_has_page = false;
      usage = 0;
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kUsagePage: globals.usage_page = value; break;
        case kReportSize: globals.report_size = value; break;
        case kReportCount: globals.report_count = value; break;
        case kReportId:
          globals.report_id = value;
          caps->numbered_reports = true;
          break;
        case kPush:
          if (pushed.size() >= kMaxPushes) return false;
          pushed.push_back(globals);
          break;
        case kPop:
          if (pushed.empty()) return false;
          globals = pushed.back();
          pushed.pop_back();
          break;
        default:
          break;
      }
    } else if (type == kTypeLocal && tag == kUsage && !have_usage) {
      have_usage = true;
      usage = value;
      usage_has_page = size == 4;  // a four-byte usage carries its page
    }
  }

  for (const auto& [key, count] : bits) {
    HidCollectionCaps& c = caps->collections[std::get<0>(key)];
    uint16_t* target = std::get<1>(key) == 0   ? &c.input_report_length
                       : std::get<1>(key) == 1 ? &c.output_report_length
                                               : &c.feature_report_length;
    *target = std::max(*target, LengthInBytes(count));
  }
  return true;
}

}  // namespace plat
