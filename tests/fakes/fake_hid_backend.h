// A HID backend of scripted interfaces, installed for the life of the object.
// Each interface is known by its node name; opening a node nobody scripted
// gives an interface that reads nothing and accepts everything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_device.h"

namespace fakes {

struct FakeHidNode {
  bool refuse_open = false;      // Open gives NULL
  bool denied = false;           // this user may not open it: Open gives NULL, Access says so
  // Writes after this many taken ones never complete: each waits out its
  // time-out and gives kHidWriteTimedOut. -1: every write is taken.
  int stall_after = -1;
  // While set, every write waits, whatever its time-out, until it is
  // cleared (HoldWrites), and then gives kHidWriteTimedOut: a device stuck
  // for as long as the test likes.
  bool writes_held = false;
  bool fail_io = false;          // reads and writes fail (-1), feature reports are refused
  bool refuse_feature = false;   // only feature reports are refused
  bool gone = false;             // unplugged: reads fail, writes give kHidDeviceGone
  std::deque<std::vector<uint8_t>> input;   // reports Read hands out, oldest first
  std::vector<std::vector<uint8_t>> written;
  std::vector<std::vector<uint8_t>> features;
  std::vector<uint32_t> read_timeouts;      // the time-out of every Read
  std::vector<uint32_t> write_timeouts;     // the time-out of every Write
  std::vector<std::chrono::steady_clock::time_point> write_starts;  // when each Write began
  int opens = 0;
  std::atomic<int> writes_begun{0};  // Writes that have begun, counted before they wait

  // The device's calls may come from several threads; they keep the fields
  // above under this lock, so a test may look at them under it too.
  std::mutex lock;
  std::condition_variable held_changed;
  void HoldWrites(bool held);
};

class FakeHidBackend final : public plat::HidBackend {
 public:
  FakeHidBackend();
  ~FakeHidBackend() override;

  // The script of `node`, made on first use. Change it only while no other
  // thread uses the backend.
  FakeHidNode& Node(const std::string& node);
  std::unique_ptr<plat::HidDevice> Open(const plat::UsbHidInterface& hid_interface) override;
  plat::HidAccess Access(const plat::UsbHidInterface& hid_interface) override;

 private:
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<FakeHidNode>> nodes_;
};

}  // namespace fakes
