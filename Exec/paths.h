// Base paths of the process and the path builders.
//
// Paths are texts in Windows form: "\\" separates folders ("/" is accepted
// too). The builders keep their last result in one framework-wide string
// each: a result stays valid until the next call of the same builder, and
// the builders are used from one thread at a time.
#pragma once

#include <cstddef>

// The base folder of the process, always ending in a separator; "" before the
// framework starts.
const char* RootPath();
// The base folder followed by "System\\"; "" before the framework starts.
const char* SystemPath();
// Sets both base paths from `root`, appending "\\" when it ends in neither
// "\\" nor "/". An empty root stays empty (the current folder), so it never
// turns into the top of the drive.
void SetBasePaths(const char* root);
// Frees the two base paths and the two builder results.
void FreeBasePaths();

// base + directory + name, with "\\" after the base and at the end when
// missing: the result always names a folder. No separator goes between
// directory and name (the directory carries its own). NULL parts are left out.
const char* BuildPath(const char* base, const char* directory, const char* name);
// directory + "\\" (unless it ends in a separator) + name.
const char* JoinPath(const char* directory, const char* name);
// BuildPath(RootPath(), NULL, name).
const char* BuildRootPath(const char* name);
// BuildPath(SystemPath(), "Resources\\", name).
const char* BuildResourcePath(const char* name);

// The length of the root of an absolute path: "D:\\" (3), "\\\\server\\share\\"
// (up to and including the separator after the share), "/" (1). 0 for a
// relative path. -1 for a path that names a root it does not finish: "D:"
// without a separator, "\\\\server" without a share.
int PathRootLength(const char* path);
