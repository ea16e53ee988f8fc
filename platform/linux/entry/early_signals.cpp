// Linked into the program alone (not into the tests): SIGINT and SIGTERM
// are caught before any constructor of the program or of its libraries runs,
// from the dynamic linker's first call into the program on. Loading the
// libraries of a desktop program takes long enough on a loaded machine for
// a signal to come first.
#include "platform/linux/quit_signals.h"

namespace {

void CatchBeforeConstructors(int, char**, char**) { plat::InstallQuitSignalHandler(); }

// Run before the libraries' constructors and the program's own (only an
// executable's list is run, which is why this object is not in a library).
[[gnu::used, gnu::section(".preinit_array")]] void (*const g_catch_before_constructors)(int, char**, char**) =
    CatchBeforeConstructors;

}  // namespace
