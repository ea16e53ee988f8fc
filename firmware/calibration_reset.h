// Resetting the stored DirectInput calibration and joystick OEM settings of
// one game-controller device before its firmware is replaced: a registry
// script that deletes the device's keys, applied by the registry editor.
#pragma once

// Where the script is written, relative to the current directory.
inline constexpr char kCalibrationScriptPath[] = "temp\\temp.reg";

// The longest device key taken: the registry's limit for one key name.
constexpr unsigned kMaxDeviceKeyLength = 255;

// True for a device key ("VID_16C0&PID_0486") that may enter a registry
// path: 1 to 255 ASCII letters, digits, underscores and ampersands.
bool IsDeviceKey(const char* key);

// Writes the script for the device key (lines ending in CR LF) and has the
// registry editor apply it elevated, waiting until it has ended. A key that
// fails the rule writes and starts nothing; a script that cannot be written
// whole is not applied. Nothing is reported: the caller goes on whatever
// happened.
void ResetDirectInputCalibration(const char* key);
