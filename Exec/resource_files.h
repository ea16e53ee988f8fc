// Streams over resource files: kept in memory, or read and written through
// stdio.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Exec/resources.h"

struct ResourceFileStream {
  void* data;              // the data block (or the header block)
  uint32_t position;       // the stream position
  char* fileName;
  std::FILE* file;
  uint32_t size;
  uint16_t kind;           // 1 reading from memory, 2 writing to memory, 4 stdio file, 8 mode S
  uint16_t resourceType;
  void* extra[2];          // further blocks that closing frees
  uint32_t capacity;       // of the data block of a memory write stream
  bool failed;             // a write went wrong: closing reports it
  ResourceFileHeader header;
};

constexpr uint16_t kStreamReadMemory = 1;
constexpr uint16_t kStreamWriteMemory = 2;
constexpr uint16_t kStreamStdio = 4;
constexpr uint16_t kStreamModeS = 8;

// Opens `name` with the mode letters ("C" check the header, "H" a 12-byte
// header, "P" straight through stdio, "S" a stdio write stream of kind S, "W"
// write, otherwise read; any case). NULL on failure, with ResourceError set.
// A stream read with a header starts at the data behind it.
ResourceFileStream* OpenResourceFile(const char* name, const char* mode);
// Writes a memory write stream out whole, closes the file and frees the
// stream. False when anything written through the stream did not reach the
// file.
bool CloseResourceFile(ResourceFileStream* stream);
// `count` bytes at the stream position; the position advances by `count`.
// The number of bytes actually moved.
uint32_t ReadStruct(ResourceFileStream* stream, void* destination, uint32_t count);
uint32_t WriteStruct(ResourceFileStream* stream, const void* source, uint32_t count);
// The header (magic, type and version of the stream type's handler, the
// stream's size: the furthest byte written so far, on every kind of write
// stream), written at the stream position.
uint32_t WriteHeader(ResourceFileStream* stream);
