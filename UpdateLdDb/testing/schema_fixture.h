// Test fixture: a fresh Lodestar.db3 at the current schema version (8) with
// its master data, made by the updater's own creation run (the creation
// job, every upgrade step and the final move into place), so that tests see
// exactly the database a new installation gets. Only tests link it.
//
// Thread-safety: calls on different paths may run at the same time.
#pragma once

#include <string>

namespace testing_support {

// Creates the database at `path` (UTF-8), making missing folders. The
// creation job's pause between statements is left out, so a call takes
// milliseconds. Throws ldx::Exception (with its code) on failure.
// REQUIRES: nothing exists at `path`.
void CreateVersion8Database(const std::string& path);

// Creates a database as it was at schema version 0: the base tables with
// the first master data, stored version 0. For upgrade tests.
// REQUIRES: nothing exists at `path`.
void CreateVersion0Database(const std::string& path);

}  // namespace testing_support
