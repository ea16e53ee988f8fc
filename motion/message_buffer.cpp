/*
 * Serialises integers, floats, vectors, matrices, length-prefixed strings and blobs, and nested
 * buffers into one byte block, and reads them back with bounds checks. A buffer either owns heap
 * storage that grows, or borrows a fixed block of kPayloadSize bytes (its own m_payload or one
 * given to Attach), which it never resizes or frees. Every message starts with a four-byte
 * identifier: Begin writes it, and Rewind and CheckId read it and leave the position just past it.
 * Any failed write or read sets m_state to 255. After that, writes do nothing and HasMore reports
 * 0. Integers follow a process-wide byte-order flag, while floats are always stored low byte
 * first.
 */
#include "motion/message_buffer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Exec/memory.h"
#include "platform/file_system.h"

namespace {

// Starts undecided; the initialiser below and every construction settle it.
std::atomic<uint8_t> g_byte_order{255};

// Settles the flag during static initialisation, so it has left 255 before any buffer is
// constructed.
struct ByteOrderInit {
  ByteOrderInit() { InitByteOrderFlag(); }
} g_byte_order_init;

// Swaps the two bytes, so 0x1234 becomes 0x3412.
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Writes the low byte first whatever the host order: 0x11223344 is stored as 44 33 22 11.
inline void StoreLE32(uint8_t* d, uint32_t v) {
  d[0] = static_cast<uint8_t>(v);
  d[1] = static_cast<uint8_t>(v >> 8);
  d[2] = static_cast<uint8_t>(v >> 16);
  d[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t LoadLE32(const uint8_t* s) {
  return static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8) |
         (static_cast<uint32_t>(s[2]) << 16) | (static_cast<uint32_t>(s[3]) << 24);
}

// LoadFromFile reads in pieces of this size, and each realloc adds the slack on top of the request
// so that runs of small writes do not reallocate every time.
constexpr uint32_t kFileChunk = 1024;
constexpr uint32_t kGrowthSlack = 512;

}  // namespace

uint8_t GetByteOrderFlag() { return g_byte_order.load(std::memory_order_relaxed); }

// Only replaces 255 by 1, so a mode already set by SetNativeByteOrder or SetByteOrderForTest
// survives later constructions.
void InitByteOrderFlag() {
  uint8_t undecided = 255;
  g_byte_order.compare_exchange_strong(undecided, 1, std::memory_order_relaxed);
}

void SetNativeByteOrder() { g_byte_order.store(1, std::memory_order_relaxed); }

void SetByteOrderForTest(uint8_t mode) { g_byte_order.store(mode, std::memory_order_relaxed); }

// Only flag 0 swaps: with flag 1, 0x1234 is stored as 34 12; with flag 0 it is stored as 12 34.
void PutU16(uint8_t* d, uint16_t v) {
  if (GetByteOrderFlag() == 0) v = Swap16(v);
  d[0] = static_cast<uint8_t>(v);
  d[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetU16(const uint8_t* s) {
  uint16_t v = static_cast<uint16_t>(s[0] | (s[1] << 8));
  return GetByteOrderFlag() == 0 ? Swap16(v) : v;
}

void PutU32(uint8_t* d, uint32_t v) { StoreLE32(d, GetByteOrderFlag() == 0 ? Swap32(v) : v); }

uint32_t GetU32(const uint8_t* s) {
  uint32_t v = LoadLE32(s);
  return GetByteOrderFlag() == 0 ? Swap32(v) : v;
}

// The flag is not consulted: the float's bit pattern is always stored low byte first.
void PutF32(uint8_t* d, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  StoreLE32(d, bits);
}

float GetF32(const uint8_t* s) {
  uint32_t bits = LoadLE32(s);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Stores the low 32 bits first, then the high 32, each low byte first.
void PutF64(uint8_t* d, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  StoreLE32(d, static_cast<uint32_t>(bits));
  StoreLE32(d + 4, static_cast<uint32_t>(bits >> 32));
}

double GetF64(const uint8_t* s) {
  uint64_t bits = LoadLE32(s) | (static_cast<uint64_t>(LoadLE32(s + 4)) << 32);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// memmove allows overlapping ranges. A null pointer on either side, or a count of zero, copies
// nothing.
void CopyBytes(void* destination, const void* source, uint32_t count) {
  if (destination == nullptr || source == nullptr || count == 0) return;
  std::memmove(destination, source, count);
}

// ---------------------------------------------------------------------------

CMessageBuffer::CMessageBuffer() {
  // Uses the embedded payload and marks it as not owned, so FreeOwned never frees it. Rewind then
  // takes the identifier from its first four bytes.
  InitByteOrderFlag();
  m_data = m_payload;
  m_size = m_capacity = kPayloadSize;
  m_not_owned = 1;
  Rewind();
}

// Allocates nothing here; storage comes from the first Reserve.
CMessageBuffer::CMessageBuffer(GrowingTag) { InitByteOrderFlag(); }

CMessageBuffer::~CMessageBuffer() { FreeOwned(); }

// Frees only storage this buffer allocated. It clears m_data either way, so a borrowed payload is
// dropped without being freed.
void CMessageBuffer::FreeOwned() {
  if (m_data != nullptr && m_not_owned == 0) std::free(m_data);
  m_data = nullptr;
}

void CMessageBuffer::Reset() {
  FreeOwned();
  m_id = m_size = m_capacity = m_position = 0;
  m_state = 0;
  // Storage allocated from here on belongs to this buffer.
  m_not_owned = 0;
}

// With a null payload the buffer stays empty with no storage, so the next read fails. A borrowed
// payload counts as fully filled, because its size equals its capacity, and it must outlive the
// buffer.
void CMessageBuffer::Attach(uint8_t* payload) {
  Reset();
  if (payload == nullptr) return;
  m_data = payload;
  m_size = m_capacity = kPayloadSize;
  m_not_owned = 1;
  Rewind();
}

// Fewer than four bytes (for example a size of 3) fail the buffer and return -1. Otherwise the
// identifier is read and reading resumes at byte 4.
int32_t CMessageBuffer::Rewind() {
  m_position = 0;
  m_state = 0;
  if (m_data == nullptr || m_size < 4) {
    m_id = 0;
    m_state = 255;
    return -1;
  }
  m_id = GetU32(m_data);
  m_position = 4;
  return 0;
}

// Grows m_size by n; the position is the caller's business. A first allocation is exactly n bytes.
// Later growth asks for capacity + n + 512, so a 10-byte block needing 4 more becomes 526 bytes.
int32_t CMessageBuffer::Reserve(uint32_t n) {
  if (m_data == nullptr) {
    if (n == 0) return 0;
    m_data = static_cast<uint8_t*>(std::malloc(n));
    if (m_data == nullptr) {
      m_size = m_capacity = 0;
      m_state = 255;
      return -1;
    }
    m_not_owned = 0;
    m_size = m_capacity = n;
    return 0;
  }
  if (static_cast<uint64_t>(m_size) + n > m_capacity) {
    // Borrowed storage is never resized: the write fails and the buffer keeps
    // what it holds. Nor does a size grow past 32 bits.
    uint64_t grown = static_cast<uint64_t>(m_capacity) + n + kGrowthSlack;
    if (m_not_owned != 0 || grown > UINT32_MAX) {
      m_state = 255;
      return -1;
    }
    void* block = std::realloc(m_data, static_cast<size_t>(grown));
    if (block == nullptr) {
      m_size = m_capacity = 0;
      m_state = 255;
      return -1;
    }
    m_data = static_cast<uint8_t*>(block);
    m_capacity = static_cast<uint32_t>(grown);
  }
  m_size += n;
  return 0;
}

// Writes at m_position while Reserve grows m_size, so the two advance together only from Begin,
// which resets both. A borrowed payload therefore takes writes only after Begin has emptied it, up
// to kPayloadSize bytes in all.
uint8_t* CMessageBuffer::WriteSpace(uint32_t width) {
  if (m_state == 255) return nullptr;
  if (Reserve(width) != 0) return nullptr;
  if (width == 0) return nullptr;
  uint8_t* at = m_data + m_position;
  m_position += width;
  return at;
}

// Checks position against size first, so that size - position cannot wrap. The state is not
// consulted, so reads still run after an earlier failure.
const uint8_t* CMessageBuffer::ReadSpace(uint32_t width) {
  if (m_data == nullptr || m_position > m_size || width > m_size - m_position) {
    m_state = 255;
    return nullptr;
  }
  const uint8_t* at = m_data + m_position;
  m_position += width;
  return at;
}

// Adds at the end of the data without moving the position, so Rewind is needed before the appended
// bytes can be read. On a borrowed payload, which is already full, it fails.
int32_t CMessageBuffer::Append(const void* bytes, uint32_t n) {
  uint32_t old_size = m_size;
  if (Reserve(n) != 0) return -1;
  CopyBytes(m_data + old_size, bytes, n);
  return 0;
}

// --- files -----------------------------------------------------------------

int32_t CMessageBuffer::SaveToFile(const char* path) {
  // An empty buffer, a short write or a failed close all return -1.
  std::FILE* file = plat::OpenFile(path, "w+b");
  if (file == nullptr) return -1;
  bool written = m_size > 0 && m_data != nullptr && std::fwrite(m_data, m_size, 1, file) == 1;
  if (std::fclose(file) != 0) written = false;
  return written ? 0 : -1;
}

int32_t CMessageBuffer::LoadFromFile(const char* path) {
  std::FILE* file = plat::OpenFile(path, "rb");
  if (file == nullptr) return -1;
  // Reading stops at the first short read. A read error or a failed Append gives -1; otherwise
  // Rewind decides the result, so a file under four bytes also fails.
  uint8_t* chunk = static_cast<uint8_t*>(AllocMem(kMemoryMain, kFileChunk));
  if (chunk == nullptr) {
    std::fclose(file);
    return -1;
  }
  int32_t result = 0;
  for (;;) {
    size_t got = std::fread(chunk, 1, kFileChunk, file);
    if (got > 0 && Append(chunk, static_cast<uint32_t>(got)) != 0) {
      result = -1;
      break;
    }
    if (got < kFileChunk) {
      if (std::ferror(file)) result = -1;
      break;
    }
  }
  std::fclose(file);
  FreeMem(chunk);
  if (result != 0) return -1;
  return Rewind();
}

// --- writes ----------------------------------------------------------------

int32_t CMessageBuffer::Begin(uint32_t id) {
  // Keeps the storage but discards its contents by setting the size to 0. The identifier becomes
  // the first four bytes, and -1 reports that they could not be written.
  m_id = id;
  m_position = 0;
  m_state = 0;
  m_size = 0;
  WriteU32(id);
  return m_state == 255 ? -1 : 0;
}

// A null signature is treated as the empty string.
int32_t CMessageBuffer::BeginNamed(const char* signature) {
  return Begin(MessageId(signature != nullptr ? signature : ""));
}

void CMessageBuffer::WriteI8(int8_t value) { WriteU8(static_cast<uint8_t>(value)); }

void CMessageBuffer::WriteU8(uint8_t value) {
  if (uint8_t* at = WriteSpace(1)) *at = value;
}

void CMessageBuffer::WriteI16(int16_t value) { WriteU16(static_cast<uint16_t>(value)); }

void CMessageBuffer::WriteU16(uint16_t value) {
  if (uint8_t* at = WriteSpace(2)) PutU16(at, value);
}

void CMessageBuffer::WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }

void CMessageBuffer::WriteU32(uint32_t value) {
  if (uint8_t* at = WriteSpace(4)) PutU32(at, value);
}

void CMessageBuffer::WriteBytes(const void* bytes, uint32_t count) {
  if (uint8_t* at = WriteSpace(count)) {
    if (bytes != nullptr) {
      CopyBytes(at, bytes, count);
    } else {
      std::memset(at, 0, count);
    }
  }
}

// Stores a four-byte count and the characters, without a terminating zero.
void CMessageBuffer::WriteString(const char* text) {
  if (text == nullptr) text = "";
  WriteBlob(text, static_cast<uint32_t>(std::strlen(text)));
}

void CMessageBuffer::WriteBlob(const void* bytes, uint32_t count) {
  WriteI32(static_cast<int32_t>(count));
  WriteBytes(bytes, count);
}

// Copies the other buffer's whole data, identifier included, behind a four-byte count.
void CMessageBuffer::WriteBuffer(const CMessageBuffer& other) {
  uint32_t count = other.m_size;
  WriteU32(count);
  // Read the other's storage only after this one has grown: they may be the
  // same buffer.
  if (uint8_t* at = WriteSpace(count)) CopyBytes(at, other.m_data, count);
}

void CMessageBuffer::WriteLong(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }

void CMessageBuffer::WriteULong(uint32_t value) { WriteU32(value); }

void CMessageBuffer::WriteFloat(float value) {
  if (uint8_t* at = WriteSpace(4)) PutF32(at, value);
}

void CMessageBuffer::WriteDouble(double value) {
  if (uint8_t* at = WriteSpace(8)) PutF64(at, value);
}

void CMessageBuffer::WriteVec3(const float value[3]) {
  for (int i = 0; i < 3; ++i) WriteFloat(value[i]);
}

// Element 3 goes first, then elements 0 to 2; ReadVec4 reads them back in the same order.
void CMessageBuffer::WriteVec4(const float value[4]) {
  WriteFloat(value[3]);
  for (int i = 0; i < 3; ++i) WriteFloat(value[i]);
}

// Column by column: the second float written is value[4], the fifth is value[1].
void CMessageBuffer::WriteMatrix(const float value[16]) {
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) WriteFloat(value[row * 4 + column]);
  }
}

void CMessageBuffer::End() {}

// --- reads -----------------------------------------------------------------

uint32_t CMessageBuffer::HasMore() {
  if (m_state == 255) return 0;
  return m_position < m_size ? 1 : 0;
}

// Like Rewind, but a mismatched identifier also fails the buffer and leaves the position at 0.
uint32_t CMessageBuffer::CheckId(uint32_t id) {
  m_position = 0;
  m_state = 0;
  if (m_data == nullptr || m_size < 4) {
    m_id = 0;
    m_state = 255;
    return 0;
  }
  m_id = GetU32(m_data);
  if (m_id != id) {
    m_state = 255;
    return 0;
  }
  m_position = 4;
  return 1;
}

uint32_t CMessageBuffer::CheckIdNamed(const char* signature) {
  return CheckId(MessageId(signature != nullptr ? signature : ""));
}

int8_t CMessageBuffer::ReadI8() { return static_cast<int8_t>(ReadU8()); }

uint8_t CMessageBuffer::ReadU8() {
  const uint8_t* at = ReadSpace(1);
  return at != nullptr ? *at : 0;
}

int16_t CMessageBuffer::ReadI16() { return static_cast<int16_t>(ReadU16()); }

uint16_t CMessageBuffer::ReadU16() {
  const uint8_t* at = ReadSpace(2);
  return at != nullptr ? GetU16(at) : 0;
}

int32_t CMessageBuffer::ReadI32() { return static_cast<int32_t>(ReadU32()); }

uint32_t CMessageBuffer::ReadU32() {
  const uint8_t* at = ReadSpace(4);
  return at != nullptr ? GetU32(at) : 0;
}

float CMessageBuffer::ReadFloat() {
  const uint8_t* at = ReadSpace(4);
  return at != nullptr ? GetF32(at) : 0.0f;
}

double CMessageBuffer::ReadDouble() {
  const uint8_t* at = ReadSpace(8);
  return at != nullptr ? GetF64(at) : 0.0;
}

void CMessageBuffer::ReadVec3(float value[3]) {
  for (int i = 0; i < 3; ++i) value[i] = ReadFloat();
}

void CMessageBuffer::ReadVec4(float value[4]) {
  value[3] = ReadFloat();
  for (int i = 0; i < 3; ++i) value[i] = ReadFloat();
}

void CMessageBuffer::ReadMatrix(float value[16]) {
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) value[row * 4 + column] = ReadFloat();
  }
}

