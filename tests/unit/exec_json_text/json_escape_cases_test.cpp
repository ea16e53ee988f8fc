// Texts between the quotes of a reply: escaped so the reply stays valid JSON
// and valid UTF-8, ordinary texts unchanged, never cut inside an escape or a
// character.
#include "Exec/json_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string Escape(std::string_view text, size_t capacity = 256) {
  std::string out(capacity, '#');
  size_t n = JsonEscape(out.data(), static_cast<uint32_t>(capacity), text.data(),
                        static_cast<uint32_t>(text.size()), nullptr);
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

TEST(JsonEscapeCases, EscapesWhatJsonAndUtf8Need) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ttyACM0", "ttyACM0"},
      {"", ""},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {std::string("\n\t\x01\x1f", 4), "\\u000a\\u0009\\u0001\\u001f"},
      {std::string("x\0y", 3), "x\\u0000y"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // é € 😀 stay
      {"\xe9t\xe9", "\\u00e9t\\u00e9"},                  // Latin-1 bytes
      {"\xc0\xaf", "\\u00c0\\u00af"},                    // overlong
      {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},         // a surrogate
      {"\xe2\x82", "\\u00e2\\u0082"},                    // cut sequence at the end
      {"\x7f~", "\x7f~"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.in;
}

TEST(JsonEscapeCases, StopsBeforeWhatDoesNotFit) {
  EXPECT_EQ(Escape("abcdef", 4), "abc");
  EXPECT_EQ(Escape("ab\"c", 4), "ab");        // the escape would not fit whole
  EXPECT_EQ(Escape("a\x01", 7), "a");         // \u0001 needs 6 + the zero
  EXPECT_EQ(Escape("a\xe2\x82\xac", 4), "a"); // the character is not cut
  EXPECT_EQ(Escape("a", 1), "");
  char none = 'x';
  EXPECT_EQ(JsonEscape(&none, 0, "a", 1, nullptr), 0u);
  EXPECT_EQ(none, 'x');
}

}  // namespace
