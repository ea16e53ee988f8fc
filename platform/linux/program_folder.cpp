/*
 * Finds the running program's folder through /proc/self/exe and builds icon file paths beneath it.
 */
#include "platform/linux/program_folder.h"

#include <unistd.h>

#include <climits>

namespace plat {

std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string folder(path, static_cast<size_t>(n));
  size_t slash = folder.rfind('/');
  // The trailing slash is kept, so names append directly: /usr/bin/app gives /usr/bin/.
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

std::string IconFilePath(unsigned id) { return ProgramFolder() + "icons/" + std::to_string(id) + ".png"; }

}  // namespace plat
