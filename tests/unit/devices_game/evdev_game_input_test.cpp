// The evdev side of game input: the translation rules, and the enumeration
// over a made-up sysfs input class.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/game_input.h"
#include "platform/linux/evdev_map.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace plat::evdev;

// ScaleAxis maps a raw value in min..max onto 0..65535 and clamps what falls outside. For example,
// 512 in 0..1023 gives 512*65535/1023 = 32799.5, which is cut to 32799. A range with min equal to
// max gives the centre, 32768. The last two rows span the whole int32 range and still reach both
// ends.
TEST(EvdevMap, AxesScaleOntoTheFullRange) {
  const struct {
    int32_t value, min, max, expected;
  } table[] = {
      {0, 0, 1023, 0},           {512, 0, 1023, 32799},        {1023, 0, 1023, 65535},
      {-32768, -32768, 32767, 0}, {0, -32768, 32767, 32768},   {32767, -32768, 32767, 65535},
      {-5, 0, 255, 0},           {300, 0, 255, 65535},         {7, 4, 4, 32768},
      {INT32_MAX, INT32_MIN, INT32_MAX, 65535},                {INT32_MIN, INT32_MIN, INT32_MAX, 0},
  };
  for (const auto& row : table) {
    // The message names the value and its range, so a failing row can be told apart from the
    // others.
    EXPECT_EQ(row.expected, ScaleAxis(row.value, row.min, row.max)) << row.value << " in " << row.min << ".." << row.max;
  }
}

// Each evdev axis code is paired with its usage and its name. The hat and pressure codes give
// usage 0 and an empty name, so they are not treated as axes.
TEST(EvdevMap, AxisUsagesNamesHatsAndButtons) {
  const struct {
    unsigned code;
    uint16_t usage;
    const char* name;
  } axes[] = {{ABS_X, 0x30, "X Axis"},       {ABS_Y, 0x31, "Y Axis"},       {ABS_Z, 0x32, "Z Axis"},
              {ABS_RX, 0x33, "X Rotation"},  {ABS_RY, 0x34, "Y Rotation"},  {ABS_RZ, 0x35, "Z Rotation"},
              {ABS_THROTTLE, 0x36, "Slider"}, {ABS_RUDDER, 0x37, "Dial"},    {ABS_WHEEL, 0x38, "Wheel"},
              {ABS_GAS, 0xC4, "Accelerator"}, {ABS_BRAKE, 0xC5, "Brake"},    {ABS_HAT0X, 0, ""},
              {ABS_PRESSURE, 0, ""}};
  for (const auto& a : axes) {
    EXPECT_EQ(a.usage, AxisUsage(a.code)) << a.code;
    EXPECT_STREQ(a.name, AxisName(a.code)) << a.code;
  }

  // Directions are in hundredths of a degree clockwise, with y -1 as north. Centred gives
  // 0xFFFFFFFF. The rows {0,-127} and {90,0} show that only the sign of each component counts.
  const struct {
    int32_t x, y;
    uint32_t direction;
  } hats[] = {{0, -1, 0},      {1, 0, 9000},      {0, 1, 18000},     {-1, 0, 27000}, {0, 0, 0xFFFFFFFF},
              {1, -1, 4500},   {1, 1, 13500},     {-1, 1, 22500},    {-1, -1, 31500}, {0, -127, 0}, {90, 0, 9000}};
  for (const auto& h : hats) EXPECT_EQ(h.direction, HatDirection(h.x, h.y)) << h.x << "," << h.y;

  // BTN_MISC has the lowest code here, yet ButtonCodes puts it after the joystick buttons and
  // after BTN_TRIGGER_HAPPY1.
  std::vector<uint16_t> present = {BTN_MISC, BTN_TRIGGER, BTN_THUMB, BTN_TRIGGER_HAPPY1};
  EXPECT_EQ((std::vector<uint16_t>{BTN_TRIGGER, BTN_THUMB, BTN_TRIGGER_HAPPY1, BTN_MISC}), ButtonCodes(present));
  std::vector<uint16_t> many;
  // 200 consecutive codes from BTN_JOYSTICK are offered, and ButtonCodes keeps no more than 128 of
  // them.
  for (uint16_t code = BTN_JOYSTICK; code < BTN_JOYSTICK + 200; code++) many.push_back(code);
  EXPECT_EQ(128u, ButtonCodes(many).size());
}

// The arguments are bus, vendor, product, version, phys, uniq and input name. With a phys given,
// the input name does not count (input7 and input9 give the same identity). The port, the uniq
// text or the bus type each make a different one.
TEST(EvdevMap, IdentityFollowsThePortAndTheIds) {
  plat::GameInputGuid a = MakeGuid(3, 0x046D, 0xC21D, 0x0111, "usb-0000:00:14.0-1/input0", "", "input7");
  EXPECT_EQ(a, MakeGuid(3, 0x046D, 0xC21D, 0x0111, "usb-0000:00:14.0-1/input0", "", "input9"));
  EXPECT_EQ(0x046D, a.data2);
  EXPECT_EQ(0xC21D, a.data3);
  EXPECT_FALSE(a == MakeGuid(3, 0x046D, 0xC21D, 0x0111, "usb-0000:00:14.0-2/input0", "", "input7"));
  EXPECT_FALSE(a == MakeGuid(3, 0x046D, 0xC21D, 0x0111, "usb-0000:00:14.0-1/input0", "aa:bb", "input7"));
  EXPECT_FALSE(a == MakeGuid(5, 0x046D, 0xC21D, 0x0111, "usb-0000:00:14.0-1/input0", "", "input7"));
  // When phys and uniq are both empty, the input name is what tells two devices apart.
  EXPECT_FALSE(MakeGuid(6, 1, 2, 3, "", "", "input7") == MakeGuid(6, 1, 2, 3, "", "", "input8"));
}

