// The web server in process: the informational replies byte for byte, the
// request gate, and start/stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <gtest/gtest.h>

#include "tests/support/raw_http.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_client.h"
#include "web/http_reply.h"
#include "web/request_gate.h"
#include "web/web_server.h"

using testsupport::RawGet;
using testsupport::RawRequest;

namespace {

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.base().Write("www/hello.txt", "hello file\n"); }
  std::string Get(const std::string& path, const std::string& extra_headers = "") {
    return RawRequest(port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port_) + "\r\n" + extra_headers + "\r\n");
  }

  testsupport::RunningServer server_;
  int port_ = server_.port();
};

TEST_F(WebServerTest, InformationalPathsAnswerExactBytes) {
  const std::string header = kJsonReplyHeader;
  EXPECT_EQ(RawGet(port_, "/version.php"), header + "{\"version\":35}");
  EXPECT_EQ(RawGet(port_, "/get-server-info.php"), header + "{\"version\":\"35\"}");
  EXPECT_EQ(RawGet(port_, "/exit"), header + "Bye!\n");
  // "/exit" only acknowledges: the server still answers.
  EXPECT_EQ(RawGet(port_, "/version.php"), header + "{\"version\":35}");
}

TEST_F(WebServerTest, OtherMethodsAndPathsAreNotAnsweredByHandlers) {
  std::string post = RawRequest(port_, "POST /version.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(post.rfind("HTTP/1.1 404", 0), 0u) << post;
  std::string file = RawGet(port_, "/hello.txt");
  EXPECT_EQ(file.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(testsupport::BodyOf(file), "hello file\n");
}

TEST_F(WebServerTest, GateRefusesForeignPagesOverTheWire) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string headers;
    bool allowed;
  } cases[] = {
      {"", true},
      {"Origin: http://evil.example\r\n", false},
      {"Origin: http://127.0.0.1:" + p + "\r\n", true},
      {"Origin: http://localhost:" + p + "\r\n", true},
      {"Origin: null\r\n", false},
      {"Sec-Fetch-Site: cross-site\r\n", false},
      {"Sec-Fetch-Site: same-origin\r\n", true},
  };
  for (const Case& c : cases) {
    std::string reply = Get("/version.php", c.headers);
    if (c.allowed)
      EXPECT_EQ(reply, std::string(kJsonReplyHeader) + "{\"version\":35}") << c.headers;
    else
      EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << c.headers << reply;
  }
  std::string rebound = RawRequest(port_, "GET /version.php HTTP/1.1\r\nHost: evil.example:" + p +
                                              "\r\n\r\n");
  EXPECT_EQ(rebound.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
  // A refused request reaches no file either.
  EXPECT_EQ(Get("/hello.txt", "Origin: http://evil.example\r\n").find("hello file"),
            std::string::npos);
}

TEST_F(WebServerTest, StopThenStartServesAgainAndStopTwiceIsHarmless) {
  StopWebServer();
  EXPECT_EQ(WebServer(), nullptr);
  StopWebServer();
  setenv("QUORVANE_LISTEN", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  StartWebServer();
  ASSERT_NE(WebServer(), nullptr);
  EXPECT_EQ(WebServerPort(), port_);
  EXPECT_EQ(testsupport::BodyOf(RawGet(port_, "/version.php")), "{\"version\":35}");
}

// The server's threads wait for new connections, and for what an open
// WebSocket sends, two seconds at a time; a stop waits for neither wait to
// run out, with or without a page connected. The bound is far from both: a
// stop takes some milliseconds.
TEST_F(WebServerTest, AStopEndsTheServersWaitsAtOnce) {
  for (bool page : {false, true}) {
    testsupport::WsClient client;
    if (page) {
      setenv("QUORVANE_LISTEN", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
      StartWebServer();
      ASSERT_TRUE(client.Connect(port_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    StopWebServer();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << (page ? "with a page" : "quiet");
    EXPECT_EQ(WebServer(), nullptr);
  }
}

TEST_F(WebServerTest, TakenPortLeavesNoServer) {
  // Free the server's port, then let another listener take it.
  StopWebServer();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  setenv("QUORVANE_LISTEN", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  StartWebServer();
  EXPECT_EQ(WebServer(), nullptr);
  EXPECT_EQ(WebServerPort(), 0);
  StopWebServer();
  close(fd);
}

// Binds (and listens on) [::1]:port; -1 when that is refused.
int ListenOnIpv6Loopback(int port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  addr.sin6_addr = in6addr_loopback;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(WebServerTest, TheOtherLocalhostAddressIsHeldOrNoServerRuns) {
  // While the server runs nobody else can listen at [::1] on its port.
  EXPECT_EQ(ListenOnIpv6Loopback(port_), -1);
  StopWebServer();
  const int fd = ListenOnIpv6Loopback(port_);
  ASSERT_GE(fd, 0) << "the port is let go with the server";
  setenv("QUORVANE_LISTEN", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  StartWebServer();
  EXPECT_EQ(WebServer(), nullptr);
  EXPECT_NE(RawGet(port_, "/version.php").rfind("HTTP/1.1 200", 0), 0u);
  close(fd);
}

TEST(RequestGate, Table) {
  GatePolicy policy;
  policy.port = 8081;
  policy.listen_host = "127.0.0.1";
  policy.localhost = true;
  policy.extra_origins = {"https://my.page.example"};
  struct Case {
    const char* host;
    const char* origin;
    const char* site;
    bool allowed;
    const char* referer = nullptr;
  } cases[] = {
      {nullptr, nullptr, nullptr, true},
      {"127.0.0.1:8081", nullptr, nullptr, true},
      {"localhost", nullptr, nullptr, true},
      {"LocalHost:8081", nullptr, nullptr, true},
      {"localhost:9999", nullptr, nullptr, false},
      {"evil.example:8081", nullptr, nullptr, false},
      {"127.0.0.1.evil.example", nullptr, nullptr, false},
      {"127.0.0.1:8081", "http://127.0.0.1:8081", nullptr, true},
      {"127.0.0.1:8081", "http://localhost:8081", "same-origin", true},
      {"127.0.0.1:8081", "http://localhost:8082", nullptr, false},
      {"127.0.0.1:8081", "https://127.0.0.1:8081", nullptr, false},
      {"127.0.0.1:8081", "http://evil.example", nullptr, false},
      {"127.0.0.1:8081", "null", nullptr, false},
      {"127.0.0.1:8081", "https://my.page.example", "cross-site", true},
      {"127.0.0.1:8081", nullptr, "cross-site", false},
      {"127.0.0.1:8081", nullptr, "same-site", false},
      {"127.0.0.1:8081", nullptr, "none", true},
      {"127.0.0.1:8081", nullptr, "same-origin", true},
      // Without Origin and Sec-Fetch-Site the Referer tells the page.
      {"127.0.0.1:8081", nullptr, nullptr, false, "http://evil.example/page.html"},
      {"127.0.0.1:8081", nullptr, nullptr, false, "http://127.0.0.1:8081.evil.example/"},
      {"127.0.0.1:8081", nullptr, nullptr, false, "http://127.0.0.1:8081@evil.example/"},
      {"127.0.0.1:8081", nullptr, nullptr, false, "http://localhost:8082/"},
      {"127.0.0.1:8081", nullptr, nullptr, false, "not an address"},
      {"127.0.0.1:8081", nullptr, nullptr, true, "http://127.0.0.1:8081/index.html?x#y"},
      {"127.0.0.1:8081", nullptr, nullptr, true, "http://localhost:8081"},
      {"127.0.0.1:8081", nullptr, nullptr, true, "https://my.page.example/app?from=1"},
      // With either header present, those decide.
      {"127.0.0.1:8081", "http://127.0.0.1:8081", nullptr, true, "http://evil.example/"},
      {"127.0.0.1:8081", nullptr, "same-origin", true, "http://evil.example/"},
  };
  for (const Case& c : cases) {
    GateRequest req{c.host, c.origin, c.site, c.referer};
    EXPECT_EQ(GateAllows(req, policy), c.allowed)
        << (c.host ? c.host : "-") << " " << (c.origin ? c.origin : "-") << " "
        << (c.site ? c.site : "-") << " " << (c.referer ? c.referer : "-");
  }
}

// Names the program does not hold every address of are never its own.
TEST(RequestGate, NamesThatMayLeadElsewhereAreNotTrusted) {
  struct Case {
    const char* listen_host;
    bool localhost;
    const char* host;
    const char* origin;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", false, "localhost:8081", nullptr, false},
      {"127.0.0.1", false, nullptr, "http://localhost:8081", false},
      {"127.0.0.1", false, "127.0.0.1:8081", "http://127.0.0.1:8081", true},
      {"127.0.0.2", false, "127.0.0.1:8081", nullptr, false},
      {"127.0.0.2", false, nullptr, "http://127.0.0.1:8081", false},
      {"127.0.0.2", false, "127.0.0.2:8081", "http://127.0.0.2:8081", true},
      {"127.0.0.1", true, "sub.localhost:8081", "http://sub.localhost:8081", false},
  };
  for (const Case& c : cases) {
    GatePolicy policy;
    policy.port = 8081;
    policy.listen_host = c.listen_host;
    policy.localhost = c.localhost;
    GateRequest req{c.host, c.origin, nullptr, nullptr};
    EXPECT_EQ(GateAllows(req, policy), c.allowed)
        << c.listen_host << " " << (c.host ? c.host : "-") << " " << (c.origin ? c.origin : "-");
  }
}

TEST(RequestGate, OnlyLoopbackAddressesAreListenedOn) {
  struct Case {
    const char* listen;
    const char* address;  // null: refused
  } cases[] = {
      {"127.0.0.1:8081", "127.0.0.1"}, {"127.1.2.3:0", "127.1.2.3"}, {"[::1]:8081", "::1"},
      {"127.0.0.1:65536", nullptr},    {"0.0.0.0:8081", nullptr},    {"[::]:8081", nullptr},
      {"8081", nullptr},               {"localhost:8081", nullptr},  {"10.0.0.1:8081", nullptr},
      {"127.0.0.1", nullptr},          {"::1:8081", nullptr},        {"127.0.0.1:80r", nullptr},
      {"127.0.0.256:8081", nullptr},   {"127.0.0:8081", nullptr},    {"127.0.0.1.5:8081", nullptr},
      {"0127.0.0.1:8081", nullptr},    {"127.0.0.1:", nullptr},      {"128.0.0.1:8081", nullptr},
      // The address is also how the gate finds the connection's socket, so
      // it must be written as the system writes it.
      {"127.0.0.01:8081", nullptr},    {"127.000.0.1:8081", nullptr},
  };
  for (const Case& c : cases) {
    std::string address;
    const bool ok = ParseLoopbackListenAddress(c.listen, &address);
    EXPECT_EQ(ok, c.address != nullptr) << c.listen;
    if (ok && c.address != nullptr) {
      EXPECT_EQ(address, c.address) << c.listen;
    }
  }
  EXPECT_TRUE(IsLoopbackAddress("127.255.0.9"));
  EXPECT_FALSE(IsLoopbackAddress("::ffff:10.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress(""));
}

TEST(RequestGate, StartingOnAnotherAddressLeavesNoServer) {
  setenv("QUORVANE_LISTEN", "0.0.0.0:0", 1);
  StartWebServer();
  EXPECT_EQ(WebServer(), nullptr);
  unsetenv("QUORVANE_LISTEN");
}

TEST_F(WebServerTest, AmbiguousBodyLengthsGet400AndRefusalsAreNotRead) {
  const std::string head = "POST /set-sim-params HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const char* lengths : {"Content-Length: 2\r\nContent-Length: 2\r\n",
                              "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n"}) {
    std::string reply = RawRequest(port_, head + lengths + "\r\n{}");
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << lengths << reply;
  }
  // Neither declares a body the client never sends: the connection is closed
  // at once instead of waiting for it.
  for (const char* refused : {"Content-Length: 2\r\nContent-Length: 100\r\n",
                              "Origin: http://evil.example\r\nContent-Length: 100\r\n"}) {
    const auto start = std::chrono::steady_clock::now();
    std::string reply = RawRequest(port_, head + refused + "\r\n{");
    EXPECT_EQ(reply.rfind("HTTP/1.1 4", 0), 0u) << refused << reply;
    // Waiting for the body would take the server's 10 s read time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << refused;
  }
}

}  // namespace
