#include "platform/connection_abort.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

// The port of an IPv4 or IPv6 address, and its numeric text in `text`; -1
// for another family.
int PortAndText(const sockaddr_storage& address, char* text, socklen_t room) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &in.sin_addr, text, room) == nullptr) return -1;
    return ntohs(in.sin_port);
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &in6.sin6_addr, text, room) == nullptr) return -1;
    return ntohs(in6.sin6_port);
  }
  return -1;
}

bool IsConnection(int fd, int local_port, const char* peer_address, int peer_port) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return false;
  char local_text[INET6_ADDRSTRLEN];
  char peer_text[INET6_ADDRSTRLEN];
  return PortAndText(local, local_text, sizeof local_text) == local_port &&
         PortAndText(peer, peer_text, sizeof peer_text) == peer_port && std::strcmp(peer_text, peer_address) == 0;
}

}  // namespace

bool ShutDownTcpConnection(int local_port, const char* peer_address, int peer_port) {
  if (peer_address == nullptr) return false;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
    if (IsConnection(static_cast<int>(fd), local_port, peer_address, peer_port)) {
      shutdown(static_cast<int>(fd), SHUT_RDWR);
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

}  // namespace plat
