// URL encoding and decoding, base64 and JSON escaping over any bytes, each
// into a buffer of exactly the size it may use: round trips give the input
// back, cut outputs stay whole, and an escaped text reads back as JSON.
#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "fuzz/fuzz_support.h"

using fuzzsupport::Check;

namespace {

std::unique_ptr<char[]> Block(size_t size) { return std::unique_ptr<char[]>(new char[size]); }

void Base64RoundTrip(const uint8_t* data, uint32_t n, uint32_t small) {
  const uint32_t encoded_size = 4 * ((n + 2) / 3);
  auto text = Block(encoded_size + 1);
  Check(Base64Encode(data, n, text.get(), encoded_size + 1) == static_cast<int32_t>(encoded_size),
        "base64 length");
  Check(Base64DecodedLength(text.get()) == n, "base64 decoded length");
  auto back = Block(n + 1);
  Check(Base64Decode(text.get(), back.get(), n) == static_cast<int32_t>(n) || n == 0, "base64 decode");
  Check(std::memcmp(back.get(), data, n) == 0, "base64 round trip");
  // Too small a room writes an empty text.
  if (small < encoded_size + 1 && small > 0) {
    auto cut = Block(small);
    Check(Base64Encode(data, n, cut.get(), small) == 0 && cut[0] == '\0', "base64 cut");
  }
  // The input itself as a text to decode, into a room of the small size.
  std::string as_text(reinterpret_cast<const char*>(data), n);
  as_text = as_text.c_str();
  auto out = Block(small + 1);
  const int32_t got = Base64Decode(as_text.c_str(), out.get(), small);
  Check(got >= 0 && static_cast<uint32_t>(got) <= small, "base64 decode count");
}

void UrlRoundTrip(const uint8_t* data, uint32_t n, uint32_t small) {
  // The encoder stops four bytes before the end of its room.
  auto text = Block(3 * n + 5);
  Check(UrlEncode(text.get(), 3 * n + 5, data, n, false) == static_cast<int32_t>(n), "url consumed");
  const uint32_t text_length = static_cast<uint32_t>(std::strlen(text.get()));
  auto back = Block(n + 1);
  Check(UrlDecode(back.get(), n, text.get(), text_length) == n, "url decode count");
  Check(std::memcmp(back.get(), data, n) == 0, "url round trip");

  // Latin-1 to UTF-8 on the way: decoding gives the UTF-8 form.
  auto utf8 = Block(2 * n + 1);
  const uint32_t utf8_length = Latin1ToUtf8(utf8.get(), 2 * n, data, n);
  auto latin_text = Block(6 * n + 5);
  Check(UrlEncode(latin_text.get(), 6 * n + 5, data, n, true) == static_cast<int32_t>(utf8_length),
        "url latin-1 consumed");
  auto latin_back = Block(2 * n + 1);
  const uint32_t latin_length = UrlDecode(latin_back.get(), 2 * n, latin_text.get(),
                                          static_cast<uint32_t>(std::strlen(latin_text.get())));
  Check(latin_length == utf8_length && std::memcmp(latin_back.get(), utf8.get(), utf8_length) == 0,
        "url latin-1 round trip");

  // Any text decoded into a small room, and in place.
  auto room = Block(small);
  Check(UrlDecode(room.get(), small, reinterpret_cast<const char*>(data), n) <= small, "url decode room");
  auto in_place = Block(n + 1);
  std::memcpy(in_place.get(), data, n);
  Check(UrlDecode(in_place.get(), n, in_place.get(), n) <= n, "url decode in place");
  // A cut encoding is whole escapes and terminated.
  if (small > 0) {
    auto cut = Block(small);
    UrlEncode(cut.get(), small, data, n, small & 1);
    const size_t cut_length = std::strlen(cut.get());
    Check(cut_length < small, "url encode room");
    for (size_t i = 0; i < cut_length; ++i)
      if (cut[i] == '%') Check(i + 2 < cut_length, "url encoding cut inside an escape");
  }
}

void JsonRoundTrip(const uint8_t* data, uint32_t n, uint32_t small) {
  const char* text = reinterpret_cast<const char*>(data);
  auto escaped = Block(6 * n + 1);
  uint32_t consumed = 0;
  const uint32_t length = JsonEscape(escaped.get(), 6 * n + 1, text, n, &consumed);
  Check(consumed == n && length == std::strlen(escaped.get()), "json escape whole");
  for (uint32_t i = 0; i < length; ++i)
    Check(static_cast<uint8_t>(escaped[i]) >= 0x20, "json control character");

  // It reads back as the mended UTF-8 form of the text.
  if (std::memchr(data, 0, n) == nullptr) {
    const std::string quoted = "\"" + std::string(escaped.get(), length) + "\"";
    cJSON* parsed = cJSON_ParseWithLength(quoted.data(), quoted.size());
    Check(cJSON_IsString(parsed), "json escape does not parse");
    auto mended = Block(2 * n + 1);
    const uint32_t mended_length = MendUtf8(mended.get(), 2 * n + 1, text, n);
    Check(std::strlen(parsed->valuestring) == mended_length &&
              std::memcmp(parsed->valuestring, mended.get(), mended_length) == 0,
          "json escape reads back differently");
    cJSON_Delete(parsed);
  }

  // Into a small room: a prefix of the whole escape, of whole characters.
  if (small > 0) {
    auto cut = Block(small);
    uint32_t cut_consumed = 0;
    const uint32_t cut_length = JsonEscape(cut.get(), small, text, n, &cut_consumed);
    Check(cut_length < small && cut_consumed <= n, "json escape room");
    Check(std::memcmp(cut.get(), escaped.get(), cut_length) == 0, "json cut is no prefix");
    auto again = Block(6 * cut_consumed + 1);
    Check(JsonEscape(again.get(), 6 * cut_consumed + 1, text, cut_consumed, nullptr) == cut_length,
          "json cut is not whole characters");
  }
}

}  // namespace

// Input: one byte giving the small room, then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint32_t small = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  bytes.reserve(1);
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  Base64RoundTrip(bytes.data(), n, small);
  UrlRoundTrip(bytes.data(), n, small);
  JsonRoundTrip(bytes.data(), n, small);
  return 0;
}
