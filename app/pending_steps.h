// Start-up and shutdown steps whose work belongs to parts of the program that
// are not built yet. Each stands at its place in the start-up order so that
// the order is fixed here; each body is filled in when that work arrives.
#pragma once

class CApplication;

// The game controllers (given no window).
void StartGameControllers();

// Reads the [Config] section of "config.ini" and the motion record file.
void LoadSettings(CApplication& app);

// Rewrites the [Config] section of "config.ini" from the object.
void SaveSettings(CApplication& app);

// Creates the main dialog and the settings child dialog (which saves the
// settings once), and hides the program into the notification area. False
// when the main dialog cannot be made. Only called with a display.
bool CreateWindows(CApplication& app);

// The automatic update check, run once before the message loop.
void RunUpdateCheck(CApplication& app);

// Appends one line to the application's text log ("Logs\\UDP_Log.txt").
void AppLogLine(const char* text);
