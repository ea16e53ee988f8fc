// The application's motion output: the motion step of the control-refresh
// task and the motion debug command of the settings dialog.
#pragma once

#include <cstdint>

// One motion step with the application object's FLAGS, SIM_IP,
// SIM_UDP_CONTROL_PORT and motion link, feeding the recorder. Called by the
// control-refresh task at each of its deadlines.
void MotionStep();

// Stores SIM_DEBUG_TYPE and, for a type other than 0, sends its debug command
// on the debug link to SIM_IP at SIM_UDP_DEBUG_PORT (FLAGS is not consulted).
void SetMotionDebugType(uint16_t type);
