#include "web/request_gate.h"

#include <civetweb.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "Exec/exec_string.h"
#include "platform/civetweb_connection.h"
#include "platform/tcp_connection.h"
#include "web/request_body.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return CompareNoCase(std::string(a).c_str(), std::string(b).c_str()) == 0;
}

// The names that reach this server and nothing else: its own address, and
// "localhost" while the program holds every address that name leads to.
bool IsLocalHostName(std::string_view name, const GatePolicy& policy) {
  return (!policy.listen_host.empty() && EqualsNoCase(name, policy.listen_host)) ||
         (policy.localhost && EqualsNoCase(name, "localhost"));
}

// "name" or "name:port", where the port must be the bound one.
bool HostAllowed(std::string_view host, const GatePolicy& policy) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.back() == ']') return IsLocalHostName(host, policy);
  if (host.substr(colon + 1) != std::to_string(policy.port)) return false;
  return IsLocalHostName(host.substr(0, colon), policy);
}

bool OriginAllowed(std::string_view origin, const GatePolicy& policy) {
  const std::string port = std::to_string(policy.port);
  if (policy.localhost && EqualsNoCase(origin, "http://localhost:" + port)) return true;
  if (!policy.listen_host.empty() &&
      EqualsNoCase(origin, "http://" + policy.listen_host + ":" + port))
    return true;
  for (const std::string& extra : policy.extra_origins)
    if (EqualsNoCase(origin, extra)) return true;
  return false;
}

// The origin of a page address: scheme, "://" and the authority, which ends
// at the path, query or fragment. Empty for a text without a scheme.
std::string_view OriginOfAddress(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const size_t authority_end = address.find_first_of("/?#", scheme_end + 3);
  return address.substr(0, authority_end);
}

// Up to 3 decimal digits worth at most 255, no sign, no blank, and no
// leading zero (as the system writes addresses, and reads them back).
bool ReadOctet(std::string_view* text, unsigned* value) {
  size_t n = 0;
  *value = 0;
  while (n < text->size() && n < 4 && (*text)[n] >= '0' && (*text)[n] <= '9')
    *value = *value * 10 + static_cast<unsigned>((*text)[n++] - '0');
  if (n == 0 || n > 3 || *value > 255 || (n > 1 && (*text)[0] == '0')) return false;
  text->remove_prefix(n);
  return true;
}

// A decimal port, 0 to 65535.
bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

std::mutex g_config_lock;
std::string g_listen_address;
std::vector<std::string> g_extra_origins;
bool g_localhost = false;
int g_port = 0;

constexpr char kForbiddenReply[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n"
    "Content-Length: 10\r\nConnection: close\r\n\r\nForbidden\n";
constexpr char kBadRequestReply[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n"
    "Content-Length: 12\r\nConnection: close\r\n\r\nBad Request\n";

// Whose program holds the connection's other end: none but a program of
// this machine's loopback is looked at.
plat::SocketUser PeerUser(const plat::TcpConnectionEnds& ends) {
  if (!IsLoopbackAddress(ends.remote_address)) return plat::SocketUser::other;
  return plat::RemoteSocketUser(ends);
}

// Answers with the fixed reply and makes the server close the connection
// after it instead of reading whatever body the request declared.
int Refuse(mg_connection* conn, const char* reply, size_t length, int status) {
  mg_disable_connection_keep_alive(conn);
  mg_write(conn, reply, length);
  return status;
}

bool HasBody(const mg_request_info* info, const mg_connection* conn) {
  return info->content_length > 0 || mg_get_header(conn, "Transfer-Encoding") != nullptr;
}

}  // namespace

bool GateAllows(const GateRequest& req, const GatePolicy& policy) {
  if (req.host != nullptr && !HostAllowed(req.host, policy)) return false;
  const bool origin_ok = req.origin != nullptr && OriginAllowed(req.origin, policy);
  if (req.origin != nullptr && !origin_ok) return false;
  if (req.sec_fetch_site != nullptr && !origin_ok &&
      (EqualsNoCase(req.sec_fetch_site, "cross-site") ||
       EqualsNoCase(req.sec_fetch_site, "same-site")))
    return false;
  // A browser that sends neither header still names the page in its
  // Referer; one of another origin is refused as a foreign Origin is.
  if (req.origin == nullptr && req.sec_fetch_site == nullptr && req.referer != nullptr) {
    const std::string_view page = OriginOfAddress(req.referer);
    if (page.empty() || !OriginAllowed(page, policy)) return false;
  }
  return true;
}

bool IsLoopbackAddress(std::string_view address) {
  if (address == "::1") return true;
  std::string_view rest = address;
  unsigned octet = 0;
  if (!ReadOctet(&rest, &octet) || octet != 127) return false;
  for (int i = 0; i < 3; ++i) {
    if (rest.empty() || rest.front() != '.') return false;
    rest.remove_prefix(1);
    if (!ReadOctet(&rest, &octet)) return false;
  }
  return rest.empty();
}

bool ParseLoopbackListenAddress(const std::string& listen, std::string* address) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || !IsPort(std::string_view(listen).substr(colon + 1))) return false;
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host != "::1") return false;
  } else if (host == "::1" || !IsLoopbackAddress(host)) {
    return false;
  }
  *address = host;
  return true;
}

