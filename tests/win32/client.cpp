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
#include <algorithm>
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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "http" && (argc == 5 || argc == 6))
    return Http(std::atoi(argv[2]), argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 0);
  if (mode == "console" && argc == 5) return Console(std::atoi(argv[2]), argv[3], std::strtoul(argv[4], nullptr, 10));
  std::fprintf(stderr, "usage: qv_client http PORT IN OUT [WAIT_MS] | console PORT COMn COUNT\n");
  return 2;
}
