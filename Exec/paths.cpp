#include "Exec/paths.h"

// Filled when the paths and files area is built; until then every path is
// empty.
const char* BuildPath(const char* /*base*/, const char* /*directory*/, const char* /*name*/) { return ""; }

// Filled when the paths and files area is built.
const char* JoinPath(const char* /*directory*/, const char* /*name*/) { return ""; }

// Filled when the paths and files area is built.
const char* SystemPath() { return ""; }
