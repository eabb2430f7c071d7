// The host's look at its data folder and database at start: what keeps it
// from reading or writing them, in words an operator can act on, with the
// path and what to do about it. The host goes on (it listens, and the
// plug-ins answer what they can) but leaves a database the look finds wrong
// unopened; the words say why the codes that follow appear.
//
// Permission checks are those of the calling process: for the superuser
// only a read-only file system makes a folder read-only.
//
// Thread-safety: no state; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/lock_file.h"

namespace httplodes {

// What is wrong with the data folder `folder` ("data folder <folder> is
// missing", "... is not a folder", "... cannot be read: <reason>", "... is
// read-only: <reason>", each but the first with what to do); empty when
// nothing is.
std::string DataFolderProblem(const std::string& folder);

// What is wrong with the database file `path` and the folder it lies in
// (missing, not a file, more than one name, not readable, read-only, empty
// or not an SQLite database), with what to do; empty when nothing is. `updater_creates_it`:
// the path is the one the updater makes, so a missing database gets the
// hint that the updater creates it, and a file that is none is to be moved
// away for the updater to make a new one.
std::string DatabaseProblem(const std::string& path, bool updater_creates_it);

// The words for a data folder `folder` whose lock another host holds.
std::string DataFolderServedElsewhere(const std::string& folder);

// The words for a database `path` whose own lock (platform::ServedFileLock)
// another host holds: it reached the file by another name.
std::string DatabaseServedElsewhere(const std::string& path);

// The words for a data folder whose lock file's path holds no file.
std::string DataFolderLockNotAFile(const std::string& folder, const platform::NotAFileError& error);

// What a look before the data folder is laid out and the updater runs finds
// wrong with the data folder `folder` and its database, one line each in the
// words above, a host already serving the folder or its database (by
// whatever name it reached the file), and a database that does
// not read whole (DamagedDatabase), looked for only when nothing else is
// wrong: its header, schema and the ends of its tables (FrameDamage). What those two make
// is not named: a folder or a database that is not there yet (where it can
// be made); nor is an older schema version, which the updater upgrades.
std::vector<std::string> ProblemsBeforeUpdate(const std::string& folder);

}  // namespace httplodes
