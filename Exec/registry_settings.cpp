/*
 * Reads 32-bit settings from an open registry key and writes the default back when a value is
 * missing, so the next read finds it.
 */
#include "Exec/registry_settings.h"

#include "platform/registry.h"

uint32_t RegReadDword(plat::RegistryKey* key, const char* name, uint32_t defaultValue) {
  uint32_t value = 0;
  if (key != nullptr && key->QueryDword(name, &value)) return value;
  if (key != nullptr) key->SetDword(name, defaultValue);
  return defaultValue;
}

uint32_t RegDwordSetting::Load(plat::RegistryKey* key) {
  value = RegReadDword(key, name, defaultValue);
  return value;
}
