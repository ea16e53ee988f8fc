#include "Exec/script_reader.h"

// Filled when the script reader is built.
void InitScripts() {}
