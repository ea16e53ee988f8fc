/*
 * Tests the command-output ring and the functions around it. ByteRing stores a piece whole or not
 * at all and can keep room back for other writers. ReadCommandOutput hands out chunks of at most
 * 2048 bytes without splitting a UTF-8 character, and OutputPrintf stores one formatted piece of
 * at most 255 bytes. The Latin-1 and Utf8Mender conversions turn any bytes into UTF-8. The ring is
 * shared, so tests that use it empty it first with DrainCommandOutput.
 */
#include "devices/command_output.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/devices/drain_command_output.h"

namespace {

// The pattern repeats every 251 bytes, which does not divide the ring's 65536-byte size, so a byte
// read from the wrong place shows as a mismatch.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return v;
}

TEST(ByteRingTest, HoldsAtMostOneByteLessThanItsSizeAndStoresPiecesWholeOrNotAtAll) {
  ByteRing ring;
  std::vector<uint8_t> big = Pattern(70000, 1);
  EXPECT_EQ(ring.Write(big.data(), 70000), 0u);  // too long to fit: nothing of it
  EXPECT_EQ(ring.Count(), 0u);
  // 65535 is the capacity: one byte less than the 65536 of storage.
  EXPECT_EQ(ring.Write(big.data(), 65535), 65535u);
  EXPECT_EQ(ring.Count(), 65535u);
  uint8_t one = 9;
  EXPECT_EQ(ring.Write(&one, 1), 0u);  // full: nothing stored is overwritten

  std::vector<uint8_t> back(70000);
  EXPECT_EQ(ring.Read(back.data(), 70000), 65535u);
  back.resize(65535);
  EXPECT_EQ(back, std::vector<uint8_t>(big.begin(), big.begin() + 65535));
  EXPECT_EQ(ring.Count(), 0u);
}

TEST(ByteRingTest, APieceThatWouldTakeTheKeptRoomIsNotStored) {
  ByteRing ring;
  std::vector<uint8_t> bytes = Pattern(65535, 5);
  // The third argument keeps that many bytes free. 65000 + 600 exceeds 65535, 64935 + 600 equals
  // it exactly, and after that not even one more byte fits under the reserve.
  EXPECT_EQ(ring.Write(bytes.data(), 65000, 600), 0u);
  EXPECT_EQ(ring.Write(bytes.data(), 64935, 600), 64935u);
  EXPECT_EQ(ring.Write(bytes.data(), 1, 600), 0u);
  // A writer without a reserve takes the room the others leave.
  EXPECT_EQ(ring.Write(bytes.data(), 600), 600u);
  EXPECT_EQ(ring.Count(), 65535u);
}

// After 65000 bytes are written and read, both indexes stand at 65000. The next 1000 bytes
// therefore run past 65536 and wrap to the start, and reading them back in order shows the wrap.
TEST(ByteRingTest, IndexesWrapAtTheEndOfTheStorage) {
  ByteRing ring;
  std::vector<uint8_t> first = Pattern(65000, 2);
  std::vector<uint8_t> sink(65000);
  ASSERT_EQ(ring.Write(first.data(), 65000), 65000u);
  ASSERT_EQ(ring.Read(sink.data(), 65000), 65000u);

  std::vector<uint8_t> across = Pattern(1000, 3);
  EXPECT_EQ(ring.Write(across.data(), 1000), 1000u);
  EXPECT_EQ(ring.Count(), 1000u);
  std::vector<uint8_t> back(1000);
  EXPECT_EQ(ring.Read(back.data(), 1000), 1000u);
  EXPECT_EQ(back, across);
}

TEST(CommandOutputTest, IsTakenInChunksOfAtMost2048Bytes) {
  DrainCommandOutput();
  std::vector<uint8_t> text = Pattern(5000, 4);
  ASSERT_EQ(CommandOutputRing().Write(text.data(), 5000), 5000u);
  EXPECT_EQ(CommandOutputCount(), 5000u);

  std::vector<uint8_t> got;
  uint8_t chunk[kCommandOutputChunk];
  // 5000 = 2048 + 2048 + 904, and the emptied ring then gives 0.
  for (uint32_t expected : {2048u, 2048u, 904u, 0u}) {
    uint32_t n = ReadCommandOutput(chunk);
    EXPECT_EQ(n, expected);
    got.insert(got.end(), chunk, chunk + n);
  }
  EXPECT_EQ(got, text);
}

TEST(CommandOutputTest, AChunkTakenNeverEndsInsideACharacter) {
  DrainCommandOutput();
  // With 2045 to 2047 ASCII bytes first, a 2048-byte chunk would split the four-byte character.
  // The first chunk must therefore stop right before it, at exactly the ASCII length.
  for (size_t ascii : {2047u, 2046u, 2045u}) {
    std::string text(ascii, 'a');
    text += "\xF0\x9F\x98\x80\xC3\xA9";  // four bytes and two across the end of a chunk
    OutputPrintf("%s", "");
    ASSERT_EQ(CommandOutputRing().Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())),
              text.size());
    uint8_t chunk[kCommandOutputChunk];
    const uint32_t first = ReadCommandOutput(chunk);
    EXPECT_EQ(first, ascii) << ascii;
    std::string got(reinterpret_cast<char*>(chunk), first);
    // The rest comes out in later chunks, so joining them gives back the whole text.
    got += DrainCommandOutput();
    EXPECT_EQ(got, text);
  }
}

