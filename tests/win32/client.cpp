// The Windows tests' own client of the program: a Windows program, so that
// the program under Wine finds a Windows process of its own user at the other
// end of the connection (as it does for a browser).
//
//   qv_client http PORT IN OUT [WAIT_MS]
//     sends each request of the file IN to 127.0.0.1:PORT, one connection
//     each, and writes the replies to OUT; both files hold their items as
//     "<length>\n<bytes>". With WAIT_MS each connection waits that long
//     before it sends its request.
//   qv_client console PORT COMn COUNT
//     opens a console on the port over "/ws" and writes COUNT bytes to it,
//     while the board at the other end sends COUNT bytes back; both are the
//     bytes PatternByte(0..COUNT-1). Exits 0 when both arrived whole.
//   qv_client load PORT PATH THREADS COUNT SECONDS
//     THREADS clients at once, each sending GET PATH on a connection of its
//     own, one after another, until it has sent COUNT (0: no limit) or
//     SECONDS have passed (0: no limit); prints what was answered, the rate
//     and the times. Exits 0 when every request got a 200.
//   qv_client wsrounds PORT ROUNDS PAUSE_MS
//     ROUNDS rounds of five WebSocket connections opened at once beside
//     three plain requests; PAUSE_MS after they opened, each asks for a
//     console's state and must be answered. Prints what was not. Exits 0
//     when every connection opened and answered.
//   qv_client early PORT
//     sends a WebSocket handshake and a first frame asking for a console's
//     state in one send. Exits 0 when the 101 and the answer came.
//   qv_client fragments PORT COUNT
//     sends one request split into COUNT empty continuation frames between
//     its two halves and prints how long its answer took. Exits 0 when it
//     was answered.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "tests/support/raw_http.h"
#include "tests/support/test_socket.h"
#include "tests/support/ws_client.h"

namespace {

// The bytes both ends send: every value, in an order that is not a plain count.
uint8_t PatternByte(size_t i) { return static_cast<uint8_t>((i * 31 + (i >> 8) * 7 + (i >> 16)) & 0xFF); }

bool ReadItems(const std::string& path, std::vector<std::string>* items) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (;;) {
    std::string length;
    if (!std::getline(in, length)) return true;
    std::string item(std::stoul(length), '\0');
    if (!in.read(item.data(), static_cast<std::streamsize>(item.size()))) return false;
    items->push_back(item);
  }
}

