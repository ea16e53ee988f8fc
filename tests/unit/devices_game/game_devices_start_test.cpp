// Start-up of the game controllers: the "GameDevice" semaphore exists before
// anything starts, nothing answers before start-up, and a system without a
// game-input service leaves an empty list.
#include <gtest/gtest.h>

#include <cstring>

#include "Exec/exec_base.h"
#include "devices/game_devices.h"
#include "tests/fakes/fake_game_input.h"

namespace {

TEST(GameDevicesStart, WithoutTheServiceTheListStaysEmpty) {
  bool listed = false;
  List& semaphores = GetExecBase().semaphores;
  for (Node* n = FirstNode(&semaphores); n->successor != nullptr; n = n->successor) {
    if (n == &g_gameDeviceSemaphore) listed = true;
  }
  EXPECT_TRUE(listed);
  EXPECT_STREQ("GameDevice", g_gameDeviceSemaphore.name);

  fakes::FakeGameInput fake;
  fake.Plug(fakes::MakePad("Pad", 1));
  plat::GameInputGuid guid = fakes::MakePad("", 1).guid;
  EXPECT_EQ(nullptr, FindGameDevice("Pad"));
  EXPECT_EQ(nullptr, FindGameDeviceByGuid(&guid));
  EXPECT_FALSE(RefreshGameDevices());

  fake.SetStartFails(true);
  EXPECT_FALSE(InitGameDevices(nullptr));
  EXPECT_STREQ("Devices", g_gameDevices.name);
  EXPECT_EQ(kNodeList, g_gameDevices.type);
  EXPECT_EQ(kGameDeviceElementKind, g_gameDevices.kind);
  EXPECT_EQ(&GetExecBase().anchor, ListOfNode(&g_gameDevices));
  EXPECT_TRUE(IsListEmpty(&g_gameDevices));
  EXPECT_FALSE(RefreshGameDevices());
  EXPECT_TRUE(IsListEmpty(&g_gameDevices));
  EXPECT_EQ(nullptr, FindGameDevice("Pad"));
}

}  // namespace
