/*
 * Keeps fixed-size rows in one AllocMem block, appended at nextFree and counted in count. AddTable
 * makes the first block and ResizeTable swaps in a larger one, copying the rows in use. AddRowGrow
 * calls AddRow and grows the table once when AddRow reports it full. Row counts and byte sizes are
 * computed in 64 bits, so an overflowing size fails the allocation rather than wrapping.
 */
#include "Exec/tables.h"

#include <cstring>

#include "Exec/exec_base.h"
#include "Exec/exec_string.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/message_tables.h"

namespace {

// rows * rowSize, or false when it does not fit in 32 bits.
bool BytesFor(uint32_t rows, uint32_t rowSize, uint32_t* bytes) {
  uint64_t total = static_cast<uint64_t>(rows) * rowSize;
  if (total > 0xFFFFFFFFull) return false;
  *bytes = static_cast<uint32_t>(total);
  return true;
}

// A size too large to count is reported as the largest one.
void ReportNoMemory(int line, const char* format, uint32_t bytes) {
  char size[64];
  FailCheck("Table", line, FormatText(format, FormatMemSize(bytes, size)));
}

}  // namespace

void InitTable(Table* table, uint32_t rowSize) {
  *table = Table{};
  table->rowSize = rowSize;
}

void* AddTable(Table* table, uint32_t rowSize, uint32_t rows) {
  InitTable(table, rowSize);
  uint32_t bytes = 0xFFFFFFFFu;
  uint8_t* block = nullptr;
  if (BytesFor(rows, rowSize, &bytes)) block = static_cast<uint8_t*>(AllocMem(GetExecBase().defaultAttribute, bytes));
  if (block == nullptr) {
    ReportNoMemory(__LINE__, "AddTable error: No table (could not allocate %s)", bytes);
    return nullptr;
  }
  table->base = block;
  table->nextFree = block;
  table->capacity = rows;
  table->byteSize = bytes;
  return block;
}

int ResizeTable(Table* table, uint32_t extraRows) {
  // Summed in 64 bits: capacity 0xFFFFFFFF plus 1 fails as too large instead of wrapping to 0.
  uint64_t rows = static_cast<uint64_t>(table->capacity) + extraRows;
  uint32_t bytes = 0xFFFFFFFFu;
  uint8_t* block = nullptr;
  if (rows <= 0xFFFFFFFFull && BytesFor(static_cast<uint32_t>(rows), table->rowSize, &bytes)) {
    block = static_cast<uint8_t*>(AllocMem(GetExecBase().defaultAttribute, bytes));
  }
  if (block == nullptr) {
    ReportNoMemory(__LINE__, "ResizeTable: Could not allocate %s", bytes);
    return 0;
  }
  table->capacity = static_cast<uint32_t>(rows);
  table->byteSize = bytes;
  // Keeps at least one row free, the same rule AddRow enforces.
  if (table->count >= table->capacity) table->count = table->capacity > 0 ? table->capacity - 1 : 0;
  if (table->base != nullptr) {
    // Only the count rows in use are copied; the rest of the new block stays as AllocMem returned
    // it.
    CopyMem(table->base, block, table->count * table->rowSize);
    FreeMem(table->base);
  }
  table->base = block;
  table->nextFree = block + table->count * table->rowSize;
  return 1;
}

int AddRow(Table* table, const void* source) {
  // The table is full when taking a row would leave none free: capacity 4 with count 3 gives 3 + 1
  // >= 4, so 0.
  if (static_cast<uint64_t>(table->count) + 1 >= table->capacity) return 0;
  ++table->count;
  if (source != nullptr) CopyMem(source, table->nextFree, table->rowSize);
  table->nextFree += table->rowSize;
  return 1;
}

void AddRowGrow(Table* table, const void* source, uint32_t growBy) {
  if (AddRow(table, source) != 0) return;
  // With growBy 0 the resize keeps the same capacity, the second AddRow fails again, and the row
  // is not added.
  if (ResizeTable(table, growBy) != 0) AddRow(table, source);
}

void ResetTable(Table* table) {
  table->nextFree = table->base;
  table->count = 0;
}

void FreeTable(Table* table) {
  FreeMem(table->base);
  // InitTable keeps rowSize, so AddTable or ResizeTable (which accepts a NULL base) can allocate
  // again.
  InitTable(table, table->rowSize);
}

void FreeRowStrings(Table* table) {
  for (uint32_t i = 0; i < table->count; ++i) {
    uint8_t* row = table->base + static_cast<size_t>(i) * table->rowSize;
    // Rows need not be aligned for the string: it is moved out and back.
    ExecString string;
    std::memcpy(&string, row, sizeof string);
    FreeString(&string);
    // Written back so the row holds the string as FreeString left it.
    std::memcpy(row, &string, sizeof string);
  }
}
