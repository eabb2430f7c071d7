// The folder part of a path. Pure; thread-safe.
#pragma once

#include <string>

namespace korvex {

// The part of `path` before its last component, without the separator
// between them: "/a/b.txt" gives "/a". Empty when the path is null or empty,
// has no folder part ("b.txt"), or its folder part is the root alone
// ("/b.txt"). A separator at the very end belongs to the last component, so
// "/a/b/" gives "/a".
std::u16string GetDirectoryName(const char16_t* path);
std::u16string GetDirectoryName(const std::u16string& path);

}  // namespace korvex
