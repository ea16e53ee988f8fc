/*
 * Tests a message buffer that begins each message with a 32-bit identifier, the CRC-32 of a
 * signature string, and then holds little-endian integers, floats, vectors, matrices,
 * length-prefixed strings and blobs, and nested messages. A buffer is either growing, owning heap
 * storage that starts empty, or attached, reading a fixed 1250-byte payload area it does not own.
 * Writing goes through Begin, the Write calls and End. Reading goes through Rewind or CheckId,
 * which take the identifier, and then the Reads in the same order. A failure sets GetError to -1,
 * and a read past the end yields zero without moving the position.
 */
#include "motion/message_buffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Exec/crc32.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads pairs of hex digits and skips spaces and commas. Each byte must be exactly two digits,
// since a lone digit would take the next character with it.
Bytes Hex(const char* text) {
  Bytes out;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ' || *p == ',') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// The whole stored message, identifier included, from m_data up to m_size.
Bytes Contents(const CMessageBuffer& b) { return Bytes(b.m_data, b.m_data + b.m_size); }

Bytes FloatBytes(float f) {
  uint8_t b[4];
  std::memcpy(b, &f, 4);  // the test host is little-endian
  return Bytes(b, b + 4);
}

// --- identifiers -------------------------------------------------------------

static_assert(kIdStreamString == 0x64E3AF53u);
static_assert(kIdAliveRequest == 0x6ED896E2u);
static_assert(kIdAliveAnswer == 0xF68EBFF1u);
static_assert(kIdMacRequest == 0x59585119u);
static_assert(kIdMacAnswer == 0x50959B0Du);
static_assert(kIdTrigger == 0xFBD59155u);
static_assert(MessageId("") == 0u);

// MessageId must equal zlib's crc32 started from 0 and the framework's Crc32String for each
// signature. The string holding all 256 byte values is also checked against the length-taking
// Crc32.
TEST(MessageIdTest, EqualsZlibAndFrameworkCrc) {
  const char* signatures[] = {"r_s_string",    "r_mb_alive(version)", "a_mb_alive(hostname,latest_version)",
                              "r_mb_mac_addr", "a_mb_mac_addr",       "e_trigger(uint client_index)",
                              "123456789"};
  for (const char* s : signatures) {
    SCOPED_TRACE(s);
    uint32_t z = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s), std::strlen(s)));
    EXPECT_EQ(MessageId(s), z);
    EXPECT_EQ(MessageId(s), Crc32String(s));
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(MessageId(all), 0x29058C73u);
  EXPECT_EQ(MessageId(all), Crc32(all.data(), 256));
}

// --- round trips -------------------------------------------------------------

struct RoundTrip {
  const char* name;
  std::function<void(CMessageBuffer&)> write;
  Bytes wire;  // after the identifier
  std::function<void(CMessageBuffer&)> read_back;
};

