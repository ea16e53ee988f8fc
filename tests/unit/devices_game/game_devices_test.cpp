// The game-controller list against scripted controllers: naming, the state a
// poll stores, refreshes, failures and the commands.
#include "devices/game_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Exec/exec_base.h"
#include "tests/fakes/fake_game_input.h"

namespace {

using fakes::FakePad;
using fakes::MakePad;
using plat::GameInputGuid;
using plat::GameInputState;
using plat::GameInputStatus;

// One fake service serves the whole suite. It is constructed on first call, and SetUpTestSuite
// calls it before InitGameDevices runs.
fakes::FakeGameInput& Fake() {
  static fakes::FakeGameInput fake;
  return fake;
}

// KeepLine is the exec log hook. A mutex guards the lines because refreshes and polls can log from
// another thread. Logged returns a copy.
std::mutex g_log_lock;
std::vector<std::string> g_logged;
void KeepLine(const char* text) {
  std::lock_guard<std::mutex> lock(g_log_lock);
  g_logged.emplace_back(text);
}
std::vector<std::string> Logged() {
  std::lock_guard<std::mutex> lock(g_log_lock);
  return g_logged;
}

// Walks from FirstNode until a node has a null successor and collects the names in list order.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (Node* n = FirstNode(&g_gameDevices); n->successor != nullptr; n = n->successor) names.push_back(n->name);
  return names;
}

// The name is left empty, because in these tests a pad's identity depends only on its id. The
// Unplug(MakePad("", id).guid) calls rely on the same thing.
GameDevice* ById(uint32_t id) {
  GameInputGuid guid = MakePad("", id).guid;
  return FindGameDeviceByGuid(&guid);
}

// Returns null when the list is empty.
GameDevice* First() {
  Node* n = FirstNode(&g_gameDevices);
  return n->successor != nullptr ? static_cast<GameDevice*>(n) : nullptr;
}

class GameDevices : public ::testing::Test {
 protected:
  // InitGameDevices runs once per suite. Each SetUp then empties the list through an unplug and a
  // refresh, and sets log level 0 so every line reaches KeepLine.
  static void SetUpTestSuite() {
    Fake();
    ASSERT_TRUE(InitGameDevices(nullptr));
  }
  void SetUp() override {
    Fake().SetOnEnumerate(nullptr);
    Fake().UnplugAll();
    RefreshGameDevices();
    ASSERT_TRUE(Names().empty());
    ASSERT_EQ(0, Fake().LiveDevices());
    ExecBase& base = GetExecBase();
    base.logHook = KeepLine;
    base.logLevel = 0;
    std::lock_guard<std::mutex> lock(g_log_lock);
    g_logged.clear();
  }
  void TearDown() override { GetExecBase().logHook = nullptr; }

  // Returns null when the refresh did not add the pad.
  static GameDevice* PlugOne(const FakePad& pad) {
    Fake().Plug(pad);
    RefreshGameDevices();
    return FindGameDeviceByGuid(&pad.guid);
  }
};

