// The battery gauge of the notification-area icon: once a second, the chosen
// axis of the chosen game controller read as a battery level, shown as one of
// five icons with the percentage as tooltip, and a balloon when the level
// falls to the lowest step. Called by the control-refresh task on every pass.
#pragma once

void BatteryStep();
