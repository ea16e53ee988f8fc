#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/common/name_pattern.h"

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

// $HOME, or without it the user's home folder from the password database.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return std::string();
}

// The open(2) flags of a C-library mode ("rb", "w+", "a", "wbx"...), without
// truncation: a file is emptied only once it is known to be regular.
bool FlagsOfMode(const char* mode, int* flags, bool* truncate) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  *truncate = false;
  switch (mode[0]) {
    case 'r':
      *flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
      *truncate = true;
      break;
    case 'a':
      *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  if (std::strchr(mode, 'x') != nullptr) *flags |= O_EXCL;
  return true;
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
  if (xdg != nullptr && *xdg == '/') {
    data = xdg;
    if (own != nullptr) *own = true;
  } else {
    const std::string home = HomeFolder();
    data = home + "/.local/share";
    // Without a home folder there is no data folder to make it in.
    if (own != nullptr) *own = !home.empty() && home[0] == '/';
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
  int flags = 0;
  bool truncate = false;
  if (!FlagsOfMode(mode, &flags, &truncate)) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string native = NativePath(path);
  // Something that is there and is no regular file is not even opened: a
  // device may act on an open, and a FIFO would wait for its other end.
  struct stat st;
  if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  // Non-blocking, in case the name was swapped for a FIFO meanwhile.
  int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 || (truncate && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return nullptr;
  }
  // fdopen takes the mode without the letters that only open(2) needed.
  std::string streamMode(1, mode[0]);
  if (std::strchr(mode, '+') != nullptr) streamMode += '+';
  std::FILE* f = ::fdopen(fd, streamMode.c_str());
  if (f == nullptr) ::close(fd);
  return f;
}

static_assert(sizeof(off_t) == 8, "file offsets are 64 bits");

int64_t FilePosition(std::FILE* file) { return file != nullptr ? static_cast<int64_t>(ftello(file)) : -1; }

bool SeekFile(std::FILE* file, int64_t offset, int origin) {
  return file != nullptr && fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

PathKind KindOfPath(const char* path) {
  if (path == nullptr || *path == '\0') return PathKind::missing;
  struct stat st;
  if (::stat(NativePath(path).c_str(), &st) != 0) return errno == ENOENT ? PathKind::missing : PathKind::other;
  if (S_ISREG(st.st_mode)) return PathKind::file;
  return S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other;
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

bool RemoveFolder(const char* path, int* error) {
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
