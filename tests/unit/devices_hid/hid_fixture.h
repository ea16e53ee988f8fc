// HID boards in a fake device tree, served by the fake HID backend, with the
// frames sent to the page captured.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include <gtest/gtest.h>

#include "devices/consoles.h"
#include "devices/hid_access.h"
#include "tests/fakes/fake_hid_backend.h"
#include "tests/unit/devices_console/console_fixture.h"
#include "tests/unit/devices_enum/sysfs_tree.h"

namespace hidtest {

// The frame capture and the client stand-ins of the console tests.
using consoletest::CaptureFrame;
using consoletest::Frame;
using consoletest::g_clientReady;
using consoletest::Slot;
using consoletest::TakeFrames;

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
