// File-system facts the system needs of its platform: the folder of the
// running program (in place of GetModuleFileName) and folder tests and
// creation (in place of PathIsDirectory / CreateDirectory). Thread-safe.
#pragma once

#include <string>

namespace platform {

// The absolute path of the running program, from /proc/self/exe; empty when
// it cannot be read. For a plug-in module this is still the host program.
std::string ExecutablePath();

// True when `path` names an existing folder (links followed).
bool IsDirectory(const std::string& path);

// True when `path` names anything that exists (links followed).
bool Exists(const std::string& path);

// Creates one folder level, owner-only (0700): the folders the system makes
// hold device data, settings and mail addresses. True on success;
// false when it exists already or its parent is missing. errno tells why.
bool CreateDirectory(const std::string& path);

// Creates `path` and every missing parent, mode `mode` for the levels it
// creates. True when the folder exists afterwards.
bool CreateDirectories(const std::string& path, unsigned mode = 0777);

}  // namespace platform
