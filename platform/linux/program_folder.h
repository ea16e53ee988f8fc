// Where the program's own files are: beside the program file.
#pragma once

#include <string>

namespace plat {

// The folder of the program file, with a trailing "/"; empty when unknown.
std::string ProgramFolder();

// The icon resource `id` as a file: "icons/<id>.png" in the program folder.
std::string IconFilePath(unsigned id);

}  // namespace plat