// Twins get "(n)" with the lowest free n. The lookup by name ignores case ("pad(3)" finds Pad(3)).
TEST_F(GameDevices, SameProductsTakeTheFirstFreeNumber) {
  for (uint32_t id = 1; id <= 3; id++) Fake().Plug(MakePad("Pad", id));
  Fake().Plug(MakePad("Wheel", 9));
  EXPECT_TRUE(RefreshGameDevices());
  EXPECT_EQ((std::vector<std::string>{"Pad", "Pad(2)", "Pad(3)", "Wheel"}), Names());
  EXPECT_EQ(FindGameDevice("pad(3)"), ById(3));

  // A gap left by an unplugged one is filled first.
  Fake().Unplug(MakePad("", 2).guid);
  EXPECT_TRUE(RefreshGameDevices());
  Fake().Plug(MakePad("Pad", 4));
  RefreshGameDevices();
  // The new pad with id 4 takes the freed "(2)" and is appended at the end of the list.
  EXPECT_EQ((std::vector<std::string>{"Pad", "Pad(3)", "Wheel", "Pad(2)"}), Names());

  // A name too long for the room keeps its number.
  std::string long_name(300, 'a');
  // The second 300-byte name is cut to 252 bytes so that "(2)" fits in 255 bytes plus the
  // terminator. The first name has no suffix and is kept whole.
  Fake().Plug(MakePad(long_name, 5));
  Fake().Plug(MakePad(long_name, 6));
  RefreshGameDevices();
  GameDevice* second = ById(6);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(std::string(252, 'a') + "(2)", second->name);
  EXPECT_EQ(255u + 1u, second->nameSize);
  EXPECT_EQ(long_name, ById(5)->name);

  // The cut never splits a UTF-8 sequence: 251 bytes and then a two-byte
  // character that would straddle the room.
  std::string accented = std::string(251, 'b') + "\xC3\xA9" + std::string(10, 'b');
  // 251 bytes plus the two-byte character would be 253, past the 252-byte room, so the whole
  // character is dropped before "(2)".
  Fake().Plug(MakePad(accented, 7));
  Fake().Plug(MakePad(accented, 8));
  RefreshGameDevices();
  ASSERT_NE(nullptr, ById(8));
  EXPECT_EQ(std::string(251, 'b') + "(2)", ById(8)->name);
}

// Names are kept as UTF-8: a byte that begins no well-formed sequence (a
// Latin-1 name) is read as Latin-1, so that a name is listed, matched and
// stored in one form; UTF-8 names stay as they are, twins get their number
// behind the converted name.
TEST_F(GameDevices, NamesThatAreNotUtf8AreReadAsLatin1) {
  Fake().Plug(MakePad("Manette \xE9lite", 1));
  Fake().Plug(MakePad("Manette \xE9lite", 2));
  // Only the bytes that begin no well-formed sequence are converted. The valid C3 A9 stays as it
  // is, while ED, A0 and 80 each become a two-byte character.
  Fake().Plug(MakePad("Pad \xC3\xA9 \xED\xA0\x80", 3));  // the surrogate is no UTF-8
  Fake().Plug(MakePad("Pad \xE2\x82\xAC", 4));
  RefreshGameDevices();
  EXPECT_EQ((std::vector<std::string>{"Manette \xC3\xA9lite", "Manette \xC3\xA9lite(2)",
                                      "Pad \xC3\xA9 \xC3\xAD\xC2\xA0\xC2\x80", "Pad \xE2\x82\xAC"}),
            Names());
  // The lookup by stored name also ignores case. Its second argument is the size of the stored
  // room.
  EXPECT_EQ(ById(1), FindGameDeviceByStoredName("manette \xC3\xA9lite", 1024));
  // A long Latin-1 name doubles and is still found by its stored cut.
  const std::string latin(800, '\xE9');
  // 800 Latin-1 bytes become 1600 bytes of UTF-8. For a room of 1024, the stored cut is 1022
  // bytes, which is 511 whole characters: a cut at 1023 would split one.
  Fake().Plug(MakePad(latin, 5));
  RefreshGameDevices();
  ASSERT_NE(nullptr, ById(5));
  std::string utf8;
  for (int i = 0; i < 800; ++i) utf8 += "\xC3\xA9";
  EXPECT_EQ(utf8, ById(5)->name);
  EXPECT_EQ(utf8.substr(0, 1022), StoredDeviceName(ById(5)->name, 1024));
  EXPECT_EQ(ById(5), FindGameDeviceByStoredName(utf8.substr(0, 1022).c_str(), 1024));
}

