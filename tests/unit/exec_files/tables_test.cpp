/*
 * Tests the tables, which hold fixed-size rows in one block described by base, nextFree, count,
 * capacity, rowSize and byteSize. AddRow refuses the last free row, so a table of 16 holds 15.
 * AddRowGrow grows the table by the given number of rows before adding. A failed allocation shows
 * an assertion box and leaves the table as it was. FreeTable clears every field except the row
 * size, so the table can grow again from nothing.
 */
#include "Exec/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Exec/exec_string.h"
#include "tests/fakes/assert_prompt_recorder.h"

namespace {

struct Row {
  uint32_t id;
  char tag[4];
};

// The row is copied out with memcpy, so no alignment of base is assumed.
uint32_t IdAt(const Table& t, uint32_t i) {
  Row row;
  std::memcpy(&row, t.base + i * sizeof(Row), sizeof row);
  return row.id;
}

TEST(Tables, OneRowAlwaysStaysFreeAndGrowingKeepsTheRows) {
  Table t;
  ASSERT_NE(nullptr, AddTable(&t, sizeof(Row), 16));
  for (uint32_t i = 0; i < 15; ++i) {
    Row row{i, "abc"};
    // Rows 0 to 14 fit. The 16th row is refused because one row always stays free.
    EXPECT_EQ(1, AddRow(&t, &row)) << i;
  }
  Row extra{99, "new"};
  EXPECT_EQ(0, AddRow(&t, &extra));
  EXPECT_EQ(15u, t.count);

  // AddRowGrow grows the table by 16 rows, from 16 to 32, and then adds the row that did not fit
  // before.
  AddRowGrow(&t, &extra, 16);
  EXPECT_EQ(32u, t.capacity);
  EXPECT_EQ(32u * sizeof(Row), t.byteSize);
  ASSERT_EQ(16u, t.count);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(i, IdAt(t, i));
  EXPECT_EQ(99u, IdAt(t, 15));
  EXPECT_EQ(t.base + 16 * sizeof(Row), t.nextFree);

  // A NULL source reserves the row and leaves its bytes alone.
  std::memset(t.nextFree, 0x5A, sizeof(Row));
  EXPECT_EQ(1, AddRow(&t, nullptr));
  EXPECT_EQ(0x5A5A5A5Au, IdAt(t, 16));

  // Reset empties the table but keeps its block and its capacity of 32.
  ResetTable(&t);
  EXPECT_EQ(0u, t.count);
  Row first{7, "one"};
  EXPECT_EQ(1, AddRow(&t, &first));
  EXPECT_EQ(7u, IdAt(t, 0));
  EXPECT_EQ(32u, t.capacity);

  FreeTable(&t);
  EXPECT_EQ(nullptr, t.base);
  EXPECT_EQ(0u, t.capacity + t.count + t.byteSize);
  // Only the row size survives FreeTable, and AddRowGrow uses it to start again.
  EXPECT_EQ(sizeof(Row), t.rowSize);
  // A freed table grows again from nothing.
  AddRowGrow(&t, &first, 4);
  EXPECT_EQ(4u, t.capacity);
  EXPECT_EQ(1u, t.count);
  FreeTable(&t);
}

TEST(Tables, AllocationFailuresLeaveTheTableUsable) {
  fakes::RecordingAssertPrompt prompt;
  Table t;
  // Rows times row size beyond 32 bits cannot be had.
  EXPECT_EQ(nullptr, AddTable(&t, 0x10000, 0x10000));
  EXPECT_EQ(0u, t.capacity);
  EXPECT_EQ(nullptr, t.base);
  EXPECT_EQ(0, AddRow(&t, nullptr));

  ASSERT_NE(nullptr, AddTable(&t, 0x10000, 2));
  EXPECT_EQ(1, AddRow(&t, nullptr));
  uint8_t* base = t.base;
  // 0xFFFF rows of 0x10000 bytes ask for 0xFFFF0000 bytes. The test expects that to fail and the
  // block, capacity and count to stay as they were.
  EXPECT_EQ(0, ResizeTable(&t, 0xFFFF));
  EXPECT_EQ(base, t.base);
  EXPECT_EQ(2u, t.capacity);
  EXPECT_EQ(1u, t.count);
  // Growing by 0xFFFF rows from 2 gives 0x10001 rows of 0x10000 bytes, which is more than 32 bits
  // can count, so the row is not added.
  AddRowGrow(&t, nullptr, 0xFFFF);  // cannot grow: not added
  EXPECT_EQ(1u, t.count);
  FreeTable(&t);

  std::vector<fakes::RecordingAssertPrompt::Shown> boxes = prompt.Boxes();
  // The recorder saw three boxes. Only the first two texts are checked here.
  ASSERT_EQ(3u, boxes.size());
  EXPECT_NE(std::string::npos, boxes[0].text.find("AddTable error: No table (could not allocate ")) << boxes[0].text;
  EXPECT_NE(std::string::npos, boxes[0].text.find("In file : Table")) << boxes[0].text;
  EXPECT_NE(std::string::npos, boxes[1].text.find("ResizeTable: Could not allocate ")) << boxes[1].text;
}

TEST(Tables, RowStringsAreFreed) {
  struct TextRow {
    ExecString text;
    uint32_t extra;
  };
  Table t;
  ASSERT_NE(nullptr, AddTable(&t, sizeof(TextRow), 4));
  for (const char* word : {"one", "two"}) {
    TextRow row{{nullptr, 0}, 1};
    SetString(&row.text, word);
    AddRow(&t, &row);
  }
  FreeRowStrings(&t);  // the leak check of the sanitizer run sees any text left
  TextRow row;
  // FreeRowStrings has set the text of the first row's string to null in place, because the string
  // is the first field of the row.
  std::memcpy(&row, t.base, sizeof row);
  EXPECT_EQ(nullptr, row.text.text);
  FreeTable(&t);
}

}  // namespace