// Each case is written after Begin(0x11223344) and compared byte for byte against 44 33 22 11 plus
// its wire bytes. It is then rewound and read back, which must leave no error and nothing unread.
TEST(MessageBufferTest, RoundTripTable) {
  static const float kVec3[3] = {1.0f, 2.0f, 3.0f};
  static const float kVec4[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  static float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i);
  Bytes matrix_wire;
  // WriteMatrix sends column by column: the order 0, 4, 8, 12, 1, ... puts m[0], m[4], m[8] and
  // m[12] first.
  for (int e : {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}) {
    Bytes f = FloatBytes(static_cast<float>(e));
    matrix_wire.insert(matrix_wire.end(), f.begin(), f.end());
  }
  // A separate message of 5 stored bytes, 4 of identifier and 1 of data, so its nested wire form
  // has length prefix 5.
  CMessageBuffer nested(CMessageBuffer::kGrowing);
  nested.Begin(0xAABBCCDDu);
  nested.WriteU8(5);

  // Worked bytes: Long -100000 is 0xFFFE7960, sent low byte first as 60 79 fe ff. WriteVec4 sends
  // element 3 (4.0f, 00 00 80 40) before elements 0 to 2. Blob and String each lead with a 4-byte
  // length.
  const std::vector<RoundTrip> cases = {
      {"U8", [](auto& b) { b.WriteU8(0xAB); }, Hex("ab"), [](auto& b) { EXPECT_EQ(b.ReadU8(), 0xAB); }},
      {"I8", [](auto& b) { b.WriteI8(-2); }, Hex("fe"), [](auto& b) { EXPECT_EQ(b.ReadI8(), -2); }},
      {"U16", [](auto& b) { b.WriteU16(0xBEEF); }, Hex("ef be"), [](auto& b) { EXPECT_EQ(b.ReadU16(), 0xBEEF); }},
      {"I16", [](auto& b) { b.WriteI16(-2); }, Hex("fe ff"), [](auto& b) { EXPECT_EQ(b.ReadI16(), -2); }},
      {"U32", [](auto& b) { b.WriteU32(0x01020304u); }, Hex("04 03 02 01"),
       [](auto& b) { EXPECT_EQ(b.ReadU32(), 0x01020304u); }},
      {"I32", [](auto& b) { b.WriteI32(-1); }, Hex("ff ff ff ff"), [](auto& b) { EXPECT_EQ(b.ReadI32(), -1); }},
      {"Long", [](auto& b) { b.WriteLong(-100000); }, Hex("60 79 fe ff"),
       [](auto& b) { EXPECT_EQ(b.ReadLong(), -100000); }},
      {"ULong", [](auto& b) { b.WriteULong(0x80000000u); }, Hex("00 00 00 80"),
       [](auto& b) { EXPECT_EQ(b.ReadULong(), 0x80000000u); }},
      {"Float", [](auto& b) { b.WriteFloat(1.0f); }, Hex("00 00 80 3f"),
       [](auto& b) { EXPECT_EQ(b.ReadFloat(), 1.0f); }},
      {"Float -0.0", [](auto& b) { b.WriteFloat(-0.0f); }, Hex("00 00 00 80"),
       [](auto& b) {
         float f = b.ReadFloat();
         EXPECT_EQ(f, 0.0f);
         EXPECT_TRUE(std::signbit(f));
       }},
      {"Double", [](auto& b) { b.WriteDouble(-2.25); }, Hex("00 00 00 00 00 00 02 c0"),
       [](auto& b) { EXPECT_EQ(b.ReadDouble(), -2.25); }},
      {"Vec3", [](auto& b) { b.WriteVec3(kVec3); }, Hex("00 00 80 3f 00 00 00 40 00 00 40 40"),
       [](auto& b) {
         float v[3];
         b.ReadVec3(v);
         EXPECT_EQ(std::vector<float>(v, v + 3), std::vector<float>(kVec3, kVec3 + 3));
       }},
      {"Vec4 element 3 first", [](auto& b) { b.WriteVec4(kVec4); },
       Hex("00 00 80 40 00 00 80 3f 00 00 00 40 00 00 40 40"),
       [](auto& b) {
         float v[4];
         b.ReadVec4(v);
         EXPECT_EQ(std::vector<float>(v, v + 4), std::vector<float>(kVec4, kVec4 + 4));
       }},
      {"Matrix column by column", [](auto& b) { b.WriteMatrix(matrix); }, matrix_wire,
       [](auto& b) {
         float m[16];
         b.ReadMatrix(m);
         EXPECT_EQ(std::vector<float>(m, m + 16), std::vector<float>(matrix, matrix + 16));
       }},
      {"Bytes", [](auto& b) { b.WriteBytes("\x09\x08\x07", 3); }, Hex("09 08 07"),
       [](auto& b) {
         uint8_t got[3] = {};
         b.ReadBytes(got, 3);
         EXPECT_EQ(Bytes(got, got + 3), Hex("09 08 07"));
       }},
      {"Blob", [](auto& b) { b.WriteBlob("\x01\x02", 2); }, Hex("02 00 00 00 01 02"),
       [](auto& b) {
         uint8_t got[4] = {};
         EXPECT_EQ(b.ReadBlob(got, 4), 2);
         EXPECT_EQ(Bytes(got, got + 2), Hex("01 02"));
       }},
      {"String", [](auto& b) { b.WriteString("abc"); }, Hex("03 00 00 00 61 62 63"),
       [](auto& b) {
         char got[8];
         std::memset(got, 'x', sizeof got);
         // A maximum of 7 for an 8-byte array leaves room for the 3 characters and the zero.
         EXPECT_EQ(b.ReadString(got, 7), 3);
         EXPECT_STREQ(got, "abc");
       }},
      {"Empty string", [](auto& b) { b.WriteString(""); }, Hex("00 00 00 00"),
       [](auto& b) {
         char got[6];
         std::memset(got, 'x', sizeof got);
         EXPECT_EQ(b.ReadString(got, 5), 0);
         // An empty string zeroes every byte up to the maximum and leaves the byte past it alone.
         EXPECT_EQ(std::string(got, 5), std::string(5, '\0'));
         EXPECT_EQ(got[5], 'x');
       }},
      {"Nested buffer", [&](auto& b) { b.WriteBuffer(nested); }, Hex("05 00 00 00 dd cc bb aa 05"),
       [](auto& b) {
         CMessageBuffer inner;
         // ReadBuffer returns its argument on success, with the inner buffer positioned after its
         // identifier and its single data byte still to read.
         EXPECT_EQ(b.ReadBuffer(inner), &inner);
         EXPECT_EQ(inner.m_id, 0xAABBCCDDu);
         EXPECT_EQ(inner.GetSize(), 5u);
         EXPECT_EQ(inner.ReadU8(), 5);
         EXPECT_EQ(inner.HasMore(), 0u);
       }},
  };

  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageBuffer b(CMessageBuffer::kGrowing);
    ASSERT_EQ(b.Begin(0x11223344u), 0);
    c.write(b);
    b.End();
    Bytes expected = Hex("44 33 22 11");
    expected.insert(expected.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(Contents(b), expected);
    ASSERT_EQ(b.Rewind(), 0);
    EXPECT_EQ(b.m_id, 0x11223344u);
    c.read_back(b);
    EXPECT_EQ(b.GetError(), 0);
    EXPECT_EQ(b.HasMore(), 0u);
  }
}