TEST_F(GameDevices, PollStoresAxesButtonsAndHats) {
  FakePad pad = MakePad("Stick", 1);
  // The axes are declared in falling usage order, and the record sorts them by usage. So
  // controls[0] is X Axis and controls[8] carries usage 0x38.
  pad.axes = {{0x38, "Wheel"}, {0x37, "Dial"}, {0x36, "Slider"}, {0x35, "Z Rotation"}, {0x34, "Y Rotation"},
              {0x33, "X Rotation"}, {0x32, "Z Axis"}, {0x31, "Y Axis"}, {0x30, "X Axis"}};
  pad.povs = 4;
  GameDevice* d = PlugOne(pad);
  ASSERT_NE(nullptr, d);
  ASSERT_EQ(9u, d->axisCount);
  EXPECT_STREQ("X Axis", d->controls[0].name);
  EXPECT_EQ(0x38u, d->controls[8].usage);

  GameInputState s;
  // x through rz, slider[0] and slider[1] feed usages 0x30..0x37 in that order. Usage 0x38 has no
  // state field and stays at kGameAxisCentre.
  s.x = 0, s.y = 1, s.z = 2, s.rx = 3, s.ry = 4, s.rz = 5, s.slider[0] = 6, s.slider[1] = 65535;
  // Any non-zero byte counts as pressed, with button i in bit i%32 of word i/32. Buttons 0, 2 and
  // 31 give 0x80000005 in word 0, and button 127 gives 0x80000000 in word 3.
  s.buttons[0] = 0x80, s.buttons[2] = 0x01, s.buttons[31] = 0x80, s.buttons[127] = 0x01;
  s.pov[0] = 0, s.pov[1] = 9000, s.pov[2] = 18000, s.pov[3] = 27000;
  Fake().SetState(pad.guid, s);
  d->poll(d);
  const int32_t expected[9] = {0, 1, 2, 3, 4, 5, 6, 65535, kGameAxisCentre};  // usage 0x38 is not read
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(expected[i], d->controls[i].value) << i;
    EXPECT_EQ(kGameAxisCentre, d->controls[i].previous) << i;
  }
  EXPECT_EQ(0x80000005u, d->buttons[0]);
  EXPECT_EQ(0u, d->buttons[1]);
  EXPECT_EQ(0x80000000u, d->buttons[3]);
  // The directions 0, 9000, 18000 and 27000 are stored as the codes 0, 6, 4 and 8.
  EXPECT_EQ((std::vector<int>{0, 6, 4, 8}), (std::vector<int>{d->pov[0], d->pov[1], d->pov[2], d->pov[3]}));

  const struct {
    uint32_t direction;
    uint8_t code;
  } hats[] = {{0xFFFFFFFF, 255}, {4500, 255}, {13500, 255}, {22500, 255}, {31500, 255}, {36000, 255}};
  for (const auto& h : hats) {
    s.pov[0] = h.direction;
    Fake().SetState(pad.guid, s);
    d->poll(d);
    EXPECT_EQ(h.code, d->pov[0]) << h.direction;
  }
  // previous holds the value read before the latest poll. x stayed 0 over these polls, so previous
  // is 0 as well.
  EXPECT_EQ(0, d->controls[0].previous);
}

TEST_F(GameDevices, KeepsTheFirstTwelveAxesSortedByUsage) {
  FakePad pad = MakePad("Many", 1);
  pad.axes.clear();
  // Usages run from 0x3D down to 0x30, fourteen in all. The first twelve declared (0x3D..0x32) are
  // kept and then sorted, so 0x30 and 0x31 are dropped and controls[0] is "A50" (0x32).
  for (uint16_t usage = 0x3D; usage >= 0x30; usage--) pad.axes.push_back({usage, "A" + std::to_string(usage)});
  ASSERT_EQ(14u, pad.axes.size());
  GameDevice* d = PlugOne(pad);
  ASSERT_EQ(12u, d->axisCount);
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(0x32u + i, d->controls[i].usage) << i;
  EXPECT_STREQ("A50", d->controls[0].name);
}

