// Whether the database file is whole, and what an operator is to do with a
// damaged one: put a backup in its place. The backups are those the system
// makes by itself: the updater's copy before it changes a database
// (<database folder>/Backup/<YYYYmmddHHMMSS>/) and the manager's scheduled
// ones (the folder of BackupSettings.dat in the data folder, by default
// <database folder>/Backup/AutoBackup, then <YYYYmmdd_HHMMSS>/).
//
// Shared by the host, its --check and the updater, which all name a damaged
// file the same way.
//
// Thread-safety: no state; safe from any thread. Nothing here writes, nor
// leaves anything beside the files it reads.
#pragma once

#include <string>

namespace ldx {

// SQLite's words for its result code `code` (an extended code is read by its
// primary one) when it tells of a damaged file (SQLITE_CORRUPT,
// SQLITE_NOTADB); null for any other code. Calls nothing of SQLite, so it
// may run inside SQLite's error log.
const char* DamageWords(int code);

// What the first bytes of the file `path` are: an SQLite 3 database's
// header, none at all (an empty file), others (a file of another kind, or
// one cut inside its header), or unreadable, with the errno in `error`.
enum class FileHeader { kSqlite, kEmpty, kOther, kUnreadable };
FileHeader ReadFileHeader(const std::string& path, int* error);

// The line for the damaged database `path`: that it is damaged, with what
// was found (`finding`), and what to do: the newest backups that hold this
// system's database whole (an SQLite header, the tables every schema version
// has, and a look at their frame, as FrameDamage's, read as they lie), or
// where backups would be, and how to put one in its place. Where `path` is a
// link, the line names the file it leads to (through every link) as the one
// to move away and copy the backup to: SQLite keeps the -wal and -shm beside
// that file, not beside the link. The backups are looked for beside `path`,
// where the updater and the manager write them. Calls SQLite: never from
// inside its error log.
std::string DamagedDatabase(const std::string& path, const std::string& finding);

// What a look at the frame of the database file `path` finds wrong, "" when
// it finds nothing or when the file cannot be read for another reason than
// damage (busy, permissions: the other checks name those). It reads the
// header, the file's length against the page count the header gives, the
// schema, and the first and last entries of every table and index: their
// root pages and the pages down to both ends, where a cut or an unfinished
// write shows first. Its cost is a few pages per table and index, whatever
// the file's size; damage deeper in is named by the host where a statement
// meets it. Read-only, through SQLite, so committed data still in the -wal
// counts; it neither writes, checkpoints nor deletes anything.
std::string FrameDamage(const std::string& path);

}  // namespace ldx
