// The user's settings store: keys below the current user's root that hold
// named 32-bit values. On Linux a key "Software\\<A>\\<B>" is the file
// $XDG_CONFIG_HOME/<A>/<B>/registry.ini (XDG_CONFIG_HOME defaulting to
// $HOME/.config) with one "Name=value" line per value.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

class RegistryKey {
 public:
  // Opens the key `path` (backslash-separated, below the user's root),
  // creating it when missing. False when it can neither be found nor made.
  bool Create(const char* path);

  // The value `name` as a number (decimal or "0x" hexadecimal). False when the
  // key is not open or the value is missing or not such a number.
  bool QueryDword(const char* name, uint32_t* value) const;

  // Stores `value` under `name`, keeping every other value of the key. The
  // key's file is replaced whole, so it is never left half written.
  bool SetDword(const char* name, uint32_t value);

  void Close();

  bool IsOpen() const { return !file_.empty(); }

 private:
  std::string file_;  // the key's file, empty while closed
};

}  // namespace plat
