// HID boards in a fake device tree, served by the fake HID backend, with the
// frames sent to the page captured.
#pragma once

#include <cjson/cJSON.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/consoles.h"
#include "devices/hid_access.h"
#include "tests/fakes/fake_hid_backend.h"
#include "tests/unit/devices_enum/sysfs_tree.h"

namespace hidtest {

struct Frame {
  ConnectionSlot* slot;
  std::string text;
};

inline std::mutex g_framesLock;
inline std::vector<Frame> g_frames;
inline bool g_clientReady = true;

inline bool CaptureFrame(ConnectionSlot* slot, const char* text, size_t length) {
  std::lock_guard<std::mutex> hold(g_framesLock);
  if (!g_clientReady) return false;
  g_frames.push_back({slot, std::string(text, length)});
  return true;
}

inline std::vector<Frame> TakeFrames() {
  std::lock_guard<std::mutex> hold(g_framesLock);
  std::vector<Frame> out;
  out.swap(g_frames);
  return out;
}

// Stand-ins for clients' slots: only their addresses matter here.
inline ConnectionSlot* Slot(int n) {
  static char slots[8];
  return reinterpret_cast<ConnectionSlot*>(&slots[n]);
}

class HidFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsoleFrameSink(CaptureFrame);
    g_clientReady = true;
    TakeFrames();
  }
  void TearDown() override {
    FreeHidDeviceList();
    SetConsoleFrameSink(nullptr);
  }

  // A device opened from a request as the page's operations open it; NULL
  // when Open fails (the record is then deleted).
  static CHidDevice* OpenDevice(const std::string& request) {
    auto* device = new CHidDevice;
    cJSON* json = cJSON_Parse(request.c_str());
    EXPECT_NE(json, nullptr) << request;
    const bool opened = device->Open(json);
    cJSON_Delete(json);
    if (!opened) {
      DeleteHidDevice(device);
      return nullptr;
    }
    return device;
  }

  static uint32_t ListedCount() { return HidDeviceList().list.Count(); }

  fakes::FakeHidBackend hid_;
  enumtest::SysfsTree tree_;
};

}  // namespace hidtest