// The nested bytes are consumed even when the call then declines. The target must already hold
// storage with capacity for count bytes, so a growing buffer with no storage is refused. A count
// of 0 returns null without failing the buffer.
CMessageBuffer* CMessageBuffer::ReadBuffer(CMessageBuffer& other) {
  uint32_t count = ReadU32();
  if (count == 0) return nullptr;
  const uint8_t* nested = ReadSpace(count);
  if (nested == nullptr) return nullptr;
  // Fewer than four bytes carry no identifier: nothing to hand over.
  if (count < 4 || other.m_data == nullptr || other.m_capacity < count) return nullptr;
  CopyBytes(other.m_data, nested, count);
  other.m_size = count;
  other.Rewind();
  return &other;
}

// Copies at most max bytes but always skips the whole blob: with a count of 10 and a max of 4,
// four bytes are copied and the position moves 14.
int32_t CMessageBuffer::ReadBlob(void* destination, int32_t max) {
  uint32_t count = ReadU32();
  if (count == 0) return 0;
  const uint8_t* bytes = ReadSpace(count);
  if (bytes == nullptr) return 0;
  uint32_t limit = max > 0 ? static_cast<uint32_t>(max) : 0;
  uint32_t copied = count < limit ? count : limit;
  CopyBytes(destination, bytes, copied);
  return static_cast<int32_t>(copied);
}

