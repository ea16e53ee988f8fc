// 32-bit values in the user's settings store.
#pragma once

#include <cstdint>

namespace plat {
class RegistryKey;
}

// The value `name` of the open key; when it cannot be read, `defaultValue`
// is stored under that name and returned.
uint32_t RegReadDword(plat::RegistryKey* key, const char* name, uint32_t defaultValue);

struct RegDwordSetting {
  const char* name;
  uint32_t value;
  uint32_t defaultValue;

  // RegReadDword with the setting's own name and default; the value taken is
  // kept in `value` and returned.
  uint32_t Load(plat::RegistryKey* key);
};
