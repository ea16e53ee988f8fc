// The game-controller members of a reply, against scripted controllers: the
// exact texts, names and their encoding, the state words, and replies that
// stay valid JSON when the controllers do not all fit.
#include "devices/game_json.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/game_devices.h"
#include "tests/fakes/fake_game_input.h"

namespace {

using fakes::FakePad;
using fakes::MakePad;

fakes::FakeGameInput& Fake() {
  static fakes::FakeGameInput fake;
  return fake;
}

// A reply as the WebSocket operation builds it around the member.
struct Reply {
  char text[kGameJsonReplySize];
  explicit Reply(const char* start = "") { snprintf(text, sizeof text, "%s", start); }
  std::string str() const { return text; }
};

FakePad FixturePad() {
  FakePad pad = MakePad("Pad", 0x1234abcd);
  pad.guid.data2 = 0x16c0;
  pad.guid.data3 = 0x0486;
  const uint8_t tail[8] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  memcpy(pad.guid.data4, tail, sizeof tail);
  pad.axes = {{0x30, "X Axis"}, {0x31, "Y Axis"}};
  pad.buttons = 12;
  pad.povs = 1;
  return pad;
}

const char kFixtureElement[] =
    "{\"Name\":\"Pad\",\"guid\":\"1234abcd-16c0-486-801234567\",\"axes\":[{\"name\":\"X Axis\"},{\"name\":\"Y Axis\"}],"
    "\"NbButtons\":\"12\",\"NbPOV\":\"1\"}";

// The reply closed as the operation closes it parses as JSON.
bool ParsesWhenClosed(const std::string& reply) {
  std::string whole = reply + "\"result\":-1}";
  cJSON* json = cJSON_ParseWithLength(whole.data(), whole.size());
  bool ok = json != nullptr;
  cJSON_Delete(json);
  return ok;
}

class GameJson : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Fake();
    ASSERT_TRUE(InitGameDevices(nullptr));
  }
  void SetUp() override {
    Fake().UnplugAll();
    RefreshGameDevices();
    ASSERT_EQ(0, Fake().LiveDevices());
  }
  static GameDevice* Plug(const FakePad& pad) {
    Fake().Plug(pad);
    RefreshGameDevices();
    return FindGameDeviceByGuid(&pad.guid);
  }
};

TEST_F(GameJson, ListTexts) {
  Reply empty("{\"op\":\"getGameDevices\",");
  EXPECT_TRUE(GameDevicesJson(empty.text));
  EXPECT_EQ("{\"op\":\"getGameDevices\",\"game_devices\":{\"changed\":0,\"devices\":[]},", empty.str());

  // A controller plugged in just before is found by the list's own refresh,
  // and listed again by the next request; "changed" stays 0.
  Fake().Plug(FixturePad());
  Reply one, again;
  GameDevicesJson(one.text);
  GameDevicesJson(again.text);
  const std::string expected = std::string("\"game_devices\":{\"changed\":0,\"devices\":[") + kFixtureElement + "]},";
  EXPECT_EQ(expected, one.str());
  EXPECT_EQ(expected, again.str());

  FakePad second = MakePad("Wheel", 7);
  second.axes = {};
  second.buttons = 0;
  second.povs = 0;
  Fake().Plug(second);
  Reply two;
  GameDevicesJson(two.text);
  EXPECT_EQ(std::string("\"game_devices\":{\"changed\":0,\"devices\":[") + kFixtureElement +
                ",{\"Name\":\"Wheel\",\"guid\":\"7-16c0-487-00000000\",\"axes\":[],\"NbButtons\":\"0\",\"NbPOV\":\"0\"}]},",
            two.str());
}

