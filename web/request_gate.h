// The one gate every request passes before any handler or file serving: only
// the page served by this program (or an origin the user allowed) and local
// command-line clients may reach the API.
#pragma once

#include <string>
#include <vector>

struct mg_connection;

struct GateRequest {
  const char* host = nullptr;            // Host header, or null
  const char* origin = nullptr;          // Origin header, or null
  const char* sec_fetch_site = nullptr;  // Sec-Fetch-Site header, or null
};

struct GatePolicy {
  int port = 0;                             // the port the server is bound to
  std::string listen_host;                  // the host part of the listen address
  std::vector<std::string> extra_origins;   // origins the user allowed
};

// True when the request may go on.
bool GateAllows(const GateRequest& req, const GatePolicy& policy);

// civetweb's begin_request callback: answers 403 (and returns 403) for a
// refused request, returns 0 to let the server go on otherwise.
int GateBeginRequest(mg_connection* conn);

// Sets the policy parts that do not depend on the bound port; called before the
// server starts.
void SetGateConfiguration(std::string listen_host, std::vector<std::string> extra_origins);
