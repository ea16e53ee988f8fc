// Which file a program name stands for on this system, shared by the file
// and process services.
#pragma once

#include <string>

namespace plat {

// The program file that `path` names, as the command line of the system
// finds it: the path itself when it ends in ".exe" or ".com", else the path
// with ".exe" or ".com" added, whichever is a regular file first; "" when
// none is. Scripts (".bat", ".cmd") do not count: the system would run them
// through its command interpreter, which reads its arguments as commands.
std::wstring RunnableProgram(const std::wstring& path);

}  // namespace plat
