#include "Exec/resources.h"

// Filled when the resource-handler layer is built.
void InitResourceSystem(const char* /*rootPath*/) {}

// Filled when the resource-handler layer is built.
void RemoveResourceSystem() {}
