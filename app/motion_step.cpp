/*
 * Builds a motion-step context from the application's current settings and recorder, and stores
 * and sends the motion debug type.
 */
#include "app/motion_step.h"

#include "app/application.h"
#include "motion/motion_packet.h"
#include "motion/motion_recorder.h"
#include "motion/motion_step.h"

// FLAGS is passed on unchanged, so the application's send-motion flag must be the same bit the
// step tests.
static_assert(kMotionFlagSend == kFlagSendMotion);

void MotionStep() {
  CApplication& app = GetApplication();
  MotionStepContext context{};
  context.flags = app.flags.load();
  context.address = app.sim_ip.load();
  context.port = app.sim_udp_control_port.load();
  context.link = &app.motion_link;
  context.recorder = &MotionRecorder();
  RunMotionStep(context);
}

void SetMotionDebugType(uint16_t type) {
  CApplication& app = GetApplication();
  app.sim_debug_type = type;
  SendMotionDebugCommand(type, app.debug_link, app.sim_ip.load(), app.sim_udp_debug_port.load());
}
