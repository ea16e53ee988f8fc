/*
 * Wraps one key under the current user's hive, created if missing, with rights to read and set
 * values. Create must succeed before QueryDword or SetDword, which refuse unless IsOpen. Close
 * releases the handle; the destructor and each Create also call it.
 */
#include "platform/registry.h"

#include <windows.h>

#include <string>

#include "platform/win32/text.h"

namespace plat {

struct RegistryKey::Key {
  HKEY handle;
};

RegistryKey::RegistryKey() = default;

RegistryKey::~RegistryKey() { Close(); }

bool RegistryKey::Create(const char* path) {
  Close();
  // Paths are relative to HKEY_CURRENT_USER, so a leading backslash is refused.
  if (path == nullptr || *path == '\0' || *path == '\\') return false;
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  key_ = std::make_unique<Key>(Key{handle});
  return true;
}

bool RegistryKey::QueryDword(const char* name, uint32_t* value) const {
  if (!IsOpen() || name == nullptr) return false;
  DWORD type = 0;
  DWORD number = 0;
  DWORD size = sizeof number;
  // A value of another type or size, such as a string, counts as absent and leaves *value
  // untouched.
  if (RegQueryValueExW(key_->handle, Widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof number) {
    return false;
  }
  *value = number;
  return true;
}

bool RegistryKey::SetDword(const char* name, uint32_t value) {
  if (!IsOpen() || name == nullptr) return false;
  const DWORD number = value;
  return RegSetValueExW(key_->handle, Widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                        sizeof number) == ERROR_SUCCESS;
}

void RegistryKey::Close() {
  // A second Close finds no key and does nothing.
  if (key_ == nullptr) return;
  RegCloseKey(key_->handle);
  key_.reset();
}

}  // namespace plat
