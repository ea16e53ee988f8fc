// The evdev backend as it runs for users: the real game-input code and the
// game-device list over nodes of a made-up input class, read through the
// libevdev stand-in. Each scripted stream (axes, buttons, hats, dropped
// events and their resync, a device removed mid-poll) is followed by what a
// page reads: the device's state and the JSON members.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "devices/game_devices.h"
#include "devices/game_json.h"
#include "tests/fakes/libevdev/libevdev_standin.h"
#include "tests/support/temp_dir.h"

namespace {

namespace standin = fakes::evdev;

// A capability bitmap as sysfs prints it: 64-bit words in hexadecimal, the
// most significant first.
std::string BitmapText(const std::set<unsigned>& bits) {
  unsigned words = 1;
  for (unsigned bit : bits) words = std::max(words, bit / 64 + 1);
  std::string text;
  for (unsigned w = words; w-- > 0;) {
    uint64_t word = 0;
    for (unsigned bit : bits) {
      if (bit / 64 == w) word |= uint64_t{1} << (bit % 64);
    }
    char piece[24];
    std::snprintf(piece, sizeof piece, "%llx", static_cast<unsigned long long>(word));
    text += (text.empty() ? "" : " ") + std::string(piece);
  }
  return text + "\n";
}

input_event Ev(unsigned type, unsigned code, int value) { return standin::Event(type, code, value); }

const standin::DeviceSpec kStick = {
    {{ABS_X, 0, 1023, 512}, {ABS_Y, 0, 1023, 512}, {ABS_RZ, 0, 255, 128}, {ABS_THROTTLE, 0, 255, 0},
     {ABS_HAT0X, -1, 1, 0}, {ABS_HAT0Y, -1, 1, 0}},
    {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2}};
const standin::DeviceSpec kPad = {
    {{ABS_X, -32768, 32767, 0}, {ABS_Y, -32768, 32767, 0}, {ABS_RX, -32768, 32767, 0}, {ABS_RY, -32768, 32767, 0}},
    {BTN_SOUTH, BTN_EAST}};

class EvdevBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORVANE_SYSFS_ROOT", sys_.path().c_str(), 1);
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    dev_.MakeDir("input");
    sys_.MakeDir("class/input");
    AddNode("event3", "input3", "Flight Stick", "usb-0000:00:14.0-2/input0", kStick);
    AddNode("event7", "input7", "Gamepad", "usb-0000:00:14.0-3/input0", kPad);
    if (g_gameDevices.ready.load() == 0) {
      ASSERT_TRUE(InitGameDevices(nullptr));
    } else {
      RefreshGameDevices();
    }
  }
  void TearDown() override {
    // Every controller leaves, and with it every handle.
    std::filesystem::remove_all(sys_.File("class/input"));
    RefreshGameDevices();
    EXPECT_EQ(nullptr, At(0));
    EXPECT_EQ(0, standin::LiveHandles());
    unsetenv("QUORVANE_SYSFS_ROOT");
    unsetenv("QUORVANE_DEV_ROOT");
  }

  // The node in sysfs (an input device with its ids and capabilities) and
  // in the device folder, and its scripted device.
  void AddNode(const std::string& node, const std::string& input, const std::string& name, const std::string& phys,
               const standin::DeviceSpec& spec) {
    const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:0738:2221.0001/input/" + input;
    sys_.MakeDir(device + "/id");
    sys_.MakeDir(device + "/capabilities");
    sys_.MakeDir(device + "/" + node);
    sys_.Write(device + "/name", name + "\n");
    sys_.Write(device + "/phys", phys + "\n");
    sys_.Write(device + "/uniq", "\n");
    sys_.Write(device + "/properties", "0\n");
    for (const char* id : {"bustype", "vendor", "product", "version"}) sys_.Write(device + "/id/" + id, "0003\n");
    std::set<unsigned> abs, keys;
    for (const auto& a : spec.axes) abs.insert(a.code);
    for (unsigned k : spec.keys) keys.insert(k);
    sys_.Write(device + "/capabilities/ev", BitmapText({EV_SYN, EV_KEY, EV_ABS}));
    sys_.Write(device + "/capabilities/abs", BitmapText(abs));
    sys_.Write(device + "/capabilities/key", BitmapText(keys));
    sys_.Write(device + "/capabilities/ff", "0\n");
    std::filesystem::create_directory_symlink("../../" + device + "/" + node, sys_.File("class/input/" + node));
    std::filesystem::create_directory_symlink("../../" + input, sys_.File(device + "/" + node + "/device"));
    dev_.Write("input/" + node, "");
    standin::AddDevice(node, spec);
  }

  void Unplug(const std::string& node) {
    standin::Remove(node);
    std::filesystem::remove(sys_.File("class/input/" + node));
    std::filesystem::remove(dev_.File("input/" + node));
  }

  static GameDevice* At(int index) {
    Node* n = FirstNode(&g_gameDevices);
    for (int i = 0; i < index && n->successor != nullptr; i++) n = n->successor;
    return n->successor != nullptr ? static_cast<GameDevice*>(n) : nullptr;
  }

  // The control-refresh task's poll of every device, then the state text of
  // the device at `index`.
  static std::string PollAndState(uint32_t index) {
    for (Node* n = FirstNode(&g_gameDevices); n->successor != nullptr; n = n->successor) {
      auto* d = static_cast<GameDevice*>(n);
      d->poll(d);
    }
    char reply[kGameJsonReplySize] = "";
    GameDeviceStateJson(index, reply);
    return reply;
  }

  testsupport::TempDir sys_;
  testsupport::TempDir dev_;
};

