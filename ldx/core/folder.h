// The folder of the running program, and creation of a folder path level by
// level. Neither throws for bad input; both are thread-safe.
#pragma once

#include <string>

// The folder of the running program without a trailing separator ("/" for a
// program in the root); "" when it cannot be found. In a plug-in module this
// is still the folder of the host program.
std::u16string GetExeFolder();

namespace korvex {

// Makes `path` (NUL-terminated; may be null) exist as a folder, creating the
// missing levels (owner-only, 0700) from the root outward. True when the
// folder exists afterwards; false for a null or empty path, for a path
// naming a file, and when a level cannot be created. A trailing separator is ignored.
bool MakeSpecifyFolderW(const char16_t* path);

}  // namespace korvex
