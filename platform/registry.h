// The user's settings store: keys below the current user's root that hold
// named 32-bit values. On Linux a key "Software\\<A>\\<B>" is the file
// $XDG_CONFIG_HOME/<A>/<B>/registry.ini (XDG_CONFIG_HOME defaulting to
// $HOME/.config) with one "Name=value" line per value; on Windows it is the
// key of that path below HKEY_CURRENT_USER, with REG_DWORD values.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();  // closes the key
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens the key `path` (backslash-separated, below the user's root),
  // creating it when missing. False when it can neither be found nor made.
  bool Create(const char* path);

  // The value `name` as a number (on Linux written in decimal or "0x"
  // hexadecimal). False when the key is not open or the value is missing or
  // not such a number.
  bool QueryDword(const char* name, uint32_t* value) const;

  // Stores `value` under `name`, keeping every other value of the key. On
  // Linux the key's file is replaced whole, so it is never left half written.
  bool SetDword(const char* name, uint32_t value);

  void Close();

  bool IsOpen() const { return key_ != nullptr; }

 private:
  struct Key;  // the open key as the system's implementation keeps it
  std::unique_ptr<Key> key_;
};

}  // namespace plat
