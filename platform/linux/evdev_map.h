// How evdev nodes translate into game-controller terms: which nodes are game
// controllers, which absolute axes are which HID usages, how values, hats and
// buttons map, and the synthesised instance identity. Pure functions of text
// and numbers, so that they can be checked without devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/game_input.h"

namespace plat::evdev {

// A capability bitmap as sysfs prints it: hexadecimal words, most significant
// first, separated by blanks, each as wide as the kernel's long.
class Bitmap {
 public:
  Bitmap() = default;
  explicit Bitmap(const std::string& text);
  bool Test(unsigned bit) const;
  bool Any() const;

 private:
  std::vector<uint64_t> words_;  // least significant first
};

// The node's capabilities as sysfs lists them.
struct Capabilities {
  Bitmap ev, abs, key, ff, properties;
};

// A game controller in the manner of udev's joystick rule: absolute axes, a
// joystick axis or joystick buttons, and nothing that makes it a tablet, a
// touch surface or an accelerometer.
bool IsGameController(const Capabilities& caps);
// Has any force-feedback effect.
bool HasForceFeedback(const Capabilities& caps);

// HID usage of an absolute axis (hid-input maps Generic Desktop usage 0x30 + k
// to axis code k); 0 for codes that are not axes (hats among them).
uint16_t AxisUsage(unsigned abs_code);
// The axis's name as a game-controller API names it by default.
const char* AxisName(unsigned abs_code);
// A value of [min, max] on 0 to 65535, clamped; 32768 for an empty range.
int32_t ScaleAxis(int32_t value, int32_t min, int32_t max);
// A hat's x and y (their signs) as hundredths of degrees clockwise from north;
// 0xFFFFFFFF when centred.
uint32_t HatDirection(int32_t x, int32_t y);
// The button key codes among `present` (ascending), in button order: the
// joystick range upwards first, then the miscellaneous buttons below it; at
// most 128.
std::vector<uint16_t> ButtonCodes(const std::vector<uint16_t>& present);

// The identity of a node from its ids and its phys and uniq texts; `fallback`
// (the kernel's name of the input device) stands in when both are empty.
GameInputGuid MakeGuid(uint16_t bustype, uint16_t vendor, uint16_t product, uint16_t version,
                       const std::string& phys, const std::string& uniq, const std::string& fallback);

}  // namespace plat::evdev