TEST_F(EvdevBackend, ListedWithTheirAxesButtonsAndHats) {
  char reply[kGameJsonReplySize] = "{";
  GameDevicesJson(reply);
  std::string text = std::string(reply) + "\"result\":0}";
  cJSON* json = cJSON_Parse(text.c_str());
  ASSERT_NE(nullptr, json) << text;
  const cJSON* devices = cJSON_GetObjectItem(cJSON_GetObjectItem(json, "game_devices"), "devices");
  ASSERT_EQ(2, cJSON_GetArraySize(devices));
  const struct {
    const char* name;
    std::vector<std::string> axes;
    const char* buttons;
    const char* povs;
  } expected[] = {{"Flight%20Stick", {"X Axis", "Y Axis", "Z Rotation", "Slider"}, "3", "1"},
                  {"Gamepad", {"X Axis", "Y Axis", "X Rotation", "Y Rotation"}, "2", "0"}};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const cJSON* d = cJSON_GetArrayItem(devices, i);
    EXPECT_STREQ(expected[i].name, cJSON_GetObjectItem(d, "Name")->valuestring);
    std::vector<std::string> axes;
    const cJSON* axis = nullptr;
    cJSON_ArrayForEach(axis, cJSON_GetObjectItem(d, "axes")) axes.push_back(cJSON_GetObjectItem(axis, "name")->valuestring);
    EXPECT_EQ(expected[i].axes, axes);
    EXPECT_STREQ(expected[i].buttons, cJSON_GetObjectItem(d, "NbButtons")->valuestring);
    EXPECT_STREQ(expected[i].povs, cJSON_GetObjectItem(d, "NbPOV")->valuestring);
  }
  cJSON_Delete(json);
}

