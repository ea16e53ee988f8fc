/*
 * Pins the execution layer's text helpers with table-driven cases: Base64, URL escaping with its
 * capacity and Latin-1 rules, the script number parsers, case-insensitive comparison, the growable
 * ExecString, path parts and a UTF-8 aware field copy. Most tables fill the output with '#' first,
 * so a byte written past the reported text, or any write by a call that should fail, shows up in
 * the comparison. Only UrlDecode's in-place case and ExecString use the framework allocator, and
 * both release what they take.
 */
#include "Exec/exec_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Exec/memory.h"

namespace {

std::string Encode64(const std::string& bytes) {
  // Four characters per three bytes plus eight spare for padding and the terminator; one input
  // byte gets 0 + 8 = 8 bytes, more than the 5 it needs.
  std::vector<char> out(bytes.size() / 3 * 4 + 8);
  int32_t n = Base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(), static_cast<uint32_t>(out.size()));
  // The returned count equals the text length, so the terminator is not counted.
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(out.data()));
  return std::string(out.data());
}

TEST(Base64, KnownVectorsAndRoundTrips) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"a", "YQ=="},
      {"ab", "YWI="},    {"abc", "YWJj"},       {std::string("\xFF\x00\x80", 3), "/wCA"},
  };
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(text, Encode64(plain));
    EXPECT_EQ(plain.size(), Base64DecodedLength(text.c_str()));
    // The buffer is four bytes larger than needed, so the decoder must report exactly the plain
    // size rather than the capacity.
    std::string back(plain.size() + 4, '#');
    EXPECT_EQ(static_cast<int32_t>(plain.size()), Base64Decode(text.c_str(), back.data(), static_cast<uint32_t>(back.size())));
    EXPECT_EQ(plain, back.substr(0, plain.size()));
  }
  // Every byte value, at every length modulo 3.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 253 to 256 leave remainders 1, 2, 0 and 1 modulo 3, covering both padding forms and
  // none.
  for (size_t length : {253u, 254u, 255u, 256u}) {
    std::string part = all.substr(0, length);
    std::string text = Encode64(part);
    // The destination is exactly the decoded size, with no byte for a terminator, and decoding
    // still succeeds.
    std::string back(length, '\0');
    ASSERT_EQ(static_cast<int32_t>(length), Base64Decode(text.c_str(), back.data(), static_cast<uint32_t>(length)));
    EXPECT_EQ(part, back);
  }
}

TEST(Base64, InvalidInputDecodesToNothing) {
  struct Case {
    const char* text;
    uint32_t capacity;
  };
  // Each case must return 0 and write nothing: a capacity below the two bytes "YWI=" needs, a
  // length that is not a multiple of four, '=' inside the text or more than two of them, a
  // character outside the alphabet, empty text, and padding in the middle.
  const Case cases[] = {
      {"YWI=", 1},     {"YWI", 16}, {"YW=I", 16}, {"YWJj====", 16}, {"Y===", 16},
      {"YW!j", 16},    {"", 16},    {"====", 16}, {"YWI=YWI=", 16},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(0, Base64Decode(c.text, out, c.capacity)) << c.text;
    EXPECT_EQ(std::string(16, '#'), std::string(out, 16)) << c.text;
  }
  char two[2];
  // With exactly the two bytes it needs, the same text decodes.
  EXPECT_EQ(2, Base64Decode("YWI=", two, 2));
  EXPECT_EQ(1u, Base64DecodedLength("===="));  // at most two "=" count
  EXPECT_EQ(0, Base64Decode(nullptr, two, 2));
  // Too small a destination gets an empty text, never an overrun.
  char small[4];
  // "abc" encodes to four characters and needs a fifth byte for the NUL, so a four-byte buffer
  // fails.
  EXPECT_EQ(0, Base64Encode("abc", 3, small, sizeof small));
  EXPECT_STREQ("", small);
}

TEST(UrlEncode, KeepsExactlyTheUnreservedSet) {
  // Letters, digits and -_.!~*'() pass through as they are; every other byte becomes '%' and two
  // hex digits as ByteToHex writes them.
  const std::string kept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
  for (int b = 0; b < 256; ++b) {
    char byte = static_cast<char>(b);
    char out[16];
    EXPECT_EQ(1, UrlEncode(out, sizeof out, &byte, 1, false));
    char hex[3];
    ByteToHex(static_cast<uint8_t>(b), hex);
    hex[2] = '\0';
    // Byte 0 is escaped as "%00", and the b != 0 test makes that explicit.
    std::string expected = kept.find(byte) != std::string::npos && b != 0 ? std::string(1, byte) : std::string("%") + hex;
    EXPECT_EQ(expected, out) << b;
  }
}

