// Message buffer of the UDP message protocol, and the message identifiers.
//
// A message is a 32-bit identifier followed by typed fields, written and read
// in sequence, with no padding, no tags and no overall length. Integers (the
// identifier and length prefixes included) go on the wire little-endian, as do
// floats and doubles, whatever the host.
//
// The identifier of a message is the framework's CRC-32 (zlib's) of its
// signature text, computed at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Exec/crc32.h"

// The identifier of a signature text; usable in constant expressions.
constexpr uint32_t MessageId(std::string_view signature) { return Crc32Constant(signature); }

// The identifiers of the messages the system reads and writes.
inline constexpr uint32_t kIdStreamString = MessageId("r_s_string");
inline constexpr uint32_t kIdAliveRequest = MessageId("r_mb_alive(version)");
inline constexpr uint32_t kIdAliveAnswer = MessageId("a_mb_alive(hostname,latest_version)");
inline constexpr uint32_t kIdMacRequest = MessageId("r_mb_mac_addr");
inline constexpr uint32_t kIdMacAnswer = MessageId("a_mb_mac_addr");
inline constexpr uint32_t kIdTrigger = MessageId("e_trigger(uint client_index)");

// Byte-order mode shared by all message buffers: 1 = 16- and 32-bit integers
// little-endian on the wire, 0 = swapped (big-endian), 255 = not yet decided.
// Floats, doubles and raw bytes are never swapped.
uint8_t GetByteOrderFlag();
// Turns 255 into 1 and leaves any other value; runs at load and in every
// construction of a message buffer.
void InitByteOrderFlag();
// Sets mode 1.
void SetNativeByteOrder();
// Test hook: sets any mode.
void SetByteOrderForTest(uint8_t mode);

// Encoding primitives: integers in the byte-order mode, floats little-endian.
void PutU16(uint8_t* destination, uint16_t value);
uint16_t GetU16(const uint8_t* source);
void PutU32(uint8_t* destination, uint32_t value);
uint32_t GetU32(const uint8_t* source);
void PutF32(uint8_t* destination, float value);
float GetF32(const uint8_t* source);
void PutF64(uint8_t* destination, double value);
double GetF64(const uint8_t* source);
// Byte copy that does nothing when either pointer or the count is zero; the
// areas may overlap.
void CopyBytes(void* destination, const void* source, uint32_t count);

class CMessageBuffer {
 public:
  static constexpr uint32_t kPayloadSize = 1250;
  struct GrowingTag {};
  static constexpr GrowingTag kGrowing{};

  // Attached form: the buffer's own 1,250-byte payload is its storage (size
  // and capacity 1,250, not owned, position 4, id from the first four bytes).
  CMessageBuffer();
  // Growing form: no storage until the first write, which allocates from the
  // C heap; the buffer owns what it allocates.
  explicit CMessageBuffer(GrowingTag);
  CMessageBuffer(const CMessageBuffer&) = delete;
  CMessageBuffer& operator=(const CMessageBuffer&) = delete;

