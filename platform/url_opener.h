// Opening a web address with the user's browser.
//
// Only web addresses are ever handed on: "http://" or "https://" (letters in
// any case) followed by at least one character, nothing but printable ASCII
// without blanks, at most kMaxUrlLength characters. Anything else could name
// a local program or file, so it is refused.
#pragma once

#include <cstddef>

namespace plat {

constexpr size_t kMaxUrlLength = 2048;

// True when `url` is a web address as described above.
bool IsOpenableUrl(const char* url);

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands an address that IsOpenableUrl accepts to the browser without
  // waiting for it; true when that was started.
  virtual bool Open(const char* url) = 0;
};

// The opener in use: the system's, unless a test set another.
UrlOpener& GetUrlOpener();
// Replaces the opener (a test double); null restores the system's.
void SetUrlOpenerForTest(UrlOpener* opener);

// False for an address IsOpenableUrl refuses (the opener is not asked);
// otherwise GetUrlOpener().Open(url).
bool OpenUrl(const char* url);

}  // namespace plat
