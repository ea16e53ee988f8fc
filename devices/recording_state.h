// Whether the motion recorder records: the game-controller refresh stays idle
// meanwhile, so that the list stays as it was when the recording started.
#pragma once

bool MotionRecorderRecording();

// Set by the motion recorder: the query MotionRecorderRecording answers with.
// Until one is set nothing records.
void SetMotionRecorderQuery(bool (*query)());
