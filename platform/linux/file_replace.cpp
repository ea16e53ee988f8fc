#include "platform/file_replace.h"

#include "platform/file_system.h"
#include "platform/linux/replace_native_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace plat {
namespace {

// The file a path finally names: symbolic links are followed to their
// target, which need not exist yet. False for a loop of links.
bool FollowLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return true;
    }
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size() - 1);
    if (n <= 0) return false;
    std::string next(link.data(), static_cast<size_t>(n));
    if (next[0] != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  errno = ELOOP;
  return false;
}

// Removes the temporary files that earlier writes of `target` left when
// they were cut short (the process killed): regular files named
// "<name>.tmp<digits>" beside it. No other process writes the same file (the
// program holds its instance lock), so none of them is still being written.
void RemoveStaleTemporaries(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  while (const struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = name + prefix.size();
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) continue;
    struct stat st;
    if (::fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dirfd(d), name, 0);
    }
  }
  ::closedir(d);
}

}  // namespace

bool ReplaceNativeFile(const std::string& path, const void* data, size_t size, mode_t mode) {
  if (path.empty() || path.back() == '/' || (data == nullptr && size != 0)) return false;
  std::string target;
  if (!FollowLinks(path, &target)) return false;

  // An existing target must be a regular file that this process may write,
  // as a plain open for writing would find; the new file takes its mode.
  struct stat old;
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;  // what a plain open for writing would say
      return false;
    }
    int probe = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (probe < 0) return false;
    struct stat opened;
    const bool regular = ::fstat(probe, &opened) == 0 && S_ISREG(opened.st_mode);
    close(probe);
    if (!regular) {
      errno = EINVAL;
      return false;
    }
  } else if (errno != ENOENT) {
    return false;
  }

  // One temporary name per process: callers serialise their writes of one
  // file. Those of earlier processes are left only by writes cut short.
  RemoveStaleTemporaries(target);
  const std::string temp = target + ".tmp" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return false;
  struct stat made;
  bool ok = ::fstat(fd, &made) == 0 && S_ISREG(made.st_mode);
  if (ok && exists) ok = fchmod(fd, old.st_mode & 07777) == 0;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool ReplaceFileContents(const char* path, const void* data, uint32_t size) {
  if (path == nullptr || *path == '\0') return false;
  return ReplaceNativeFile(NativePath(path), data, size, 0644);
}

bool DeleteFileAt(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return unlink(NativePath(path).c_str()) == 0;
}

}  // namespace plat
