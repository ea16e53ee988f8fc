// Escaping texts for JSON strings, mending UTF-8, and the fixed-size builder.
#include "Exec/json_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(JsonText, Escape) {
  const struct {
    std::string in;
    uint32_t capacity;
    std::string out;
    uint32_t consumed;
  } cases[] = {
      {"plain text 1.5", 64, "plain text 1.5", 14},
      {"a\"b\\c", 64, "a\\\"b\\\\c", 5},
      {"\n\x01\x1f", 64, "\\u000a\\u0001\\u001f", 3},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 64, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9},  // well formed
      {"\xe9t\xc3", 64, "\\u00e9t\\u00c3", 3},           // stray and cut-off bytes
      {"\xc0\xaf\xed\xa0\x80", 64, "\\u00c0\\u00af\\u00ed\\u00a0\\u0080", 5},  // overlong, surrogate
      {"ab\"", 4, "ab", 2},                              // an escape is never cut
      {"a\xc3\xa9", 3, "a", 1},                          // nor a character
      {"a\x01", 7, "a", 1},
      {"x", 1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char out[64];
    memset(out, '#', sizeof out);
    uint32_t consumed = 99;
    uint32_t n = JsonEscape(out, c.capacity, c.in.data(), static_cast<uint32_t>(c.in.size()), &consumed);
    EXPECT_EQ(c.out, std::string(out));
    EXPECT_EQ(c.out.size(), n);
    EXPECT_EQ(c.consumed, consumed);
  }
}

TEST(JsonText, MendUtf8) {
  const struct {
    std::string in;
    uint32_t capacity;
    std::string out;
  } cases[] = {
      {"P\xc3\xa9" "d", 16, "P\xc3\xa9" "d"},
      {"P\xe9" "d", 16, "P\xc3\xa9" "d"},
      {"\xe2\x82", 16, "\xc3\xa2\xc2\x82"},
      {"a\xe9", 3, "a"},  // a character that does not fit whole is left out
  };
  for (const auto& c : cases) {
    char out[16];
    EXPECT_EQ(c.out.size(), MendUtf8(out, c.capacity, c.in.data(), static_cast<uint32_t>(c.in.size())));
    EXPECT_EQ(c.out, std::string(out)) << c.in;
  }
}

TEST(JsonText, IsUtf8Text) {
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae\xf4\x8f\xbf\xbf", true},
      {std::string("a\0b", 3), true},
      {"\x80", false},              // a stray continuation byte
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"ok\xe2\x82", false},         // cut at the end
      {"\xf8\x88\x80\x80\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.utf8, IsUtf8Text(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size())) << c.text;
  }
}

TEST(JsonText, BuilderKeepsRoomAndTakesPiecesWhole) {
  char buffer[24] = "{";
  JsonBuilder out(buffer, sizeof buffer, 1);  // room for the closing brace
  EXPECT_EQ(1u, out.Length());
  EXPECT_TRUE(out.Append("\"a\":"));
  EXPECT_TRUE(out.Format("%d,", -7));
  uint32_t mark = out.Mark();
  EXPECT_FALSE(out.Append("\"too long for it\":1"));
  EXPECT_STREQ("{\"a\":-7,", buffer);
  EXPECT_TRUE(out.Append("\"b\":"));
  // A string is cut at a whole escape so that its quotes still fit.
  EXPECT_TRUE(out.AppendString("x\"yzwv\""));
  EXPECT_STREQ("{\"a\":-7,\"b\":\"x\\\"yzwv\"", buffer);
  EXPECT_FALSE(out.AppendString("q"));
  out.Rollback(mark);
  EXPECT_STREQ("{\"a\":-7,", buffer);
  out.SetReserve(0);
  EXPECT_TRUE(out.Append("\"c\":[]}"));
  EXPECT_EQ(strlen(buffer), out.Length());
  EXPECT_LE(out.Length(), sizeof buffer - 1);

  // A piece formatted longer than 255 characters is refused.
  char big[1024] = "";
  JsonBuilder wide(big, sizeof big, 0);
  EXPECT_FALSE(wide.Format("%300s", "x"));
  EXPECT_STREQ("", big);
}

}  // namespace
