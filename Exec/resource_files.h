// Streams over resource files: kept in memory, or read and written through
// stdio.
#pragma once

#include <cstdint>
#include <cstdio>

struct ResourceFileStream {
  void* data;              // the data block (or the header block)
  uint32_t position;       // the stream position
  char* fileName;
  std::FILE* file;
  uint32_t size;
  uint16_t kind;           // 1 reading from memory, 2 writing to memory, 4 stdio file, 8 mode S
  uint16_t resourceType;
  void* extra[2];          // further blocks that closing frees
};

// Opens `name` with the mode letters ("C", "H", "P", "S", "W", any case);
// NULL on failure.
ResourceFileStream* OpenResourceFile(const char* name, const char* mode);
void CloseResourceFile(ResourceFileStream* stream);
// `count` bytes at the stream position; the position advances by `count`.
// The number of bytes actually moved.
uint32_t ReadStruct(ResourceFileStream* stream, void* destination, uint32_t count);
uint32_t WriteStruct(ResourceFileStream* stream, const void* source, uint32_t count);
