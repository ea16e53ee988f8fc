#include "devices/command_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "Exec/memory.h"

ByteRing::ByteRing()
    : data_(static_cast<uint8_t*>(AllocMemClear(kSize))),
      write_index_(0),
      size_(kSize),
      read_index_(0) {}

ByteRing::~ByteRing() {
  if (size_ > 0 && data_ != nullptr) FreeMem(data_);
  data_ = nullptr;
}

uint32_t ByteRing::CountLocked() const {
  return write_index_ >= read_index_ ? write_index_ - read_index_
                                     : size_ - read_index_ + write_index_;
}

uint32_t ByteRing::Write(const uint8_t* bytes, uint32_t count, uint32_t keep_free) {
  std::lock_guard<std::mutex> hold(lock_);
  // Without storage the ring has no room at all.
  if (data_ == nullptr || size_ == 0) return 0;
  const uint32_t room = size_ - CountLocked() - 1;
  if (count > room || room - count < keep_free) return 0;
  const uint32_t n = count;
  // Up to the end of the storage, then on from its start.
  uint32_t first = std::min(n, size_ - write_index_);
  CopyMem(bytes, data_ + write_index_, first);
  CopyMem(bytes + first, data_, n - first);
  write_index_ = (write_index_ + n) % size_;
  return n;
}

uint32_t ByteRing::TakeLocked(uint8_t* buffer, uint32_t n) {
  uint32_t first = std::min(n, size_ - read_index_);
  CopyMem(data_ + read_index_, buffer, first);
  CopyMem(data_, buffer + first, n - first);
  read_index_ = (read_index_ + n) % size_;
  return n;
}

uint32_t ByteRing::Read(uint8_t* buffer, uint32_t max) {
  std::lock_guard<std::mutex> hold(lock_);
  if (data_ == nullptr || size_ == 0) return 0;
  return TakeLocked(buffer, std::min(max, CountLocked()));
}

uint32_t ByteRing::ReadText(uint8_t* buffer, uint32_t max) {
  std::lock_guard<std::mutex> hold(lock_);
  if (data_ == nullptr || size_ == 0) return 0;
  const uint32_t stored = CountLocked();
  if (max >= stored) return TakeLocked(buffer, stored);
  // The byte after the take continues a character: leave that character's
  // first bytes behind as well (a character has at most four bytes).
  auto continues = [&](uint32_t at) { return (data_[(read_index_ + at) % size_] & 0xC0) == 0x80; };
  uint32_t back = 0;
  while (back < 3 && back < max && continues(max - back)) back++;
  return TakeLocked(buffer, back < max ? max - back : max);
}

uint32_t ByteRing::Count() {
  std::lock_guard<std::mutex> hold(lock_);
  return CountLocked();
}

ByteRing& CommandOutputRing() {
  static ByteRing ring;
  return ring;
}

namespace {
// Builds the ring during static initialisation, before any thread can write.
[[maybe_unused]] ByteRing& g_command_output_at_start = CommandOutputRing();
}  // namespace

uint32_t ReadCommandOutput(uint8_t* buffer) {
  return CommandOutputRing().ReadText(buffer, kCommandOutputChunk);
}

uint32_t CommandOutputCount() { return CommandOutputRing().Count(); }

uint32_t OutputPrintf(const char* format, ...) {
  // 255 bytes and what the character at the cut still needs.
  char message[256 + 3];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // vsnprintf gives the length the whole message would have had.
  if (n < 0) return 0;
  const size_t formatted = std::min(static_cast<size_t>(n), sizeof message - 1);
  const uint32_t length = static_cast<uint32_t>(Utf8FitLength(message, formatted, 255));
  CommandOutputRing().Write(reinterpret_cast<const uint8_t*>(message), length);
  return length;
}

void AppendUtf8FromLatin1(const uint8_t* text, std::string& target, uint32_t count) {
  // Each byte becomes at most two.
  size_t at = target.size();
  target.resize(at + 2 * static_cast<size_t>(count));
  uint32_t written = Latin1ToUtf8(target.data() + at, 2 * count, text, count);
  target.resize(at + written);
}

void Utf8Mender::Append(const uint8_t* bytes, uint32_t count, std::string& target) {
  // The held-back start of a sequence goes in front of the new bytes.
  std::vector<uint8_t> work(held_, held_ + held_count_);
  work.insert(work.end(), bytes, bytes + count);
  held_count_ = 0;

  const uint32_t end = static_cast<uint32_t>(work.size());
  uint32_t i = 0;
  while (i < end) {
    uint8_t b = work[i];
    if (b < 0x80) {
      target.push_back(static_cast<char>(b));
      i++;
      continue;
    }
    uint32_t length;
    uint32_t valid = Utf8SequencePrefix(&work[i], end - i, &length);
    if (valid == length && length > 0) {
      target.append(reinterpret_cast<const char*>(&work[i]), length);
      i += length;
    } else if (valid > 0 && i + valid == end) {
      // A sequence so far valid that the chunk cuts off: wait for the rest.
      for (uint32_t k = 0; k < valid; k++) held_[k] = work[i + k];
      held_count_ = valid;
      i = end;
    } else {
      AppendUtf8FromLatin1(&work[i], target, 1);
      i++;
    }
  }
}

void Utf8Mender::Finish(std::string& target) {
  AppendUtf8FromLatin1(held_, target, held_count_);
  held_count_ = 0;
}
