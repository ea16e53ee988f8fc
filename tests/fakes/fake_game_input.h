// A game-input service of scripted controllers: plug and unplug them, set
// what they report, make creation, cooperation or acquisition fail, and see
// what the subsystem did with them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/game_input.h"

namespace fakes {

struct FakePad {
  std::string name;
  plat::GameInputGuid guid;
  bool force_feedback = false;
  std::vector<plat::GameInputAxis> axes;
  uint32_t buttons = 0;
  uint32_t povs = 0;
  uint32_t ff_actuators = 0;
  bool create_fails = false;
  plat::GameInputResult cooperation;  // what SetCooperation answers
  plat::GameInputResult acquire;      // what Acquire answers while plugged in
};

// A pad of that name whose identity is made from `id`.
FakePad MakePad(const std::string& name, uint32_t id);

class FakeGameInput final : public plat::GameInput {
 public:
  FakeGameInput();  // installs itself as the process's game input
  ~FakeGameInput() override;

  // Plugs a controller in; enumerations list the plugged ones in plugging
  // order. A device of an identity plugged in again answers as the new one.
  void Plug(const FakePad& pad);
  void Unplug(const plat::GameInputGuid& guid);
  void UnplugAll();
  void SetState(const plat::GameInputGuid& guid, const plat::GameInputState& state);
  void SetAcquireResult(const plat::GameInputGuid& guid, plat::GameInputResult result);
  void SetStartFails(bool fails) { start_fails_ = fails; }
  // Runs inside every enumeration, before it answers.
  void SetOnEnumerate(std::function<void()> hook) { on_enumerate_ = std::move(hook); }

  // Device objects made and not yet destroyed.
  int LiveDevices() const;
  // Force-feedback gain and autocentre last set on a device of that identity
  // (-1 when never).
  int LastGain(const plat::GameInputGuid& guid) const;
  int LastAutocenter(const plat::GameInputGuid& guid) const;

  bool Start() override { return !start_fails_; }
  std::vector<plat::GameInputInstance> Enumerate(bool force_feedback_only) override;
  std::unique_ptr<plat::GameInputDevice> CreateDevice(const plat::GameInputGuid& guid) override;

  struct Slot;

 private:
  class Device;
  std::shared_ptr<Slot> Find(const plat::GameInputGuid& guid) const;  // mutex_ held

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> slots_;  // plugged in, in plugging order
  std::vector<std::shared_ptr<Slot>> gone_;   // unplugged, kept for their records
  int live_ = 0;
  bool start_fails_ = false;
  std::function<void()> on_enumerate_;
};

}  // namespace fakes
