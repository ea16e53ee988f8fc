/*
 * Provides per-test scratch folders and a scoped working directory with std::filesystem. TempDir
 * makes its folder on construction and removes it, with everything inside, on destruction; its
 * file helpers join names onto that path with '/'. ScopedCurrentDir records the old working
 * directory before switching and returns to it when it goes.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {

// A new folder, the user's alone, below the system's temporary folder
// (TMPDIR, TMP or TEMP; on Linux /tmp without them) that no other test or
// program has: a name taken already is simply tried again with another.
std::string MakeUniqueFolder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // Without a usable temporary folder, the current directory holds the test folders.
  if (ec) base = std::filesystem::current_path();
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  // Seeding from the device and the clock makes names differ between processes; the counter makes
  // them differ between calls in one process.
  std::mt19937_64 random(seed() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "qvtest-" << std::hex << random() << '-' << counter.fetch_add(1);
    const std::filesystem::path folder = base / name.str();
    // create_directory returns false both when the name exists and on failure, so either case
    // tries a new name, up to 100 times.
    if (std::filesystem::create_directory(folder, ec)) {
      // owner_all replaces the permissions with read, write and search for the owner alone.
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
      // generic_string gives forward slashes, matching the '/' that File puts between the path and
      // the name.
      return folder.generic_string();
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

}  // namespace

TempDir::TempDir() : path_(MakeUniqueFolder()) {}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  // Binary mode writes the bytes without line-end translation, and trunc drops any earlier
  // contents.
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TempDir::ReadText(const std::string& name) const {
  std::ifstream in(File(name));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(File(name));
}

void TempDir::MakeDir(const std::string& name) const {
  // Creates missing parent folders too, and throws when that fails.
  std::filesystem::create_directories(File(name));
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  old_ = std::filesystem::current_path().string();
  // old_ is captured first so the destructor can return there; a dir that cannot be entered throws
  // from here.
  std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the old folder is gone.
  std::filesystem::current_path(old_, ec);
}

}  // namespace testsupport
