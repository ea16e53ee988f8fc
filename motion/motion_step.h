// One motion step: poll every game controller, turn the first controller's
// axes into the six motion values, send them as a motion packet when FLAGS
// asks for it and feed the recorder. When steps fall is the owner's business.
//
// The step belongs to the control-refresh task; what it reads and writes of
// its owner comes in a MotionStepContext, so that the owner's settings and
// links stay the owner's.
#pragma once

#include <cstdint>

class CMotionRecorder;
class CUdpLink;

constexpr uint32_t kMotionFlagSend = 0x08;  // FLAGS bit: send the motion packets

struct MotionStepContext {
  uint32_t flags;             // FLAGS as of this step
  uint32_t address;           // SIM_IP, host order
  uint16_t port;              // SIM_UDP_CONTROL_PORT
  CUdpLink* link;             // the motion link, whose socket carries the packets
  CMotionRecorder* recorder;  // fed in every step that found a controller
};

// An axis position (0 to 65535, centre 32768) as -1 to just under +1.
float NormalisedAxis(int32_t value);

// The six motion values, in recorder order: AccY, AccX, AccZ, Roll, Pitch, Yaw.
constexpr uint32_t kMotionValues = 6;

void RunMotionStep(const MotionStepContext& context);
