#include "platform/registry_editor.h"

namespace plat {

// Linux keeps no stored game-controller calibration that a script could
// remove, so there is nothing to apply.
bool ApplyRegistryScriptElevated(const char*) { return false; }

}  // namespace plat