// One request on a connection that waits `wait_ms` before it sends.
std::string LateRequest(int port, const std::string& request, int wait_ms) {
  const testsupport::Socket s = testsupport::ConnectToLoopback(port);
  if (s == testsupport::kNoSocket) return "";
  Sleep(static_cast<DWORD>(wait_ms));
  std::string reply;
  if (testsupport::SendSome(s, request.data(), request.size()) == static_cast<long>(request.size())) {
    char buf[4096];
    while (testsupport::WaitReadable(s, 20000)) {
      const long n = testsupport::ReceiveSome(s, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  testsupport::CloseSocket(s);
  return reply;
}

int Http(int port, const std::string& in, const std::string& out, int wait_ms) {
  std::vector<std::string> requests;
  if (!ReadItems(in, &requests)) return 2;
  std::ofstream replies(out, std::ios::binary | std::ios::trunc);
  for (const std::string& request : requests) {
    const std::string reply =
        wait_ms > 0 ? LateRequest(port, request, wait_ms) : testsupport::RawRequest(port, request, false, 20000);
    replies << reply.size() << "\n" << reply;
  }
  return replies ? 0 : 2;
}

std::string Encoded(size_t from, size_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = from; i < from + count; ++i) {
    const uint8_t b = PatternByte(i);
    text += '%';
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a console frame's "buffer" member, URL-encoded.
bool FrameBytes(const std::string& frame, std::string* bytes) {
  static const std::string kBuffer = "\"buffer\":\"";
  const size_t at = frame.find(kBuffer);
  if (at == std::string::npos || frame.size() < at + kBuffer.size() + 2) return false;
  const std::string text = frame.substr(at + kBuffer.size(), frame.size() - at - kBuffer.size() - 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes->push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      bytes->push_back(text[i]);
    }
  }
  return true;
}

int Console(int port, const std::string& name, size_t count) {
  testsupport::WsClient ws;
  if (!ws.Connect(port)) {
    std::printf("no WebSocket connection\n");
    return 1;
  }
  const std::string ids = "\"sn\":\"123\",\"port\":\"" + name + "\"";
  ws.SendText("{\"op\":\"openConsole\"," + ids + "}");
  const std::string opened = ws.ReadText(20000);
  if (opened.find("\"result\":1}") == std::string::npos) {
    std::printf("not opened: %s\n", opened.c_str());
    return 1;
  }
  std::string received;
  size_t frames = 0;
  // Takes one text frame: console data is kept, a reply is returned.
  auto take = [&](int wait_ms) -> std::string {
    const std::string text = ws.ReadText(wait_ms);
    if (text.rfind("{\"result\":", 0) == 0) {
      ++frames;
      if (!FrameBytes(text, &received)) std::printf("odd frame: %.80s\n", text.c_str());
      return "";
    }
    return text.empty() ? "\x01" : text;  // "\x01": nothing came
  };
  size_t sent = 0;
  while (sent < count) {
    const size_t part = std::min<size_t>(256, count - sent);
    const std::string payload = Encoded(sent, part);
    ws.SendText("{\"op\":\"writeConsole\"," + ids + ",\"payload\":\"" + payload + "\",\"len\":" +
                std::to_string(payload.size()) + "}");
    std::string reply;
    while (reply.empty()) reply = take(30000);
    const size_t result_at = reply.rfind("\"result\":");
    if (reply.rfind("{\"op\":\"writeConsole\"", 0) != 0 || result_at == std::string::npos) {
      std::printf("write at %zu not answered: %.120s\n", sent, reply.c_str());
      return 1;
    }
    const long written = std::strtol(reply.c_str() + result_at + 9, nullptr, 10);
    if (written <= 0) {
      std::printf("write at %zu refused: %.120s\n", sent, reply.c_str());
      return 1;
    }
    sent += static_cast<size_t>(written);
  }
  while (received.size() < count) {
    if (take(30000) == "\x01") break;
  }
  std::printf("sent %zu received %zu in %zu frames\n", sent, received.size(), frames);
  for (size_t i = 0; i < received.size() && i < count; ++i) {
    if (static_cast<uint8_t>(received[i]) != PatternByte(i)) {
      std::printf("byte %zu is %u, not %u\n", i, static_cast<uint8_t>(received[i]), PatternByte(i));
      return 1;
    }
  }
  return received.size() == count ? 0 : 1;
}

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool AnsweredOk(const std::string& reply) { return reply.rfind("HTTP/1.1 200 ", 0) == 0; }

int Load(int port, const std::string& path, int threads, long count, double seconds) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::mutex lock;
  std::vector<double> times;  // guarded by lock
  long failed = 0;            // guarded by lock
  std::string first_failure;  // guarded by lock
  const Clock::time_point start = Clock::now();
  const Clock::time_point until = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds > 0 ? seconds : 1e9));
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&] {
      for (long i = 0; (count == 0 || i < count) && Clock::now() < until; ++i) {
        const Clock::time_point asked = Clock::now();
        const std::string reply = testsupport::RawRequest(port, request, false, 60000);
        const double took = MillisecondsSince(asked);
        std::lock_guard<std::mutex> hold(lock);
        times.push_back(took);
        if (!AnsweredOk(reply)) {
          if (failed++ == 0) first_failure = reply.substr(0, 80);
        }
      }
    });
  }
  for (std::thread& c : clients) c.join();
  const double elapsed = MillisecondsSince(start) / 1000;
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<size_t>(q * (times.size() - 1))]; };
  std::printf("requests=%zu failed=%ld seconds=%.3f rate=%.2f p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n", times.size(),
              failed, elapsed, elapsed > 0 ? static_cast<double>(times.size()) / elapsed : 0.0, at(0.5), at(0.99),
              at(1.0));
  if (failed > 0) std::printf("first failure: [%s]\n", first_failure.c_str());
  return failed == 0 && !times.empty() ? 0 : 1;
}

