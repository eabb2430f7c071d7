#include "HttpLodes/database_provider.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "ldx/core/database.h"
#include "platform/utf.h"

namespace httplodes {
namespace {

using Clock = std::chrono::steady_clock;

// How often the first waiter looks at the lock by itself: a writer of another
// process (the manager's backup, the updater) or a transaction that ends
// without a commit of ours releases it without telling us.
constexpr auto kPollStep = std::chrono::milliseconds(1);

}  // namespace

// SQLite's own busy handler backs off to 100 ms sleeps, so under load a
// writer that arrived late wins against one that has been waiting long, and
// a lock released between two sleeps sits idle. Here the host's waiters
// queue in arrival order; when one of the host's connections commits, the
// first waiter is woken at once to take the lock, the others sleep until
// they come first. Only the first one polls, for writers we are not told
// about. Every wait ends at the database layer's busy time-out.
class WriterQueue {
 public:
  // One writer waiting for the write lock: one busy wait of one connection,
  // from its first SQLITE_BUSY until SQLite stops calling.
  struct Waiter {
    uint64_t ticket = 0;  // arrival order
    Clock::time_point since;
    std::condition_variable wake;
    bool released = false;  // the lock was released to this waiter
  };

  // The busy handler's wait: false when `waiter` has waited its time-out.
  bool Wait(Waiter& waiter, int count) {
    std::unique_lock lock(mutex_);
    Clock::time_point now = Clock::now();
    if (count == 0) {
      waiter.since = now;
      waiter.ticket = next_ticket_++;
    }
    const Clock::time_point deadline =
        waiter.since + std::chrono::milliseconds(ldx::Database::kBusyTimeoutMs);
    if (now >= deadline) return false;
    // A waiter that lost the lock to another after its wake keeps its place.
    auto place = std::find_if(queue_.begin(), queue_.end(),
                              [&](const Waiter* other) { return other->ticket > waiter.ticket; });
    queue_.insert(place, &waiter);
    waiter.released = false;
    while (!waiter.released && now < deadline) {
      const bool first = queue_.front() == &waiter;
      if (waiter.wake.wait_until(lock, first ? std::min(now + kPollStep, deadline) : deadline) ==
              std::cv_status::timeout &&
          first) {
        break;
      }
      now = Clock::now();
    }
    const bool wasFirst = queue_.front() == &waiter;
    queue_.erase(std::find(queue_.begin(), queue_.end(), &waiter));
    // The next one takes over the polling.
    if (wasFirst && !queue_.empty()) queue_.front()->wake.notify_one();
    return true;
  }

  // One of the host's connections has released the write lock.
  void Released() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    queue_.front()->released = true;
    queue_.front()->wake.notify_one();
  }

 private:
  std::mutex mutex_;
  std::vector<Waiter*> queue_;  // waiting now, by ticket
  uint64_t next_ticket_ = 0;
};

namespace {

// What a lent connection's busy handler and commit hook work with.
struct ConnectionState {
  std::shared_ptr<WriterQueue> queue;
  WriterQueue::Waiter waiter;
  int checkpoint_frames = 0;  // SQLite's automatic checkpoint, 0 when off
};

int BusyHandler(void* state, int count) {
  auto* connection = static_cast<ConnectionState*>(state);
  return connection->queue->Wait(connection->waiter, count) ? 1 : 0;
}

// Called after a commit has written the WAL and released the write lock.
int OnCommit(void* state, sqlite3* db, const char* name, int frames) {
  auto* connection = static_cast<ConnectionState*>(state);
  connection->queue->Released();
  // A commit hook of our own replaces SQLite's automatic checkpoint; this is
  // it, unchanged. Under steady load the log is seldom wholly copied back when
  // a writer starts, so it is not reused and stays above the mark: then every
  // commit checkpoints, and only that keeps the log from growing much faster
  // (measured: fewer checkpoints let it grow by gigabytes in minutes).
  if (connection->checkpoint_frames > 0 && frames >= connection->checkpoint_frames) {
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

// The calling thread's connection, with the provider it belongs to.
struct ThreadConnection {
  uint64_t provider_id = 0;
  std::unique_ptr<ConnectionState> state;  // outlives every call of its hooks
  ldx::Database::Handle handle;            // so closed first
};

thread_local ThreadConnection tls_connection;

std::atomic<uint64_t> next_provider_id{1};

bool RunPragma(sqlite3* db, const char* sql, std::string* result) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW && result != nullptr) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    *result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(statement);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace

bool ConfigureConnection(sqlite3* db) {
  return RunPragma(db, "PRAGMA synchronous=FULL", nullptr);
}

DatabaseProvider::DatabaseProvider(std::string path)
    : path_(std::move(path)),
      id_(next_provider_id.fetch_add(1)),
      writers_(std::make_shared<WriterQueue>()) {}

std::unique_ptr<DatabaseProvider> DatabaseProvider::Open(const std::string& path,
                                                         std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    if (error != nullptr) *error = "no database file at " + path;
    return nullptr;
  }
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path).c_str());
  if (!handle) {
    if (error != nullptr) *error = "cannot open the database " + path;
    return nullptr;
  }
  // WAL mode is kept in the file; it needs a moment without other writers.
  std::string mode;
  if (!RunPragma(handle.get(), "PRAGMA journal_mode=WAL", &mode) || mode != "wal") {
    if (error != nullptr) {
      *error = "cannot switch " + path + " to WAL mode: " + sqlite3_errmsg(handle.get());
    }
    return nullptr;
  }
  return std::unique_ptr<DatabaseProvider>(new DatabaseProvider(path));
}

sqlite3* DatabaseProvider::GetHandle() {
  ThreadConnection& mine = tls_connection;
  if (mine.provider_id == id_ && mine.handle) return mine.handle.get();
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path_).c_str());
  if (!handle || !ConfigureConnection(handle.get())) return nullptr;
  auto state = std::make_unique<ConnectionState>();
  state->queue = writers_;
  std::string frames;
  if (!RunPragma(handle.get(), "PRAGMA wal_autocheckpoint", &frames)) return nullptr;
  state->checkpoint_frames = std::atoi(frames.c_str());
  sqlite3_busy_handler(handle.get(), BusyHandler, state.get());
  sqlite3_wal_hook(handle.get(), OnCommit, state.get());
  mine.handle = std::move(handle);  // closes a connection of an older provider
  mine.state = std::move(state);
  mine.provider_id = id_;
  return mine.handle.get();
}

}  // namespace httplodes
