/*
 * Holds the 125-byte motion record as raw bytes, fills it with defaults, and reads, writes, copies
 * and reloads it under one mutex.
 */
#include "app/motion_config.h"

#include <cstring>

namespace {

// Where each four-float group and each single float starts.
constexpr uint32_t kGroupOffsets[] = {9, 25, 41, 57, 77, 101};
// Single floats that start at zero, and at 1.0 below; with the groups they fill bytes 9 to 124.
constexpr uint32_t kSingleZeroOffsets[] = {73, 93, 97};
constexpr uint32_t kSingleOneOffsets[] = {117, 121};
constexpr float kGroupDefaults[] = {1.0f, 6000.0f, 10.0f, 1.0f};

// Floats are stored little-endian whatever the machine; both our targets
// are, so the bytes are copied as they are.
void PutFloat(uint8_t* raw, uint32_t offset, float value) { std::memcpy(raw + offset, &value, 4); }

float GetFloat(const uint8_t* raw, uint32_t offset) {
  float value;
  std::memcpy(&value, raw + offset, 4);
  return value;
}

}  // namespace

MotionConfig::MotionConfig() {
  std::memset(raw_, 0, sizeof raw_);
  for (uint32_t group : kGroupOffsets) {
    // Example: the group at 9 gets 1.0 at 9, 6000.0 at 13, 10.0 at 17 and 1.0 at 21.
    for (uint32_t i = 0; i < 4; ++i) PutFloat(raw_, group + 4 * i, kGroupDefaults[i]);
  }
  for (uint32_t at : kSingleZeroOffsets) PutFloat(raw_, at, 0.0f);
  for (uint32_t at : kSingleOneOffsets) PutFloat(raw_, at, 1.0f);
}

uint32_t MotionConfig::GainOffset(MotionGain gain) {
  // Each gain is the first float of its group; Pitch sits at 77 and Yaw at 57, not in enum order.
  switch (gain) {
    case MotionGain::AccX: return 9;
    case MotionGain::AccY: return 25;
    case MotionGain::AccZ: return 41;
    case MotionGain::Yaw: return 57;
    case MotionGain::Pitch: return 77;
    case MotionGain::Roll: return 101;
  }
  // Reached only for a value outside the enum, which falls back to the AccX offset.
  return 9;
}

float MotionConfig::Gain(MotionGain gain) const {
  std::lock_guard<std::mutex> hold(lock_);
  return GetFloat(raw_, GainOffset(gain));
}

void MotionConfig::SetGain(MotionGain gain, float value) {
  std::lock_guard<std::mutex> hold(lock_);
  PutFloat(raw_, GainOffset(gain), value);
}

void MotionConfig::CopyBytes(uint8_t (&out)[kSize]) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::memcpy(out, raw_, kSize);
}

void MotionConfig::LoadBytes(const void* data, uint32_t count) {
  if (data == nullptr) return;
  // Example: 200 bytes copy only the first 125, and 10 bytes leave bytes 10 to 124 unchanged.
  if (count > kSize) count = kSize;
  std::lock_guard<std::mutex> hold(lock_);
  std::memcpy(raw_, data, count);
}
