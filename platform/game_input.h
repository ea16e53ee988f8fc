// Game input: the game controllers attached to the machine (joysticks, pads,
// wheels, pedals), found by enumeration and read as one joystick state per
// poll.
//
// A controller is known by an instance identity that stays the same while it
// is plugged in and when it is plugged in again on the same port. Axis values
// come in the range 0 to 65535 (the middle of the device's own range is about
// 32768); point-of-view hats in hundredths of a degree clockwise from north,
// 0xFFFFFFFF when centred; buttons as one byte each, non-zero while down.
//
// On Linux the controllers are the evdev nodes that look like joysticks.
// Enumeration reads the input class in sysfs (/sys, or the folder named by
// QUORVANE_SYSFS_ROOT) and opens nodes under /dev/input (or
// QUORVANE_DEV_ROOT/input). Access is shared with every other program: no
// node is grabbed. On Windows they are DirectInput 8's game controllers,
// used non-exclusively in the background, read in the joystick data format
// with every axis set to the range 0 to 65535.
//
// The service object may be called from several threads; one device object
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct GameInputGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const GameInputGuid&) const = default;
};

// One controller as the enumeration sees it.
struct GameInputInstance {
  GameInputGuid guid;
  // UTF-8 on Windows; on Linux as the kernel gives it (the game-device list
  // reads bytes that are no UTF-8 as Latin-1).
  std::string product_name;
  bool force_feedback = false;
};

// One axis of a device: its HID usage (Generic Desktop page) and a name.
struct GameInputAxis {
  uint16_t usage = 0;
  std::string name;
};

// One reading of a device.
struct GameInputState {
  int32_t x = 32768, y = 32768, z = 32768;
  int32_t rx = 32768, ry = 32768, rz = 32768;
  int32_t slider[2] = {32768, 32768};
  uint32_t pov[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint8_t buttons[128] = {};
};

enum class GameInputStatus {
  kOk,
  kInputLost,       // the device went away or its input was interrupted
  kNotAcquired,     // not acquired (or no longer)
  kAccessDenied,    // the system refused access to the device
  kNotExclusive,    // the cooperation asked for needs an exclusive user
  kFailed,          // any other refusal; the code says which
};

struct GameInputResult {
  GameInputStatus status = GameInputStatus::kOk;
  uint32_t code = 0;  // the system's error code for kFailed, else 0
  bool ok() const { return status == GameInputStatus::kOk; }
};

class GameInputDevice {
 public:
  virtual ~GameInputDevice() = default;

  // What the device offers, fixed when it was created. Axes come in the
  // device's own order.
  virtual const std::vector<GameInputAxis>& Axes() const = 0;
  virtual uint32_t ButtonCount() const = 0;
  virtual uint32_t PovCount() const = 0;
  virtual uint32_t ForceFeedbackActuators() const = 0;

  // Shared, background access for the given window (may be null).
  virtual GameInputResult SetCooperation(void* window) = 0;
  // Dead zone in hundredths of a percent of the range.
  virtual bool SetDeadZone(uint32_t dead_zone) = 0;
  // Force-feedback gain from 0 to 10000 and the autocentre spring; true when
  // the device took them or has nothing to take them with.
  virtual bool SetForceFeedbackGain(uint32_t gain) = 0;
  virtual bool SetAutocenter(bool on) = 0;

  virtual GameInputResult Acquire() = 0;
  virtual void Unacquire() = 0;
  // Takes in what the device sent since the last poll; never blocks and never
  // allocates.
  virtual GameInputResult Poll() = 0;
  // The state as of the latest poll; never blocks and never allocates.
  virtual GameInputResult ReadState(GameInputState* state) = 0;
};

class GameInput {
 public:
  virtual ~GameInput() = default;
  // Makes the service ready; false when the system offers none.
  virtual bool Start() = 0;
  // The attached game controllers in a fixed order; with
  // `force_feedback_only` only those that can give force feedback.
  virtual std::vector<GameInputInstance> Enumerate(bool force_feedback_only) = 0;
  // A device object for the controller with that identity, as the latest
  // enumeration found it; null when it cannot be had.
  virtual std::unique_ptr<GameInputDevice> CreateDevice(const GameInputGuid& guid) = 0;
};

// The process's game input: on Linux evdev through libevdev, on Windows
// DirectInput 8 (made anew by each Start).
GameInput& GetGameInput();
// Replaces it (NULL restores the real one).
void SetGameInputForTest(GameInput* input);

}  // namespace plat