// A sysfs input class with one node per kind of input device.
class EvdevEnumeration : public ::testing::Test {
 protected:
  // Environment variables point the code at the temporary roots. Each test builds its own
  // class/input tree.
  void SetUp() override {
    setenv("QUORVANE_SYSFS_ROOT", sys_.path().c_str(), 1);
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    dev_.MakeDir("input");
  }
  void TearDown() override {
    unsetenv("QUORVANE_SYSFS_ROOT");
    unsetenv("QUORVANE_DEV_ROOT");
  }

  // The capability fields are sysfs bitmap text. ff and props default to "0", so a node has no
  // force feedback and no properties unless a test sets them.
  struct NodeSpec {
    std::string node, name, phys, ev, abs, key, ff = "0", props = "0";
  };
  // The class entry is a real directory whose device link is absolute. The file under the device
  // root holds plain text, so nothing at that path opens as an evdev device.
  void AddNode(const NodeSpec& n, const std::string& input) {
    std::string device = "devices/virtual/input/" + input;
    sys_.MakeDir(device + "/id");
    sys_.MakeDir(device + "/capabilities");
    sys_.Write(device + "/name", n.name + "\n");
    sys_.Write(device + "/phys", n.phys + "\n");
    sys_.Write(device + "/uniq", "\n");
    for (const char* id : {"bustype", "vendor", "product", "version"}) sys_.Write(device + "/id/" + id, "0003\n");
    sys_.Write(device + "/capabilities/ev", n.ev + "\n");
    sys_.Write(device + "/capabilities/abs", n.abs + "\n");
    sys_.Write(device + "/capabilities/key", n.key + "\n");
    sys_.Write(device + "/capabilities/ff", n.ff + "\n");
    sys_.Write(device + "/properties", n.props + "\n");
    sys_.MakeDir("class/input/" + n.node);
    std::filesystem::create_directory_symlink(sys_.File(device), sys_.File("class/input/" + n.node + "/device"));
    dev_.Write("input/" + n.node, "not an input node");
  }

  testsupport::TempDir sys_;
  testsupport::TempDir dev_;
};

// mouse0 is a bare directory with no device link or capability files, and it must not be listed
// either.
TEST_F(EvdevEnumeration, ListsGameControllersInNodeOrder) {
  const std::string trigger_key = "100000000 0 0 0 0";  // BTN_TRIGGER
  const std::string south_key = "1000000000000 0 0 0 0";  // BTN_SOUTH
  // The seventh field gives the gamepad a non-zero force-feedback bitmap. That is why all[2]
  // reports force feedback and Enumerate(true) keeps only this node.
  AddNode({"event10", "Gamepad", "usb-1/input0", "20000b", "3003f", south_key, "10000 0"}, "input10");
  AddNode({"event2", "Joystick", "usb-2/input0", "b", "30023", trigger_key}, "input2");
  AddNode({"event3", "Keyboard", "usb-3/input0", "120013", "0", "ffffffff fffffffe"}, "input3");
  // A pen tablet has wheel and throttle axes, but pen and touch keys.
  AddNode({"event4", "Tablet", "usb-5/input0", "b", "143", "c01 0 0 0 0 0"}, "input4");
  // Only the non-zero properties value sets this node apart from an axis device, and it is left
  // out.
  AddNode({"event5", "Motion sensors", "usb-2/input1", "9", "3f", "0", "0", "40"}, "input5");  // accelerometer
  AddNode({"event6", "Pedals", "usb-4/input0", "9", "400", "0"}, "input6");  // ABS_BRAKE only
  sys_.MakeDir("class/input/mouse0");

  // Enumerate(false) lists every game controller, with or without force feedback.
  plat::GameInput& input = plat::GetGameInput();
  std::vector<plat::GameInputInstance> all = input.Enumerate(false);
  std::vector<std::string> names;
  for (const auto& i : all) names.push_back(i.product_name);
  // The order is event2, event6, event10, which is numeric node order. Plain text order would put
  // event10 first.
  EXPECT_EQ((std::vector<std::string>{"Joystick", "Pedals", "Gamepad"}), names);
  ASSERT_EQ(3u, all.size());
  EXPECT_FALSE(all[0].force_feedback);
  EXPECT_TRUE(all[2].force_feedback);
  EXPECT_FALSE(all[0].guid == all[2].guid);
  // Enumerating the same node again gives the same identity.
  EXPECT_EQ(all[0].guid, input.Enumerate(false)[0].guid);

  // Enumerate(true) keeps only controllers with force feedback.
  std::vector<plat::GameInputInstance> ff = input.Enumerate(true);
  ASSERT_EQ(1u, ff.size());
  EXPECT_EQ("Gamepad", ff[0].product_name);

  // What stands at the node's path is not an evdev device; an identity that
  // was never enumerated has no node at all.
  EXPECT_EQ(nullptr, input.CreateDevice(all[0].guid));
  // The identity is default-constructed and only data1 is set, so it matches no enumerated node.
  plat::GameInputGuid unknown;
  unknown.data1 = 0x12345678;
  EXPECT_EQ(nullptr, input.CreateDevice(unknown));
}

}  // namespace
