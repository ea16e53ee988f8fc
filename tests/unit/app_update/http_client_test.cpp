/*
 * Tests the HTTP client against a loopback server. One GET with a fixed user agent is sent, and
 * the body after the first blank line following Connection: close is returned in a block that is
 * freed with FreeMem. A reply that fills a whole receive chunk fails after being written to
 * tmp.txt in the current directory. Time bounds check that a failing or silent server ends the
 * request when it closes or at the deadline, and failures before the transfer leave State at
 * kError with readable text.
 */
#include "app/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Exec/memory.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/app_update/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous: only a client that waits far past its own deadline fails.
constexpr auto kGenerousBound = std::chrono::seconds(30);

// This is a minimal reply head that ends in the Connection: close line and blank line the client
// looks for.
std::string Header() { return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"; }

// Splits bytes into pieces of size bytes, with the last one possibly shorter; for example, 10
// bytes at size 4 give 4, 4 and 2.
std::vector<std::string> InPieces(const std::string& bytes, size_t size) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < bytes.size(); at += size) pieces.push_back(bytes.substr(at, size));
  return pieces;
}

TEST(HttpClient, SendsTheRequestAndTakesTheBodyBehindTheEndOfHeader) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> body;  // none: the request fails
  };
  // Only a blank line right after Connection: close ends the head: without it the request fails,
  // and a later repeat of that text belongs to the body.
  const std::vector<Case> cases = {
      {"body in pieces", {"HTTP/1.0 200 OK\r\nConnection: cl", "ose\r\n\r\n[SERVER]\r\n", "PORT=1\r\n"},
       std::string("[SERVER]\r\nPORT=1\r\n")},
      {"no body", {Header()}, std::string()},
      {"first match counts", {Header() + "a" + "Connection: close\r\n\r\nb"}, std::string("aConnection: close\r\n\r\nb")},
      {"blank line without Connection: close", {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody"}, std::nullopt},
      {"nothing at all", {}, std::nullopt},
      {"more than the buffer in small pieces", InPieces(Header() + std::string(90000, 'x'), 1000), std::nullopt},
  };
  // A long reply may spill.
  testsupport::TempDir dir;
  // The current directory is a temporary one, so a spill file lands there.
  testsupport::ScopedCurrentDir cwd(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LoopbackHttpServer server;
    server.Reply(c.pieces);
    // The nonzero start value shows that a failed request sets size back to 0.
    uint32_t size = 12345;
    // A long deadline: a failing reply must fail when the server closes,
    // not at the deadline.
    const auto start = Clock::now();
    void* block = HttpGetToMemory(server.Host().c_str(), "qv_servers.ini", &size, 120000);
    EXPECT_LT(Clock::now() - start, kGenerousBound);
    if (c.body) {
      ASSERT_NE(nullptr, block);
      EXPECT_EQ(*c.body, std::string(static_cast<char*>(block), size));
    } else {
      EXPECT_EQ(nullptr, block);
      EXPECT_EQ(0u, size);
    }
    FreeMem(block);
    ASSERT_EQ(1u, server.Requests().size());
    // Every case sends exactly one request, with an absolute URL built from the host and the file.
    EXPECT_EQ("GET http://" + server.Host() + "/qv_servers.ini HTTP/1.0\r\nUser-Agent:CustomClient/1.0\r\n\r\n",
              server.Requests()[0]);
  }
}

TEST(HttpClient, AFullFirstChunkGoesToTheSpillFileAndTheRequestFails) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDir cwd(dir.path());
  testsupport::LoopbackHttpServer server;
  // The header plus the filler make exactly kHttpChunk bytes, so one receive can fill the chunk.
  const std::string reply = Header() + std::string(kHttpChunk - Header().size(), 's');
  server.Reply({reply});
  // A chunk is what one receive takes. The reply mostly arrives in one
  // piece; when it comes in two, all of it is held and its body is found,
  // so a few tries are allowed.
  bool spilled = false;
  for (int attempt = 0; attempt < 20 && !spilled; ++attempt) {
    CHttpClient client(120000);
    const char* body = client.Get(server.Host().c_str(), "f");
    spilled = dir.Exists("tmp.txt");
    if (spilled) {
      EXPECT_EQ(nullptr, body);
    }
  }
  ASSERT_TRUE(spilled);
  EXPECT_EQ(reply, dir.Read("tmp.txt"));
}

TEST(HttpClient, ASilentServerEndsAtTheDeadlineAndTheClientGoesAtOnce) {
  testsupport::LoopbackHttpServer server;
  server.Stall();
  const auto start = Clock::now();
  {
    // A 300 ms deadline against a stalled server gives kTimedOut, and the outer time bound also
    // covers the client's destructor at the end of this block.
    CHttpClient client(300);
    EXPECT_EQ(nullptr, client.Get(server.Host().c_str(), "f"));
    EXPECT_EQ(CHttpClient::kTimedOut, client.State());
  }
  EXPECT_LT(Clock::now() - start, kGenerousBound);
}

TEST(HttpClient, FailuresBeforeTheTransferCarryTheirText) {
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  struct Case {
    std::string host;
    std::string file;
    const char* text;
  };
  const std::vector<Case> cases = {
      {closed, "f", "Could not connect to server"},
      {"", "f", "Could not connect to server"},
      {std::string(300, 'h'), "f", "Host or URL string is too long."},
      {"127.0.0.1", std::string(250, 'f'), "Host or URL string is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.substr(0, 20) + " " + c.file.substr(0, 20));
    CHttpClient client;
    EXPECT_EQ(nullptr, client.Get(c.host.c_str(), c.file.c_str()));
    EXPECT_EQ(CHttpClient::kError, client.State());
    EXPECT_STREQ(c.text, client.ErrorText());
  }
}

}  // namespace
