// The HID device list shared by several threads: clients open, find, write
// to and remove devices while the pump thread reads every listed device; the
// exit hook then stops the pump before it frees the list.
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "tests/unit/devices_hid/hid_fixture.h"

namespace hidtest {
namespace {

constexpr int kClients = 4;
constexpr int kRounds = 40;

class HidDeviceListTest : public HidFixture {};

TEST_F(HidDeviceListTest, ClientsAndThePumpShareTheListUnderItsSemaphore) {
  for (int i = 0; i < kClients; i++) {
    const std::string n = std::to_string(i);
    tree_.AddHidraw({.name = "1-" + n, .vendor = 0x16C0, .product = 0x0486, .serial = "W" + n}, 0, "hidraw" + n,
                    enumtest::Collection(0x01, 0x04, 8, 8));
    hid_.Node("hidraw" + n);  // every script exists before the threads start
  }
  HidDeviceListRecord& record = HidDeviceList();
  int error = 0;
  record.thread = plat::StartThread(HidPumpThread, &record, 0, &error);
  ASSERT_NE(record.thread, nullptr);

  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; i++) {
    clients.emplace_back([this, i, &record] {
      const std::string n = std::to_string(i);
      fakes::FakeHidNode& node = hid_.Node("hidraw" + n);
      const std::string lower = "w" + n;
      for (int round = 0; round < kRounds; round++) {
        CHidDevice* device = OpenDevice("{\"sn\":\"W" + n + "\"}");
        ASSERT_NE(device, nullptr);
        ASSERT_NE(ListHidDevice(device, Slot(i)), nullptr);
        ObtainSemaphore(&record.lock);
        node.input.push_back({0x00, static_cast<uint8_t>(round)});
        // The first device of this serial number; earlier ones may still be listed.
        CHidDevice* found = FindHidDevice(lower.c_str());
        EXPECT_NE(found, nullptr);
        const uint8_t data[] = {0x00, static_cast<uint8_t>(round)};
        if (found != nullptr) {
          EXPECT_STREQ(found->serial, ("W" + n).c_str());
          EXPECT_EQ(found->Write(data, sizeof data), 9);
        }
        ReleaseSemaphore(&record.lock);
        plat::SleepMillis(1);
        // Every other device is left for the exit hook.
        if (round % 2 == 0 && round + 2 < kRounds) {
          ObtainSemaphore(&record.lock);
          if (DataNode* listed = FindHidDeviceNode(lower.c_str())) RemoveHidDeviceNode(listed);
          ReleaseSemaphore(&record.lock);
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_GT(ListedCount(), 0u);

  StopHidPump();
  EXPECT_EQ(record.state.load(), 2u);
  EXPECT_EQ(record.thread, nullptr);
  EXPECT_EQ(ListedCount(), 0u);
  TakeFrames();
}

}  // namespace
}  // namespace hidtest
