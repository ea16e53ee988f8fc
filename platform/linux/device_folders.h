// Where the Linux layer finds device nodes and the kernel's device tree:
// /dev and /sys, or the folders named by QUORVANE_DEV_ROOT and
// QUORVANE_SYSFS_ROOT (tests point them at trees of their own).
#pragma once

#include <cstdlib>
#include <string>

namespace plat {

inline std::string FolderFromEnvironment(const char* variable, const char* fallback) {
  const char* root = std::getenv(variable);
  return (root != nullptr && *root != '\0') ? root : fallback;
}

inline std::string DeviceFolder() { return FolderFromEnvironment("QUORVANE_DEV_ROOT", "/dev"); }
inline std::string SysfsFolder() { return FolderFromEnvironment("QUORVANE_SYSFS_ROOT", "/sys"); }

}  // namespace plat