TEST(UrlEncode, CapacityAndLatin1) {
  struct Case {
    std::string source;
    uint32_t capacity;
    bool latin1;
    std::string text;
    int32_t consumed;
  };
  // The count returned is the number of bytes encoded after any Latin-1 to UTF-8 conversion: é
  // becomes two bytes, so "a b/é" reports 6 with conversion and 5 without. Capacity 8 fits only
  // four plain characters, and capacity 4 or less fits none.
  const Case cases[] = {
      {"a b/\xE9", 64, true, "a%20b%2f%c3%a9", 6},
      {"a b/\xE9", 64, false, "a%20b%2f%e9", 5},
      {"abcdefgh", 8, false, "abcd", 4},
      {"abcdefgh", 4, false, "", 0},
      {"abcdefgh", 1, false, "", 0},
      // A converted character is never cut in two.
      {"a\xE9", 8, true, "a", 1},
      {"a\xE9", 9, true, "a%c3%a9", 3},
      {"\xE9\xE9", 9, false, "%e9%e9", 2},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(c.consumed, UrlEncode(out, c.capacity, c.source.data(), static_cast<uint32_t>(c.source.size()), c.latin1))
        << c.source << " " << c.capacity;
    EXPECT_EQ(c.text, out);
    EXPECT_LE(std::strlen(out) + 2, std::max<size_t>(c.capacity, 2));  // text and NUL within capacity - 1
  }
  char none = '#';
  // A zero capacity writes nothing at all, not even a terminator.
  EXPECT_EQ(0, UrlEncode(&none, 0, "a", 1, false));
  EXPECT_EQ('#', none);

  // A long Latin-1 name into 256 bytes: no overrun, whole characters only.
  std::string name(300, '\xE9');
  std::vector<char> out(256);
  UrlEncode(out.data(), 256, name.data(), 300, true);
  std::string text(out.data());
  EXPECT_LT(text.size(), 256u);
  // Each é becomes "%c3%a9", six characters, so a length divisible by six shows that no character
  // was cut.
  EXPECT_EQ(0u, text.size() % 6);
}

TEST(UrlDecode, EscapesPlusAndCapacity) {
  struct Case {
    std::string source;
    uint32_t capacity;
    std::string bytes;  // what was written, NUL included when there was room
    uint32_t result;
  };
  using namespace std::string_literals;
  // '+' becomes a space and both hex cases decode; an escape that is cut short or not hex is
  // copied as it stands. The result counts decoded bytes without the NUL, which is written only
  // when a byte is left over.
  const Case cases[] = {
      {"a+b%41%4a", 64, "a bAJ\0"s, 5},
      {"abc%4", 64, "abc%4\0"s, 5},
      {"%zz%", 64, "%zz%\0"s, 4},
      {"%4", 64, "%4\0"s, 2},
      {"abc%41", 5, "abcA\0"s, 4},   // the escape is decoded right up to the end
      {"abcde", 5, "abcde"s, 5},     // full: no NUL
      {"", 4, "\0"s, 0},
      {"ab", 0, ""s, 0},
  };
  for (const Case& c : cases) {
    std::vector<char> out(c.capacity + 4, '#');
    EXPECT_EQ(c.result, UrlDecode(out.data(), c.capacity, c.source.data(), static_cast<uint32_t>(c.source.size())))
        << c.source;
    EXPECT_EQ(c.bytes, std::string(out.data(), c.bytes.size())) << c.source;
    // Nothing at or past the capacity may be touched, even when the output fills it.
    for (size_t i = c.capacity; i < out.size(); ++i) EXPECT_EQ('#', out[i]);
  }

  // In place, in a block of exactly the text's size.
  const char body[] = "x%3d1+%41";
  size_t length = sizeof body - 1;
  char* block = static_cast<char*>(AllocMem(0, static_cast<uint32_t>(length)));
  std::memcpy(block, body, length);
  // In place works because decoding never lengthens the text: the 9 bytes of "x%3d1+%41" become 5,
  // and since the block has no room for a terminator here, the returned length is used instead.
  uint32_t n = UrlDecode(block, static_cast<uint32_t>(length), block, static_cast<uint32_t>(length));
  EXPECT_EQ("x=1 A", std::string(block, n));
  FreeMem(block);
}

