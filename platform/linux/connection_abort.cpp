#include "platform/connection_abort.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

// An address as the kernel's socket tables print it: the 32-bit words of
// the address as they lie in memory, each in hexadecimal.
struct TableAddress {
  uint32_t words[4] = {};
  int count = 0;  // 1 for IPv4, 4 for IPv6
};

bool ParseTableAddress(const char* hex, TableAddress* out) {
  const size_t length = std::strlen(hex);
  if (length != 8 && length != 32) return false;
  out->count = static_cast<int>(length / 8);
  for (int i = 0; i < out->count; i++) {
    char word[9];
    std::memcpy(word, hex + 8 * i, 8);
    word[8] = '\0';
    char* end = nullptr;
    out->words[i] = static_cast<uint32_t>(std::strtoul(word, &end, 16));
    if (*end != '\0') return false;
  }
  return true;
}

// The socket inode of the connection in one of the kernel's TCP tables
// ("/proc/net/tcp" or "/proc/net/tcp6"); 0 when it is not there.
unsigned long FindInode(const char* table, int local_port, const TableAddress& peer, int peer_port) {
  FILE* file = std::fopen(table, "re");
  if (file == nullptr) return 0;
  char line[512];
  unsigned long found = 0;
  std::fgets(line, sizeof line, file);  // the heading
  while (found == 0 && std::fgets(line, sizeof line, file) != nullptr) {
    char local_hex[33];
    char peer_hex[33];
    unsigned local = 0;
    unsigned remote = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*u: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %*x %*x:%*x %*x:%*x %*x %*u %*u %lu",
                    local_hex, &local, peer_hex, &remote, &inode) != 5) {
      continue;
    }
    TableAddress address;
    if (static_cast<int>(local) != local_port || static_cast<int>(remote) != peer_port ||
        !ParseTableAddress(peer_hex, &address) || address.count != peer.count) {
      continue;
    }
    if (std::memcmp(address.words, peer.words, sizeof(uint32_t) * static_cast<size_t>(peer.count)) == 0) found = inode;
  }
  std::fclose(file);
  return found;
}

// The descriptor of this process that holds the socket; -1 for none. Only
// the names of the descriptors are read, so descriptors that other threads
// open and close meanwhile are not touched.
int FindDescriptor(unsigned long inode) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "socket:[%lu]", inode);
  int fd = -1;
  while (dirent* entry = readdir(folder)) {
    char target[64];
    const ssize_t length = readlinkat(dirfd(folder), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::strcmp(target, wanted) == 0) {
      fd = std::atoi(entry->d_name);
      break;
    }
  }
  closedir(folder);
  return fd;
}

}  // namespace

bool ShutDownTcpConnection(int local_port, const char* peer_address, int peer_port) {
  if (peer_address == nullptr) return false;
  TableAddress peer;
  const char* table = nullptr;
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, peer_address, &v4) == 1) {
    std::memcpy(peer.words, &v4, sizeof v4);
    peer.count = 1;
    table = "/proc/net/tcp";
  } else if (inet_pton(AF_INET6, peer_address, &v6) == 1) {
    std::memcpy(peer.words, &v6, sizeof v6);
    peer.count = 4;
    table = "/proc/net/tcp6";
  } else {
    return false;
  }
  const unsigned long inode = FindInode(table, local_port, peer, peer_port);
  if (inode == 0) return false;
  const int fd = FindDescriptor(inode);
  return fd >= 0 && shutdown(fd, SHUT_RDWR) == 0;
}

}  // namespace plat
