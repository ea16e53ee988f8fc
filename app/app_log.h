// The application's own text log: "UDP_Log.txt" in the folder "Logs" below
// the base folder, one line per message with the local date and time to the
// minute. The file is opened, appended to and closed for every line, so
// lines from different threads stay whole (their order is not fixed). The
// folder is never created: without it the line is dropped without a report.
#pragma once

#include <cstdio>

// The log file opened for appending ("a+"); NULL when it cannot be opened.
std::FILE* OpenUdpLog();

// Formats the message (cut at 1023 characters), puts
// "[dd/mm/yyyy:hh:mm] " in front of it (the line cut at 1023 characters) and
// appends it with a line end. Formats are the caller's constants, never
// outside text.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends one finished text as a line (never read as a format).
void AppLogLine(const char* text);
