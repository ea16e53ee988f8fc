// The framework log and the assertion box.
//
// Log passes a message when its level is at most the configured log level and
// file logging is on (or a hook is installed); each message goes to the
// debugger output after a banner and is appended as one line to "Log.txt" in
// the log directory, which is opened and closed for every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ExecInit;

// The longest log directory for which "Log.txt" is written: the directory and
// "Log.txt" together fit 255 characters. The start-up holds the base folder
// to the same rule, so that the program never runs without its log file.
constexpr size_t kLongestLogDirectory = 255 - 7;

// A function that receives every finished message; none is installed here.
using LogHook = void (*)(const char* text);

// Number of characters kept (a message is cut at 511), 0 when dropped.
int Log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes a finished text to the debugger output and to "Log.txt"; no level test.
void LogWrite(const char* text);
// Passes a finished text to the hook and, with file logging on, to LogWrite.
void LogText(const char* text);
// Logs a finished text as Log(0, "%s", text) does, but without the debugger
// output: for a line its caller has written to the error stream already,
// which would otherwise show it twice.
void LogWithoutEcho(const char* text);
// Copies the log directory and writes the first lines of "Log.txt"; called
// once by InitExec.
void LogInit(const ExecInit* init);
// The log directory followed by "Log.txt" into a 256-byte buffer; false (and
// an empty buffer) when the path does not fit.
bool LogFilePath(char* buffer);
// Opens that path with a C-library mode; NULL when it cannot be opened or
// does not fit.
std::FILE* OpenLogFile(const char* mode);

// Formats into the calling thread's own 65,536-byte buffer (cut to fit) and
// returns it. The text stays valid until this thread formats again.
char* FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows the assertion box; true when the user chose Retry. `file` is the
// Windows-form name of the source area ("Exec\\Memory", "Task_PC").
bool AssertBox(const char* file, int line, const char* condition, const char* message);
// The same box with a rule of `rule_length` underscores (at most 64) under
// its title line; AssertBox draws 49.
bool AssertBoxWithRule(const char* file, int line, const char* condition, const char* message,
                       int rule_length);

// The path every failure check takes: the box with the condition "FALSE"; on
// Retry a stop in the debugger, only when one is attached; then the message
// is logged at level 0 as text, never as a format. It is made inside a
// ReportScope, and neither the box nor the log takes memory.
void FailCheck(const char* file, int line, const char* message);

// While one lives, this thread is making a report (a failure check, a memory
// report). Memory that is asked for meanwhile (by an assertion prompt that
// allocates, say) comes from the C heap, never from the framework's pools:
// the report may be that the pools are exhausted or damaged, and it must
// neither recurse into another report nor change the pools it reports on.
class ReportScope {
 public:
  ReportScope();
  ~ReportScope();
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;
};
// True while this thread is inside a ReportScope.
bool InReport();
