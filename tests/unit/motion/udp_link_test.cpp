/*
 * Exercises the UDP link from outside it. A fixture binds the link's socket to a free loopback
 * port, registers handler records in the link's handler list and runs the static receive loop on
 * its own thread until the state is set back to idle. Handlers log each call into a shared vector
 * under a mutex and wake the test through a condition variable, so WaitForCalls can block until
 * the loop thread has delivered a given number of calls. Loopback peers send requests and read
 * replies, covering the built-in answers, dispatch, forwarding to handlers, loop shutdown, the
 * stream carried by link messages, and the platform socket on its own.
 */
#include "motion/udp_link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/motion/udp_peer.h"

namespace {

using udptest::Bytes;
using udptest::Hex;
using udptest::kLoopback;
using udptest::UdpPeer;

// What the handlers saw, shared with the loop's thread.
struct Call {
  // 1, 2 or 3, telling which of the three handler functions recorded the call.
  int handler;
  uint32_t address;
  uint16_t port;
  Bytes bytes;
};

// Guards g_calls and the feed stream's ring, because handlers run on the loop thread while the
// test reads from its own thread.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Call> g_calls;
// Set by the stream test before the loop starts and cleared at its end; only StreamFeeder writes
// to it.
CUdpStream* g_feed_stream = nullptr;

// Copies count bytes so the record outlives the link's receive buffer, then wakes every waiter.
void Record(int handler, uint32_t address, uint16_t port, const uint8_t* bytes, int32_t count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back({handler, address, port, Bytes(bytes, bytes + count)});
  g_changed.notify_all();
}

int32_t FirstHandler(CUdpLink*, uint32_t a, uint16_t p, const uint8_t* b, int32_t n) {
  Record(1, a, p, b, n);
  return 0;
}

int32_t SecondHandler(CUdpLink*, uint32_t a, uint16_t p, const uint8_t* b, int32_t n) {
  Record(2, a, p, b, n);
  return 0;
}

// Puts the data of "r_s_string" messages into the stream's input ring.
int32_t StreamFeeder(CUdpLink* link, uint32_t a, uint16_t p, const uint8_t* b, int32_t n) {
  // Parses the message from the link's own receive buffer, not from b.
  CMessageBuffer& in = link->m_receive_buffer;
  if (in.CheckId(kIdStreamString)) {
    // Skips the single byte after the identifier, the 00 that follows the four identifier bytes in
    // the datagrams of EveryWriteIsOneStringMessage.
    in.ReadU8();
    uint8_t data[CMessageBuffer::kPayloadSize];
    int32_t got = in.ReadBlob(data, sizeof data);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_feed_stream->Receive(data, static_cast<uint32_t>(got));
  }
  // Records only after feeding, so once WaitForCalls sees this call its data is already in the
  // ring.
  Record(3, a, p, b, n);
  return 0;
}

bool WaitForCalls(size_t n) {
  std::unique_lock<std::mutex> lock(g_mutex);
  // The ten-second bound only limits a failing test; the predicate also covers calls recorded
  // before the wait began.
  return g_changed.wait_for(lock, std::chrono::seconds(10), [&] { return g_calls.size() >= n; });
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_calls is global, so calls left by an earlier test are cleared first.
    g_calls.clear();
    ASSERT_TRUE(link.m_socket.Open());
    // Port 0 lets the system pick a free port, which is read back so peers know where to send.
    ASSERT_TRUE(link.m_socket.Bind(kLoopback, 0));
    port = link.m_socket.LocalPort();
  }
  void TearDown() override { Stop(); }

  void AddHandler(UdpHandler* handler) {
    // Appends, so handlers run in the order they were added, which the forwarding test checks as 1
    // then 2.
    DataNode* node = link.m_handlers.AddTailNew();
    ASSERT_NE(node, nullptr);
    node->data = handler;
  }
  void Start() {
    // Running must be set before the thread starts; the loop returns at once for a link that is
    // not running, as StopEndsTheLoop shows.
    link.m_state = kLinkRunning;
    loop = std::thread([this] { CUdpLink::ReceiveLoop(&link); });
  }
  void Stop() {
    // Idle asks the loop to end and join waits for it; once it has returned, the loop has set the
    // state to ended.
    link.m_state = kLinkIdle;
    if (loop.joinable()) loop.join();
  }

