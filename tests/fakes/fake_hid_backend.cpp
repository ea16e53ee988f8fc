/*
 * Each device path names a shared FakeHidNode, reached by the test through Node and shared by
 * every device opened on it. The node records reads, writes and feature reports under its own
 * lock. Open creates the node on first use, so a test may script a node before or after the
 * program opens it.
 */
#include "tests/fakes/fake_hid_backend.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace fakes {

namespace {

class FakeHidDevice final : public plat::HidDevice {
 public:
  explicit FakeHidDevice(std::shared_ptr<FakeHidNode> node) : node_(std::move(node)) {}

  int32_t Read(uint8_t* buffer, uint32_t count, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> hold(node_->lock);
    node_->read_timeouts.push_back(timeout_ms);
    // The timeout is recorded first, so failed and empty reads are counted too; a gone or failing
    // node answers -1 and an empty queue answers 0.
    if (node_->fail_io || node_->gone) return -1;
    if (node_->input.empty()) return 0;
    std::vector<uint8_t> report = std::move(node_->input.front());
    node_->input.pop_front();
    // A report longer than the buffer is cut to count bytes (a 10-byte report into 8 returns 8),
    // and the rest is lost.
    uint32_t n = report.size() < count ? static_cast<uint32_t>(report.size()) : count;
    std::memcpy(buffer, report.data(), n);
    return static_cast<int32_t>(n);
  }

  int32_t Write(const uint8_t* report, uint32_t count, uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> hold(node_->lock);
    node_->write_timeouts.push_back(timeout_ms);
    node_->write_starts.push_back(std::chrono::steady_clock::now());
    node_->writes_begun++;
    // Checks run in this order, so a gone node reports gone even when it is also set to fail.
    if (node_->gone) return plat::kHidDeviceGone;
    if (node_->fail_io) return -1;
    if (cancelled_) return plat::kHidWriteTimedOut;
    if (node_->writes_held) {
      // Blocks until HoldWrites(false) or CancelWrites wakes it; either way the write times out
      // and nothing is recorded.
      node_->held_changed.wait(hold, [this] { return !node_->writes_held || cancelled_; });
      return plat::kHidWriteTimedOut;
    }
    // Once stall_after writes are recorded, later writes sleep for their timeout with the lock
    // released and then time out.
    if (node_->stall_after >= 0 && node_->written.size() >= static_cast<size_t>(node_->stall_after)) {
      hold.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return plat::kHidWriteTimedOut;
    }
    node_->written.emplace_back(report, report + count);
    return static_cast<int32_t>(count);
  }

  void CancelWrites() override {
    {
      std::lock_guard<std::mutex> hold(node_->lock);
      // Setting the flag under the node lock before notifying keeps a waiting write from missing
      // the wake-up; the cancel lasts for the rest of this device's life.
      cancelled_ = true;
    }
    node_->held_changed.notify_all();
  }

  bool SendFeatureReport(const uint8_t* report, uint32_t count) override {
    std::lock_guard<std::mutex> hold(node_->lock);
    if (node_->fail_io || node_->gone || node_->refuse_feature) return false;
    node_->features.emplace_back(report, report + count);
    return true;
  }

 private:
  std::shared_ptr<FakeHidNode> node_;
  bool cancelled_ = false;  // guards: node_->lock
};

}  // namespace

void FakeHidNode::HoldWrites(bool held) {
  {
    std::lock_guard<std::mutex> hold(lock);
    writes_held = held;
  }
  held_changed.notify_all();
}

FakeHidBackend::FakeHidBackend() { plat::SetHidBackendForTest(this); }
FakeHidBackend::~FakeHidBackend() { plat::SetHidBackendForTest(nullptr); }

FakeHidNode& FakeHidBackend::Node(const std::string& node) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& slot = nodes_[node];
  if (!slot) slot = std::make_shared<FakeHidNode>();
  return *slot;
}

std::unique_ptr<plat::HidDevice> FakeHidBackend::Open(const plat::UsbHidInterface& hid_interface) {
  std::shared_ptr<FakeHidNode> node;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto& slot = nodes_[hid_interface.node];
    if (!slot) slot = std::make_shared<FakeHidNode>();
    node = slot;
    // Refused or denied opens make no device and are not counted in opens.
    if (node->refuse_open || node->denied) return nullptr;
    node->opens++;
  }
  return std::make_unique<FakeHidDevice>(node);
}

plat::HidAccess FakeHidBackend::Access(const plat::UsbHidInterface& hid_interface) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = nodes_.find(hid_interface.node);
  // Unknown nodes count as allowed; unlike Open, Access never creates a node.
  return found != nodes_.end() && found->second->denied ? plat::HidAccess::kDenied : plat::HidAccess::kAllowed;
}

}  // namespace fakes
