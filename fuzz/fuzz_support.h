// What the fuzz targets share: one working folder per process, made the
// current folder (the program's paths are relative to its base folder), and
// the environment pointed into it so that nothing outside is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// The working folder: made on first use in /dev/shm when it can be written
// (a file system in memory keeps file-heavy targets fast), else in the
// temporary folder; removed at exit. HOME, the XDG folders, QUORVANE_DEV_ROOT
// and QUORVANE_SYSFS_ROOT point at empty folders inside it, PATH at one
// holding no programs.
const std::string& WorkFolder();

// Writes the bytes to `name` inside the working folder (folders made as
// needed). False when it could not be written.
bool WriteWorkFile(const std::string& name, const uint8_t* data, size_t size);

// Aborts with the message, so that the fuzzer reports the input.
[[noreturn]] void Fail(const char* what);

inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

}  // namespace fuzzsupport