// In mode 0 the identifier and U16 are written high byte first, while the float keeps 00 00 80 3f.
// The normal flag is restored before the expectations run, so a failure here cannot leave later
// tests in swapped mode.
TEST(MessageBufferTest, SwappedByteOrderModeAffectsIntegersOnly) {
  SetByteOrderForTest(0);
  CMessageBuffer b(CMessageBuffer::kGrowing);
  b.Begin(0x11223344u);
  b.WriteU16(0x0102);
  b.WriteFloat(1.0f);
  Bytes wire = Contents(b);
  b.Rewind();
  uint32_t id = b.m_id;
  uint16_t v = b.ReadU16();
  SetByteOrderForTest(255);
  InitByteOrderFlag();
  EXPECT_EQ(GetByteOrderFlag(), 1);
  EXPECT_EQ(wire, Hex("11 22 33 44 01 02 00 00 80 3f"));
  EXPECT_EQ(id, 0x11223344u);
  EXPECT_EQ(v, 0x0102);
}

// --- forms and growth --------------------------------------------------------

TEST(MessageBufferTest, FormsAndGrowth) {
  // A growing buffer has no storage until Begin, which allocates exactly 4 bytes. The first write
  // past that raises the capacity to 520.
  CMessageBuffer growing(CMessageBuffer::kGrowing);
  EXPECT_EQ(growing.GetData(), nullptr);
  EXPECT_EQ(growing.m_capacity, 0u);
  growing.Begin(7);
  EXPECT_EQ(growing.m_capacity, 4u);
  EXPECT_EQ(growing.GetSize(), 4u);
  growing.WriteU32(8);
  EXPECT_EQ(growing.m_capacity, 520u);
  EXPECT_EQ(growing.GetSize(), 8u);

  // Default construction attaches to the built-in m_payload. The size is the full 1250 bytes and
  // the position is 4, just past the identifier.
  CMessageBuffer attached;
  EXPECT_EQ(attached.GetData(), attached.m_payload);
  EXPECT_EQ(attached.GetSize(), 1250u);
  EXPECT_EQ(attached.m_position, 4u);
  EXPECT_NE(attached.m_not_owned, 0u);
  // Reads run to the end of the payload whatever a datagram filled.
  for (int i = 0; i < 1246; ++i) ASSERT_EQ(attached.HasMore(), 1u);
  attached.ReadBytes(nullptr, 1246);
  EXPECT_EQ(attached.HasMore(), 0u);
  EXPECT_EQ(attached.GetError(), 0);
}

