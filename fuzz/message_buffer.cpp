// Message buffer reads over any bytes, in both forms (growing, and attached
// to its 1,250-byte payload), in a read sequence the input chooses: no read
// passes the data or a destination, and a read past the end fails the buffer.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "motion/message_buffer.h"

using fuzzsupport::Check;

namespace {

// Runs the reads that `ops` names on the buffer; nested messages are read
// with the same sequence, one level deep.
void RunReads(CMessageBuffer& buffer, const uint8_t* ops, size_t count, bool nested) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t op = ops[i];
    // The argument of the sized reads: the next byte of the sequence.
    const int32_t max = i + 1 < count ? static_cast<int32_t>(ops[i + 1]) - 16 : 8;
    // Exactly the room a sized read may use, so that an overrun is caught.
    const size_t room = max > 0 ? static_cast<size_t>(max) : 0;
    switch (op % 16) {
      case 0: buffer.ReadI8(); break;
      case 1: buffer.ReadU8(); break;
      case 2: buffer.ReadI16(); break;
      case 3: buffer.ReadU16(); break;
      case 4: buffer.ReadI32(); break;
      case 5: buffer.ReadU32(); break;
      case 6: buffer.ReadFloat(); break;
      case 7: buffer.ReadDouble(); break;
      case 8: {
        float v[16];
        if (op & 0x10) buffer.ReadMatrix(v);
        else if (op & 0x20) buffer.ReadVec4(v);
        else buffer.ReadVec3(v);
        break;
      }
      case 9: {
        std::unique_ptr<char[]> text(new char[room + 1]);
        const int32_t n = buffer.ReadString(text.get(), max);
        Check(n >= 0 && n <= static_cast<int32_t>(room) && text[static_cast<size_t>(n)] == '\0',
              "string count out of range or not terminated");
        break;
      }
      case 10: {
        std::unique_ptr<uint8_t[]> blob(new uint8_t[room]);
        const int32_t n = buffer.ReadBlob(blob.get(), max);
        Check(n >= 0 && n <= static_cast<int32_t>(room), "blob count out of range");
        break;
      }
      case 11: {
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[room]);
        buffer.ReadBytes(bytes.get(), static_cast<uint32_t>(room));
        break;
      }
      case 12: {
        if (nested) break;
        CMessageBuffer growing(CMessageBuffer::kGrowing);
        CMessageBuffer attached;
        CMessageBuffer& other = op & 0x10 ? attached : growing;
        if (buffer.ReadBuffer(other) == &other) RunReads(other, ops + i + 1, count - i - 1, true);
        break;
      }
      case 13: buffer.CheckId(buffer.m_id ^ (op & 0x10)); break;
      case 14: buffer.Rewind(); break;
      default: buffer.ReadLong(); buffer.ReadULong(); break;
    }
    Check(buffer.m_position <= buffer.m_size || buffer.GetError() != 0, "position past the data");
    if (buffer.GetError() != 0) Check(buffer.HasMore() == 0, "a failed buffer has more");
  }
}

}  // namespace

// Input: one byte of form and byte order, one byte giving the length of the
// read sequence, the sequence, then the message bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  SetByteOrderForTest(data[0] & 1 ? 1 : 0);
  const bool attached = data[0] & 2;
  const size_t op_count = std::min<size_t>(data[1], size - 2);
  const uint8_t* ops = data + 2;
  const uint8_t* message = ops + op_count;
  const size_t message_size = size - 2 - op_count;

  if (attached) {
    CMessageBuffer buffer;
    uint8_t payload[CMessageBuffer::kPayloadSize] = {};
    std::memcpy(payload, message, std::min(message_size, sizeof payload));
    buffer.Attach(payload);
    RunReads(buffer, ops, op_count, false);
  } else {
    CMessageBuffer buffer(CMessageBuffer::kGrowing);
    std::vector<uint8_t> exact(message, message + message_size);
    if (buffer.Append(exact.data(), static_cast<uint32_t>(exact.size())) == 0) buffer.Rewind();
    RunReads(buffer, ops, op_count, false);
  }
  SetByteOrderForTest(1);
  return 0;
}
