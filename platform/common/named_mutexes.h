// The system's half of the named mutexes (platform/named_mutex.h): each
// system makes its own lock objects; the registry of names is shared.
#pragma once

#include "platform/named_mutex.h"

namespace plat {

// A new lock with that name ("" for an unnamed one), on the C heap and never
// freed; null when none can be made (*error then says why).
MutexObject* NewSystemMutex(const char* name, int* error);

// The error a named open refused by FailNamedMutexOpensForTest reports: this
// system's "access denied".
extern const int kOpenRefusedError;

}  // namespace plat
