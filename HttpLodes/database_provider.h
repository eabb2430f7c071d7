// The database the host lends to the plug-ins (KxLodestarPlugin::IDatabase).
//
// Each thread gets a connection of its own to Lodestar.db3, opened on its
// first GetHandle and closed when the thread ends, so one request's
// transaction can never be committed or rolled back by another request. A
// request runs on one worker thread from Run to its end, so it keeps one
// connection throughout; a thread a plug-in starts itself gets its own.
//
// Every connection runs with synchronous=FULL (each commit durable) and a
// busy handler that queues the provider's writers in arrival order and hands
// the write lock to the first of them as soon as another of its connections
// commits, so concurrent writers take turns instead of starving each other,
// and the lock never sits idle between them; each waits at most the busy
// time-out of the database layer. Opening the provider puts the file in WAL
// mode, where readers never wait for the writer.
//
// Thread-safety: GetHandle may be called from any thread; the connection it
// returns belongs to the calling thread and must be used on it only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kxlodestar/plugin.h"

namespace httplodes {

class WriterQueue;

class DatabaseProvider final : public KxLodestarPlugin::IDatabase {
 public:
  // Opens the existing database at `path` (never creates one: a new file
  // would have no tables) and switches it to WAL mode. Null when it does not
  // exist or cannot be opened, with `error` saying why.
  static std::unique_ptr<DatabaseProvider> Open(const std::string& path, std::string* error);
  ~DatabaseProvider() override = default;

  // The calling thread's connection; null when it cannot be opened.
  sqlite3* GetHandle() override;

  const std::string& path() const { return path_; }

 private:
  explicit DatabaseProvider(std::string path);

  std::string path_;
  uint64_t id_;  // tells a thread's connection of this provider from an older one's
  std::shared_ptr<WriterQueue> writers_;  // shared with the connections, which may outlive it
};

// Sets the pragmas every lent connection runs with (synchronous=FULL). False
// when one fails (exposed for tests and the bench).
bool ConfigureConnection(sqlite3* db);

}  // namespace httplodes
