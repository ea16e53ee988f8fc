#include "devices/recording_state.h"

// Filled when the motion recorder is built: its m_recording is 1 while a
// recording runs. Until then nothing records.
bool MotionRecorderRecording() { return false; }
