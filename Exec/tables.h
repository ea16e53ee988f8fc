// Row tables: a growable array of fixed-size rows in one AllocMem block.
// One row always stays free: a table of capacity N holds at most N - 1 rows.
// Rows are copied in and out as bytes. A table has no lock; its owner
// serialises access.
#pragma once

#include <cstdint>

struct Table {
  uint8_t* base;      // the rows; NULL before the first allocation
  uint8_t* nextFree;  // base + count * rowSize
  uint32_t capacity;  // rows the block holds
  uint32_t count;     // rows in use
  uint32_t byteSize;  // capacity * rowSize
  uint32_t rowSize;
};

// Every field 0, the row size set.
void InitTable(Table* table, uint32_t rowSize);
// A block for `rows` rows; NULL (assertion box, level-0 log, the table empty
// with capacity 0) when it cannot be had.
void* AddTable(Table* table, uint32_t rowSize, uint32_t rows);
// Room for `extraRows` more rows, the rows in use kept in order. 1, or 0
// (assertion box, level-0 log, the table unchanged) when the block cannot be
// had.
int ResizeTable(Table* table, uint32_t extraRows);
// Copies `source` (NULL: the row is only reserved, its bytes left as they
// were) into the next row. 1, or 0 when the table is full.
int AddRow(Table* table, const void* source);
// AddRow, growing a full table by `growBy` rows first; when it cannot grow
// the row is not added.
void AddRowGrow(Table* table, const void* source, uint32_t growBy);
// Empties the table, keeping its block.
void ResetTable(Table* table);
// Frees the block; every field but the row size becomes 0.
void FreeTable(Table* table);
// For tables whose rows begin with an ExecString: frees the text of each row
// in use.
void FreeRowStrings(Table* table);
