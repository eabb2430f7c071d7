// The private runtime folder of the system's processes, the Linux home of
// what were mailslots and named mutexes (which lived in a per-session
// namespace on Windows): "$XDG_RUNTIME_DIR/HttpLodesSys", or
// "/tmp/HttpLodesSys-<uid>" when XDG_RUNTIME_DIR is unset, empty or relative.
//
// The folder is created mode 0700 and used only when it is a real folder
// (not a link) owned by our effective uid; a folder of ours with a wider
// mode is narrowed to 0700. Anyone else's folder at that path is refused,
// so another user can neither read our slots nor pose as their reader.
// Thread-safe (it reads the environment, so not while another thread sets it).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The runtime folder, created when missing. Throws std::system_error naming
// the call and the folder when it cannot be created, or when it is not a
// folder of ours (EPERM for another owner, ENOTDIR for a link or a file).
std::string RuntimeDir();

// RuntimeDir() + "/" + name.
std::string RuntimePath(std::string_view name);

}  // namespace platform
