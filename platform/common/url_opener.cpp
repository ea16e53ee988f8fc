/*
 * Accepts only http or https addresses of printable ASCII within kMaxUrlLength, then passes them
 * to the test opener when one is set, else the system opener.
 */
#include "platform/url_opener.h"

#include <cstring>

#include "platform/common/url_openers.h"

namespace plat {

namespace {

// The prefix must be lowercase; a shorter text fails on its terminating NUL, which matches no
// prefix character.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

UrlOpener* g_opener = nullptr;

}  // namespace

bool IsOpenableUrl(const char* url) {
  if (url == nullptr) return false;
  size_t scheme = 0;
  if (StartsWithNoCase(url, "http://")) scheme = 7;
  else if (StartsWithNoCase(url, "https://")) scheme = 8;
  else return false;
  const size_t length = std::strlen(url);
  if (length <= scheme || length > kMaxUrlLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    // Spaces, control bytes, DEL and every non-ASCII byte are refused.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

UrlOpener& GetUrlOpener() { return g_opener != nullptr ? *g_opener : SystemUrlOpener(); }

void SetUrlOpenerForTest(UrlOpener* opener) { g_opener = opener; }

bool OpenUrl(const char* url) { return IsOpenableUrl(url) && GetUrlOpener().Open(url); }

}  // namespace plat