// 1246 data bytes plus the 4-byte identifier fill all 1250. One more byte fails with -1 and
// changes neither the size nor the storage.
TEST(MessageBufferTest, AttachedBufferNeverGrows) {
  static const uint8_t fill[1246] = {};
  CMessageBuffer b;
  b.Begin(1);
  b.WriteBytes(fill, sizeof fill);
  EXPECT_EQ(b.GetError(), 0);
  EXPECT_EQ(b.GetSize(), 1250u);
  b.WriteU8(0xFF);  // byte 1,251
  EXPECT_EQ(b.GetError(), -1);
  EXPECT_EQ(b.GetSize(), 1250u);
  EXPECT_EQ(b.m_capacity, 1250u);
  EXPECT_EQ(b.GetData(), b.m_payload);

  // A later Begin makes it good again, with the same storage.
  EXPECT_EQ(b.Begin(2), 0);
  EXPECT_EQ(b.GetData(), b.m_payload);
  // Begin's 4 bytes plus 1247 would need 1251, one more than the payload holds.
  EXPECT_EQ(b.Append(fill, 1247), -1);
}

// Reset leaves a default buffer with no storage and marks it as owning, so the next Begin
// allocates on the heap. Attach then reads the identifier 0x12345678 from the first 4 bytes of
// area, low byte first.
TEST(MessageBufferTest, ResetDropsBorrowedStorageAndOwnsTheNext) {
  CMessageBuffer b;
  b.Reset();
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_EQ(b.m_not_owned, 0u);
  b.Begin(3);
  b.WriteString("owned from now on");  // freed by the destructor (LeakSanitizer)
  EXPECT_NE(b.GetData(), b.m_payload);
  uint8_t area[CMessageBuffer::kPayloadSize] = {0x78, 0x56, 0x34, 0x12};
  b.Attach(area);
  EXPECT_EQ(b.GetData(), area);
  EXPECT_EQ(b.m_id, 0x12345678u);
  EXPECT_EQ(b.m_position, 4u);
}

// --- failures ----------------------------------------------------------------

TEST(MessageBufferTest, CheckIdTriesCandidatesInTurn) {
  // CheckIdNamed compares the stored id with the MessageId of the name. A mismatch puts the
  // position back to 0 and sets -1. A later match sets the position to 4 and clears the error, so
  // candidates can be tried one after another.
  CMessageBuffer b(CMessageBuffer::kGrowing);
  b.Begin(kIdMacRequest);
  EXPECT_EQ(b.CheckIdNamed("r_mb_alive(version)"), 0u);
  EXPECT_EQ(b.m_position, 0u);
  EXPECT_EQ(b.GetError(), -1);
  EXPECT_EQ(b.HasMore(), 0u);
  EXPECT_EQ(b.CheckIdNamed("r_mb_mac_addr"), 1u);
  EXPECT_EQ(b.m_position, 4u);
  EXPECT_EQ(b.GetError(), 0);
}

// Reading 4 bytes with only 2 left fails whole: zero comes back and the position stays at 4.
TEST(MessageBufferTest, ReadsPastTheEndFailAndYieldZero) {
  CMessageBuffer b(CMessageBuffer::kGrowing);
  b.Begin(1);
  b.WriteU16(7);
  b.Rewind();
  EXPECT_EQ(b.ReadU32(), 0u);
  EXPECT_EQ(b.GetError(), -1);
  EXPECT_EQ(b.HasMore(), 0u);
  EXPECT_EQ(b.m_position, 4u);  // nothing consumed
}

