#include "web/request_gate.h"

#include <civetweb.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "Exec/exec_string.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return CompareNoCase(std::string(a).c_str(), std::string(b).c_str()) == 0;
}

bool IsLocalHostName(std::string_view name, const GatePolicy& policy) {
  return EqualsNoCase(name, "127.0.0.1") || EqualsNoCase(name, "localhost") ||
         (!policy.listen_host.empty() && EqualsNoCase(name, policy.listen_host));
}

// "name" or "name:port", where the port must be the bound one.
bool HostAllowed(std::string_view host, const GatePolicy& policy) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return IsLocalHostName(host, policy);
  if (host.substr(colon + 1) != std::to_string(policy.port)) return false;
  return IsLocalHostName(host.substr(0, colon), policy);
}

bool OriginAllowed(std::string_view origin, const GatePolicy& policy) {
  const std::string port = std::to_string(policy.port);
  if (EqualsNoCase(origin, "http://127.0.0.1:" + port) ||
      EqualsNoCase(origin, "http://localhost:" + port))
    return true;
  if (!policy.listen_host.empty() &&
      EqualsNoCase(origin, "http://" + policy.listen_host + ":" + port))
    return true;
  for (const std::string& extra : policy.extra_origins)
    if (EqualsNoCase(origin, extra)) return true;
  return false;
}

std::mutex g_config_lock;
std::string g_listen_host;
std::vector<std::string> g_extra_origins;

constexpr char kForbiddenReply[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n"
    "Content-Length: 10\r\nConnection: close\r\n\r\nForbidden\n";

}  // namespace

bool GateAllows(const GateRequest& req, const GatePolicy& policy) {
  if (req.host != nullptr && !HostAllowed(req.host, policy)) return false;
  const bool origin_ok = req.origin != nullptr && OriginAllowed(req.origin, policy);
  if (req.origin != nullptr && !origin_ok) return false;
  if (req.sec_fetch_site != nullptr && !origin_ok &&
      (EqualsNoCase(req.sec_fetch_site, "cross-site") ||
       EqualsNoCase(req.sec_fetch_site, "same-site")))
    return false;
  return true;
}

void SetGateConfiguration(std::string listen_host, std::vector<std::string> extra_origins) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  g_listen_host = std::move(listen_host);
  g_extra_origins = std::move(extra_origins);
}

int GateBeginRequest(mg_connection* conn) {
  GatePolicy policy;
  {
    std::lock_guard<std::mutex> hold(g_config_lock);
    policy.listen_host = g_listen_host;
    policy.extra_origins = g_extra_origins;
  }
  const mg_request_info* info = mg_get_request_info(conn);
  policy.port = info != nullptr ? info->server_port : 0;
  GateRequest req;
  req.host = mg_get_header(conn, "Host");
  req.origin = mg_get_header(conn, "Origin");
  req.sec_fetch_site = mg_get_header(conn, "Sec-Fetch-Site");
  if (GateAllows(req, policy)) return 0;
  mg_write(conn, kForbiddenReply, sizeof kForbiddenReply - 1);
  return 403;
}
