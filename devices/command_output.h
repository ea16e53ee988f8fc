// Byte rings and the command-output ring: what the firmware-upload code and
// the external programs print, collected for the page to fetch chunk by
// chunk.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// RunProcess, whose output comes to the command-output ring.
#include "devices/process_runner.h"

// A ring of 65,536 bytes in which one byte always stays free, so that it
// holds at most 65,535. Writers and the reader may be different threads:
// every operation takes the ring's lock, so a piece is stored whole (no other
// writer's bytes inside it) and a reader sees all of it or none of it. A
// piece that does not fit is not stored at all: the ring never holds the
// first part of a line or of a character. A ring whose storage could not be
// allocated stores nothing.
struct ByteRing {
  static constexpr uint32_t kSize = 65536;

  ByteRing();  // storage zeroed, both indexes 0
  ~ByteRing();
  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  // Stores the piece when it fits whole with `keep_free` bytes to spare,
  // else nothing; nothing stored is overwritten. Returns the number of bytes
  // stored: `count` or 0.
  uint32_t Write(const uint8_t* bytes, uint32_t count, uint32_t keep_free = 0);
  // Takes up to `max` bytes, oldest first; returns the number taken.
  uint32_t Read(uint8_t* buffer, uint32_t max);
  // As Read, but when bytes stay behind, the take ends before a UTF-8
  // character that it would cut in two.
  uint32_t ReadText(uint8_t* buffer, uint32_t max);
  // The number of bytes stored.
  uint32_t Count();

 private:
  uint32_t CountLocked() const;
  uint32_t TakeLocked(uint8_t* buffer, uint32_t n);

  uint8_t* data_;
  uint32_t write_index_;
  uint32_t size_;
  uint32_t read_index_;
  std::mutex lock_;
};

// The one command-output ring of the process, there from static
// initialisation to exit.
ByteRing& CommandOutputRing();

// The most ReadCommandOutput takes at once; its buffer must hold this many.
constexpr uint32_t kCommandOutputChunk = 2048;
// The room that what programs print leaves free in the command-output ring,
// so that the program's own lines about them (why one was ended) still fit.
constexpr uint32_t kCommandOutputNoteRoom = 512;

// Takes up to 2,048 bytes from the command-output ring into `buffer` (no
// terminating zero), never ending inside a character that stays partly
// behind; returns the number taken, 0 when the ring is empty.
uint32_t ReadCommandOutput(uint8_t* buffer);
// The number of bytes waiting in the command-output ring.
uint32_t CommandOutputCount();

// Formats a message (printf rules; the format is always the caller's
// constant, never outside text), cut to 255 bytes (before a UTF-8 character
// that would not fit whole), and appends it to the command-output ring.
// Returns the number of bytes formatted (at most 255), 0 on a formatting
// error.
uint32_t OutputPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends `count` bytes of Latin-1 text to `target` as UTF-8: a byte below
// 0x80 unchanged, a byte b from 0x80 up as 0xC0 | (b >> 6), 0x80 | (b & 0x3F).
void AppendUtf8FromLatin1(const uint8_t* text, std::string& target, uint32_t count);

// Makes UTF-8 text of a byte stream that arrives in chunks and is UTF-8 for
// the most part (the output of programs): valid UTF-8 passes unchanged, each
// byte that is not part of a valid sequence is taken as Latin-1. A sequence
// cut at the end of one chunk is held back and completed by the next.
class Utf8Mender {
 public:
  void Append(const uint8_t* bytes, uint32_t count, std::string& target);
  // The end of the stream: bytes still held back are taken as Latin-1.
  void Finish(std::string& target);

 private:
  uint8_t held_[3] = {};
  uint32_t held_count_ = 0;
};
