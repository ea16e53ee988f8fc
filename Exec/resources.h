// The resource-handler layer.
#pragma once

// Sets up the layer for the base directory `rootPath` (ends in a backslash).
void InitResourceSystem(const char* rootPath);
// Releases the handlers, the drive list and the base paths.
void RemoveResourceSystem();
