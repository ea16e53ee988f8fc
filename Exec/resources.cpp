#include "Exec/resources.h"

#include "Exec/drives.h"
#include "Exec/paths.h"

// The handler list and the handler table are filled when the resource-handler
// layer is built; the base paths and the drive list are set up here.
void InitResourceSystem(const char* rootPath) {
  SetBasePaths(rootPath);
  InitDriveList();
}

// The handlers are released here once the resource-handler layer is built.
void RemoveResourceSystem() {
  FreeDriveList();
  FreeBasePaths();
}
