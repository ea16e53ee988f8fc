#include "web/web_server.h"

#include <CivetServer.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Exec/log.h"
#include "devices/consoles.h"
#include "platform/environment.h"
#include "platform/refusal.h"
#include "platform/standard_output.h"
#include "platform/tcp_client.h"
#include "platform/tcp_port_hold.h"
#include "web/boot_handler.h"
#include "web/device_handlers.h"
#include "web/http_reply.h"
#include "web/info_handlers.h"
#include "web/request_body.h"
#include "web/request_gate.h"
#include "web/sim_params.h"
#include "web/upload_handler.h"
#include "web/ws_frames.h"
#include "web/ws_slots.h"

namespace {

CivetServer* g_server = nullptr;
// Start, stop and the retries of a start take turns.
std::mutex g_server_lock;
// How often a server whose address was taken tries again to start.
constexpr int kRetrySeconds = 3;
std::string g_listen_address;  // the address the server listens on, without its port

// The other loopback address of "localhost" at the server's port, held while
// the server runs so that no program of another user can serve a page there
// in the name of this one.
plat::TcpPortHold g_localhost_hold;

// The handler objects live for the whole process and hold no state.
CIndexHandler g_index_handler;
CVersionHandler g_version_handler;
CCmdOutHandler g_cmd_out_handler;
CBootHandler g_boot_handler;
CUploadHandler g_upload_handler;
CSerialPortsHandler g_serial_ports_handler;
CStartRecordingHandler g_start_recording_handler;
CStopRecordingHandler g_stop_recording_handler;
CSetSimParamsHandler g_set_sim_params_handler;
CGetSimParamsHandler g_get_sim_params_handler;
CServerInfoHandler g_server_info_handler;
CExitHandler g_exit_handler;
CWsHandler g_ws_handler;

struct PathBinding {
  const char* path;
  CivetHandler* handler;
};

// Registration order of the HTTP paths. Paths whose handlers are not part of
// the program yet are absent and fall through to file serving.
const PathBinding kPathTable[] = {
    {"/index.html", &g_index_handler},
    {"/version.php", &g_version_handler},
    {"/get-cmd-out.php", &g_cmd_out_handler},
    {"/boot.php", &g_boot_handler},
    {"/upload.php", &g_upload_handler},
    {"/get-serial-ports.php", &g_serial_ports_handler},
    {"/start-recording.php", &g_start_recording_handler},
    {"/stop-recording.php", &g_stop_recording_handler},
    {"/set-sim-params", &g_set_sim_params_handler},
    {"/get-sim-params", &g_get_sim_params_handler},
    {"/get-server-info.php", &g_server_info_handler},
    {"/exit", &g_exit_handler},
};

// Why the server did not start, as one line into `why` (nothing when it is
// null: the retries do not say it again). The caller says it as a refusal
// once it holds no lock (on Windows it may be a box).
[[gnu::format(printf, 2, 3)]] void NoteWhyNotStarted(std::string* why, const char* format, ...) {
  if (why == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) *why = line;
}

// A browser reaches "localhost" at [::1] first and at 127.0.0.1 after it, so
// pages of that name are trusted only while the program holds both at the
// server's port. False (with the reason on stderr) when another program holds
// the other one: a page it serves there would pass for the program's own.
bool HoldOtherLocalhostAddress(const std::string& listen, const std::string& address, int port, std::string* why) {
  const char* other = address == "127.0.0.1" ? "::1" : address == "::1" ? "127.0.0.1" : nullptr;
  if (other == nullptr) return true;  // "localhost" leads elsewhere: never trusted
  std::string shown = other;
  if (shown.find(':') != std::string::npos) shown = '[' + shown + ']';
  switch (g_localhost_hold.Hold(other, port)) {
    case plat::PortHoldResult::kHeld:
      SetGateTrustsLocalhost(true);
      return true;
    case plat::PortHoldResult::kNoSuchAddress:
      // Nobody can serve there; the name is not trusted all the same.
      return true;
    case plat::PortHoldResult::kNotExclusive:
      // Held, but a program that asks to share the address could still
      // serve there: the name is not trusted.
      return true;
    case plat::PortHoldResult::kTaken:
      NoteWhyNotStarted(why,
                        "Web server not started on %s: %s:%d is taken by another program, which browsers "
                        "would reach for http://localhost:%d; trying again every %d s",
                        listen.c_str(), shown.c_str(), port, port, kRetrySeconds);
      return false;
    case plat::PortHoldResult::kFailed:
      break;
  }
  NoteWhyNotStarted(why, "Web server not started on %s: %s:%d cannot be held for it; trying again every %d s",
                    listen.c_str(), shown.c_str(), port, kRetrySeconds);
  return false;
}

// The server's listening thread looks at a stop request only between its
// waits for a new connection, which last seconds. While the server stops,
// this connects to the listening address every few milliseconds (sending
// nothing), which ends that wait at once.
class ListenerWaker {
 public:
  ListenerWaker(const std::string& address, int port) {
    if (port <= 0 || port > 0xFFFF) return;
    try {
      thread_ = std::thread([this, address, port] { Run(address, static_cast<uint16_t>(port)); });
    } catch (const std::system_error&) {
      // Without it the stop takes the listening thread's own time.
    }
  }
  ~ListenerWaker() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ListenerWaker(const ListenerWaker&) = delete;
  ListenerWaker& operator=(const ListenerWaker&) = delete;

