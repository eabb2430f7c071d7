// The database the host lends to the plug-ins (KxLodestarPlugin::IDatabase).
//
// Each thread gets a connection of its own to Lodestar.db3, opened on its
// first GetHandle and closed when the thread ends, so one request's
// transaction can never be committed or rolled back by another request. A
// request runs on one request thread from Run to its end, so it keeps one
// connection throughout; a thread a plug-in starts itself gets its own.
//
// Every connection runs with synchronous=FULL (each commit durable) and a
// busy handler that queues the provider's writers in arrival order and hands
// the write lock to the first of them as soon as another of its connections
// commits, so concurrent writers take turns instead of starving each other,
// and the lock never sits idle between them. A writer waits until the
// deadline of the request its thread runs (RequestDeadline), or, on a thread
// that runs no request, for the busy time-out of the database layer; every
// wait ends at once after StopWaits. Opening the provider puts the file in
// WAL mode, where readers never wait for the writer.
//
// The log: each commit past SQLite's auto-checkpoint mark copies what it can
// back (a passive checkpoint). Under unbroken load some reader always holds
// a snapshot, so the log is never wholly copied back and never starts over;
// once it passes `log_limit` bytes a commit therefore copies it back whole
// and starts it over (a restart checkpoint), waiting at most a few
// milliseconds for the readers still in it, and tries again a moment later
// when they were not done. The file is cut back to `log_limit` when it
// starts over (journal_size_limit).
//
// At a stop the log is copied into the database file whole and cut to 0
// bytes (EmptyLog), so that the file alone holds every committed row and a
// copy put over it later is not mixed with an old log: SQLite does that at
// the last connection's close only when that connection limits the log's
// size, and the log is kept (see ConfigureConnection).
//
// A damaged database file is named once, in words that say what to do
// (DamagedDatabase): by Open when its first read fails on it, else at the
// first statement of a lent connection that meets it, whichever plug-in
// runs it (WatchForDamage, ReportDamageTo). The statement fails as it
// would have. From then on no connection of the provider commits anything
// (the commit fails, the transaction is rolled back), so that nothing is
// acknowledged into a file whose damage may make it unreadable; reads go on.
// That holds until the host is started again. Damage a plug-in meets through
// a connection of its own, in a SQLite file of its own, is none of the
// database's, even on a thread with a lent connection: it is neither named
// nor stops the writes.
//
// Thread-safety: GetHandle may be called from any thread; the connection it
// returns belongs to the calling thread and must be used on it only.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kxlodestar/plugin.h"

namespace httplodes {

class WriterQueue;
class DamageWatch;

inline constexpr int64_t kDefaultLogLimit = int64_t{64} << 20;
// After a start of the log over that met readers, the next try comes no
// sooner than this, unless the log grows by another limit's worth.
inline constexpr std::chrono::milliseconds kLogRestartPause{500};

class DatabaseProvider final : public KxLodestarPlugin::IDatabase {
 public:
  // Opens the existing database at `path` (never creates one: a new file
  // would have no tables) and switches it to WAL mode. Null when it does not
  // exist, cannot be opened, is damaged where the first reads go (its
  // header, its length, the schema) or is at an older schema version than
  // this build's (left as it is), with `error` saying why. `log_limit`:
  // bytes of log past which a commit starts the log over (0: never).
  static std::unique_ptr<DatabaseProvider> Open(const std::string& path, std::string* error,
                                                int64_t log_limit = kDefaultLogLimit);
  ~DatabaseProvider() override;

  // Has SQLite's error log tell the providers of the damaged files their
  // connections meet, and wraps SQLite's mutexes so that the log knows which
  // connection the thread is in. Before SQLite initialises (these are
  // settings of the whole library, which the plug-ins share); false when too
  // late.
  static bool WatchForDamage();
  // Where the first damage a lent connection meets is named (the line of
  // DamagedDatabase), once; called on a thread of the provider's, soon after
  // the statement met it, and at the latest when the provider goes. Until
  // it is set, and after the provider is gone, damage met is not named.
  void ReportDamageTo(std::function<void(const std::string& line)> report);

  // The calling thread's connection; null when it cannot be opened.
  sqlite3* GetHandle() override;

  // Called with a line saying why when GetHandle cannot open a thread's
  // connection; set before the first GetHandle.
  void set_open_failure_reporter(std::function<void(const std::string&)> reporter) {
    open_failure_reporter_ = std::move(reporter);
  }

  // Ends every busy wait of the provider's connections now and every later
  // one at once (the host is stopping).
  void StopWaits();

  // Once every lent connection has closed (the request threads and the
  // plug-ins are done): copies the whole log into the database file and cuts
  // it to 0 bytes on a connection of its own, waiting until `deadline` for
  // the readers and writers of other programs, then closes that connection
  // and the calling thread's. Opened after the lent ones have closed, it may
  // be the first: it then reads the log to rebuild its index and copies it
  // whole, though the last lent one copied it at its close.
  // "" when SQLite says it copied every page of the log back and the log of
  // the file it opened (beside a link's target, not the link) is empty or
  // gone afterwards; else a line saying what is left and what to do
  // (another program holds the database, a full disk).
  std::string EmptyLog(std::chrono::steady_clock::time_point deadline);

  const std::string& path() const { return path_; }

  // Starts of the log over tried so far, done or not (for tests).
  uint64_t restart_tries() const;
  // Holds the turn the connections' checkpoints take while it lives: their
  // commits go on, their checkpoints wait (for tests).
  std::unique_lock<std::mutex> HoldCheckpointTurn();

  // While it lives, the busy waits of the calling thread end at `deadline`
  // (the request it runs gives up then) instead of after the busy time-out.
  class RequestDeadline {
   public:
    explicit RequestDeadline(std::chrono::steady_clock::time_point deadline);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

   private:
    std::chrono::steady_clock::time_point previous_;
  };

 private:
  DatabaseProvider(std::string path, int64_t log_limit);

  std::string path_;
  int64_t log_limit_;
  std::function<void(const std::string&)> open_failure_reporter_;
  uint64_t id_;  // tells a thread's connection of this provider from an older one's
  std::shared_ptr<WriterQueue> writers_;  // shared with the connections, which may outlive it
  std::shared_ptr<DamageWatch> damage_;   // likewise
};

// Sets the pragmas every lent connection runs with (synchronous=FULL). False
// when one fails (exposed for tests and the bench).
bool ConfigureConnection(sqlite3* db);

}  // namespace httplodes
