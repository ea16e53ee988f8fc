/*
 * Sets up one scratch folder per process for the fuzz targets and writes their input files into
 * it. WorkFolder makes the folder on its first call through a static; that same call moves the
 * process into the folder and points the environment at it. WriteWorkFile calls WorkFolder itself,
 * so it works even when nothing else has. Fail prints its message and aborts.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fuzzsupport {

namespace fs = std::filesystem;

namespace {

std::string MakeWorkFolder() {
  std::error_code ec;
  fs::path parent = "/dev/shm";
  if (access(parent.c_str(), W_OK) != 0) parent = fs::temp_directory_path(ec);
  std::string pattern = (parent / "quorvane-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X's in place, which is why the pattern is a writable string.
  if (mkdtemp(pattern.data()) == nullptr) Fail("no working folder");
  const fs::path work = pattern;
  for (const char* sub : {"home", "dev", "sys", "bin", "temp", "tools", "logs"}) fs::create_directories(work / sub, ec);
  setenv("HOME", (work / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (work / "home").c_str(), 1);
  setenv("QUORVANE_DEV_ROOT", (work / "dev").c_str(), 1);
  setenv("QUORVANE_SYSFS_ROOT", (work / "sys").c_str(), 1);
  setenv("PATH", (work / "bin").c_str(), 1);
  if (chdir(work.c_str()) != 0) Fail("cannot enter the working folder");
  // Kept in a static because the atexit handler must be a function without captures; the removal
  // runs only at normal exit.
  static const std::string removed = work.string();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(removed, ignored);
  });
  return work.string();
}

}  // namespace

const std::string& WorkFolder() {
  static const std::string folder = MakeWorkFolder();
  return folder;
}

bool WriteWorkFile(const std::string& name, const uint8_t* data, size_t size) {
  const fs::path path = fs::path(WorkFolder()) / name;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // False when opening or writing failed, because flushing a failed stream leaves it in the failed
  // state.
  return static_cast<bool>(out.flush());
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzzsupport
