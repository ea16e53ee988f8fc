/*
 * Turns sysfs capability text and evdev codes into game-controller terms. Bitmap parses the
 * hexadecimal words that sysfs prints, and IsGameController and HasForceFeedback test the bitmaps
 * grouped in Capabilities. The remaining functions convert axis codes, raw values, hat signs and
 * key codes into usages, names, a 0 to 65535 range, compass hundredths and a button order.
 * MakeGuid combines FNV-1a hashes of a node's location texts with its ids.
 */
#include "platform/linux/evdev_map.h"

#include <linux/input-event-codes.h>

#include <cstdlib>

namespace plat::evdev {

// Splits the text on blanks into tokens and parses each as hexadecimal. For example, "1 3" gives
// words_ {3, 1}, which sets bits 0, 1 and 64.
Bitmap::Bitmap(const std::string& text) {
  std::vector<uint64_t> msb_first;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) i++;
    size_t start = i;
    uint64_t word = 0;
    bool valid = true;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\t') {
      char c = text[i];
      int digit = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      // A seventeenth digit or any non-hex character spoils the whole token, because more digits
      // would not fit one 64-bit word.
      if (digit < 0 || i - start >= 16) valid = false;
      if (valid) word = (word << 4) | static_cast<uint64_t>(digit);
      i++;
    }
    // A spoilt token still takes its slot as 0, so the words after it keep their bit positions.
    if (i > start) msb_first.push_back(valid ? word : 0);
  }
  words_.assign(msb_first.rbegin(), msb_first.rend());
}

bool Bitmap::Test(unsigned bit) const {
  // The kernel prints longs; on a 64-bit kernel each word holds 64 bits.
  size_t word = bit / 64;
  // Bits beyond the parsed words read as clear, so an empty or unreadable attribute tests false
  // everywhere.
  return word < words_.size() && ((words_[word] >> (bit % 64)) & 1) != 0;
}

bool Bitmap::Any() const {
  for (uint64_t w : words_) {
    if (w != 0) return true;
  }
  return false;
}

namespace {

// Both ends are inclusive.
bool AnyKeyIn(const Bitmap& keys, unsigned first, unsigned last) {
  for (unsigned code = first; code <= last; code++) {
    if (keys.Test(code)) return true;
  }
  return false;
}

}  // namespace

// Absolute axes alone are not enough, since touchpads and tablets report ABS_X and ABS_Y too. The
// node also needs a joystick button or one of the axes listed below.
bool IsGameController(const Capabilities& caps) {
  if (!caps.ev.Test(EV_ABS)) return false;
  if (caps.properties.Test(INPUT_PROP_ACCELEROMETER)) return false;
  if (caps.key.Test(BTN_TOUCH) || caps.key.Test(BTN_TOOL_PEN) || caps.key.Test(BTN_STYLUS)) return false;
  bool joystick_keys = AnyKeyIn(caps.key, BTN_JOYSTICK, BTN_THUMBR) ||
                       AnyKeyIn(caps.key, BTN_TRIGGER_HAPPY, BTN_TRIGGER_HAPPY40);
  bool joystick_axes = false;
  for (unsigned code : {ABS_RX, ABS_RY, ABS_RZ, ABS_THROTTLE, ABS_RUDDER, ABS_WHEEL, ABS_GAS, ABS_BRAKE}) {
    if (caps.abs.Test(code)) joystick_axes = true;
  }
  return joystick_keys || joystick_axes;
}

bool HasForceFeedback(const Capabilities& caps) { return caps.ff.Any(); }

uint16_t AxisUsage(unsigned abs_code) {
  switch (abs_code) {
    case ABS_X: return 0x30;
    case ABS_Y: return 0x31;
    case ABS_Z: return 0x32;
    case ABS_RX: return 0x33;
    case ABS_RY: return 0x34;
    case ABS_RZ: return 0x35;
    case ABS_THROTTLE: return 0x36;  // HID Slider
    case ABS_RUDDER: return 0x37;    // HID Dial
    case ABS_WHEEL: return 0x38;
    case ABS_GAS: return 0xC4;    // Simulation page Accelerator
    case ABS_BRAKE: return 0xC5;  // Simulation page Brake
    default: return 0;
  }
}