TEST_F(GameJson, NamesAreEncodedAndEscaped) {
  const struct {
    std::string device;
    std::string axis;
    std::string name_text;  // what follows "Name": in the list
    std::string axis_text;  // what follows "name": in the list
  } cases[] = {
      {"P\xc3\xa9" "d", "X", "\"P%c3%a9d\"", "\"X\""},           // UTF-8 stays UTF-8, encoded once
      {"P\xe9" "d", "X", "\"P%c3%a9d\"", "\"X\""},               // a stray byte is taken as Latin-1
      {"a\"b\\c", "q\"u\\o\x01", "\"a%22b%5cc\"", "\"q\\\"u\\\\o\\u0001\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    Fake().UnplugAll();
    RefreshGameDevices();
    FakePad pad = MakePad(c.device, 3);
    pad.axes = {{0x30, c.axis}};
    GameDevice* d = Plug(pad);
    ASSERT_NE(nullptr, d);

    Reply list;
    GameDevicesJson(list.text);
    EXPECT_NE(std::string::npos, list.str().find("{\"Name\":" + c.name_text + ",")) << list.str();
    EXPECT_NE(std::string::npos, list.str().find("{\"name\":" + c.axis_text + "}")) << list.str();
    EXPECT_TRUE(ParsesWhenClosed("{" + list.str())) << list.str();

    Reply name;
    AppendDeviceNameJson(d, name.text);
    EXPECT_EQ("\"Name\":" + c.name_text, name.str());
  }
}

TEST_F(GameJson, StateTexts) {
  FakePad pad = FixturePad();
  GameDevice* d = Plug(pad);
  ASSERT_NE(nullptr, d);

  const struct {
    const char* what;
    int downs[3];  // buttons down, -1 for none
    const char* buttons;
  } cases[] = {
      {"none", {-1, -1, -1}, "[0,0,0,0]"},
      {"buttons 0 and 2", {0, 2, -1}, "[5,0,0,0]"},
      {"button 31 alone", {31, -1, -1}, "[-2147483648,0,0,0]"},
      {"buttons 32 and 127", {32, 127, -1}, "[0,1,0,-2147483648]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::GameInputState s;  // hats centred, axes in the middle
    s.x = 0;
    s.y = 65535;
    for (int b : c.downs)
      if (b >= 0) s.buttons[b] = 0x80;
    Fake().SetState(pad.guid, s);
    PollGameDevice(d);

    Reply state("{\"op\":\"getGameDeviceState\",");
    EXPECT_TRUE(GameDeviceStateJson(0, state.text));
    EXPECT_EQ(std::string("{\"op\":\"getGameDeviceState\",\"state\":{\"Name\":\"Pad\",\"buttons\":") + c.buttons +
                  ",\"pov\":[255,255,255,255],\"axes\":[0,65535]},",
              state.str());
  }

  Reply past;
  GameDeviceStateJson(1, past.text);
  EXPECT_EQ("\"state\":{},", past.str());

  // The busy word is given back: a refresh sees a controller plugged in now.
  EXPECT_EQ(0u, g_gameDevices.busy.load());
  Fake().Plug(MakePad("Late", 9));
  EXPECT_TRUE(RefreshGameDevices());
}

TEST_F(GameJson, OverfullRepliesStayValid) {
  // Twenty controllers with long names of two-byte characters and many axes
  // do not fit: the list ends at its last whole device.
  std::string long_name;
  for (int i = 0; i < 120; i++) long_name += "\xc3\xa9";
  for (uint32_t id = 1; id <= 20; id++) {
    FakePad pad = MakePad(long_name + std::to_string(id), id);
    pad.axes.clear();
    for (uint16_t u = 0x30; u <= 0x37; u++) pad.axes.push_back({u, std::string(31, '"')});
    Fake().Plug(pad);
  }
  RefreshGameDevices();

  Reply list("{\"op\":\"getGameDevices\",");
  GameDevicesJson(list.text);
  const std::string text = list.str();
  EXPECT_LE(text.size() + kGameJsonReplyTail, kGameJsonReplySize - 1);
  EXPECT_EQ("]},", text.substr(text.size() - 3));
  EXPECT_TRUE(ParsesWhenClosed(text)) << text;
  EXPECT_NE(std::string::npos, text.find("\"Name\":\"%c3%a9"));
  size_t listed = 0;
  for (size_t at = text.find("{\"Name\""); at != std::string::npos; at = text.find("{\"Name\"", at + 1)) listed++;
  EXPECT_GT(listed, 0u);
  EXPECT_LT(listed, 20u);
  // A name cut for its room ends at a whole character.
  size_t at = text.find("\"Name\":\"") + 8;
  std::string name = text.substr(at, text.find('"', at) - at);
  EXPECT_EQ(0u, name.size() % 6) << name;

  // A reply that is nearly full already: the member is left out whole, or
  // goes in whole.
  for (size_t used : {size_t{1900}, size_t{1960}, size_t{2040}}) {
    SCOPED_TRACE(used);
    std::string start = "{\"op\":\"" + std::string(used - 9, 'o') + "\",";
    Reply full(start.c_str());
    GameDevicesJson(full.text);
    EXPECT_TRUE(ParsesWhenClosed(full.str()));
    Reply state(start.c_str());
    GameDeviceStateJson(0, state.text);
    EXPECT_TRUE(ParsesWhenClosed(state.str()));
    EXPECT_EQ(0u, g_gameDevices.busy.load());
  }
}

}  // namespace
