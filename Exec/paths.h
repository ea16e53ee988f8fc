// Base paths of the process and the path builders.
#pragma once

// base + directory + name, each joined with a backslash where needed.
const char* BuildPath(const char* base, const char* directory, const char* name);
// directory + "\\" (unless it ends in a separator) + name.
const char* JoinPath(const char* directory, const char* name);
// The base directory followed by "System\\".
const char* SystemPath();
