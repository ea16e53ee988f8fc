// The list of drives, built at start-up; nothing reads it afterwards.
#pragma once

#include <cstdint>

#include "Exec/lists.h"

// The node's name points at its label.
struct DriveNode : Node {
  uint32_t fileSystemFlags;
  uint32_t driveNumber;  // 1 = A:, 3 = C:
  uint32_t driveType;
  char label[32];  // the volume label
};

// The "Drive list", hung in the Anchor list.
List* DriveList();
// Builds the list from the drives present, C: on; a drive that cannot be
// asked or a node that cannot be had is left out. Neither the current drive
// nor the current folder changes.
void InitDriveList();
// Frees the nodes and unlinks the list from the Anchor list.
void FreeDriveList();