 private:
  void Run(const std::string& address, uint16_t port) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!done_) {
      hold.unlock();
      plat::TcpClient knock;
      knock.Connect(address.c_str(), port, 200);
      knock.Close();
      hold.lock();
      changed_.wait_for(hold, std::chrono::milliseconds(10), [this] { return done_; });
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;  // guards: lock_
  std::thread thread_;
};

}  // namespace

namespace {

void StopRunningServer() {
  CivetServer* server = g_server;
  if (server == nullptr) return;
  // Connections that wait for a request (a browser's pre-connection, a
  // page's idle keep-alive) are shut, and so is any taken from now on;
  // requests whose body is still arriving have their reads ended, so that
  // their handlers answer at once (a firmware request with its failure).
  ShutWaitingConnections();
  // Uploaders still running are ended, and a firmware request in progress
  // writes its whole reply before its connection goes.
  CloseFirmwareRequests();
  // Sends that wait for a client that does not read give up.
  EndSlotSends();
  // WebSocket clients are read by the program itself, not by the server:
  // their reads end now, so that their threads end at once instead of at
  // the server's next look at the stop.
  EndFrameReads();
  // Deleting the object stops it (close() joins the server's threads) and
  // frees it, so a later start does not leak the previous server. Every
  // connection has closed then, so no sender is left waiting for a client.
  {
    ListenerWaker waker(g_listen_address, WebServerPort());
    delete server;
  }
  g_server = nullptr;
  g_localhost_hold.Release();
  SetGateTrustsLocalhost(false);
  StopSlotSenders();
  StopBodyDeadlines();
}

enum class Started { kYes, kNo, kRetry };

// One attempt to start the server; kRetry when what kept it from starting
// (its address, or the other address of "localhost", taken) may pass.
// Why it failed goes into `why` unless that is null.
Started TryStartWebServer(std::string* why) {
  const std::string listen = plat::WebListenAddress();
  // Only programs of this machine may reach the server: it never listens on
  // an address that other machines can reach.
  std::string address;
  if (!ParseLoopbackListenAddress(listen, &address)) {
    NoteWhyNotStarted(why, "Web server not started on %s: not a loopback address", listen.c_str());
    return Started::kNo;
  }
  SetGateConfiguration(address, plat::ExtraAllowedOrigins());
  g_listen_address = address;

  // CGI and SSI are off (patterns that never match a path under "./www"),
  // and so is directory listing: the document root is only ever served.
  // The listen backlog and the queue of accepted connections hold another
  // account's flood (each of its connections is shut as soon as a worker
  // takes it) with room to spare, so that the owner's connect is never
  // dropped and sent again a second later: 400 such connections at once
  // fit in the queue (512) alone, and the backlog (1024; the system may
  // hold fewer) holds twice as many more while the workers empty the queue.
  const char* options[] = {
      "document_root", "./www",
      "listening_ports", listen.c_str(),
      "request_timeout_ms", "10000",
      "error_log_file", "error.log",
      "websocket_timeout_ms", "3600000",
      "cgi_pattern", "__never__",
      "ssi_pattern", "__never__",
      "enable_directory_listing", "no",
      "tcp_nodelay", "1",
      "additional_header", kClearSiteDataLine,
      "listen_backlog", "1024",
      "connection_queue", "512",
      nullptr,
  };
  CivetCallbacks callbacks;
  callbacks.init_connection = GateInitConnection;
  callbacks.begin_request = GateBeginRequest;
  callbacks.end_request = GateEndRequest;
  callbacks.connection_close = GateConnectionClosing;

  OpenFirmwareRequests();
  AllowFrameReads();
  // Consoles send their input to the clients through the slots' queues,
  // whose senders run before the first client can come.
  StartSlotSenders();
  CivetServer* server = nullptr;
  StartBodyDeadlines();
  try {
    server = new CivetServer(options, &callbacks);
  } catch (const CivetException& e) {
    StopBodyDeadlines();
    NoteWhyNotStarted(why, "Web server not started on %s: %s; trying again every %d s", listen.c_str(), e.what(),
                      kRetrySeconds);
    StopSlotSenders();
    return Started::kRetry;
  }
  g_server = server;
  SetGatePort(WebServerPort());
  if (!HoldOtherLocalhostAddress(listen, address, WebServerPort(), why)) {
    StopRunningServer();
    return Started::kRetry;
  }
  for (const PathBinding& b : kPathTable) server->addHandler(b.path, b.handler);
  SetConsoleFrameSink(QueueSlotText, SlotHasRoom);
  server->addWebSocketHandler("/ws", &g_ws_handler);
  return Started::kYes;
}

// Tries again every few seconds to start a server whose address was taken,
// until it starts or the server is stopped; says so when it starts.
class StartRetry {
 public:
  void Begin() {
    End();
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = false;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Without it the server waits for the next start.
    }
  }
  ~StartRetry() { End(); }
  // Called without the server lock, which the retries take.
  void End() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      cancelled_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    for (int attempt = 2;; ++attempt) {
      {
        std::unique_lock<std::mutex> hold(lock_);
        if (changed_.wait_for(hold, std::chrono::seconds(kRetrySeconds), [this] { return cancelled_; })) return;
      }
      Started started = Started::kNo;
      {
        std::lock_guard<std::mutex> server(g_server_lock);
        {
          std::lock_guard<std::mutex> hold(lock_);
          if (cancelled_) return;
        }
        started = TryStartWebServer(nullptr);
      }
      if (started == Started::kRetry) continue;
      if (started == Started::kYes) SayStarted(attempt);
      return;
    }
  }

  // News, not a refusal: on stderr and in the log (once each), never a box.
  static void SayStarted(int attempt) {
    char line[512];
    const int n = std::snprintf(line, sizeof line, "Web server started on %s at attempt %d",
                                plat::WebListenAddress().c_str(), attempt);
    if (n <= 0) return;
    const std::string with_end = std::string(line) + '\n';
    plat::WriteStandardError(with_end.data(), with_end.size());
    LogWithoutEcho(line);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool cancelled_ = false;  // guarded by lock_
  std::thread thread_;
};

StartRetry g_retry;

}  // namespace

void StartWebServer() {
  g_retry.End();
  std::string why;
  {
    std::lock_guard<std::mutex> server(g_server_lock);
    if (g_server != nullptr) return;
    if (TryStartWebServer(&why) == Started::kRetry) g_retry.Begin();
  }
  // Said once the retries run and no lock is held: on Windows a box may
  // show it, and nothing waits for its answer.
  if (!why.empty()) plat::WriteRefusal(why.c_str());
}

void StopWebServer() {
  g_retry.End();
  std::lock_guard<std::mutex> server(g_server_lock);
  StopRunningServer();
}

CivetServer* WebServer() { return g_server; }

int WebServerPort() {
  if (g_server == nullptr) return 0;
  std::vector<int> ports = g_server->getListeningPorts();
  return ports.empty() ? 0 : ports.front();
}
