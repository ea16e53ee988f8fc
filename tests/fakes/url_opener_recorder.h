// Records the addresses handed to the browser instead of opening them.
#pragma once

#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace fakes {

class RecordingUrlOpener final : public plat::UrlOpener {
 public:
  RecordingUrlOpener() { plat::SetUrlOpenerForTest(this); }
  ~RecordingUrlOpener() override { plat::SetUrlOpenerForTest(nullptr); }
  bool Open(const char* url) override {
    opened.push_back(url);
    return true;
  }

  std::vector<std::string> opened;
};

}  // namespace fakes
