#include "Exec/resource_files.h"

// Filled when the resource-handler layer is built; until then no resource
// file opens.
ResourceFileStream* OpenResourceFile(const char* /*name*/, const char* /*mode*/) { return nullptr; }

// Filled when the resource-handler layer is built.
void CloseResourceFile(ResourceFileStream* /*stream*/) {}

// Filled when the resource-handler layer is built.
uint32_t ReadStruct(ResourceFileStream* /*stream*/, void* /*destination*/, uint32_t /*count*/) { return 0; }

// Filled when the resource-handler layer is built.
uint32_t WriteStruct(ResourceFileStream* /*stream*/, const void* /*source*/, uint32_t /*count*/) { return 0; }