TEST_F(GameDevices, UnpluggedControllerIsCentredThenRemoved) {
  FakePad pad = MakePad("Pad", 1);
  GameDevice* d = PlugOne(pad);
  ASSERT_NE(nullptr, d);
  GameInputState s;
  s.x = 100, s.y = 200, s.buttons[5] = 1, s.pov[0] = 9000;
  Fake().SetState(pad.guid, s);
  d->poll(d);
  ASSERT_EQ(100, d->controls[0].value);

  EXPECT_EQ(0, d->flags & kGameDeviceInputLost);

  // Two polls after the unplug show the lost state holds. The axes are centred, previous is 0 and
  // the buttons are cleared, but the hat keeps code 6 from 9000. The next refresh removes the
  // record and frees the fake device, and a refresh after that reports nothing.
  Fake().Unplug(pad.guid);
  for (int i = 0; i < 2; i++) {
    d->poll(d);
    EXPECT_NE(0, d->flags & kGameDeviceInputLost);  // its readings are no readings
    EXPECT_EQ(kGameAxisCentre, d->controls[0].value);
    EXPECT_EQ(kGameAxisCentre, d->controls[1].value);
    EXPECT_EQ(0, d->controls[0].previous);
    EXPECT_EQ(0u, d->buttons[0]);
    EXPECT_EQ(6, d->pov[0]);  // the hats keep their codes
  }
  EXPECT_TRUE(RefreshGameDevices());
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(0, Fake().LiveDevices());
  EXPECT_FALSE(RefreshGameDevices());
}

TEST_F(GameDevices, ReplugOnTheSameIdentityKeepsTheRecordAndReadsAgain) {
  FakePad pad = MakePad("Pad", 1);
  GameDevice* d = PlugOne(pad);
  Fake().Unplug(pad.guid);
  d->poll(d);
  // The pad comes back on the same identity before any refresh. The refresh returns false and
  // keeps the same record, and the lost flag stays set until a poll reads again.
  Fake().Plug(pad);
  GameInputState s;
  s.x = 7;
  Fake().SetState(pad.guid, s);
  EXPECT_FALSE(RefreshGameDevices());
  EXPECT_EQ(d, First());
  EXPECT_NE(0, d->flags & kGameDeviceInputLost);
  d->poll(d);
  EXPECT_EQ(7, d->controls[0].value);
  EXPECT_EQ(0, d->flags & kGameDeviceInputLost);
}

// Whoever refreshes, every reader learns of each change of the list once.
TEST_F(GameDevices, EachReaderLearnsOfEveryChangeOnce) {
  // Each reader keeps its own GameDeviceChanges. A first Take brings a reader up to date, and
  // after that each change is reported once per reader.
  GameDeviceChanges gauge, page;
  TakeGameDeviceChanges(&gauge);
  TakeGameDeviceChanges(&page);
  Fake().Plug(MakePad("Pad", 1));
  EXPECT_TRUE(RefreshGameDevices());
  EXPECT_TRUE(TakeGameDeviceChanges(&gauge));
  EXPECT_FALSE(TakeGameDeviceChanges(&gauge));
  EXPECT_FALSE(RefreshGameDevices());
  EXPECT_FALSE(TakeGameDeviceChanges(&gauge));
  EXPECT_TRUE(TakeGameDeviceChanges(&page));

  // A controller replaced by another in one refresh is a change too.
  Fake().Unplug(MakePad("", 1).guid);
  // The unplug and the plug happen in one refresh. The count is unchanged, yet each reader still
  // sees a change.
  Fake().Plug(MakePad("Other", 2));
  RefreshGameDevices();
  EXPECT_TRUE(TakeGameDeviceChanges(&page));
  EXPECT_TRUE(TakeGameDeviceChanges(&gauge));
  EXPECT_FALSE(TakeGameDeviceChanges(&page));
}