TEST(Numbers, ScriptValueRules) {
  struct Case {
    const char* text;
    uint32_t hex;
    int32_t integer;
    bool number;
    int32_t value;
  };
  // ParseNumber follows the other three: a 0x or 0X prefix reads hex, text that IsNumber accepts
  // goes through StrToInt, and anything else goes through ParseHex, so "10" gives 10 and "1F"
  // gives 31.
  const Case cases[] = {
      {"10", 0x10, 10, true, 10},
      {"0x10", 0, 0, true, 16},
      {"0X1f", 0, 0, true, 31},
      {"1F", 0x1F, 1, false, 31},
      {"FF", 0xFF, 0, false, 255},
      {"on", 0, 0, false, 0},
      {"", 0, 0, true, 0},
      {"1aG2", 0x1A, 1, false, 0x1A},
      {"-3", 0, -3, true, -3},
      {"+7", 0, 7, true, 7},
      // Read from the left: these differ from a right-to-left reading.
      {"2.5", 0x2, 2, true, 2},
      {"1.5", 0x1, 1, true, 1},
      {"50.0", 0x50, 50, true, 50},
      {"12ab", 0x12AB, 12, false, 0x12AB},
      {"5-", 0x5, 5, true, 5},
      {"2147483648", 0x47483648, INT32_MIN, true, INT32_MIN},
      {"-2147483648", 0, INT32_MIN, true, INT32_MIN},
      {"12345678901", 0x45678901, 0, true, 0},
      {"123456789ABC", 0x56789ABC, 123456789, false, 0x56789ABC},
  };
  // ParseHex stops at the first non-hex character and keeps only the last eight digits: "0x10"
  // gives 0 and "123456789ABC" gives 0x56789ABC.
  for (const Case& c : cases) {
    EXPECT_EQ(c.hex, ParseHex(c.text)) << c.text;
    EXPECT_EQ(c.integer, StrToInt(c.text)) << c.text;
    EXPECT_EQ(c.number, IsNumber(c.text)) << c.text;
    EXPECT_EQ(c.value, ParseNumber(c.text)) << c.text;
  }
}

TEST(Texts, CaseAndComparison) {
  char text[] = "ab\xE9Z1";
  // Only ASCII letters change; the byte 0xE9 stays as it is.
  UpperCase(text);
  EXPECT_STREQ("AB\xE9Z1", text);
  EXPECT_EQ(0, CompareNoCase("Quorvane", "qUORVANE"));
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  // Bytes above 127 are not folded, so 0xE9 and 0xC9 stay different and compare by value.
  EXPECT_GT(CompareNoCase("\xE9", "\xC9"), 0);
  // A null text compares equal to an empty one.
  EXPECT_EQ(0, CompareNoCase(nullptr, ""));
  // Letters order as lower case: the bytes between "Z" and "a" come first.
  EXPECT_LT(CompareNoCase("A_", "ab"), 0);
  // When the start is equal, the longer text sorts after the shorter one.
  EXPECT_GT(CompareNoCase("a[", "A"), 0);
  EXPECT_LT(CompareNoCase("a[", "AB"), 0);
}

TEST(ExecStringTest, SetStringReusesOnlyALargerBlock) {
  ExecString s{nullptr, 0};
  EXPECT_STREQ("hello", SetString(&s, "hello"));
  // The capacity includes the terminator: five letters take 6 bytes.
  EXPECT_EQ(6u, s.capacity);
  char* block = s.text;
  // "hi" needs 3 of the 6 bytes, so the block is kept.
  EXPECT_EQ(block, SetString(&s, "hi"));
  EXPECT_EQ(6u, s.capacity);
  SetString(&s, "hello");
  EXPECT_STREQ("llo", SetString(&s, s.text + 2));  // a text inside the block itself
  EXPECT_EQ(block, s.text);
  SetString(&s, "hello");
  SetString(&s, "world!");  // length equal to the capacity: a new block
  EXPECT_EQ(7u, s.capacity);
  EXPECT_STREQ("world!", s.text);
  // NULL releases the block and resets the capacity to 0, and FreeString is then called on the
  // emptied string.
  EXPECT_EQ(nullptr, SetString(&s, nullptr));
  EXPECT_EQ(0u, s.capacity);
  FreeString(&s);
}