  CUdpLink link;
  uint16_t port = 0;
  std::thread loop;
};

TEST_F(LinkTest, AnswersAliveAndMacRequestsToTheSender) {
  char host[256];
  plat::GetHostName(host, sizeof host);
  // Expected alive answer: four identifier bytes, the host name's length as 4 little-endian bytes,
  // the name, then four zero bytes; a 5-character name gives 05 00 00 00 as its length.
  Bytes alive_answer = Hex("f1 bf 8e f6");
  uint32_t length = static_cast<uint32_t>(std::strlen(host));
  for (int i = 0; i < 4; ++i) alive_answer.push_back(static_cast<uint8_t>(length >> (8 * i)));
  alive_answer.insert(alive_answer.end(), host, host + length);
  for (int i = 0; i < 4; ++i) alive_answer.push_back(0);

  struct Case {
    const char* name;
    Bytes request;
    Bytes answer;
  };
  // Both alive requests, with and without the trailing 4-byte version, get the same answer; the
  // mac answer ends with the link's six id bytes, as the next test shows with a set id.
  const std::vector<Case> cases = {
      {"mac request", Hex("19 51 58 59"), Hex("0d 9b 95 50 00 00 00 00 00 00")},
      {"alive request", Hex("e2 96 d8 6e 01 00 00 00"), alive_answer},
      {"alive request without its version", Hex("e2 96 d8 6e"), alive_answer},
  };
  Start();
  UdpPeer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Send(port, c.request);
    auto reply = peer.Receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->bytes, c.answer);
    EXPECT_EQ(reply->address, kLoopback);
    // Replies leave from the link's own bound port.
    EXPECT_EQ(reply->port, port);
  }
}

TEST_F(LinkTest, DispatchSendsTheMacAnswerWithTheLinkId) {
  const uint8_t id[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(link.m_id, id, 6);
  UdpPeer peer;
  // The request goes into the link's own receive payload, and that pointer is passed to Dispatch,
  // as the loop would do.
  uint8_t* payload = link.m_receive_buffer.m_payload;
  std::memcpy(payload, Hex("19 51 58 59").data(), 4);
  // Dispatch returns the bytes sent: 4 identifier bytes plus 6 id bytes = 10.
  EXPECT_EQ(link.Dispatch(kLoopback, peer.port(), payload, 4), 10);
  auto reply = peer.Receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->bytes, Hex("0d 9b 95 50 01 02 03 04 05 06"));

  // A failed send is reported as -1.
  link.m_socket.Close();
  // After Close the send fails, and Dispatch passes that failure on as -1.
  EXPECT_EQ(link.Dispatch(kLoopback, peer.port(), payload, 4), -1);
}

