// The web server started in process for a test: a temporary base folder
// with an empty document root as the current directory, listening on a free
// loopback port; stopped again when the object goes.
#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "web/web_server.h"

namespace testsupport {

class RunningServer {
 public:
  RunningServer() {
    base_.MakeDir("www");
    cwd_ = std::make_unique<ScopedCurrentDir>(base_.path());
    setenv("QUORVANE_LISTEN", "127.0.0.1:0", 1);
    StartWebServer();
    port_ = WebServerPort();
    EXPECT_GT(port_, 0);
  }
  ~RunningServer() {
    StopWebServer();
    cwd_.reset();
    unsetenv("QUORVANE_LISTEN");
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  int port() const { return port_; }
  TempDir& base() { return base_; }

 private:
  TempDir base_;
  std::unique_ptr<ScopedCurrentDir> cwd_;
  int port_ = 0;
};

}  // namespace testsupport