TEST_F(EvdevBackend, ScriptedStreamsReachTheStateAPageReads) {
  // Before anything moved: the device's state as it was opened.
  EXPECT_EQ("\"state\":{\"Name\":\"Flight%20Stick\",\"buttons\":[0,0,0,0],\"pov\":[255,255,255,255],"
            "\"axes\":[32799,32799,32896,0]},",
            PollAndState(0));

  const struct {
    const char* what;
    std::vector<input_event> frame;
    const char* state;
  } streams[] = {
      {"axes to their ends, trigger and third button down",
       {Ev(EV_ABS, ABS_X, 1023), Ev(EV_ABS, ABS_Y, 0), Ev(EV_ABS, ABS_THROTTLE, 255), Ev(EV_KEY, BTN_TRIGGER, 1),
        Ev(EV_KEY, BTN_THUMB2, 1)},
       "\"buttons\":[5,0,0,0],\"pov\":[255,255,255,255],\"axes\":[65535,0,32896,65535]"},
      {"hat east", {Ev(EV_ABS, ABS_HAT0X, 1)}, "\"buttons\":[5,0,0,0],\"pov\":[6,255,255,255],\"axes\":[65535,0,32896,65535]"},
      {"hat north-east, a diagonal", {Ev(EV_ABS, ABS_HAT0Y, -1)},
       "\"buttons\":[5,0,0,0],\"pov\":[255,255,255,255],\"axes\":[65535,0,32896,65535]"},
      {"hat north, a button let go", {Ev(EV_ABS, ABS_HAT0X, 0), Ev(EV_KEY, BTN_TRIGGER, 0)},
       "\"buttons\":[4,0,0,0],\"pov\":[0,255,255,255],\"axes\":[65535,0,32896,65535]"},
  };
  for (const auto& s : streams) {
    SCOPED_TRACE(s.what);
    standin::SendFrame("event3", s.frame);
    EXPECT_EQ(std::string("\"state\":{\"Name\":\"Flight%20Stick\",") + s.state + "},", PollAndState(0));
  }

  // Events lost in an overflow: after SYN_DROPPED the resync brings the
  // state to the device's, and the events after it count as well.
  standin::Send("event3", EV_ABS, ABS_X, 600);
  standin::SendLost("event3", EV_KEY, BTN_THUMB2, 0);
  standin::SendLost("event3", EV_ABS, ABS_X, 0);
  standin::SendLost("event3", EV_ABS, ABS_HAT0Y, 1);
  standin::Drop("event3");
  standin::SendFrame("event3", {Ev(EV_KEY, BTN_THUMB, 1)});
  EXPECT_EQ("\"state\":{\"Name\":\"Flight%20Stick\",\"buttons\":[2,0,0,0],\"pov\":[4,255,255,255],"
            "\"axes\":[0,0,32896,65535]},",
            PollAndState(0));
  // The pad was read alongside all the while.
  standin::SendFrame("event7", {Ev(EV_ABS, ABS_RX, 32767), Ev(EV_KEY, BTN_EAST, 1)});
  EXPECT_EQ("\"state\":{\"Name\":\"Gamepad\",\"buttons\":[2,0,0,0],\"pov\":[255,255,255,255],"
            "\"axes\":[32768,32768,65535,32768]},",
            PollAndState(1));
}

TEST_F(EvdevBackend, ADeviceRemovedMidPollIsCentredThenLeavesTheList) {
  standin::SendFrame("event3", {Ev(EV_ABS, ABS_X, 1023), Ev(EV_KEY, BTN_TRIGGER, 1)});
  ASSERT_EQ("\"state\":{\"Name\":\"Flight%20Stick\",\"buttons\":[1,0,0,0],\"pov\":[255,255,255,255],"
            "\"axes\":[65535,32799,32896,0]},",
            PollAndState(0));

  // Unplugged while events wait: the poll reads them, then the device fails.
  standin::Send("event3", EV_ABS, ABS_Y, 0);
  standin::Send("event3", EV_KEY, BTN_THUMB, 1);
  Unplug("event3");
  EXPECT_EQ("\"state\":{\"Name\":\"Flight%20Stick\",\"buttons\":[0,0,0,0],\"pov\":[255,255,255,255],"
            "\"axes\":[32768,32768,32768,32768]},",
            PollAndState(0));
  EXPECT_EQ(1, standin::LiveHandles());  // the pad's; the stick's handle was freed

  EXPECT_TRUE(RefreshGameDevices());
  ASSERT_NE(nullptr, At(0));
  EXPECT_STREQ("Gamepad", At(0)->name);
  EXPECT_EQ(nullptr, At(1));
  char reply[kGameJsonReplySize] = "";
  GameDevicesJson(reply);
  EXPECT_EQ(std::string::npos, std::string(reply).find("Flight")) << reply;
}

}  // namespace
