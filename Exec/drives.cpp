/*
 * Builds a named list of the drives the platform reports and frees it again. InitDriveList appends
 * one node per drive with its label, flags, number and type; FreeDriveList releases the nodes and
 * resets the list.
 */
#include "Exec/drives.h"

#include <cstring>

#include "platform/file_system.h"

namespace {

List g_driveList;

}  // namespace

List* DriveList() { return &g_driveList; }

void InitDriveList() {
  InitNamedList(&g_driveList, "Drive list", nullptr, 0);
  // Each drive is asked by its root: nothing current is changed.
  for (const plat::DriveInfo& drive : plat::ListDrives()) {
    auto* node = static_cast<DriveNode*>(NewNodeTail(&g_driveList, sizeof(DriveNode), nullptr));
    if (node == nullptr) continue;
    // At most 31 bytes are copied, so the label's last byte is never written here.
    std::strncpy(node->label, drive.label.c_str(), sizeof node->label - 1);
    node->name = node->label;
    node->fileSystemFlags = drive.fileSystemFlags;
    node->driveNumber = drive.number;
    node->driveType = drive.type;
  }
}

void FreeDriveList() {
  if (g_driveList.name == nullptr) return;  // never built
  FreeListNodesAndRemove(&g_driveList, 1);
  g_driveList = List{};
}
