#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

bool SameIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder a drive letter stands for (without a trailing slash). `own`
// (may be NULL) tells whether it is one of the program's own default folders
// rather than one that QUORVANE_DRIVE_<L> names.
std::string DriveFolder(char letter, bool* own) {
  if (own != nullptr) *own = false;
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  std::string var = "QUORVANE_DRIVE_";
  var += letter;
  const char* mapped = std::getenv(var.c_str());
  if (mapped != nullptr && *mapped != '\0') {
    std::string d = mapped;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  std::string data;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && *xdg == '/') {
    data = xdg;
    if (own != nullptr) *own = true;
  } else {
    data = std::string(home != nullptr ? home : "") + "/.local/share";
    // Without a home folder there is no data folder to make it in.
    if (own != nullptr) *own = home != nullptr && *home == '/';
  }
  return data + "/Quorvane/" + letter;
}

// Makes a folder of the program's own with every missing parent, private to
// the user as data folders are. Failures are left to the operation that
// needed the folder, which then fails as on a missing drive.
void MakeOwnFolder(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return;
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string level = folder.substr(0, at);
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (at == std::string::npos) return;
  }
}

unsigned char FoldAscii(char c) {
  unsigned char x = static_cast<unsigned char>(c);
  return (x >= 'a' && x <= 'z') ? static_cast<unsigned char>(x - 'a' + 'A') : x;
}

// "*" and "?" wildcards, ASCII letters without regard to case.
bool MatchPattern(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' && (*pattern == '?' || FoldAscii(*pattern) == FoldAscii(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace

std::string NativePath(const char* path) {
  if (path == nullptr) return std::string();
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }

  std::string out;
  size_t pos = 0;
  char first = text.empty() ? '\0' : text[0];
  bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (letter && text.size() >= 2 && text[1] == ':' && (text.size() == 2 || text[2] == '/')) {
    bool own = false;
    out = DriveFolder(first, &own);
    // The default drive folders are the program's own: made when a path on
    // the drive is first used. A folder the user named is never made.
    if (own) MakeOwnFolder(out);
    pos = 2;
  } else if (!text.empty() && text[0] == '/') {
    out = "";
  }

  // Walk the names; each one that does not exist as written is looked up
  // without regard to case in the folder built so far.
  bool parentExists = true;
  while (pos < text.size()) {
    if (text[pos] == '/') {
      out += '/';
      ++pos;
      continue;
    }
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(pos, end - pos);
    pos = end;
    std::string folder = out.empty() ? "." : out;
    if (parentExists && name != "." && name != ".." && !Exists(out + name)) {
      bool found = false;
      if (DIR* d = ::opendir(folder.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
          if (SameIgnoringAsciiCase(name, e->d_name)) {
            name = e->d_name;
            found = true;
            break;
          }
        }
        ::closedir(d);
      }
      if (!found) parentExists = false;
    }
    out += name;
  }
  return out;
}

std::FILE* OpenFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || *path == '\0') return nullptr;
  std::string native = NativePath(path);
  std::string m(mode);
  m += 'e';
  std::FILE* f = std::fopen(native.c_str(), m.c_str());
  if (f == nullptr) return nullptr;
  if (mode[0] == 'r') {
    struct stat st;
    if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
      std::fclose(f);
      errno = EISDIR;
      return nullptr;
    }
  }
  return f;
}

bool IsDirectory(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::string native = NativePath(path);
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

bool IsProgramFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::string native = NativePath(path);
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

bool MakeDirectory(const char* path, bool* alreadyExists) {
  if (alreadyExists != nullptr) *alreadyExists = false;
  if (path == nullptr || *path == '\0') return false;
  if (::mkdir(NativePath(path).c_str(), 0777) == 0) return true;
  if (alreadyExists != nullptr) *alreadyExists = errno == EEXIST;
  return false;
}

bool RemoveDirectory(const char* path, int* error) {
  if (error != nullptr) *error = 0;
  if (path == nullptr || *path == '\0') {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  if (::rmdir(NativePath(path).c_str()) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}

bool FindEntries(const char* folder, const char* pattern, std::vector<FolderEntry>* entries) {
  entries->clear();
  if (folder == nullptr || pattern == nullptr) return false;
  std::string native = NativePath(*folder == '\0' ? "." : folder);
  DIR* d = ::opendir(native.c_str());
  if (d == nullptr) return false;
  if (native.back() != '/') native += '/';
  const bool everything = std::string(pattern) == "*.*";
  while (struct dirent* e = ::readdir(d)) {
    // A name that holds a "\\" cannot be named by a path text: the "\\"
    // would read as a separator, and "..\\x" would lead out of the folder.
    if (std::strchr(e->d_name, '\\') != nullptr) continue;
    if (!everything && !MatchPattern(pattern, e->d_name)) continue;
    struct stat st;
    bool isDirectory = ::lstat((native + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries->push_back(FolderEntry{e->d_name, isDirectory});
  }
  ::closedir(d);
  // A stable order, whatever order the file system keeps.
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

// Linux has no drive letters as current locations: the current folder is on
// no drive, and none can be made current.
uint32_t CurrentDrive() { return 0; }

bool SelectDrive(uint32_t /*drive*/) { return false; }

std::vector<DriveInfo> ListDrives() {
  std::vector<DriveInfo> drives;
  for (uint32_t number = 3; number <= 26; ++number) {
    char letter = static_cast<char>('A' + number - 1);
    struct stat st;
    if (::stat(DriveFolder(letter, nullptr).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    drives.push_back(DriveInfo{number, 3, 0, std::string()});
  }
  return drives;
}

}  // namespace plat
