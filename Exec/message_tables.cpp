#include "Exec/message_tables.h"

// Filled when the languages and message tables are built.
void InitLanguages() {}

// Filled when the languages and message tables are built.
void InitUnitTables() {}

// Filled when the languages and message tables are built.
void LoadUnitTables() {}

// Filled when the languages and message tables are built.
void ReleaseUnitTables() {}

// Filled when the languages and message tables are built; until then the
// text is empty.
char* FormatMemSize(uint32_t /*bytes*/, char* output) {
  output[0] = '\0';
  return output;
}
