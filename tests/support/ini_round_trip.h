// The round-trip property of the script reader and the section writer, as
// one check that unit tests and fuzz targets share.
//
// The section "Config" holding `values` (one key each, KEY0, KEY1, ...) is
// written into `text` as the settings writer does, read back with the
// reader, and written again into the result, three writes in all. The
// property holds when
// - every read gives back exactly the values written, a CR or LF in a value
//   reading back as a blank;
// - the second and third writes give the same bytes as the first;
// - each write keeps the text outside [Config] byte for byte: it replaces
//   the old section from its header up to the next line that starts with "["
//   (after blanks, TABs and, on the first line, a UTF-8 BOM), a NUL or ^Z, or
//   the end, and nothing else; a missing section goes in front of a NUL or
//   ^Z or at the end; a line end is put in front of the new header only
//   where text stands before it on its line.
// A text with a UTF-16 mark is held to the same property as its UTF-8, each
// write being UTF-16 with the same mark and the values reading back as
// UTF-16 holds them (a byte that is no UTF-8 as its Latin-1 character); one
// that is not whole UTF-16 must be neither read nor written.
// The values are C texts (a NUL ends one) of at most 65,535 bytes; at most
// 16 of them.
//
// Works in memory only: no file is read or written, and nothing but the
// framework's memory needs to be set up.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// "" when the property holds for `text` and `values`; otherwise a
// description of the first difference, with the texts involved.
std::string SectionRoundTripFault(const std::string& text, const std::vector<std::string>& values);

// The bytes of a text with every byte outside printable ASCII as \xNN and
// CR, LF as \r, \n: for messages.
std::string Escaped(const std::string& text);

}  // namespace testsupport
