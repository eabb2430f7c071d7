// Replacing a whole file so that readers see either the old content or the
// new one, never a mix, in place of CreateFile(CREATE_ALWAYS) + WriteFile
// for settings and secrets.
//
// The content goes to a fresh temporary file in the target's folder, created
// with exactly the requested mode (0600 for anything holding a secret, so it
// is never readable by others even for a moment), is flushed to disk, and is
// renamed over the target. Any failure removes the temporary file and leaves
// the old target whole. A link at the target path is replaced, not followed.
// Thread-safe; two writers of one path leave one of the two contents.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace platform {

struct AtomicWriteResult {
  enum class Step {
    kNone,     // success
    kCreate,   // the temporary file could not be created in the folder
    kWrite,    // writing or flushing the content failed
    kReplace,  // the rename over the target failed (the target is a folder, ...)
  };
  Step failed = Step::kNone;
  int error = 0;  // errno of the failed call

  bool ok() const { return failed == Step::kNone; }
};

// Writes `content` as the whole file `path` with permission bits `mode`.
AtomicWriteResult WriteFileAtomically(const std::string& path, std::span<const uint8_t> content,
                                      mode_t mode);

}  // namespace platform
