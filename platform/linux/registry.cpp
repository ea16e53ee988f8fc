/*
 * Keeps DWORD values as name=value lines in a registry.ini file, in a folder under the user's
 * configuration folder that mirrors the key path. Create turns backslashes into slashes, drops a
 * leading Software/, refuses empty, absolute or ".." paths, and creates the folder chain.
 * QueryDword and SetDword each reread the whole file and find the line by its name. SetDword then
 * writes every line back through ReplaceNativeFile. Until Create succeeds, both return false.
 */
#include "platform/registry.h"

#include "platform/linux/replace_native_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

// A key file larger than this is not a file we wrote: it is neither read nor
// replaced.
constexpr size_t kMaxKeyFile = 1 << 20;

// Makes each prefix that ends before a slash, then the whole path: "/a/b" tries "/a", then "/a/b".
// An existing entry passes mkdir, so the final stat checks that the path is really a folder.
bool MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the key file. A missing file is an empty key.
bool ReadKeyFile(const std::string& file, std::string* text) {
  text->clear();
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Any open failure except a missing file fails, so SetDword never replaces a file it could not
  // read.
  if (fd < 0) return errno == ENOENT;
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
    // Going over the cap fails both query and set, and the file stays as it is.
    if (text->size() > kMaxKeyFile) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// Splits on \n and drops one trailing \r per line. A final newline adds no empty line: "a=1\n"
// gives one line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The index of the line that holds `name` (names compare without regard to
// ASCII case, as the registry's do), or -1.
long FindValueLine(const std::vector<std::string>& lines, const char* name, std::string* value) {
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    // The part before the first '=' is trimmed of spaces and tabs, so " Depth =5" matches "depth".
    if (strcasecmp(Trim(lines[i].substr(0, eq)).c_str(), name) != 0) continue;
    if (value != nullptr) *value = Trim(lines[i].substr(eq + 1));
    return static_cast<long>(i);
  }
  return -1;
}

// Decimal, or hex after 0x/0X. "0x" alone is read as decimal and fails on 'x'. No signs or spaces
// are accepted, and anything above 0xFFFFFFFF, such as 4294967296, fails.
bool ParseNumber(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  uint64_t v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

struct RegistryKey::Key {
  std::string file;  // the key's file
};

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;

bool RegistryKey::Create(const char* path) {
  Close();
  std::string key(path != nullptr ? path : "");
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  // The user's software settings live under the configuration folder.
  const std::string software = "Software/";
  if (key.compare(0, software.size(), software) == 0) key.erase(0, software.size());
  // The ".." test also refuses names such as "a..b".
  if (key.empty() || key.find("..") != std::string::npos || key[0] == '/') return false;

  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Only absolute values count; a relative XDG_CONFIG_HOME falls back to HOME/.config.
  if (config != nullptr && *config == '/') {
    base = config;
  } else if (home != nullptr && *home == '/') {
    base = std::string(home) + "/.config";
  } else {
    return false;
  }
  const std::string dir = base + "/" + key;
  if (!MakeDirs(dir)) return false;
  // Only the folder exists now; the file first appears with SetDword.
  key_ = std::make_unique<Key>(Key{dir + "/registry.ini"});
  return true;
}

bool RegistryKey::QueryDword(const char* name, uint32_t* value) const {
  if (!IsOpen()) return false;
  std::string text;
  // A missing file reads as empty, so a value never set is simply not found.
  if (!ReadKeyFile(key_->file, &text)) return false;
  std::string found;
  if (FindValueLine(SplitLines(text), name, &found) < 0) return false;
  return ParseNumber(found, value);
}

bool RegistryKey::SetDword(const char* name, uint32_t value) {
  if (!IsOpen()) return false;
  std::string text;
  if (!ReadKeyFile(key_->file, &text)) return false;
  std::vector<std::string> lines = SplitLines(text);
  // The value is always written in decimal, with the name as the caller spells it, even when
  // replacing a line.
  std::string line = std::string(name) + "=" + std::to_string(value);
  long at = FindValueLine(lines, name, nullptr);
  if (at >= 0) lines[static_cast<size_t>(at)] = line;
  else lines.push_back(line);
  std::string out;
  // Lines that once ended in \r\n are written back with \n only.
  for (const std::string& l : lines) out += l + "\n";

  // 0600 applies only if the file is new.
  return ReplaceNativeFile(key_->file, out.data(), out.size(), 0600);
}

void RegistryKey::Close() { key_.reset(); }

}  // namespace plat
