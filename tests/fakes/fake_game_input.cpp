/*
 * Each plugged pad lives in a shared Slot holding its description, the state it reports, and the
 * force-feedback settings last sent to it. Devices copy the pad at creation but look the slot up
 * again by guid on each call, all under the service's one mutex. Unplugging or re-plugging
 * therefore changes what an existing device sees. Unplugged slots move to gone_ and stay alive
 * there.
 */
#include "tests/fakes/fake_game_input.h"

#include <algorithm>

namespace fakes {

struct FakeGameInput::Slot {
  FakePad pad;
  plat::GameInputState state;
  // -1 marks a setting never sent; LastGain and LastAutocenter return it as is.
  int gain = -1;
  int autocenter = -1;
};

FakePad MakePad(const std::string& name, uint32_t id) {
  FakePad pad;
  pad.name = name;
  // Only data1 varies with id; the other set fields are the same for every pad made here.
  pad.guid.data1 = id;
  pad.guid.data2 = 0x16C0;
  pad.guid.data3 = 0x0487;
  pad.axes = {{0x30, "X Axis"}, {0x31, "Y Axis"}};
  pad.buttons = 8;
  pad.povs = 1;
  return pad;
}

class FakeGameInput::Device final : public plat::GameInputDevice {
 public:
  Device(FakeGameInput& owner, const FakePad& pad) : owner_(owner), pad_(pad) {}
  ~Device() override {
    // Balances the count taken in CreateDevice; since owner_ is a reference, the service must
    // outlive its devices.
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.live_--;
  }

  const std::vector<plat::GameInputAxis>& Axes() const override { return pad_.axes; }
  uint32_t ButtonCount() const override { return pad_.buttons; }
  uint32_t PovCount() const override { return pad_.povs; }
  uint32_t ForceFeedbackActuators() const override { return pad_.ff_actuators; }

  // Answers the cooperation result copied at creation, so later changes to the plugged pad do not
  // affect this device.
  plat::GameInputResult SetCooperation(void*) override { return pad_.cooperation; }
  bool SetDeadZone(uint32_t) override { return true; }
  bool SetForceFeedbackGain(uint32_t gain) override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    // Records on whichever slot now holds this guid; if the pad is unplugged, the value is
    // dropped.
    if (auto slot = owner_.Find(pad_.guid)) slot->gain = static_cast<int>(gain);
    return true;
  }
  bool SetAutocenter(bool on) override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    if (auto slot = owner_.Find(pad_.guid)) slot->autocenter = on ? 1 : 0;
    return true;
  }

  plat::GameInputResult Acquire() override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    auto slot = owner_.Find(pad_.guid);
    // When the guid is no longer plugged in, this returns a failure.
    if (slot == nullptr) return {plat::GameInputStatus::kFailed, 19};
    // Acquire reads the slot's current scripted result, not the copy in pad_, so SetAcquireResult
    // affects existing devices; only success pins the slot.
    if (slot->pad.acquire.ok()) acquired_ = slot;
    return slot->pad.acquire;
  }
  void Unacquire() override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    acquired_.reset();
  }
  plat::GameInputResult Poll() override { return Current(nullptr); }
  plat::GameInputResult ReadState(plat::GameInputState* state) override { return Current(state); }

 private:
  // The slot this device was acquired on must still be plugged in.
  plat::GameInputResult Current(plat::GameInputState* state) {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    if (acquired_ == nullptr) return {plat::GameInputStatus::kNotAcquired, 0};
    // A different slot under the same guid means the pad was unplugged and plugged again. The pin
    // is dropped, so this call reports input lost and the next reports not acquired.
    if (owner_.Find(pad_.guid) != acquired_) {
      acquired_.reset();
      return {plat::GameInputStatus::kInputLost, 0};
    }
    if (state != nullptr) *state = acquired_->state;
    return {};
  }

  FakeGameInput& owner_;
  FakePad pad_;
  std::shared_ptr<Slot> acquired_;  // guards: owner_.mutex_
};

FakeGameInput::FakeGameInput() { plat::SetGameInputForTest(this); }

FakeGameInput::~FakeGameInput() { plat::SetGameInputForTest(nullptr); }

std::shared_ptr<FakeGameInput::Slot> FakeGameInput::Find(const plat::GameInputGuid& guid) const {
  for (const auto& slot : slots_) {
    if (slot->pad.guid == guid) return slot;
  }
  return nullptr;
}

void FakeGameInput::Plug(const FakePad& pad) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto slot = std::make_shared<Slot>();
  slot->pad = pad;
  slots_.push_back(slot);
}

void FakeGameInput::Unplug(const plat::GameInputGuid& guid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removes only the first slot with this guid; if the guid was plugged twice, the later slot
  // stays listed.
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s->pad.guid == guid; });
  if (it == slots_.end()) return;
  gone_.push_back(*it);
  slots_.erase(it);
}

void FakeGameInput::UnplugAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : slots_) gone_.push_back(slot);
  slots_.clear();
}

void FakeGameInput::SetState(const plat::GameInputGuid& guid, const plat::GameInputState& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto slot = Find(guid)) slot->state = state;
}

void FakeGameInput::SetAcquireResult(const plat::GameInputGuid& guid, plat::GameInputResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto slot = Find(guid)) slot->pad.acquire = result;
}

int FakeGameInput::LiveDevices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

int FakeGameInput::LastGain(const plat::GameInputGuid& guid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto slot = Find(guid);
  return slot != nullptr ? slot->gain : -1;
}

int FakeGameInput::LastAutocenter(const plat::GameInputGuid& guid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto slot = Find(guid);
  return slot != nullptr ? slot->autocenter : -1;
}

std::vector<plat::GameInputInstance> FakeGameInput::Enumerate(bool force_feedback_only) {
  // The hook runs before the lock is taken, so it may call Plug or Unplug without deadlocking.
  if (on_enumerate_) on_enumerate_();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<plat::GameInputInstance> list;
  for (const auto& slot : slots_) {
    if (force_feedback_only && !slot->pad.force_feedback) continue;
    list.push_back({slot->pad.guid, slot->pad.name, slot->pad.force_feedback});
  }
  return list;
}

std::unique_ptr<plat::GameInputDevice> FakeGameInput::CreateDevice(const plat::GameInputGuid& guid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto slot = Find(guid);
  // No device is made when the guid is not plugged in or the pad is scripted to fail creation;
  // live_ counts only devices actually made.
  if (slot == nullptr || slot->pad.create_fails) return nullptr;
  live_++;
  return std::make_unique<Device>(*this, slot->pad);
}

}  // namespace fakes
