// The copy of a log file into a backup folder on another file system, whole
// or not at all:
//
//   <backup>/.LdxLog_0002.db3.partial-XXXXXX   while it is made (flock-held)
//   <backup>/LdxLog_0002.db3                   once whole and flushed
//
// It is made by the thread beside the writer, never where records wait.
// Its data goes to the disk a megabyte at a time, so that a slow backup disk
// never holds more than a few megabytes of ours in the page cache, neither
// the final flush nor a stop waits long, and the copy does not push the
// rest of the machine's writes out of the cache.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace journalix {

// The hidden name's marker: ".<name>.partial-XXXXXX".
inline constexpr char kCopyMarker[] = ".partial-";

// Copies `from` to `to` (a name that must not exist yet) under a hidden name
// beside `to`, with `from`'s mode, then renames it into place and flushes the
// folder. Looks at the room left first, so that a full disk costs nothing.
// A copy cut short (an error, or `stopping` answering true between two
// megabytes) is removed; the result is then the error, or
// std::errc::operation_canceled.
std::error_code CopyWhole(const std::string& from, const std::string& to,
                          const std::function<bool()>& stopping);

// True when the two paths name one file or folder (one may be a link to the
// other); false when either is missing.
bool SameFile(const std::string& a, const std::string& b);

// Renames `from` to `to` unless `to` exists; never replaces a file.
std::error_code RenameNew(const std::string& from, const std::string& to);

}  // namespace journalix