TEST_F(LinkTest, OtherMessagesReachEveryHandlerInOrderAndBadDatagramsAreDropped) {
  UdpHandler first{FirstHandler};
  UdpHandler second{SecondHandler};
  AddHandler(&first);
  AddHandler(&second);
  Start();
  UdpPeer peer;

  const Bytes message = Hex("01 02 03 04 05 06 07");
  peer.Send(port, message);
  ASSERT_TRUE(WaitForCalls(2));

  // A mac request is answered; the datagrams after it are not, whatever the
  // bytes left in the payload: 1,300- and 1,251-byte ones that start as a mac
  // request, a 2-byte one that would complete the stale identifier, an empty
  // one. A datagram that fills the payload exactly still reaches the handlers.
  peer.Send(port, Hex("19 51 58 59"));
  ASSERT_TRUE(peer.Receive().has_value());
  for (size_t length : {1300, 1251}) {
    Bytes too_long(length, 0);
    std::memcpy(too_long.data(), Hex("19 51 58 59").data(), 4);
    peer.Send(port, too_long);
  }
  peer.Send(port, Hex("19 51"));
  peer.Send(port, Bytes());
  Bytes marker(CMessageBuffer::kPayloadSize, 0x5A);
  std::memcpy(marker.data(), Hex("aa bb cc dd").data(), 4);
  peer.Send(port, marker);
  // The marker is sent last, so by the time its two calls are recorded every earlier datagram has
  // been read; any of them wrongly passed on would show up as extra calls.
  ASSERT_TRUE(WaitForCalls(4));

  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_EQ(g_calls.size(), 4u);
  const Bytes expected[] = {message, message, marker, marker};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Each delivered datagram reaches handler 1 and then handler 2, so even indexes belong to
    // FirstHandler and odd ones to SecondHandler.
    EXPECT_EQ(g_calls[i].handler, static_cast<int>(i % 2) + 1);
    EXPECT_EQ(g_calls[i].bytes, expected[i]);
    EXPECT_EQ(g_calls[i].address, kLoopback);
    EXPECT_EQ(g_calls[i].port, peer.port());
  }
  // None of the dropped datagrams drew a reply.
  EXPECT_TRUE(peer.Quiet());
}

TEST_F(LinkTest, StopEndsTheLoop) {
  Start();
  Stop();
  // Ended, not idle: the loop itself marks that it has exited.
  EXPECT_EQ(link.m_state.load(), kLinkEnded);

  CUdpLink idle;
  // A link never set running returns 0 without receiving anything.
  EXPECT_EQ(CUdpLink::ReceiveLoop(&idle), 0u);
  EXPECT_EQ(idle.m_state.load(), kLinkEnded);
}

TEST_F(LinkTest, StreamReadsWhatArrivesOverTheLink) {
  // Capacity 64 gives this stream an input ring; it is only read from here, so its port is 0.
  CUdpStream receiving(&link.m_socket, kLoopback, 0, 64);
  g_feed_stream = &receiving;
  UdpHandler feeder{StreamFeeder};
  AddHandler(&feeder);
  Start();

  UdpPeer peer;
  CUdpStream sending(&peer.socket(), kLoopback, port, 0);
  // Each write sends one message, a 9-byte header plus the data: 9 + 5 = 14 and 9 + 1 = 10.
  EXPECT_EQ(sending.WriteString("hello"), 14u);
  EXPECT_EQ(sending.WriteByte('!'), 10u);
  ASSERT_TRUE(WaitForCalls(2));
  Stop();

  // 6 = the 5 bytes of hello plus '!', so WriteString sends no terminator.
  EXPECT_EQ(receiving.Available(), 6u);
  uint8_t got[16] = {};
  EXPECT_EQ(receiving.Read(got, sizeof got), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 6), "hello!");
  g_feed_stream = nullptr;
}

// --- the stream alone ----------------------------------------------------------

