// Languages read from the system settings, and the message and unit tables
// loaded from the language file.
#pragma once

#include <cstdint>

// Registers English and the languages listed in "system.ini".
void InitLanguages();
// Makes the five unit tables and loads them for the current language.
void InitUnitTables();
// Loads the five tables for the current language.
void LoadUnitTables();
// Releases the five tables.
void ReleaseUnitTables();
// A byte count with its unit ("1.50 KB") into `output` of 64 bytes.
char* FormatMemSize(uint32_t bytes, char* output);
