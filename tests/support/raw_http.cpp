/*
 * Builds a minimal HTTP client on the test socket helpers. RawRequest sends the whole request and
 * then collects the reply; RawGet builds a request for it and BodyOf splits its result.
 */
#include "tests/support/raw_http.h"

#include "tests/support/test_socket.h"

namespace testsupport {

std::string RawRequest(int port, const std::string& request, bool half_close, int silence_ms) {
  const Socket s = ConnectToLoopback(port);
  if (s == kNoSocket) return "";
  size_t sent = 0;
  // SendSome may send only part, so the loop resumes at the unsent offset; a failure stops
  // sending, but the reply is still read.
  while (sent < request.size()) {
    const long n = SendSome(s, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (half_close) ShutDownSending(s);
  std::string reply;
  char buf[4096];
  for (;;) {
    if (!WaitReadable(s, silence_ms)) break;  // a stuck server fails the test, not the run
    const long n = ReceiveSome(s, buf, sizeof buf);
    // 0 is the server's close and a negative count a failure; either ends the reply with what came
    // so far.
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  CloseSocket(s);
  return reply;
}

std::string RawGet(int port, const std::string& path) {
  return RawRequest(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\n\r\n");
}

std::string BodyOf(const std::string& reply) {
  // The +4 skips the CRLF pair that ends the headers.
  size_t p = reply.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

}  // namespace testsupport