const char* AxisName(unsigned abs_code) {
  switch (abs_code) {
    case ABS_X: return "X Axis";
    case ABS_Y: return "Y Axis";
    case ABS_Z: return "Z Axis";
    case ABS_RX: return "X Rotation";
    case ABS_RY: return "Y Rotation";
    case ABS_RZ: return "Z Rotation";
    case ABS_THROTTLE: return "Slider";
    case ABS_RUDDER: return "Dial";
    case ABS_WHEEL: return "Wheel";
    case ABS_GAS: return "Accelerator";
    case ABS_BRAKE: return "Brake";
    default: return "";
  }
}

// Works in 64 bits because (v - min) * 65535 can exceed 32 bits. For example, value 0 on [-32768,
// 32767] gives 32768 * 65535 / 65535 = 32768.
int32_t ScaleAxis(int32_t value, int32_t min, int32_t max) {
  if (max <= min) return 32768;
  int64_t v = value;
  if (v < min) v = min;
  if (v > max) v = max;
  return static_cast<int32_t>((v - min) * 65535 / (static_cast<int64_t>(max) - min));
}

uint32_t HatDirection(int32_t x, int32_t y) {
  int sx = (x > 0) - (x < 0);
  int sy = (y > 0) - (y < 0);
  // Rows by y (up, middle, down), columns by x (left, middle, right).
  static const uint32_t kTable[3][3] = {
      {31500, 0, 4500},
      {27000, 0xFFFFFFFF, 9000},
      {22500, 18000, 13500},
  };
  // Each sign is mapped from -1..1 to an index 0..2. For example, x = 1 and y = -1 select row 0,
  // column 2, which is 4500.
  return kTable[sy + 1][sx + 1];
}

// For example, present {BTN_0, BTN_TRIGGER} yields {BTN_TRIGGER, BTN_0}. Codes below BTN_MISC are
// left out.
std::vector<uint16_t> ButtonCodes(const std::vector<uint16_t>& present) {
  std::vector<uint16_t> order;
  for (uint16_t code : present) {
    if (code >= BTN_JOYSTICK && code <= KEY_MAX) order.push_back(code);
  }
  for (uint16_t code : present) {
    if (code >= BTN_MISC && code < BTN_JOYSTICK) order.push_back(code);
  }
  if (order.size() > 128) order.resize(128);
  return order;
}

namespace {

// One FNV-1a pass seeded with `hash`, so different seeds give independent-looking results for the
// same text.
uint32_t Fnv1a(const std::string& text, uint32_t hash) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

GameInputGuid MakeGuid(uint16_t bustype, uint16_t vendor, uint16_t product, uint16_t version,
                       const std::string& phys, const std::string& uniq, const std::string& fallback) {
  // phys names the port the device hangs on, uniq tells apart devices without
  // one (wireless pads); both survive unplugging and plugging in again.
  std::string where = phys + "\n" + uniq;
  // The "\n" separator keeps phys "ab" with empty uniq apart from phys "a" with uniq "b".
  if (phys.empty() && uniq.empty()) where = fallback;
  GameInputGuid guid;
  // data1 and the last four bytes of data4 come from two passes over the same text with different
  // seeds.
  guid.data1 = Fnv1a(where, 2166136261u);
  guid.data2 = vendor;
  guid.data3 = product;
  // Version and bus type are stored high byte first.
  guid.data4[0] = static_cast<uint8_t>(version >> 8);
  guid.data4[1] = static_cast<uint8_t>(version);
  guid.data4[2] = static_cast<uint8_t>(bustype >> 8);
  guid.data4[3] = static_cast<uint8_t>(bustype);
  uint32_t second = Fnv1a(where, 0x811C9DC5u ^ 0x5A5A5A5Au);
  for (int i = 0; i < 4; i++) guid.data4[4 + i] = static_cast<uint8_t>(second >> (24 - 8 * i));
  return guid;
}

}  // namespace plat::evdev
