#include "web/request_body.h"

#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "Exec/memory.h"
#include "platform/tcp_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Deadline {
  const mg_connection* conn;  // null for a header deadline, known by its ends
  plat::TcpConnectionEnds ends;
  Clock::time_point due;
};

bool SameConnection(const plat::TcpConnectionEnds& a, const plat::TcpConnectionEnds& b) {
  return a.local_port == b.local_port && a.remote_port == b.remote_port && a.remote_address == b.remote_address &&
         a.local_address == b.local_address;
}

// One thread ends the reads of every connection whose deadline (for its
// request line and headers, or for its body) has passed. An entry lives from
// the moment a worker takes the connection until it closes, and the
// reads are only ever ended while it is listed: the socket found by the
// connection's ends is then still that connection's.
class DeadlineWatch {
 public:
  void Start() {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!running_) return;
      running_ = false;
      entries_.clear();
    }
    wake_.notify_all();
    thread_.join();
  }

  // The connection's deadline (a header deadline for a null `conn`) is
  // `millis` from now, in place of any it had.
  void Add(const mg_connection* conn, const plat::TcpConnectionEnds& ends, uint32_t millis) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!running_) return;
      if (conn != nullptr) {
        entries_.remove_if([conn](const Deadline& d) { return d.conn == conn; });
      } else {
        RemoveHeaderLocked(ends);
      }
      entries_.push_back({conn, ends, Clock::now() + std::chrono::milliseconds(millis)});
    }
    wake_.notify_all();
  }

  void RemoveHeader(const plat::TcpConnectionEnds& ends) {
    std::lock_guard<std::mutex> hold(lock_);
    RemoveHeaderLocked(ends);
  }

  // The connection's deadline, when it has one, runs again from now, or
  // (suspended) not at all until it is restarted.
  void Set(const mg_connection* conn, bool suspended) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (Deadline& d : entries_)
        if (d.conn == conn)
          d.due = suspended ? Clock::time_point::max()
                            : Clock::now() + std::chrono::milliseconds(kBodyDeadlineMillis);
    }
    wake_.notify_all();
  }

  void Remove(const mg_connection* conn) {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.remove_if([conn](const Deadline& d) { return d.conn == conn; });
  }

  ~DeadlineWatch() { Stop(); }

 private:
  void RemoveHeaderLocked(const plat::TcpConnectionEnds& ends) {
    entries_.remove_if([&ends](const Deadline& d) { return d.conn == nullptr && SameConnection(d.ends, ends); });
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (running_) {
      auto first = std::min_element(entries_.begin(), entries_.end(),
                                    [](const Deadline& a, const Deadline& b) { return a.due < b.due; });
      if (first == entries_.end() || first->due == Clock::time_point::max()) {
        wake_.wait(hold);
        continue;
      }
      // A copy: the entry may change or go while this thread waits.
      const Clock::time_point due = first->due;
      if (Clock::now() < due) {
        wake_.wait_until(hold, due);
        continue;
      }
      // When the socket is already gone there is nothing left to end.
      plat::EndSocketReads(first->ends);
      entries_.erase(first);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::list<Deadline> entries_;
  bool running_ = false;
  std::thread thread_;
};

DeadlineWatch g_watch;

}  // namespace

void StartHeaderDeadline(const plat::TcpConnectionEnds& ends) { g_watch.Add(nullptr, ends, kHeaderDeadlineMillis); }

void EndHeaderDeadline(const plat::TcpConnectionEnds& ends) { g_watch.RemoveHeader(ends); }

void StartBodyDeadline(const mg_connection* conn, const plat::TcpConnectionEnds& ends) {
  g_watch.Add(conn, ends, kBodyDeadlineMillis);
}

void SuspendBodyDeadline(const mg_connection* conn) { g_watch.Set(conn, true); }

void EndRequestDeadline(const mg_connection* conn) { g_watch.Remove(conn); }

void StartBodyDeadlines() { g_watch.Start(); }

void StopBodyDeadlines() { g_watch.Stop(); }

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
  g_watch.Set(conn, false);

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
  data[size] = '\0';
  body->data = data;
  body->size = size;
  return true;
}