  virtual ~CMessageBuffer();
  // Frees owned storage; every field 0. Storage allocated afterwards is owned.
  virtual void Reset();
  // Writes the `size` bytes of storage to the file; 0 when written, else -1
  // (also for an empty buffer, whose file is created empty).
  virtual int32_t SaveToFile(const char* path);
  // Appends the file's bytes, then rewinds; 0, or -1 when the file cannot be
  // read, storage cannot grow, or fewer than four bytes are held.
  virtual int32_t LoadFromFile(const char* path);
  // Starts a message: position, state and size 0, then the identifier.
  // 0, or -1 when no storage could be had.
  virtual int32_t Begin(uint32_t id);
  virtual int32_t BeginNamed(const char* signature);
  virtual void WriteI8(int8_t value);
  virtual void WriteU8(uint8_t value);
  virtual void WriteI16(int16_t value);
  virtual void WriteU16(uint16_t value);
  virtual void WriteI32(int32_t value);
  virtual void WriteU32(uint32_t value);
  virtual void WriteBytes(const void* bytes, uint32_t count);
  // Length of the text (u32), then its characters, no terminator.
  virtual void WriteString(const char* text);
  // u32 count, then the bytes.
  virtual void WriteBlob(const void* bytes, uint32_t count);
  // u32 size of the other message, then its bytes (its identifier first).
  virtual void WriteBuffer(const CMessageBuffer& other);
  virtual void WriteLong(int32_t value);
  virtual void WriteULong(uint32_t value);
  virtual void WriteFloat(float value);
  virtual void WriteDouble(double value);
  virtual void WriteVec3(const float value[3]);
  // Element 3 first, then 0, 1, 2.
  virtual void WriteVec4(const float value[4]);
  // Column by column: elements 0, 4, 8, 12, 1, 5, ...
  virtual void WriteMatrix(const float value[16]);
  virtual void End();
  // 0 when failed; else 1 while position < size.
  virtual uint32_t HasMore();
  // Reads the identifier from the start: equal → position 4 and 1; different
  // (or fewer than four bytes) → failed, position 0 and 0.
  virtual uint32_t CheckId(uint32_t id);
  virtual uint32_t CheckIdNamed(const char* signature);
  // Reads past the end fail the buffer and yield zero.
  virtual int8_t ReadI8();
  virtual uint8_t ReadU8();
  virtual int16_t ReadI16();
  virtual uint16_t ReadU16();
  virtual int32_t ReadI32();
  virtual uint32_t ReadU32();
  virtual float ReadFloat();
  virtual double ReadDouble();
  virtual void ReadVec3(float value[3]);
  virtual void ReadVec4(float value[4]);
  virtual void ReadMatrix(float value[16]);
  // A nested message into `other`'s storage (then rewound) when it fits and
  // holds at least an identifier: &other. Otherwise nullptr, and the nested
  // bytes are skipped.
  virtual CMessageBuffer* ReadBuffer(CMessageBuffer& other);
  // Copies min(n, max) bytes of an n-byte blob and skips all n; returns the
  // bytes copied. A negative max reads as 0.
  virtual int32_t ReadBlob(void* destination, int32_t max);
  // Copies at most max characters (stopping at a zero byte, zero-filling the
  // rest of the count) and always terminates them: `destination` must hold
  // max + 1 bytes. Skips the whole text; returns min(n, max).
  virtual int32_t ReadString(char* destination, int32_t max);
  virtual int32_t ReadLong();
  virtual uint32_t ReadULong();
  virtual void ReadBytes(void* destination, uint32_t count);
  // -1 failed, 0 good.
  virtual int32_t GetError();

  // Resets, then the given 1,250-byte area becomes the (not owned) storage,
  // then rewinds.
  void Attach(uint8_t* payload);
  // position 0, state good, id from the first four bytes, position 4; 0.
  // With fewer than four bytes: id 0, failed, -1.
  int32_t Rewind();
  // Grows `size` by n, allocating or resizing owned storage; 0 or -1 (failed).
  int32_t Reserve(uint32_t n);
  // Appends bytes behind `size` without moving `position`; 0 or -1.
  int32_t Append(const void* bytes, uint32_t n);
  uint32_t GetSize() const { return m_size; }
  uint8_t* GetData() const { return m_data; }

  uint32_t m_id = 0;
  uint32_t m_size = 0;
  uint32_t m_capacity = 0;
  uint32_t m_position = 0;
  uint8_t m_state = 0;
  uint8_t* m_data = nullptr;
  uint32_t m_not_owned = 0;
  uint8_t m_payload[kPayloadSize] = {};

 private:
  // Reserves `width` bytes at `position` and returns where to store them, or
  // nullptr when the buffer is failed or cannot grow.
  uint8_t* WriteSpace(uint32_t width);
  // The `width` bytes at `position`, advancing it; nullptr (and failed) when
  // they pass the end.
  const uint8_t* ReadSpace(uint32_t width);
  void FreeOwned();
};