namespace {

// A Content-Length value as one decimal number: digits only (no sign, no
// list, no suffix), blanks allowed after it.
bool IsPlainLength(const char* value) {
  size_t n = 0;
  while (value[n] >= '0' && value[n] <= '9') ++n;
  if (n == 0) return false;
  while (value[n] == ' ') ++n;
  return value[n] == '\0';
}

// Whether the header's name was followed by a blank before its colon. The
// server reads the header line in place, turning each blank before the
// colon and the colon itself into a terminating zero, and keeps blanks
// after the colon: so two zeros after the name tell a blank before it.
bool BlankBeforeColon(const mg_header& header) {
  const size_t length = std::strlen(header.name);
  const char* after = header.name + length;
  return header.value > after + 1 && after[1] == '\0';
}

}  // namespace

bool BodyLengthUnambiguous(const mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr) return false;
  int lengths = 0;
  bool transfer_encoding = false;
  for (int i = 0; i < info->num_headers; ++i) {
    const mg_header& header = info->http_headers[i];
    if (header.name == nullptr) continue;
    if (CompareNoCase(header.name, "Content-Length") == 0) {
      ++lengths;
      if (header.value == nullptr || !IsPlainLength(header.value) || BlankBeforeColon(header)) return false;
    }
    if (CompareNoCase(header.name, "Transfer-Encoding") == 0) transfer_encoding = true;
  }
  return lengths <= 1 && !(lengths == 1 && transfer_encoding);
}

void SetGateConfiguration(std::string listen_address, std::vector<std::string> extra_origins) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  g_listen_address = std::move(listen_address);
  g_extra_origins = std::move(extra_origins);
  g_localhost = false;
  g_port = 0;
}

void SetGateTrustsLocalhost(bool trusted) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  g_localhost = trusted;
}

void SetGatePort(int port) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  g_port = port;
}

std::string ReadBeyondRequest(const mg_connection* conn) {
  const char* bytes = nullptr;
  const size_t count = qv_connection_bytes_ahead(conn, &bytes);
  return count > 0 ? std::string(bytes, count) : std::string();
}

namespace {

// The two ends as the server tells them of the connection, from the moment
// a worker takes it: the address and port the client reached, the client's
// address and port, and the server's socket of it.
plat::TcpConnectionEnds EndsOfServerConnection(const mg_connection* conn) {
  plat::TcpConnectionEnds ends;
  qv_connection_end local, remote;
  if (qv_connection_ends(conn, &local, &remote)) {
    ends.local_address = local.address;
    ends.local_port = local.port;
    ends.remote_address = remote.address;
    ends.remote_port = remote.port;
  }
  ends.socket = qv_connection_socket(conn);
  return ends;
}

// A WebSocket handshake: a request that asks to be upgraded to one.
bool AsksForWebSocket(const mg_connection* conn) {
  const char* upgrade = mg_get_header(conn, "Upgrade");
  return upgrade != nullptr && CompareNoCase(upgrade, "websocket") == 0;
}

}  // namespace