TEST(Paths, NameParts) {
  struct Case {
    const char* path;
    const char* file;
    const char* directory;
    const char* stripped;
    const char* base;
    bool extension;
  };
  // A dot counts as an extension only in the file part, so "dir.d\file" is unchanged; both slash
  // kinds separate, but a separator at the very start is not a split point, so "\file" is all file
  // name.
  const Case cases[] = {
      {"dir\\file.ini", "file.ini", "dir", "dir\\file", "file", true},
      {"dir.d\\file", "file", "dir.d", "dir.d\\file", "file", false},
      {"dir.d/file", "file", "dir.d", "dir.d/file", "file", false},
      {"\\file", "\\file", "", "\\file", "\\file", false},
      {"C:\\a\\b.c.d", "b.c.d", "C:\\a", "C:\\a\\b.c", "b.c", true},
      {".ini", ".ini", "", "", "", true},
      {"", "", "", "", "", false},
      {"name", "name", "", "name", "name", false},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(c.file, FileNamePart(out, c.path)) << c.path;
    EXPECT_STREQ(c.directory, DirectoryPart(out, c.path)) << c.path;
    EXPECT_STREQ(c.stripped, StripExtension(out, c.path)) << c.path;
    EXPECT_STREQ(c.base, BaseName(out, c.path)) << c.path;
    EXPECT_EQ(c.extension, HasExtension(c.path)) << c.path;
  }
  char inPlace[] = "a\\b\\c.txt";
  // With a null source each helper works in place on the output buffer, so the second call strips
  // the already shortened "c.txt".
  EXPECT_STREQ("c.txt", FileNamePart(inPlace, nullptr));
  EXPECT_STREQ("c", StripExtension(inPlace, nullptr));

  struct Slash {
    const char* text;
    bool has;
    const char* added;
  };
  // An empty text gets a backslash, and a forward slash already at the end counts as trailing and
  // is kept.
  const Slash slashes[] = {{"", false, "\\"}, {"a", false, "a\\"}, {"a\\", true, "a\\"}, {"a/", true, "a/"}};
  for (const Slash& s : slashes) {
    char buffer[8];
    std::strcpy(buffer, s.text);
    EXPECT_EQ(s.has, HasTrailingSlash(buffer));
    EXPECT_STREQ(s.added, AddTrailingSlash(buffer));
  }

  char log[128];
  // Both log names are fixed texts written into the caller's buffer.
  EXPECT_STREQ("UDP_Log", LogBaseName(log));
  EXPECT_STREQ("UDP_Log.txt", LogFileName(log));
}

}  // namespace

TEST(TextField, CutsOnlyBetweenCharacters) {
  struct Case {
    const char* text;
    size_t size;
    const char* out;
  } cases[] = {
      {"abc", 8, "abc"},
      {"abc", 3, "ab"},
      {"a\xc3\xa9", 3, "a"},            // é would need the last byte
      {"a\xc3\xa9", 4, "a\xc3\xa9"},
      {"\xe2\x82\xac\xe2\x82\xac", 6, "\xe2\x82\xac"},
      {"", 1, ""},
      {"x", 1, ""},
  };
  for (const Case& c : cases) {
    char field[16];
    std::memset(field, '#', sizeof field);
    // The field always keeps a byte for the NUL and cuts only at a UTF-8 boundary: size 3 gives
    // "ab" for "abc", and size 6 holds one three-byte character out of two.
    CopyTextField(field, c.size, c.text, std::strlen(c.text));
    EXPECT_STREQ(field, c.out) << c.text << " " << c.size;
  }
  char untouched = '#';
  // A field of size 0 is left untouched, not even terminated.
  CopyTextField(&untouched, 0, "abc", 3);
  EXPECT_EQ(untouched, '#');
  // Three bytes would split the two-byte é, so only the 2 ASCII bytes fit.
  EXPECT_EQ(Utf8FitLength("ab\xc3\xa9", 4, 3), 2u);
}