TEST_F(GameDevices, RefreshDoesNothingWhileBusyOrAlreadyRefreshing) {
  Fake().Plug(MakePad("Pad", 1));
  // While busy is non-zero, a refresh returns false and leaves the list as it is.
  g_gameDevices.busy = 1;
  EXPECT_FALSE(RefreshGameDevices());
  g_gameDevices.busy = 0;
  EXPECT_TRUE(Names().empty());

  // A refresh started from inside a running one (as another thread would),
  // and a poll meanwhile, which leaves the record as it was.
  bool nested = true;
  // The callback runs inside the refresh's enumeration. A nested refresh there must return false,
  // and the list ends with one enabled device.
  Fake().SetOnEnumerate([&] { nested = nested && !RefreshGameDevices(); });
  EXPECT_TRUE(RefreshGameDevices());
  EXPECT_TRUE(nested);
  EXPECT_EQ(1u, g_gameDevices.enabled.load());

  GameDevice* d = First();
  ASSERT_NE(nullptr, d);
  GameInputState s;
  s.x = 5;
  Fake().SetState(MakePad("", 1).guid, s);
  // A poll made during a refresh leaves the record centred even though the state holds x 5. The
  // next poll, made outside a refresh, reads the 5.
  Fake().SetOnEnumerate([&] { d->poll(d); });
  RefreshGameDevices();
  EXPECT_EQ(kGameAxisCentre, d->controls[0].value);
  Fake().SetOnEnumerate(nullptr);
  d->poll(d);
  EXPECT_EQ(5, d->controls[0].value);

  // A controller replaced by another keeps the count: false, list changed.
  Fake().Unplug(MakePad("", 1).guid);
  Fake().Plug(MakePad("Other", 2));
  // The return value follows the count. One controller out and one in gives false, though the
  // names changed.
  EXPECT_FALSE(RefreshGameDevices());
  EXPECT_EQ((std::vector<std::string>{"Other"}), Names());
}

// Force-feedback controllers sort ahead of the others. At set-up the wheel gets gain 10000 and
// autocentre 0, while the plain pad never gets a gain (-1).
TEST_F(GameDevices, ForceFeedbackControllersComeFirstWithTheirSettings) {
  FakePad plain = MakePad("Plain", 1);
  FakePad wheel = MakePad("Wheel", 2);
  wheel.force_feedback = true;
  wheel.ff_actuators = 2;
  Fake().Plug(plain);
  Fake().Plug(wheel);
  RefreshGameDevices();
  EXPECT_EQ((std::vector<std::string>{"Wheel", "Plain"}), Names());
  GameDevice* w = FindGameDevice("Wheel");
  EXPECT_EQ(kGameDeviceForceFeedback, w->flags & kGameDeviceForceFeedback);
  EXPECT_EQ(1u, w->forceFeedback);
  EXPECT_EQ(2u, w->forceFeedbackActuators);
  EXPECT_EQ(10000, Fake().LastGain(wheel.guid));
  EXPECT_EQ(0, Fake().LastAutocenter(wheel.guid));
  EXPECT_EQ(-1, Fake().LastGain(plain.guid));
  EXPECT_EQ(0, FindGameDevice("Plain")->flags & kGameDeviceForceFeedback);
}

