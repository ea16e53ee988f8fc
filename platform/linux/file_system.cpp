#include "platform/file_system.h"

#include <cerrno>
#include <cstdlib>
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

// The folder a drive letter stands for (without a trailing slash).
std::string DriveFolder(char letter) {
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
  } else {
    const char* home = std::getenv("HOME");
    data = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return data + "/Quorvane/" + letter;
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
    out = DriveFolder(first);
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

}  // namespace plat