int WsRounds(int port, int rounds, int pause_ms) {
  constexpr int kAtOnce = 5;
  constexpr int kPlain = 3;
  const std::string request = "GET /version.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  int opened = 0, answered = 0, plain_failed = 0;
  for (int round = 0; round < rounds; ++round) {
    testsupport::WsClient ws[kAtOnce];
    std::atomic<int> plain_bad{0};
    bool connected[kAtOnce] = {};
    {
      std::vector<std::thread> starting;
      for (int i = 0; i < kAtOnce; ++i) starting.emplace_back([&, i] { connected[i] = ws[i].Connect(port); });
      for (int i = 0; i < kPlain; ++i)
        starting.emplace_back([&] {
          if (!AnsweredOk(testsupport::RawRequest(port, request, false, 60000))) ++plain_bad;
        });
      for (std::thread& t : starting) t.join();
    }
    plain_failed += plain_bad.load();
    Sleep(static_cast<DWORD>(pause_ms));
    for (int i = 0; i < kAtOnce; ++i) {
      if (!connected[i]) {
        std::printf("round %d: connection %d did not open\n", round, i);
        continue;
      }
      ++opened;
      char sn_text[32];
      std::snprintf(sn_text, sizeof sn_text, "r%dc%d", round, i);
      const std::string sn = sn_text;
      const std::string answer = ws[i].SendText("{\"op\":\"getConsoleState\",\"sn\":\"" + sn + "\"}")
                                     ? ws[i].ReadText(30000)
                                     : std::string();
      if (answer.find("\"serial_number\":\"" + sn + "\"") != std::string::npos) {
        ++answered;
      } else {
        std::printf("round %d: connection %d did not answer %.0f ms after it opened: [%.80s]\n", round, i,
                    static_cast<double>(pause_ms), answer.c_str());
      }
    }
    for (testsupport::WsClient& c : ws) c.Close();
  }
  std::printf("connections=%d opened=%d answered=%d plain_failed=%d\n", rounds * kAtOnce, opened, answered,
              plain_failed);
  return answered == rounds * kAtOnce && plain_failed == 0 ? 0 : 1;
}

// A masked client frame of `payload`, FIN set when `last`.
std::string ClientFrame(int opcode, const std::string& payload, bool last) {
  std::string frame;
  frame.push_back(static_cast<char>((last ? 0x80 : 0) | opcode));
  frame.push_back(static_cast<char>(0x80 | payload.size()));  // below 126
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

int Fragments(int port, long count) {
  testsupport::WsClient ws;
  if (!ws.Connect(port)) {
    std::printf("no WebSocket connection\n");
    return 1;
  }
  std::string frames = ClientFrame(0x1, "{\"op\":\"getConsoleState\",", false);
  const std::string empty = ClientFrame(0x0, "", false);
  for (long i = 0; i < count; ++i) frames += empty;
  frames += ClientFrame(0x0, "\"sn\":\"frag\"}", true);
  const Clock::time_point start = Clock::now();
  const bool sent = ws.SendRaw(frames);
  const std::string answer = sent ? ws.ReadText(600000) : std::string();
  const bool ok = answer.find("\"serial_number\":\"frag\"") != std::string::npos;
  std::printf("fragments=%ld answered=%d seconds=%.3f\n", count, ok ? 1 : 0, MillisecondsSince(start) / 1000);
  return ok ? 0 : 1;
}

// The handshake and a first frame in one send, as a client that does not
// wait for the 101 sends them.
int Early(int port) {
  const testsupport::Socket s = testsupport::ConnectToLoopback(port);
  if (s == testsupport::kNoSocket) {
    std::printf("no connection\n");
    return 1;
  }
  const std::string sent = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                           ClientFrame(0x1, "{\"op\":\"getConsoleState\",\"sn\":\"early\"}", true);
  std::string received;
  if (testsupport::SendSome(s, sent.data(), sent.size()) == static_cast<long>(sent.size())) {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(15);
    char buffer[4096];
    while (received.find("\"serial_number\":\"early\"") == std::string::npos && Clock::now() < until &&
           testsupport::WaitReadable(s, 1000)) {
      const long n = testsupport::ReceiveSome(s, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
  }
  testsupport::CloseSocket(s);
  const bool ok = received.rfind("HTTP/1.1 101", 0) == 0 &&
                  received.find("\"serial_number\":\"early\"") != std::string::npos;
  std::printf("early answered=%d\n", ok ? 1 : 0);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "http" && (argc == 5 || argc == 6))
    return Http(std::atoi(argv[2]), argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 0);
  if (mode == "console" && argc == 5) return Console(std::atoi(argv[2]), argv[3], std::strtoul(argv[4], nullptr, 10));
  if (mode == "load" && argc == 7)
    return Load(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atol(argv[5]), std::atof(argv[6]));
  if (mode == "fragments" && argc == 4) return Fragments(std::atoi(argv[2]), std::atol(argv[3]));
  if (mode == "early" && argc == 3) return Early(std::atoi(argv[2]));
  if (mode == "wsrounds" && argc == 5) return WsRounds(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: qv_client http PORT IN OUT [WAIT_MS] | console PORT COMn COUNT |"
               " load PORT PATH THREADS COUNT SECONDS | wsrounds PORT ROUNDS PAUSE_MS | fragments PORT COUNT |"
               " early PORT\n");
  return 2;
}
