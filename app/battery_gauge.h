// The battery gauge of the notification-area icon: once a second, the chosen
// game-controller axis read as a battery level.
#pragma once

void BatteryStep();
