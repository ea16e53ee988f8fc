// Applying a registry script with the system's registry editor, with
// administrator rights, waiting until the editor has ended.
//
// On Windows the editor is regedit, started through the shell with the verb
// "runas" (the user may be asked to allow it). On Linux there is no registry and no stored DirectInput calibration (a
// board that re-enumerates gets fresh axis ranges), so nothing is started.
#pragma once

namespace plat {

// Runs the editor silently on the script (a path text in the program's
// form, "temp\\temp.reg") and waits for it without a time-out. False when
// the editor could not be started, for instance when the user refused the
// elevation; on Linux always false.
bool ApplyRegistryScriptElevated(const char* script_path);

}  // namespace plat
