#include "app/battery_gauge.h"

// Empty for now: the battery step (once a second, the level of the chosen
// game-controller axis, the tray icon and tooltip, the low-battery balloon)
// is filled in later, with the notification-area icon and the game
// controllers.
void BatteryStep() {}
