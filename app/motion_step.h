// One motion step of the control-refresh task: game-controller axes to the
// six motion values, the motion packet and the recorder.
#pragma once

void MotionStep();
