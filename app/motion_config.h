// The motion configuration record: 125 bytes stored raw in the file that
// SIM_MOTION_CFG_FILE names (little-endian IEEE single floats, no header).
// Six groups of four floats each begin with a gain; the other floats are kept
// but not interpreted.
//
// The record is kept as its bytes, never as a packed structure: the gains sit
// at unaligned offsets. One lock guards every access, since web server
// threads set and read gains and save the record at the same time.
#pragma once

#include <cstdint>
#include <mutex>

enum class MotionGain : uint8_t { AccX, AccY, AccZ, Pitch, Roll, Yaw };

class MotionConfig {
 public:
  static constexpr uint32_t kSize = 125;

  // The defaults: zero reserved bytes, groups {1.0, 6000.0, 10.0, 1.0}.
  MotionConfig();
  MotionConfig(const MotionConfig&) = delete;
  MotionConfig& operator=(const MotionConfig&) = delete;

  // Byte offset of a gain in the record.
  static uint32_t GainOffset(MotionGain gain);

  float Gain(MotionGain gain) const;
  void SetGain(MotionGain gain, float value);

  float AccXGain() const { return Gain(MotionGain::AccX); }
  float AccYGain() const { return Gain(MotionGain::AccY); }
  float AccZGain() const { return Gain(MotionGain::AccZ); }
  float PitchGain() const { return Gain(MotionGain::Pitch); }
  float RollGain() const { return Gain(MotionGain::Roll); }
  float YawGain() const { return Gain(MotionGain::Yaw); }
  void SetAccXGain(float v) { SetGain(MotionGain::AccX, v); }
  void SetAccYGain(float v) { SetGain(MotionGain::AccY, v); }
  void SetAccZGain(float v) { SetGain(MotionGain::AccZ, v); }
  void SetPitchGain(float v) { SetGain(MotionGain::Pitch, v); }
  void SetRollGain(float v) { SetGain(MotionGain::Roll, v); }
  void SetYawGain(float v) { SetGain(MotionGain::Yaw, v); }

  // A copy of the whole record, taken under the lock.
  void CopyBytes(uint8_t (&out)[kSize]) const;

  // Replaces the first min(count, kSize) bytes; the rest keep their values.
  void LoadBytes(const void* data, uint32_t count);

  // Calls use(bytes, kSize) while holding the lock, so that no gain changes
  // while the record is being written out.
  template <typename Use>
  auto WithBytes(Use&& use) const {
    std::lock_guard<std::mutex> hold(lock_);
    return use(static_cast<const uint8_t*>(raw_), kSize);
  }

 private:
  mutable std::mutex lock_;
  uint8_t raw_[kSize];
};
