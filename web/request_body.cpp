#include "web/request_body.h"

#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <unordered_map>
#include <mutex>
#include <thread>

#include "Exec/memory.h"
#include "platform/tcp_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  plat::TcpConnectionEnds ends;
  plat::SocketUser user = plat::SocketUser::unknown;
  ConnectionPhase phase = ConnectionPhase::kHeaders;
  Clock::time_point due = Clock::time_point::max();  // of its deadline; max: none
  bool body = false;  // its request's body is still to be read (or being read)
};

std::atomic<uint32_t> g_header_deadline_millis{kHeaderDeadlineMillis};

// The connections, and one thread that ends the reads of every connection
// whose deadline has passed. The reads are only ever ended while the
// connection is listed, under the lock that its close waits for: the
// socket found by the connection's ends is then still that connection's.
class Connections {
 public:
  void Start() {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = false;
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!running_) return;
      running_ = false;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Open(const mg_connection* conn, const plat::TcpConnectionEnds& ends, plat::SocketUser user) {
    bool shut = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      Connection& c = all_[conn];
      c = Connection{ends, user, ConnectionPhase::kHeaders,
                     Clock::now() + std::chrono::milliseconds(g_header_deadline_millis.load())};
      shut = stopping_;
      WakeIfEarlierLocked(c.due);
    }
    if (shut) plat::ShutDownConnection(ends);
  }

  bool Begin(const mg_connection* conn, plat::TcpConnectionEnds* ends, plat::SocketUser* user) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = all_.find(conn);
    if (it == all_.end()) return false;
    Connection& c = it->second;
    c.phase = ConnectionPhase::kRequest;
    c.due = Clock::time_point::max();
    *ends = c.ends;
    *user = c.user;
    return true;
  }

  template <typename Change>
  void Update(const mg_connection* conn, Change change) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = all_.find(conn);
    if (it == all_.end()) return;
    change(it->second);
    WakeIfEarlierLocked(it->second.due);
  }

  void Close(const mg_connection* conn) {
    std::lock_guard<std::mutex> hold(lock_);
    all_.erase(conn);
  }

  bool Ends(const mg_connection* conn, plat::TcpConnectionEnds* ends) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = all_.find(conn);
    if (it == all_.end()) return false;
    *ends = it->second.ends;
    return true;
  }

  void ShutWaiting() {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    for (auto& [conn, c] : all_) {
      if (c.phase != ConnectionPhase::kRequest) {
        plat::ShutDownConnection(c.ends);
      } else if (c.body) {
        plat::EndSocketReads(c.ends);
      }
    }
  }

  // The request's body is to be read: from now on, until it has been read,
  // the stop ends its reads (at once when the stop has begun).
  void BodyAhead(const mg_connection* conn, bool deadline) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = all_.find(conn);
    if (it == all_.end() || it->second.phase != ConnectionPhase::kRequest) return;
    Connection& c = it->second;
    c.body = true;
    c.due = deadline ? Clock::now() + std::chrono::milliseconds(kBodyDeadlineMillis) : Clock::time_point::max();
    WakeIfEarlierLocked(c.due);
    if (stopping_) plat::EndSocketReads(c.ends);
  }

  ~Connections() { Stop(); }

 private:
  // The watch sleeps until the earliest deadline it knows of: it is woken
  // only for one that comes before it (a deadline that ended, or moved
  // later, costs a look when it comes due).
  void WakeIfEarlierLocked(Clock::time_point due) {
    if (due < watching_until_) {
      watching_until_ = due;
      wake_.notify_all();
    }
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (running_) {
      auto first = std::min_element(all_.begin(), all_.end(),
                                    [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
      if (first == all_.end() || first->second.due == Clock::time_point::max()) {
        watching_until_ = Clock::time_point::max();
        wake_.wait(hold);
        continue;
      }
      const Clock::time_point due = first->second.due;
      if (Clock::now() < due) {
        watching_until_ = due;
        wake_.wait_until(hold, due);
        continue;
      }
      // When the socket is already gone there is nothing left to end.
      plat::EndSocketReads(first->second.ends);
      first->second.due = Clock::time_point::max();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<const mg_connection*, Connection> all_;  // guarded by lock_
  bool running_ = false;                                       // guarded by lock_
  bool stopping_ = false;                                      // guarded by lock_
  Clock::time_point watching_until_ = Clock::time_point::max();  // guarded by lock_
  std::thread thread_;
};

Connections g_connections;

}  // namespace

void OpenConnection(const mg_connection* conn, const plat::TcpConnectionEnds& ends, plat::SocketUser user) {
  g_connections.Open(conn, ends, user);
}

bool RequestBegun(const mg_connection* conn, plat::TcpConnectionEnds* ends, plat::SocketUser* user) {
  return g_connections.Begin(conn, ends, user);
}

void SetConnectionUser(const mg_connection* conn, plat::SocketUser user) {
  g_connections.Update(conn, [user](Connection& c) { c.user = user; });
}

void RequestEnded(const mg_connection* conn) {
  g_connections.Update(conn, [](Connection& c) {
    c.phase = ConnectionPhase::kIdle;
    c.due = Clock::time_point::max();
    c.body = false;
  });
}

void CloseConnection(const mg_connection* conn) { g_connections.Close(conn); }

bool KeptConnectionEnds(const mg_connection* conn, plat::TcpConnectionEnds* ends) {
  return g_connections.Ends(conn, ends);
}

void ShutWaitingConnections() { g_connections.ShutWaiting(); }

void StartBodyDeadline(const mg_connection* conn) { g_connections.BodyAhead(conn, true); }

void SuspendBodyDeadline(const mg_connection* conn) { g_connections.BodyAhead(conn, false); }

void BodyRead(const mg_connection* conn) {
  g_connections.Update(conn, [](Connection& c) {
    c.body = false;
    c.due = Clock::time_point::max();
  });
}

void StartBodyDeadlines() { g_connections.Start(); }

void StopBodyDeadlines() { g_connections.Stop(); }

void SetHeaderDeadlineForTest(uint32_t milliseconds) {
  g_header_deadline_millis.store(milliseconds != 0 ? milliseconds : kHeaderDeadlineMillis);
}

bool ReadRequestBody(mg_connection* conn, uint32_t cap, RequestBody* body) {
  *body = RequestBody{};
  const mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr) return false;
  // The declared length is compared in 64 bits before anything is
  // allocated, so no length can wrap the block's size.
  const long long declared = info->content_length;
  if (declared <= 0 || declared > static_cast<long long>(cap)) return false;
  const uint32_t size = static_cast<uint32_t>(declared);
  // A handler may have waited (for the firmware lock) before reading: the
  // body's time counts from here.
  StartBodyDeadline(conn);

  char* data = static_cast<char*>(AllocMem(kMemoryMain, size + 1));
  if (data == nullptr) return false;
  uint32_t got = 0;
  while (got < size) {
    const int n = mg_read(conn, data + got, size - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (got != size) {
    FreeMem(data);
    return false;
  }
  BodyRead(conn);
  data[size] = '\0';
  body->data = data;
  body->size = size;
  return true;
}
