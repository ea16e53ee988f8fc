// The requests to end the program that the system sends it, the same way on
// every system: on Linux SIGINT and SIGTERM; on Windows Ctrl+C and Ctrl+Break
// in the program's console.
#pragma once

namespace testsupport {

// The kinds there are, numbered from 0.
constexpr int kTerminationKinds = 2;

// Sends this process the request of that kind, which may arrive after the
// call returns; false when the system cannot send it here.
bool RequestTermination(int kind);

}  // namespace testsupport
