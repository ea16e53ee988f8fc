/*
 * Opens resource files as streams that either hold the whole file in a memory block or go through
 * a stdio file, and moves bytes and a 12-byte little-endian header through them. OpenResourceFile
 * picks the kind from the mode letters, then loads or opens the file and decodes, and optionally
 * checks, the header. ReadStruct and WriteStruct then work at the stream position.
 * CloseResourceFile writes a memory write stream out in one piece and frees everything. Open and
 * close failures are reported in the exec base's resourceError, which each open clears first.
 */
#include "Exec/resource_files.h"

#include <cstring>

#include "Exec/exec_base.h"
#include "Exec/exec_string.h"
#include "Exec/files.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"

namespace {

// Bytes 0-3 hold the magic, 4-5 the type, 6-7 the version and 8-11 the size, as DecodeHeader reads
// them and WriteHeader writes them.
constexpr uint32_t kHeaderSize = 12;

bool HasLetter(const char* mode, char letter) {
  for (const char* p = mode; *p != '\0'; ++p) {
    // The letters asked for are upper case, and adding 'a'-'A' gives the lower-case form, so "w"
    // and "W" both mean write.
    if (*p == letter || *p == letter + ('a' - 'A')) return true;
  }
  return false;
}

void PutLe(uint8_t* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe(const uint8_t* in, int bytes) {
  uint32_t value = 0;
  // The least significant byte comes first: {0x34, 0x12} gives 0x1234.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

ResourceFileHeader DecodeHeader(const uint8_t* bytes) {
  return ResourceFileHeader{GetLe(bytes, 4), static_cast<uint16_t>(GetLe(bytes + 4, 2)),
                            static_cast<uint16_t>(GetLe(bytes + 6, 2)), GetLe(bytes + 8, 4)};
}

// Frees the blocks and the stream but does not close the file; callers that opened one close it
// first.
void FreeStream(ResourceFileStream* stream) {
  FreeMem(stream->data);
  FreeMem(stream->extra[0]);
  FreeMem(stream->extra[1]);
  FreeMem(stream->fileName);
  FreeMem(stream);
}

// Room for `needed` bytes in a memory write stream.
bool Reserve(ResourceFileStream* stream, uint64_t needed) {
  if (needed <= stream->capacity) return true;
  if (needed > 0xFFFFFFFFull) return false;
  // Grows from at least 4096 by doubling: with capacity 0 and 10000 needed, 4096 becomes 8192 and
  // then 16384.
  uint64_t capacity = stream->capacity < 4096 ? 4096 : stream->capacity;
  while (capacity < needed) capacity *= 2;
  // Doubling in 64 bits can pass the 32-bit limit, so the block is capped at 0xFFFFFFFF, which
  // still covers `needed` as checked above.
  if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
  void* block = AllocMem(GetExecBase().defaultAttribute, static_cast<uint32_t>(capacity));
  if (block == nullptr) return false;
  if (stream->data != nullptr) CopyMem(stream->data, block, stream->size);
  FreeMem(stream->data);
  stream->data = block;
  stream->capacity = static_cast<uint32_t>(capacity);
  return true;
}

}  // namespace

ResourceFileStream* OpenResourceFile(const char* name, const char* mode) {
  ExecBase& base = GetExecBase();
  base.resourceError = kResErrorNone;
  if (name == nullptr || mode == nullptr) return nullptr;
  // Letters are found anywhere in the mode, so their order does not matter.
  const bool check = HasLetter(mode, 'C'), header = HasLetter(mode, 'H'), direct = HasLetter(mode, 'P');
  const bool modeS = HasLetter(mode, 'S'), write = HasLetter(mode, 'W');
  ResourceFileStream* stream = static_cast<ResourceFileStream*>(AllocMemClear(sizeof(ResourceFileStream)));
  if (stream == nullptr) return nullptr;
  ExecString fileName{nullptr, 0};
  stream->fileName = DupString(name, &fileName, nullptr);
  if (write) {
    // Only P or S write through stdio at once; a plain W stream collects its data in memory until
    // it is closed.
    if (direct || modeS) {
      stream->file = plat::OpenFile(name, "wb");
      if (stream->file == nullptr) {
        base.resourceError = kResErrorWrite;
        FreeStream(stream);
        return nullptr;
      }
      stream->kind = static_cast<uint16_t>(kStreamStdio | (modeS ? kStreamModeS : 0));
    } else {
      stream->kind = kStreamWriteMemory;
    }
    return stream;
  }
  if (direct) {
    stream->file = plat::OpenFile(name, "rb");
    if (stream->file == nullptr) {
      base.resourceError = kResErrorRead;
      FreeStream(stream);
      return nullptr;
    }
    stream->kind = kStreamStdio;
    // With a header, the size stays that of the whole file, header included.
    stream->size = FileSizeOf(name);
    if (header) {
      uint8_t bytes[kHeaderSize] = {};
      if (std::fread(bytes, 1, kHeaderSize, stream->file) != kHeaderSize) {
        base.resourceError = kResErrorRead;
        std::fclose(stream->file);
        FreeStream(stream);
        return nullptr;
      }
      stream->header = DecodeHeader(bytes);
      stream->position = kHeaderSize;  // the data follow the header
    }
  } else {
    uint32_t size = 0;
    stream->data = LoadFile(name, &size);
    if (stream->data == nullptr) {
      base.resourceError = kResErrorRead;
      FreeStream(stream);
      return nullptr;
    }
    stream->kind = kStreamReadMemory;
    stream->size = size;
    if (header) {
      // A file shorter than the header fails the open rather than being decoded past the end of
      // its block.
      if (size < kHeaderSize) {
        base.resourceError = kResErrorRead;
        FreeStream(stream);
        return nullptr;
      }
      stream->header = DecodeHeader(static_cast<const uint8_t*>(stream->data));
      stream->position = kHeaderSize;
    }
  }
  // C has effect only together with H, and a nonzero CheckHeader code becomes resourceError as it
  // stands.
  if (check && header) {
    int code = CheckHeader(&stream->header);
    if (code != 0) {
      base.resourceError = static_cast<uint32_t>(code);
      if (stream->file != nullptr) std::fclose(stream->file);
      FreeStream(stream);
      return nullptr;
    }
  }
  return stream;
}

bool CloseResourceFile(ResourceFileStream* stream) {
  if (stream == nullptr) return false;
  ExecBase& base = GetExecBase();
  // A WriteStruct that failed earlier makes the close report false even when everything else
  // succeeds.
  bool ok = !stream->failed;
  if (stream->kind == kStreamWriteMemory) {
    // Written whole to a temporary file and renamed over the old one: a
    // failed write leaves the old file as it was.
    base.resourceError = kResErrorWrite;
    if (plat::ReplaceFileContents(stream->fileName, stream->data, stream->size)) base.resourceError = kResErrorNone;
    else ok = false;
  }
  // A failed fclose also counts, because fclose flushes whatever stdio still buffers.
  if (stream->file != nullptr && std::fclose(stream->file) != 0) ok = false;
  FreeStream(stream);
  return ok;
}

uint32_t ReadStruct(ResourceFileStream* stream, void* destination, uint32_t count) {
  if (stream == nullptr || destination == nullptr) return 0;
  uint32_t moved = 0;
  if (stream->file != nullptr) {
    // Each call seeks to `position` first, so a position moved on by a short read is honoured on
    // the next call.
    if (plat::SeekFile(stream->file, stream->position, SEEK_SET)) {
      moved = static_cast<uint32_t>(std::fread(destination, 1, count, stream->file));
    }
  } else if (stream->data != nullptr && stream->position < stream->size) {
    uint32_t left = stream->size - stream->position;
    moved = count < left ? count : left;
    CopyMem(static_cast<const uint8_t*>(stream->data) + stream->position, destination, moved);
  }
  // The position advances by the count asked for, not by the bytes moved: a read of 20 with 8
  // bytes left moves 8 and still adds 20.
  stream->position += count;
  return moved;
}

uint32_t WriteStruct(ResourceFileStream* stream, const void* source, uint32_t count) {
  if (stream == nullptr || source == nullptr) return 0;
  uint32_t moved = 0;
  if (stream->file != nullptr) {
    if (plat::SeekFile(stream->file, stream->position, SEEK_SET)) {
      moved = static_cast<uint32_t>(std::fwrite(source, 1, count, stream->file));
    }
    // The size is the furthest byte written, as on a memory stream.
    const uint64_t reached = static_cast<uint64_t>(stream->position) + moved;
    // On stdio the size is capped at 32 bits when position plus bytes written goes past that
    // limit.
    if (reached > stream->size) stream->size = reached > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(reached);
    if (moved != count) {
      stream->failed = true;
      FailCheck("ResourceFile", __LINE__,
                FormatText("WriteStruct: Could not write correct amount of data. Demand %d, actual %d",
                           static_cast<int>(count), static_cast<int>(moved)));
    }
  } else if (stream->kind == kStreamWriteMemory) {
    // A memory write stream grows to hold what is written.
    uint64_t end = static_cast<uint64_t>(stream->position) + count;
    if (Reserve(stream, end)) {
      // A position past the end leaves a gap, which is filled with zero bytes before the new data.
      if (stream->position > stream->size) {
        std::memset(static_cast<uint8_t*>(stream->data) + stream->size, 0, stream->position - stream->size);
      }
      CopyMem(source, static_cast<uint8_t*>(stream->data) + stream->position, count);
      if (end > stream->size) stream->size = static_cast<uint32_t>(end);
      moved = count;
    } else {
      stream->failed = true;
    }
  } else if (stream->data != nullptr && stream->position < stream->size) {
    uint32_t left = stream->size - stream->position;
    moved = count < left ? count : left;
    CopyMem(source, static_cast<uint8_t*>(stream->data) + stream->position, moved);
  }
  stream->position += count;
  return moved;
}

uint32_t WriteHeader(ResourceFileStream* stream) {
  if (stream == nullptr) return 0;
  const ResourceHandler* handler = HandlerOfType(stream->resourceType);
  uint8_t bytes[kHeaderSize] = {};
  PutLe(bytes, handler != nullptr ? handler->magic : 0, 4);
  PutLe(bytes + 4, stream->resourceType, 2);
  PutLe(bytes + 6, handler != nullptr ? handler->version : 0, 2);
  // The size field is the stream's size at the time of the call; written after the data, with the
  // position set back, it records the whole length.
  PutLe(bytes + 8, stream->size, 4);
  return WriteStruct(stream, bytes, kHeaderSize);
}
