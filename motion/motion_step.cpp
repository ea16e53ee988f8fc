#include "motion/motion_step.h"

#include "Exec/semaphore.h"
#include "devices/game_devices.h"
#include "motion/motion_packet.h"
#include "motion/motion_recorder.h"
#include "motion/udp_link.h"

namespace {

constexpr float kAxisScale = 3.0517578125e-05f;  // 2^-15
constexpr float kAccelerationFactor = 125.0f;
constexpr float kRotationFactor = 20.0f;

// Polls every listed controller and reads the first one's axes 0 to 5 (0.0
// for an axis it lacks). The list's lock is held throughout, so a refresh on
// another thread cannot remove a record under the walk. False when no
// controller is listed.
bool PollAndReadAxes(float (&axes)[kMotionValues]) {
  if (g_gameDevices.ready.load() == 0) return false;  // never started: no list to walk
  ObtainSemaphore(&g_gameDeviceSemaphore);
  for (Node* n = FirstNode(&g_gameDevices); n->successor != nullptr; n = n->successor) {
    GameDevice* device = static_cast<GameDevice*>(n);
    if (device->poll != nullptr) device->poll(device);
  }
  Node* first = FirstNode(&g_gameDevices);
  const bool found = first->successor != nullptr;
  if (found) {
    const GameDevice* device = static_cast<const GameDevice*>(first);
    const uint32_t count = device->controls != nullptr ? device->axisCount : 0;
    for (uint32_t i = 0; i < kMotionValues; ++i) axes[i] = i < count ? NormalisedAxis(device->controls[i].value) : 0.0f;
  }
  ReleaseSemaphore(&g_gameDeviceSemaphore);
  return found;
}

}  // namespace

float NormalisedAxis(int32_t value) { return static_cast<float>(value - kGameAxisCentre) * kAxisScale; }

void RunMotionStep(const MotionStepContext& context) {
  float a[kMotionValues];
  if (!PollAndReadAxes(a)) return;
  const float acc_y = a[0];
  const float acc_x = a[1];
  const float acc_z = a[2];
  const float roll = -a[3];  // a true negation: a centred axis gives -0.0
  const float pitch = a[4];
  const float yaw = a[5];

  if ((context.flags & kMotionFlagSend) != 0 && context.link != nullptr) {
    MotionPacket packet;
    BuildMotionPacket(&packet, kMotionCommandValues, acc_y * kAccelerationFactor, acc_x * kAccelerationFactor,
                      acc_z * kAccelerationFactor, pitch * kRotationFactor, roll * kRotationFactor,
                      yaw * kRotationFactor);
    SendMotionPacket(&packet, LinkSendSocket(*context.link), context.address, context.port);  // result ignored
  }

  const float values[kMotionValues] = {acc_y, acc_x, acc_z, roll, pitch, yaw};
  if (context.recorder != nullptr) context.recorder->Feed(values);
}
