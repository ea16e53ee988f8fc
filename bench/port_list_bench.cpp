// Requests per second of "/get-serial-ports.php" against a bare reply of the
// same bytes from the same server, side by side in one run.
//
// The device tree is made up: four boards on CDC ACM and six HID interfaces
// (a Teensy's two, a keyboard's and a mouse's, a joystick's and a vendor
// page's). Both paths run on one civetweb server with the program's options
// for sockets; clients open a connection per request, as the reply closes it.
//
//   build/bin/port_list_bench [seconds per round, default 2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CivetServer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/devices_enum/sysfs_tree.h"
#include "web/device_handlers.h"

namespace {

using enumtest::Collection;
using enumtest::UsbDevice;

constexpr int kClients = 4;
constexpr int kRounds = 3;

class BareHandler : public CivetHandler {
 public:
  explicit BareHandler(std::string reply) : reply_(std::move(reply)) {}
  bool handleGet(CivetServer*, mg_connection* conn) override {
    mg_write(conn, reply_.data(), reply_.size());
    return true;
  }

 private:
  std::string reply_;
};

void BuildTree(enumtest::SysfsTree& tree) {
  tree.AddVirtualTty("tty0");
  tree.AddVirtualTty("tty1");
  tree.AddPlainPort("ttyS0");
  const uint16_t vendors[] = {0x2341, 0x2886, 0x239A, 0x1B4F};
  for (int i = 0; i < 4; i++) {
    UsbDevice board{.name = "1-" + std::to_string(i + 1), .vendor = vendors[i], .product = 0x8036,
                    .serial = "BOARD" + std::to_string(i), .product_name = "Board " + std::to_string(i),
                    .address = static_cast<uint32_t>(i + 2)};
    tree.AddSerialPort(board, 0, "ttyACM" + std::to_string(i));
  }
  UsbDevice teensy{.name = "1-5", .vendor = 0x16C0, .product = 0x0486, .serial = "4567890",
                   .product_name = "Teensy RawHID", .address = 7};
  tree.AddHidraw(teensy, 0, "hidraw0", Collection(0xFFAB, 0x0200, 64, 64));
  tree.AddHidraw(teensy, 1, "hidraw1", Collection(0xFFC9, 0x0004, 64, 32));
  UsbDevice keyboard{.name = "1-6", .vendor = 0x046D, .product = 0xC31C, .serial = "", .address = 8};
  tree.AddHidraw(keyboard, 0, "hidraw2", Collection(0x01, 0x06, 8, 1));
  tree.AddHidraw(keyboard, 1, "hidraw3", Collection(0x01, 0x02, 4, 0));
  UsbDevice pad{.name = "1-7", .vendor = 0x2341, .product = 0x8037, .serial = "PAD1", .address = 9};
  tree.AddHidraw(pad, 2, "hidraw4", Collection(0x01, 0x04, 8, 1));
  tree.AddHidraw(pad, 3, "hidraw5", Collection(0xFF00, 0x01, 32, 32));
}

// One request on a fresh connection, read to the end; false on a failure.
bool OneRequest(int port, const std::string& request, std::vector<char>& buffer) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  size_t total = 0;
  while (ok) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      ok = n == 0 && total > 0;
      break;
    }
    total += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

double RequestsPerSecond(int port, const char* path, double seconds) {
  const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; i++) {
    clients.emplace_back([&] {
      std::vector<char> buffer(16384);
      while (std::chrono::steady_clock::now() < end) {
        (OneRequest(port, request, buffer) ? done : failed)++;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed.load() != 0) std::fprintf(stderr, "%s: %ld failed requests\n", path, failed.load());
  return static_cast<double>(done.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  enumtest::SysfsTree tree;
  BuildTree(tree);
  // Nodes that open, so that a version of the list that opens every node
  // lists the same interfaces.
  testsupport::TempDir dev;
  for (int i = 0; i < 6; i++) dev.Write("hidraw" + std::to_string(i), "");
  setenv("QUORVANE_DEV_ROOT", dev.path().c_str(), 1);

  mg_init_library(0);
  std::vector<std::string> options = {"listening_ports", "127.0.0.1:0", "num_threads", "8", "tcp_nodelay", "1"};
  CivetServer server(options);
  CSerialPortsHandler ports;
  server.addHandler("/get-serial-ports.php", ports);
  const int port = server.getListeningPorts().at(0);

  const std::string reply = testsupport::RawGet(port, "/get-serial-ports.php");
  if (reply.find("\"serial_ports\":[{") == std::string::npos) {
    std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
    return 1;
  }
  BareHandler bare(reply);
  server.addHandler("/bare", bare);

  std::vector<double> list_rates, bare_rates;
  for (int round = 0; round < kRounds; round++) {
    bare_rates.push_back(RequestsPerSecond(port, "/bare", seconds));
    list_rates.push_back(RequestsPerSecond(port, "/get-serial-ports.php", seconds));
  }
  std::sort(list_rates.begin(), list_rates.end());
  std::sort(bare_rates.begin(), bare_rates.end());
  const double list_rate = list_rates[kRounds / 2];
  const double bare_rate = bare_rates[kRounds / 2];
  std::printf("reply: %zu bytes, %d clients, %d rounds of %.1f s (medians)\n", reply.size(), kClients, kRounds,
              seconds);
  std::printf("/get-serial-ports.php: %.0f requests/s\n", list_rate);
  std::printf("bare civetweb reply:   %.0f requests/s\n", bare_rate);
  std::printf("ratio: %.2f\n", list_rate / bare_rate);
  server.close();
  return 0;
}