// The destination needs max + 1 bytes, because a zero is written at index copied. With a count of
// 10 and a max of 4, four characters are copied, a zero goes at [4], and 4 is returned even if the
// text held an earlier zero.
int32_t CMessageBuffer::ReadString(char* destination, int32_t max) {
  uint32_t limit = max > 0 ? static_cast<uint32_t>(max) : 0;
  uint32_t count = ReadU32();
  if (count == 0) {
    if (destination != nullptr) std::memset(destination, 0, limit > 0 ? limit : 1);
    return 0;
  }
  const uint8_t* text = ReadSpace(count);
  if (text == nullptr) {
    if (destination != nullptr) destination[0] = '\0';
    return 0;
  }
  uint32_t copied = count < limit ? count : limit;
  if (destination != nullptr) {
    // Bounded string copy: stops at a zero byte and zero-fills the rest.
    uint32_t i = 0;
    for (; i < copied && text[i] != 0; ++i) destination[i] = static_cast<char>(text[i]);
    for (; i <= copied; ++i) destination[i] = '\0';
  }
  return static_cast<int32_t>(copied);
}

int32_t CMessageBuffer::ReadLong() { return ReadI32(); }

uint32_t CMessageBuffer::ReadULong() { return ReadU32(); }

void CMessageBuffer::ReadBytes(void* destination, uint32_t count) {
  const uint8_t* bytes = ReadSpace(count);
  if (bytes != nullptr) CopyBytes(destination, bytes, count);
}

// Shows state 255 as -1 and a working buffer as 0.
int32_t CMessageBuffer::GetError() { return static_cast<int8_t>(m_state); }