plat::TcpConnectionEnds ConnectionEnds(const mg_connection* conn) {
  plat::TcpConnectionEnds ends;
  if (KeptConnectionEnds(conn, &ends)) return ends;
  return EndsOfServerConnection(conn);
}

int GateInitConnection(const mg_connection* conn, void**) {
  // The server knows the connection's ends and socket from its accept, and
  // calls this on the worker that took the connection, before it reads
  // anything of it: the connection is judged here, once, by its own ends.
  // The header deadline is started by the record, and only by it: no other
  // worker ever starts one for this connection.
  const plat::TcpConnectionEnds ends = EndsOfServerConnection(conn);
  plat::SocketUser user = PeerUser(ends);
  // A peer socket found closed may be an earlier connection between the
  // same two ends that the system still remembers: the peer gets one more
  // look once its request is in.
  if (user == plat::SocketUser::unknown && IsLoopbackAddress(ends.remote_address)) user = plat::SocketUser::not_yet;
  OpenConnection(conn, ends, user);
  // One of another user (or of no known user) is shut down at once, and its
  // end of the stream makes the server close it, so that it holds no
  // worker. Where the owner can be told only once the peer has sent, the
  // gate asks again when the request is in.
  if (user != plat::SocketUser::same && user != plat::SocketUser::not_yet) plat::ShutDownConnection(ends);
  return 0;
}

void GateEndRequest(const mg_connection* conn, int) { RequestEnded(conn); }

void GateConnectionClosing(const mg_connection* conn) { CloseConnection(conn); }

int GateBeginRequest(mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr) return Refuse(conn, kForbiddenReply, sizeof kForbiddenReply - 1, 403);
  GatePolicy policy;
  plat::TcpConnectionEnds ends;
  plat::SocketUser user = plat::SocketUser::unknown;
  // The request line and headers are in: the header deadline ends, and the
  // verdict of the connection's first look stands.
  if (!RequestBegun(conn, &ends, &user)) return Refuse(conn, kForbiddenReply, sizeof kForbiddenReply - 1, 403);
  if (user == plat::SocketUser::not_yet) {
    // Judged now, once.
    user = PeerUser(ends);
    SetConnectionUser(conn, user == plat::SocketUser::not_yet ? plat::SocketUser::unknown : user);
  }
  std::string listen_address;
  {
    std::lock_guard<std::mutex> hold(g_config_lock);
    policy.extra_origins = g_extra_origins;
    policy.localhost = g_localhost;
    listen_address = g_listen_address;
  }
  policy.port = info->server_port;
  policy.listen_host =
      listen_address.find(':') != std::string::npos ? "[" + listen_address + "]" : listen_address;

  if (user != plat::SocketUser::same) return Refuse(conn, kForbiddenReply, sizeof kForbiddenReply - 1, 403);
  GateRequest req;
  req.host = mg_get_header(conn, "Host");
  req.origin = mg_get_header(conn, "Origin");
  req.sec_fetch_site = mg_get_header(conn, "Sec-Fetch-Site");
  req.referer = mg_get_header(conn, "Referer");
  if (!GateAllows(req, policy)) return Refuse(conn, kForbiddenReply, sizeof kForbiddenReply - 1, 403);
  if (!BodyLengthUnambiguous(conn))
    return Refuse(conn, kBadRequestReply, sizeof kBadRequestReply - 1, 400);
  if (HasBody(info, conn)) {
    // A WebSocket's handshake has no body: what follows it is frames, and a
    // body declared with it would be read as both.
    if (AsksForWebSocket(conn)) return Refuse(conn, kBadRequestReply, sizeof kBadRequestReply - 1, 400);
    StartBodyDeadline(conn);
  }
  return 0;
}