TEST(UdpStreamTest, EveryWriteIsOneStringMessage) {
  CUdpLink link;
  ASSERT_TRUE(link.m_socket.Open());
  UdpPeer peer;
  // Capacity 0: this stream only sends, to the peer's port.
  CUdpStream stream(&link.m_socket, kLoopback, peer.port(), 0);
  // OpenCom's result follows whether a socket was given: true here, false for the null-socket
  // stream below.
  EXPECT_TRUE(stream.OpenCom(7, 9600));

  struct Case {
    const char* name;
    uint32_t (*write)(CUdpStream&);
    Bytes datagram;
  };
  const Case cases[] = {
      {"Write", [](CUdpStream& s) { return s.Write(reinterpret_cast<const uint8_t*>("hello"), 5); },
       Hex("53 af e3 64 00 05 00 00 00 68 65 6c 6c 6f")},
      {"WriteByte", [](CUdpStream& s) { return s.WriteByte('A'); }, Hex("53 af e3 64 00 01 00 00 00 41")},
      {"WriteString", [](CUdpStream& s) { return s.WriteString(""); }, Hex("53 af e3 64 00 00 00 00 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A write returns the datagram's size with its header, not the count of data bytes.
    EXPECT_EQ(c.write(stream), c.datagram.size());
    auto got = peer.Receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, c.datagram);
  }

  // Failures are 0 bytes written, never an error code.
  link.m_socket.Close();
  EXPECT_EQ(stream.WriteByte('A'), 0u);
  CUdpStream unconnected(nullptr, kLoopback, peer.port(), 0);
  EXPECT_FALSE(unconnected.OpenCom(0, 0));
  EXPECT_EQ(unconnected.WriteString("x"), 0u);
  EXPECT_TRUE(peer.Quiet());
}

TEST(UdpStreamTest, InputRing) {
  // Trace: 5 in and 3 read leave 2; 5 more wrap past the end for 7, the most an 8-byte ring holds,
  // so the next Receive takes 0 bytes instead of overwriting.
  CUdpStream stream(nullptr, 0, 0, 8);
  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(stream.Receive(data, 5), 5u);
  uint8_t got[10] = {};
  EXPECT_EQ(stream.Read(got, 3), 3u);
  EXPECT_EQ(Bytes(got, got + 3), Bytes({1, 2, 3}));
  EXPECT_EQ(stream.Receive(data + 5, 5), 5u);  // wraps; one byte stays free
  EXPECT_EQ(stream.Available(), 7u);
  EXPECT_EQ(stream.Receive(data, 1), 0u);
  EXPECT_EQ(stream.ReadByte(), 4);
  EXPECT_EQ(stream.Read(got, 10), 6u);
  EXPECT_EQ(Bytes(got, got + 6), Bytes({5, 6, 7, 8, 9, 10}));
  // An empty ring gives 0 from ReadByte, the same as a stored 0 byte.
  EXPECT_EQ(stream.ReadByte(), 0);
  stream.Receive(data, 3);
  stream.Purge();
  EXPECT_EQ(stream.Available(), 0u);

  // Capacity 0 means no ring, so every input call takes or gives nothing.
  CUdpStream ringless(nullptr, 0, 0, 0);
  EXPECT_EQ(ringless.Receive(data, 3), 0u);
  EXPECT_EQ(ringless.Available(), 0u);
  EXPECT_EQ(ringless.Read(got, 3), 0u);
  EXPECT_EQ(ringless.ReadByte(), 0);
}

// --- the platform socket ----------------------------------------------------

TEST(UdpSocketTest, ClosedSocketAndOverlongDatagram) {
  plat::UdpSocket closed;
  uint8_t buffer[16];
  // A socket that was never opened reports -1 from every I/O call and 0 as its port.
  EXPECT_EQ(closed.WaitReadable(std::chrono::milliseconds(0)), -1);
  EXPECT_EQ(closed.SendTo(kLoopback, 9, buffer, 1), -1);
  EXPECT_EQ(closed.ReceiveFrom(nullptr, nullptr, buffer, 16), -1);
  EXPECT_EQ(closed.LocalPort(), 0);

  UdpPeer receiver;
  UdpPeer sender;
  // ReceiveFrom does not wait: with nothing queued it returns -1 at once.
  EXPECT_EQ(receiver.socket().ReceiveFrom(nullptr, nullptr, buffer, 16), -1);  // nothing waiting
  sender.Send(receiver.port(), Bytes(1300, 0x5A));
  ASSERT_EQ(receiver.socket().WaitReadable(std::chrono::milliseconds(5000)), 1);
  std::vector<uint8_t> payload(1250);
  uint32_t address = 0;
  uint16_t from = 0;
  // The result is the datagram's full length, 1300, although only 1250 bytes fit the buffer, so a
  // result above the buffer size marks a cut datagram.
  EXPECT_EQ(receiver.socket().ReceiveFrom(&address, &from, payload.data(), 1250), 1300);
  EXPECT_EQ(address, kLoopback);
  EXPECT_EQ(from, sender.port());
}

}  // namespace
