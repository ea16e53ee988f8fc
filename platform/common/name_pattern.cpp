/*
 * Case-insensitive wildcard matching that backtracks only to the most recent star.
 */
#include "platform/common/name_pattern.h"

namespace plat {

namespace {

unsigned char FoldAscii(char c) {
  unsigned char x = static_cast<unsigned char>(c);
  return (x >= 'a' && x <= 'z') ? static_cast<unsigned char>(x - 'a' + 'A') : x;
}

}  // namespace

bool MatchPattern(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' && (*pattern == '?' || FoldAscii(*pattern) == FoldAscii(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace plat