// Every length prefix is checked against the bytes left before anything is copied. The destination
// therefore keeps its old bytes or gets only an empty string, and the error is set.
TEST(MessageBufferTest, LengthPrefixesAreCheckedBeforeCopying) {
  struct Case {
    const char* name;
    Bytes after_id;
    std::function<void(CMessageBuffer&)> check;
  };
  const std::vector<Case> cases = {
      {"blob longer than what is left", Hex("e8 03 00 00 01 02"),
       [](CMessageBuffer& b) {
         uint8_t dest[4] = {9, 9, 9, 9};
         EXPECT_EQ(b.ReadBlob(dest, 4), 0);
         EXPECT_EQ(Bytes(dest, dest + 4), Hex("09 09 09 09"));
       }},
      {"prefix near 2^32", Hex("fe ff ff ff 61"),
       [](CMessageBuffer& b) {
         // The prefix fe ff ff ff is 4294967294, so position 8 plus that length exceeds 2^32 and
         // cannot fit in 32 bits.
         char dest[4] = "zz";
         EXPECT_EQ(b.ReadString(dest, 3), 0);
         EXPECT_STREQ(dest, "");
       }},
      {"nested buffer longer than what is left", Hex("10 00 00 00 01 02 03 04"),
       [](CMessageBuffer& b) {
         CMessageBuffer inner;
         EXPECT_EQ(b.ReadBuffer(inner), nullptr);
       }},
      {"truncated prefix", Hex("05 00"),
       [](CMessageBuffer& b) {
         // Only 2 of the 4 prefix bytes exist.
         char dest[4];
         EXPECT_EQ(b.ReadString(dest, 3), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageBuffer b(CMessageBuffer::kGrowing);
    b.Begin(1);
    b.WriteBytes(c.after_id.data(), static_cast<uint32_t>(c.after_id.size()));
    b.Rewind();
    c.check(b);
    EXPECT_EQ(b.GetError(), -1);
  }
}

// A maximum below the stored length copies only that many bytes plus a zero, yet the read moves
// past the whole field, as the marker bytes after each field show.
TEST(MessageBufferTest, StringsAndBlobsAreBoundedButSkippedWhole) {
  CMessageBuffer b(CMessageBuffer::kGrowing);
  b.Begin(1);
  b.WriteString("hello");
  b.WriteU8(0x42);
  b.WriteBlob("\x01\x02\x03\x04\x05", 5);
  b.WriteU8(0x43);
  b.WriteString("xyz");
  b.WriteU8(0x44);
  b.WriteBlob("a\0bc", 4);  // read as a string, it ends at the zero
  b.Rewind();

  char text[8];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(b.ReadString(text, 3), 3);
  // "hel", then a zero at index 3, and index 4 untouched.
  EXPECT_EQ(std::string(text, 5), std::string("hel\0x", 5));
  EXPECT_EQ(b.ReadU8(), 0x42);

  uint8_t blob[2] = {};
  EXPECT_EQ(b.ReadBlob(blob, 2), 2);
  EXPECT_EQ(Bytes(blob, blob + 2), Hex("01 02"));
  EXPECT_EQ(b.ReadU8(), 0x43);

  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(b.ReadString(text, -5), 0);  // a negative maximum reads as 0
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(text[1], 'x');
  EXPECT_EQ(b.ReadU8(), 0x44);
  std::memset(text, 'x', sizeof text);
  // Read as a string, the blob returns its length 4, but copying stops at the embedded zero and
  // the rest up to the length is zero-filled.
  EXPECT_EQ(b.ReadString(text, 7), 4);
  EXPECT_EQ(std::string(text, 6), std::string("a\0\0\0\0x", 6));
  EXPECT_EQ(b.GetError(), 0);
}

// A nested message that does not fit its destination returns nullptr, is skipped whole, and leaves
// the outer error at 0.
TEST(MessageBufferTest, NestedBufferThatDoesNotFitIsSkipped) {
  CMessageBuffer inner(CMessageBuffer::kGrowing);
  inner.Begin(0x01020304u);
  inner.WriteU32(5);
  CMessageBuffer outer(CMessageBuffer::kGrowing);
  outer.Begin(1);
  outer.WriteBuffer(inner);
  outer.WriteBlob("\x01\x02\x03", 3);  // a nested message too short to hold an id
  outer.WriteU8(0x55);
  outer.Rewind();

  // The 8-byte nested message is too big for small's 4 bytes, since ReadBuffer does not grow it.
  // The 3-byte one cannot hold an identifier even in an attached buffer.
  CMessageBuffer small(CMessageBuffer::kGrowing);
  small.Begin(9);  // capacity 4, less than the 8-byte nested message
  EXPECT_EQ(outer.ReadBuffer(small), nullptr);
  CMessageBuffer attached;
  EXPECT_EQ(outer.ReadBuffer(attached), nullptr);
  EXPECT_EQ(outer.ReadU8(), 0x55);
  EXPECT_EQ(outer.GetError(), 0);
  EXPECT_EQ(small.m_id, 9u);
}

// Append adds raw bytes with no identifier. Rewind then finds fewer than 4 bytes and fails, so the
// id stays 0 and CheckId refuses even 0.
TEST(MessageBufferTest, RewindOfFewerThanFourBytesFails) {
  CMessageBuffer b(CMessageBuffer::kGrowing);
  ASSERT_EQ(b.Append("\x01\x02", 2), 0);
  EXPECT_EQ(b.Rewind(), -1);
  EXPECT_EQ(b.m_id, 0u);
  EXPECT_EQ(b.GetError(), -1);
  EXPECT_EQ(b.HasMore(), 0u);
  EXPECT_EQ(b.CheckId(0), 0u);
}

// --- files -------------------------------------------------------------------

TEST(MessageBufferTest, Files) {
  // Relative names resolve inside dir. Names given as msgs\m.bin appear on disk as msgs/m.bin.
  testsupport::TempDir dir;
  dir.MakeDir("msgs");
  testsupport::ScopedCurrentDir cd(dir.path());

  // A message longer than one read chunk survives the round trip.
  CMessageBuffer out(CMessageBuffer::kGrowing);
  out.Begin(kIdStreamString);
  // 750 four-byte words plus the identifier make 3004 bytes. The multiplier makes the words differ
  // from one another.
  for (uint32_t i = 0; i < 750; ++i) out.WriteU32(i * 2654435761u);
  ASSERT_EQ(out.SaveToFile("msgs\\m.bin"), 0);
  EXPECT_EQ(dir.Read("msgs/m.bin").size(), 3004u);

  CMessageBuffer in(CMessageBuffer::kGrowing);
  ASSERT_EQ(in.LoadFromFile("msgs\\m.bin"), 0);
  EXPECT_EQ(Contents(in), Contents(out));
  EXPECT_EQ(in.m_id, kIdStreamString);
  EXPECT_EQ(in.m_position, 4u);

  CMessageBuffer empty(CMessageBuffer::kGrowing);
  // An empty buffer fails to save with -1 but still leaves an empty file.
  EXPECT_EQ(empty.SaveToFile("msgs\\empty.bin"), -1);
  EXPECT_TRUE(dir.Exists("msgs/empty.bin"));
  EXPECT_EQ(dir.Read("msgs/empty.bin").size(), 0u);

  dir.Write("msgs/short.bin", "\x01\x02");
  CMessageBuffer short_one(CMessageBuffer::kGrowing);
  // A 2-byte file loads its bytes but cannot supply an identifier, so the load fails just as
  // Rewind does.
  EXPECT_EQ(short_one.LoadFromFile("msgs\\short.bin"), -1);
  EXPECT_EQ(short_one.m_id, 0u);
  EXPECT_EQ(short_one.GetError(), -1);

  CMessageBuffer missing(CMessageBuffer::kGrowing);
  EXPECT_EQ(missing.LoadFromFile("msgs\\none.bin"), -1);
  EXPECT_EQ(missing.LoadFromFile("msgs"), -1);  // a folder is not a file

  // An attached buffer is full: the file's bytes cannot be appended.
  CMessageBuffer attached;
  EXPECT_EQ(attached.LoadFromFile("msgs\\m.bin"), -1);
  EXPECT_EQ(attached.GetData(), attached.m_payload);
}

}  // namespace
