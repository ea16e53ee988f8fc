// Consoles on pseudo-terminal pairs (the test holds the master side; the
// console opens the slave through a link in a temporary device folder), with
// the frames they send captured instead of going to a web client.
#pragma once

#include <cjson/cJSON.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exec/exec_string.h"
#include "devices/consoles.h"
#include "tests/support/temp_dir.h"

namespace consoletest {

struct Frame {
  ConnectionSlot* slot;
  std::string text;
};

inline std::mutex g_framesLock;
inline std::vector<Frame> g_frames;
inline bool g_clientReady = true;

inline bool CaptureFrame(ConnectionSlot* slot, const char* text, size_t length) {
  std::lock_guard<std::mutex> hold(g_framesLock);
  if (!g_clientReady) return false;
  g_frames.push_back({slot, std::string(text, length)});
  return true;
}

inline std::vector<Frame> TakeFrames() {
  std::lock_guard<std::mutex> hold(g_framesLock);
  std::vector<Frame> out;
  out.swap(g_frames);
  return out;
}

// Stand-ins for two clients' slots: only their addresses matter here.
inline ConnectionSlot* Slot(int n) {
  static char slots[4];
  return reinterpret_cast<ConnectionSlot*>(&slots[n]);
}

// The bytes a frame's "buffer" member holds, decoded.
inline std::string BufferOf(const std::string& frame) {
  const std::string key = "\"buffer\":\"";
  size_t at = frame.find(key);
  if (at == std::string::npos) return "<no buffer>";
  at += key.size();
  std::string encoded = frame.substr(at, frame.rfind("\"}") - at);
  std::string out(encoded.size() + 1, '\0');
  out.resize(UrlDecode(out.data(), static_cast<uint32_t>(out.size()), encoded.c_str(),
                       static_cast<uint32_t>(encoded.size())));
  return out;
}

class ConsoleFixture : public ::testing::Test {
 protected:
  struct Pty {
    int master = -1;
    int slave = -1;
  };

  void SetUp() override {
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    SetConsoleFrameSink(CaptureFrame);
    g_clientReady = true;
    TakeFrames();
  }

  void TearDown() override {
    FreeOperationList();
    SetConsoleFrameSink(nullptr);
    for (Pty& p : ptys_) {
      if (p.master >= 0) close(p.master);
      close(p.slave);
    }
    unsetenv("QUORVANE_DEV_ROOT");
  }

  // A pty reachable as `name`; returns its index.
  size_t AddPty(const std::string& name) {
    Pty p;
    EXPECT_EQ(openpty(&p.master, &p.slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(symlink(ttyname(p.slave), dev_.File(name).c_str()), 0);
    ptys_.push_back(p);
    return ptys_.size() - 1;
  }

  void MasterWrite(size_t pty, const std::string& bytes) {
    ASSERT_EQ(write(ptys_[pty].master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void CloseMaster(size_t pty) {
    close(ptys_[pty].master);
    ptys_[pty].master = -1;
  }

  // Opens a console as the web operations do, listed with `client`; NULL
  // when Open fails (the console is then destroyed).
  CConsoleOperation* OpenListed(CConsoleOperation* console, const std::string& request, const char* serial,
                                ConnectionSlot* client) {
    cJSON* json = cJSON_Parse(request.c_str());
    const bool opened = console->Open(json);
    cJSON_Delete(json);
    if (!opened) {
      delete console;
      return nullptr;
    }
    EXPECT_NE(ListConsole(console, serial, client), nullptr);
    return console;
  }

  CConsoleOperation* OpenSerial(const std::string& port, const char* serial, ConnectionSlot* client = Slot(0)) {
    return OpenListed(new CSerialConsole, "{\"port\":\"" + port + "\"}", serial, client);
  }

  static uint32_t ListedCount() { return OperationHandler().list.Count(); }

  testsupport::TempDir dev_;
  std::vector<Pty> ptys_;
};

}  // namespace consoletest