TEST_F(GameDevices, FailuresAreLoggedAndRetried) {
  FakePad broken = MakePad("Broken", 1);
  broken.create_fails = true;
  FakePad denied = MakePad("Denied", 2);
  denied.acquire = {GameInputStatus::kAccessDenied, 0};
  FakePad failing = MakePad("Failing", 3);
  failing.acquire = {GameInputStatus::kFailed, 0x13};
  FakePad lonely = MakePad("Lonely", 4);
  lonely.cooperation = {GameInputStatus::kNotExclusive, 0};
  FakePad refused = MakePad("Refused", 5);
  refused.cooperation = {GameInputStatus::kFailed, 1};
  FakePad odd = MakePad("Odd %s%n%x", 6);  // a device's name is text, never a format
  odd.acquire = {GameInputStatus::kAccessDenied, 0};
  // A failed creation leaves the pad out of the list. Failed acquisition or failed cooperation
  // still lists it, with the lines below logged. The odd name comes through the log literally.
  for (const FakePad& p : {broken, denied, failing, lonely, refused, odd}) Fake().Plug(p);
  RefreshGameDevices();
  EXPECT_EQ((std::vector<std::string>{"Denied", "Failing", "Lonely", "Refused", "Odd %s%n%x"}), Names());
  std::vector<std::string> lines = Logged();
  for (const char* line : {"Could not Acquire device Denied, access denied", "Could not Acquire device Failing, error 0x13",
                           "Could not set cooperative level, error : NOTEXCLUSIVEACQUIRED",
                           "Could not configure device Lonely", "Could not set cooperative level",
                           "Could not configure device Refused", "Could not Acquire device Odd %s%n%x, access denied"}) {
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
  }

  // The poll acquires once the system allows it; a failing acquisition
  // centres the device.
  GameDevice* d = FindGameDevice("Denied");
  GameInputState s;
  s.x = 9;
  Fake().SetState(denied.guid, s);
  // While acquisition is denied, the poll centres the axes. Once SetAcquireResult gives success,
  // the next poll reads 9.
  d->poll(d);
  EXPECT_EQ(kGameAxisCentre, d->controls[0].value);
  Fake().SetAcquireResult(denied.guid, {});
  d->poll(d);
  EXPECT_EQ(9, d->controls[0].value);

  // A controller that could not be created is tried again.
  Fake().Unplug(broken.guid);
  // The refresh tries the formerly failing pad again and returns true when it is added.
  broken.create_fails = false;
  Fake().Plug(broken);
  EXPECT_TRUE(RefreshGameDevices());
  EXPECT_NE(nullptr, FindGameDevice("Broken"));
}

TEST_F(GameDevices, Commands) {
  FakePad wheel = MakePad("Wheel", 1);
  wheel.force_feedback = true;
  GameDevice* d = PlugOne(wheel);
  const struct {
    uint16_t code;
    uint32_t result;
  } table[] = {{0, 1}, {1, 0}, {3, 0}, {8, 65535}, {0x108, 65535}, {0x100, 1}, {42, 0}, {11, 0}};
  for (const auto& row : table) EXPECT_EQ(row.result, d->command(d, row.code)) << row.code;

  FakePad plain = MakePad("Plain", 2);
  GameDevice* p = PlugOne(plain);
  EXPECT_EQ(2, Fake().LiveDevices());
  // Command 2 releases the input: input becomes null and the fake drops to one live device. A poll
  // after that and a second command 2 both still work.
  EXPECT_EQ(1u, p->command(p, 2));
  EXPECT_EQ(nullptr, p->input);
  EXPECT_EQ(1, Fake().LiveDevices());
  p->poll(p);  // nothing to read from
  EXPECT_EQ(1u, p->command(p, 2));
  EXPECT_EQ(0u, p->command(p, 11));
}

// A refresh on one thread adds and removes controllers while another walks
// the list and polls under the lock, as the control-refresh task does.
TEST_F(GameDevices, RefreshAgainstPollingWalk) {
  // The poller walks and polls while holding g_gameDeviceSemaphore. The test makes no assertions
  // and only shows the walk and the refreshes run side by side for 200 rounds.
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) {
      ObtainSemaphore(&g_gameDeviceSemaphore);
      for (Node* n = FirstNode(&g_gameDevices); n->successor != nullptr; n = n->successor) {
        auto* d = static_cast<GameDevice*>(n);
        if (d->poll != nullptr) d->poll(d);
        (void)d->controls[0].value;
      }
      ReleaseSemaphore(&g_gameDeviceSemaphore);
      std::this_thread::yield();
    }
  });
  for (uint32_t round = 0; round < 200; round++) {
    // Ids cycle 1..5, with even rounds plugging and odd rounds unplugging. Round 0 plugs id 1 and
    // round 5 unplugs it; some unplugs, such as round 1's id 2, name a pad not yet plugged.
    uint32_t id = round % 5 + 1;
    if (round % 2 == 0) {
      Fake().Plug(MakePad("Pad", id));
    } else {
      Fake().Unplug(MakePad("", id).guid);
    }
    RefreshGameDevices();
  }
  stop = true;
  poller.join();
}

}  // namespace