TEST(CommandOutputTest, ChunksOfConcurrentWritersStayWhole) {
  DrainCommandOutput();
  // Two writers of 100-byte chunks, "A0000aaa…" and "B0000bbb…", numbered,
  // 60,000 bytes in all so nothing is dropped, while a reader drains.
  constexpr int kChunks = 300;
  auto writer = [](char tag) {
    for (int i = 0; i < kChunks; i++) {
      // 10000 + i keeps leading zeros once the 1 is dropped: i = 7 gives "A0007".
      std::string chunk = tag + std::to_string(10000 + i).substr(1);
      chunk.resize(100, static_cast<char>(tag + ('a' - 'A')));
      EXPECT_EQ(OutputPrintf("%s", chunk.c_str()), 100u);
    }
  };
  std::string read;
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  std::thread reader([&] {
    // The reader stops only after all 60,000 bytes arrive, so any dropped write would keep it
    // waiting.
    while (read.size() < 2 * kChunks * 100) {
      uint8_t chunk[kCommandOutputChunk];
      uint32_t n = ReadCommandOutput(chunk);
      read.append(reinterpret_cast<char*>(chunk), n);
      if (n == 0) std::this_thread::yield();
    }
  });
  a.join();
  b.join();
  reader.join();

  ASSERT_EQ(read.size(), 2u * kChunks * 100);
  int next[2] = {0, 0};
  // Every 100-byte slice must begin with a tag, carry that writer's next number and be filled with
  // its lower-case letter from byte 5 on. A slice mixing both writers fails here.
  for (size_t at = 0; at < read.size(); at += 100) {
    std::string chunk = read.substr(at, 100);
    int w = chunk[0] == 'A' ? 0 : 1;
    ASSERT_TRUE(chunk[0] == 'A' || chunk[0] == 'B') << at;
    EXPECT_EQ(std::stoi(chunk.substr(1, 4)), next[w]++) << at;
    EXPECT_EQ(chunk.find_first_not_of(static_cast<char>(chunk[0] + ('a' - 'A')), 5), std::string::npos)
        << at;
  }
  EXPECT_EQ(next[0], kChunks);
  EXPECT_EQ(next[1], kChunks);
}

TEST(CommandOutputTest, OutputPrintfFormatsCutsAndStores) {
  DrainCommandOutput();
  // Returns the stored length, 24 bytes for this line.
  EXPECT_EQ(OutputPrintf("Unknown MCU type \"%s\"\n", "mk99"), 24u);
  EXPECT_EQ(DrainCommandOutput(), "Unknown MCU type \"mk99\"\n");

  // An argument is text, never a format.
  OutputPrintf("Unknown MCU type \"%s\"\n", "mk%99s%n");
  EXPECT_EQ(DrainCommandOutput(), "Unknown MCU type \"mk%99s%n\"\n");

  // A piece longer than 255 bytes is cut to 255, not refused.
  std::string longer(300, 'x');
  EXPECT_EQ(OutputPrintf("%s", longer.c_str()), 255u);
  EXPECT_EQ(DrainCommandOutput(), std::string(255, 'x'));
  // Cut before a character that would not fit whole.
  longer = std::string(254, 'x') + "\xC3\xA9";
  EXPECT_EQ(OutputPrintf("%s", longer.c_str()), 254u);
  EXPECT_EQ(DrainCommandOutput(), std::string(254, 'x'));

  // A wide character the "C" locale cannot convert makes formatting fail.
  EXPECT_EQ(OutputPrintf("%ls", L"\x20AC"), 0u);
  // A failed format stores nothing.
  EXPECT_EQ(CommandOutputCount(), 0u);
}

// Bytes from 0x80 up become two bytes and lower bytes pass unchanged, all appended after what out
// already held.
TEST(TextConversionTest, Latin1BecomesUtf8) {
  std::string out = "x";
  const uint8_t text[] = {'A', 0xE9, 0x80, 0xFF, 0x7F};
  AppendUtf8FromLatin1(text, out, sizeof text);
  EXPECT_EQ(out, "xA\xC3\xA9\xC2\x80\xC3\xBF\x7F");
}

// Valid sequences pass even when split across Append calls. A sequence that breaks off, or is
// still open at Finish, is taken as Latin-1 byte by byte, as are overlong forms, surrogates and
// values above U+10FFFF.
TEST(TextConversionTest, MenderPassesUtf8AndTakesOtherBytesAsLatin1) {
  const struct {
    std::vector<std::string> chunks;
    std::string expected;
  } cases[] = {
      {{"\xE9"}, "\xC3\xA9"},
      {{"caf\xC3\xA9 ok"}, "caf\xC3\xA9 ok"},
      {{"caf\xC3", "\xA9!"}, "caf\xC3\xA9!"},
      {{"\xE2\x82", "\xAC"}, "\xE2\x82\xAC"},
      {{"\xF0\x9F", "\x98", "\x80."}, "\xF0\x9F\x98\x80."},
      {{"\xE9t\xE9"}, "\xC3\xA9t\xC3\xA9"},
      {{"\xE2\x82", "x"}, "\xC3\xA2\xC2\x82x"},
      {{"ab\xC3"}, "ab\xC3\x83"},
      {{"\xC0\xAF"}, "\xC3\x80\xC2\xAF"},                    // overlong form
      {{"\xED\xA0\x80"}, "\xC3\xAD\xC2\xA0\xC2\x80"},        // surrogate
      {{"\xF4\x90\x80\x80"}, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    Utf8Mender mender;
    std::string out;
    for (const std::string& p : c.chunks) {
      mender.Append(reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()), out);
    }
    // Finish emits bytes held back from an unfinished sequence; without it the "ab\xC3" row would
    // lose its last byte.
    mender.Finish(out);
    EXPECT_EQ(out, c.expected) << testing::PrintToString(c.chunks);
  }
}

}  // namespace
