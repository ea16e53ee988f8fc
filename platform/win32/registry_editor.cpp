#include "platform/registry_editor.h"

namespace plat {

// The registry editor is not started by this build: the script is not
// applied, as when the user refuses the elevation.
bool ApplyRegistryScriptElevated(const char*) { return false; }

}  // namespace plat
