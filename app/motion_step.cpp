#include "app/motion_step.h"

// Empty for now: the motion step (polling the game controllers at the
// sampling period, the six motion values, the motion packet under FLAGS 0x08
// and the recorder feed) is filled in later, with the game controllers and the
// motion output.
void MotionStep() {}
