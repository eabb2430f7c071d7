#include "HttpLodes/database_provider.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "ldx/core/database_health.h"
#include "ldx/core/database.h"
#include "platform/utf.h"

namespace httplodes {

using ldx::DamagedDatabase;
using ldx::DamageWords;

namespace {

using Clock = std::chrono::steady_clock;

// How often the first waiter looks at the lock by itself: a writer of another
// process (the manager's backup, the updater) or a transaction that ends
// without a commit of ours releases it without telling us.
constexpr auto kPollStep = std::chrono::milliseconds(1);

// Starting the log over holds the write lock while it waits for the readers
// still in the log: every writer waits with it, so it waits only briefly, and
// after a try that found readers the next comes only after a pause.
constexpr auto kRestartWait = std::chrono::milliseconds(50);
constexpr auto kRestartPause = kLogRestartPause;

// The deadline of the request the calling thread runs; none (the epoch)
// on a thread that runs no request.
thread_local Clock::time_point tls_request_deadline{};

}  // namespace

// SQLite's own busy handler backs off to 100 ms sleeps, so under load a
// writer that arrived late wins against one that has been waiting long, and
// a lock released between two sleeps sits idle. Here the host's waiters
// queue in arrival order; when one of the host's connections commits, the
// first waiter is woken at once to take the lock, the others sleep until
// they come first. Only the first one polls, for writers we are not told
// about. Every wait ends at its request's deadline, or at the database
// layer's busy time-out on a thread that runs no request.
//
// It also runs the connections' checkpoints one at a time and keeps when the
// log is next to be started over, shared by the connections as the queue is.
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

  // The busy handler's wait: false when `waiter` has waited until
  // `request_deadline` (the epoch: for the busy time-out) or the waits are
  // stopped.
  bool Wait(Waiter& waiter, int count, Clock::time_point request_deadline) {
    std::unique_lock lock(mutex_);
    Clock::time_point now = Clock::now();
    if (count == 0) {
      waiter.since = now;
      waiter.ticket = next_ticket_++;
    }
    const Clock::time_point deadline =
        request_deadline != Clock::time_point{}
            ? request_deadline
            : waiter.since + std::chrono::milliseconds(ldx::Database::kBusyTimeoutMs);
    if (now >= deadline || stopped_) return false;
    // A waiter that lost the lock to another after its wake keeps its place.
    auto place = std::find_if(queue_.begin(), queue_.end(),
                              [&](const Waiter* other) { return other->ticket > waiter.ticket; });
    queue_.insert(place, &waiter);
    waiter.released = false;
    while (!waiter.released && now < deadline && !stopped_) {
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
    return !stopped_;
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (Waiter* waiter : queue_) waiter->wake.notify_one();
  }

  // Checkpoints of the host's connections run one at a time: SQLite fails a
  // second one at once instead of letting it wait, which would cost a
  // restart of the log its turn.
  std::mutex& checkpoints() { return checkpoints_; }

  // Whether a log of `frames` frames, past its limit, is to be started over
  // now: after a try that met readers, once the pause is over or the log has
  // grown by another limit's worth. RestartTried tells how a try went, with
  // the limit in frames.
  bool RestartDue(int frames) const {
    return frames >= next_restart_frames_.load() ||
           Clock::now().time_since_epoch().count() >= next_restart_.load();
  }
  void RestartTried(bool done, int frames, int limit) {
    restart_tries_.fetch_add(1);
    next_restart_.store(done ? 0 : (Clock::now() + kRestartPause).time_since_epoch().count());
    next_restart_frames_.store(done ? 0 : frames + limit);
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
  bool stopped_ = false;
  std::mutex checkpoints_;
  // No restart of the log before this time, unless the log reaches this size.
  std::atomic<Clock::rep> next_restart_{0};
  std::atomic<int> next_restart_frames_{0};
  std::atomic<uint64_t> restart_tries_{0};

 public:
  uint64_t restart_tries() const { return restart_tries_.load(); }
};

// What the connections of one provider tell of the damage they meet.
class DamageWatch {
 public:
  explicit DamageWatch(std::string path) : path_(std::move(path)) {}
  ~DamageWatch() { Close(); }

  void SetReport(std::function<void(const std::string&)> report) {
    std::lock_guard lock(mutex_);
    report_ = std::move(report);
  }

  // A statement met damage, SQLite's result `code` says which. Called inside
  // SQLite's error log, where nothing of SQLite may be called; the line
  // looks at the backups through SQLite, so it is made on a thread of its
  // own.
  void Met(int code) {
    met_.store(true);
    std::lock_guard lock(mutex_);
    if (said_ || !report_ || closed_) return;
    said_ = true;
    const char* words = DamageWords(code);
    try {
      reporter_ = std::thread([this, words] { Say(words); });
    } catch (const std::system_error&) {
      report_("database " + path_ + " is damaged (" + words +
              ", met by a plug-in's statement): stop the server and put a backup in its place");
    }
  }

  // Whether any statement met damage; from then on no commit is let through.
  bool met() const { return met_.load(); }

  // Says the line still being made, then names no more damage.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    if (reporter_.joinable() && reporter_.get_id() != std::this_thread::get_id()) reporter_.join();
    std::lock_guard lock(mutex_);
    report_ = {};
  }

 private:
  void Say(const char* words) {
    const std::string line =
        DamagedDatabase(path_, std::string(words) + ", met by a plug-in's statement") +
        "; until the server is started again it stores nothing more: writes are refused as on a "
        "full disk, so the devices keep their data and send it again";
    std::lock_guard lock(mutex_);
    if (report_) report_(line);
  }

  const std::string path_;
  std::atomic<bool> met_{false};
  std::mutex mutex_;
  std::function<void(const std::string&)> report_;
  bool said_ = false;
  bool closed_ = false;
  std::thread reporter_;
};

namespace {

// What a lent connection's busy handler and commit hook work with.
struct ConnectionState {
  std::shared_ptr<WriterQueue> queue;
  std::shared_ptr<DamageWatch> damage;
  WriterQueue::Waiter waiter;
  int checkpoint_frames = 0;  // SQLite's automatic checkpoint, 0 when off
  int restart_frames = 0;     // the log's size in frames past which it starts over; 0: never
  bool restarting = false;    // the busy waits are those of starting the log over
  Clock::time_point restart_until;
};

int BusyHandler(void* state, int count) {
  auto* connection = static_cast<ConnectionState*>(state);
  if (connection->restarting) {
    if (Clock::now() >= connection->restart_until) return 0;
    std::this_thread::sleep_for(kPollStep);
    return 1;
  }
  return connection->queue->Wait(connection->waiter, count, tls_request_deadline) ? 1 : 0;
}

// Called after a commit has written the WAL and released the write lock.
int OnCommit(void* state, sqlite3* db, const char* name, int frames) {
  auto* connection = static_cast<ConnectionState*>(state);
  WriterQueue& queue = *connection->queue;
  if (connection->restart_frames > 0 && frames >= connection->restart_frames &&
      queue.RestartDue(frames)) {
    // Before the next writer is woken, so that the checkpoint takes the write
    // lock at once instead of waiting behind it. A try that meets readers
    // still in the log copies back what it can, as a passive one does.
    std::unique_lock turn(queue.checkpoints());
    // Writers that committed while another tried queue here with the answer
    // they read before it: asked again, they keep its pause instead of each
    // holding the write lock for another try in a row.
    if (queue.RestartDue(frames)) {
      connection->restarting = true;
      connection->restart_until = Clock::now() + kRestartWait;
      const int rc =
          sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
      connection->restarting = false;
      queue.RestartTried(rc == SQLITE_OK, frames, connection->restart_frames);
      turn.unlock();
      queue.Released();
      return SQLITE_OK;
    }
  }
  queue.Released();
  // A commit hook of our own replaces SQLite's automatic checkpoint; this is
  // it, unchanged. Under steady load the log is seldom wholly copied back when
  // a writer starts, so it is not reused and stays above the mark: then every
  // commit checkpoints, and only that keeps the log from growing much faster
  // (measured: fewer checkpoints let it grow by gigabytes in minutes).
  if (connection->checkpoint_frames > 0 && frames >= connection->checkpoint_frames) {
    std::unique_lock turn(queue.checkpoints(), std::try_to_lock);
    if (turn.owns_lock()) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }
  return SQLITE_OK;
}

// The commit hook: once any statement has met damage in the file, a write
// into it would build on pages that no longer hold what they should, and
// what it stored could become unreadable with them; it is refused
// (SQLITE_CONSTRAINT_COMMITHOOK, the transaction rolled back) until the host
// starts again, on a restored file. Reads go on.
int RefuseOnceDamaged(void* state) {
  return static_cast<ConnectionState*>(state)->damage->met() ? 1 : 0;
}

// Every mutex of SQLite, wrapped to know which thread holds it: SQLite's
// own cannot say in a release build. A connection's statements run while
// their thread holds its mutex (sqlite3_db_mutex, in serialized mode), so
// the error log, which names no connection, can tell the lent connection's
// damage from that of a connection a plug-in opened on a file of its own
// on the same thread. It sits on every lock SQLite takes in the process.
struct OwnedMutex {
  // SQLite's own; a static one is asked for again at each of its
  // allocations and is the same each time.
  std::atomic<sqlite3_mutex*> base{nullptr};
  std::atomic<const void*> owner{nullptr};  // ThisThread() of the holder
  int depth = 0;                            // the owner's entries; only the owner changes it
};

// Tells the threads apart; unlike std::thread::id, it can be a constant
// initial value, so the wrappers work before static initialisation ends.
thread_local const char tls_thread_mark = 0;
const void* ThisThread() { return &tls_thread_mark; }

sqlite3_mutex_methods base_mutexes{};
// One for each type of static mutex: SQLite asks for those by type.
constinit OwnedMutex static_mutexes[SQLITE_MUTEX_STATIC_VFS3 + 1];

OwnedMutex* Owned(sqlite3_mutex* mutex) { return reinterpret_cast<OwnedMutex*>(mutex); }

int MutexInit() { return base_mutexes.xMutexInit(); }
int MutexEnd() { return base_mutexes.xMutexEnd(); }

sqlite3_mutex* MutexAlloc(int type) {
  const bool dynamic = type == SQLITE_MUTEX_FAST || type == SQLITE_MUTEX_RECURSIVE;
  if (!dynamic && (type < 0 || static_cast<size_t>(type) >= std::size(static_mutexes))) {
    return nullptr;
  }
  OwnedMutex* mutex = dynamic ? new (std::nothrow) OwnedMutex : &static_mutexes[type];
  if (mutex == nullptr) return nullptr;
  sqlite3_mutex* base = base_mutexes.xMutexAlloc(type);
  if (base == nullptr) {
    if (dynamic) delete mutex;
    return nullptr;
  }
  mutex->base.store(base);
  return reinterpret_cast<sqlite3_mutex*>(mutex);
}

void MutexFree(sqlite3_mutex* mutex) {  // dynamic ones only
  base_mutexes.xMutexFree(Owned(mutex)->base.load());
  delete Owned(mutex);
}

void Entered(OwnedMutex* mutex) {
  if (mutex->depth++ == 0) mutex->owner.store(ThisThread());
}

void MutexEnter(sqlite3_mutex* mutex) {
  base_mutexes.xMutexEnter(Owned(mutex)->base.load());
  Entered(Owned(mutex));
}

int MutexTry(sqlite3_mutex* mutex) {
  const int rc = base_mutexes.xMutexTry(Owned(mutex)->base.load());
  if (rc == SQLITE_OK) Entered(Owned(mutex));
  return rc;
}

void MutexLeave(sqlite3_mutex* mutex) {
  if (--Owned(mutex)->depth == 0) Owned(mutex)->owner.store(nullptr);
  base_mutexes.xMutexLeave(Owned(mutex)->base.load());
}

int MutexHeld(sqlite3_mutex* mutex) { return Owned(mutex)->owner.load() == ThisThread() ? 1 : 0; }
int MutexNotheld(sqlite3_mutex* mutex) { return MutexHeld(mutex) ? 0 : 1; }

// Before SQLite initialises; false when too late.
bool WrapMutexes() {
  sqlite3_mutex_methods current{};
  if (sqlite3_config(SQLITE_CONFIG_GETMUTEX, &current) != SQLITE_OK) return false;
  if (current.xMutexAlloc == MutexAlloc) return true;
  if (current.xMutexAlloc == nullptr) {
    // SQLite picks its own mutexes as it first initialises, and keeps them
    // when shut down.
    if (sqlite3_initialize() != SQLITE_OK || sqlite3_shutdown() != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_GETMUTEX, &current) != SQLITE_OK ||
        current.xMutexAlloc == nullptr) {
      return false;
    }
  }
  base_mutexes = current;
  static sqlite3_mutex_methods wrapped{MutexInit, MutexEnd,   MutexAlloc, MutexFree,   MutexEnter,
                                       MutexTry,  MutexLeave, MutexHeld,  MutexNotheld};
  return sqlite3_config(SQLITE_CONFIG_MUTEX, &wrapped) == SQLITE_OK;
}

// The calling thread's connection, with the provider it belongs to.
struct ThreadConnection {
  ~ThreadConnection() {
    handle = {};
    mutex = nullptr;
  }

  uint64_t provider_id = 0;
  // That provider's, and the mutex of the connection, set as soon as it is
  // opened, so that damage met while it is made up counts too.
  std::shared_ptr<DamageWatch> damage;
  sqlite3_mutex* mutex = nullptr;
  std::unique_ptr<ConnectionState> state;  // outlives every call of its hooks
  ldx::Database::Handle handle;            // so closed first
};

thread_local ThreadConnection tls_connection;

std::atomic<uint64_t> next_provider_id{1};

// SQLite's error log: every failure and warning of the library, on the
// thread that met it. A plug-in may read a SQLite file of its own on a
// thread that has a lent connection: damage is the lent connection's only
// when this thread is inside one of its calls, holding its mutex. The
// mutexes are wrapped (WrapMutexes) whenever this log is set.
void OnSqliteLog(void*, int code, const char*) {
  if (DamageWords(code) == nullptr) return;
  const ThreadConnection& mine = tls_connection;
  if (mine.mutex != nullptr && mine.damage != nullptr && MutexHeld(mine.mutex)) {
    mine.damage->Met(code);
  }
}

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

// The last failure on `db` in words, a full disk named as such.
std::string ReasonOf(sqlite3* db) {
  return platform::Utf16ToUtf8(ldx::Database::ErrorMessage(db, sqlite3_errcode(db)));
}

}  // namespace

bool ConfigureConnection(sqlite3* db) {
  // The log and its index (-wal, -shm) stay when the last connection
  // closes, so that the next one opens without writing a byte: on a full
  // disk, making them again would fail, and the plug-ins would get no
  // connection where they should get the write's own error.
  int keep = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  return RunPragma(db, "PRAGMA synchronous=FULL", nullptr);
}

DatabaseProvider::DatabaseProvider(std::string path, int64_t log_limit)
    : path_(std::move(path)),
      log_limit_(log_limit),
      id_(next_provider_id.fetch_add(1)),
      writers_(std::make_shared<WriterQueue>()),
      damage_(std::make_shared<DamageWatch>(path_)) {}

DatabaseProvider::~DatabaseProvider() { damage_->Close(); }

bool DatabaseProvider::WatchForDamage() {
  return WrapMutexes() && sqlite3_config(SQLITE_CONFIG_LOG, OnSqliteLog, nullptr) == SQLITE_OK;
}

void DatabaseProvider::ReportDamageTo(std::function<void(const std::string& line)> report) {
  damage_->SetReport(std::move(report));
}

std::unique_ptr<DatabaseProvider> DatabaseProvider::Open(const std::string& path,
                                                         std::string* error, int64_t log_limit) {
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
  // An older database lacks tables and columns the plug-ins use: each of
  // their requests would fail on its own. It is read before anything is
  // written to it, so that the updater gets the file as it was.
  // The first reads also show a damaged header or schema, or a file cut
  // shorter than its header says; damage further on shows when a request
  // meets it, and is named then.
  std::string version;
  std::string tables;
  if (!RunPragma(handle.get(), "PRAGMA user_version", &version) ||
      !RunPragma(handle.get(), "SELECT count(*) FROM sqlite_schema", &tables)) {
    if (error != nullptr) {
      *error = DamageWords(sqlite3_errcode(handle.get())) != nullptr
                   ? DamagedDatabase(path, sqlite3_errmsg(handle.get()))
                   : "cannot read the schema version of " + path + ": " + ReasonOf(handle.get());
    }
    return nullptr;
  }
  if (std::atoi(version.c_str()) < ldx::Database::kSchemaVersion) {
    if (error != nullptr) {
      *error = "database " + path + " is at schema version " + version + ", older than " +
               std::to_string(ldx::Database::kSchemaVersion) + ": UpdateLdDb upgrades it";
    }
    return nullptr;
  }
  // WAL mode is kept in the file; it needs a moment without other writers.
  std::string mode;
  if (!RunPragma(handle.get(), "PRAGMA journal_mode=WAL", &mode) || mode != "wal") {
    if (error != nullptr) {
      *error = "cannot switch " + path + " to WAL mode: " + ReasonOf(handle.get());
    }
    return nullptr;
  }
  // Read once in WAL mode, so that the log and its index are there, kept
  // when this connection closes (ConfigureConnection). Closed as the last
  // connection, it copies the log into the file: with the size limit at 0
  // it also cuts the log, which a crash may have left long, to 0 bytes, so
  // that the stop's connection does not read it again.
  if (!ConfigureConnection(handle.get()) ||
      !RunPragma(handle.get(), "PRAGMA journal_size_limit=0", nullptr) ||
      !RunPragma(handle.get(), "PRAGMA schema_version", nullptr)) {
    if (error != nullptr) {
      *error = "cannot read " + path + " in WAL mode: " + ReasonOf(handle.get());
    }
    return nullptr;
  }
  return std::unique_ptr<DatabaseProvider>(
      new DatabaseProvider(path, std::max<int64_t>(log_limit, 0)));
}

void DatabaseProvider::StopWaits() { writers_->Stop(); }

namespace {

// A connection of the provider's own that keeps the log files and, should
// it close last with something left in the log, cuts the log when it has
// copied it back; null when it cannot be opened or read.
sqlite3* OpenCloser(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  if (!ConfigureConnection(db) || !RunPragma(db, "PRAGMA journal_size_limit=0", nullptr) ||
      !RunPragma(db, "PRAGMA schema_version", nullptr)) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// The -wal SQLite keeps for the database `path`: beside the file a link
// leads to, when the path names a link.
std::string LogBesideTarget(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string log = (real != nullptr ? std::string(real) : path) + "-wal";
  free(real);
  return log;
}

}  // namespace

std::string DatabaseProvider::EmptyLog(Clock::time_point deadline) {
  // The calling thread's own connection, if a plug-in took one on it.
  if (ThreadConnection& mine = tls_connection; mine.provider_id == id_) {
    mine.handle = {};
    mine.mutex = nullptr;
    mine.state.reset();
    mine.provider_id = 0;
  }
  std::string reason;
  // The log lies beside the file SQLite opened, which is the target of a
  // link given as the path, not beside the link.
  std::string log = LogBesideTarget(path_);
  // Without a connection only the disk can tell; with one, SQLite's answer
  // must say that every page of the log was copied back.
  bool emptied = true;
  sqlite3* closer = OpenCloser(path_);
  if (closer == nullptr) {
    reason = "no connection to it could be opened";
  } else {
    emptied = false;
    if (const char* opened = sqlite3_db_filename(closer, "main"); opened != nullptr && *opened) {
      log = sqlite3_filename_wal(opened);
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    sqlite3_busy_timeout(closer, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    int frames = -1;
    int copied = -1;
    const int rc =
        sqlite3_wal_checkpoint_v2(closer, "main", SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied);
    if (rc == SQLITE_BUSY) {
      reason = "another program holds the database open, reading or writing";
    } else if (rc != SQLITE_OK) {
      reason = ReasonOf(closer);
    } else if (frames != copied) {
      reason = std::to_string(frames - copied) + " of its " + std::to_string(frames) +
               " pages were not copied back";
    } else {
      emptied = true;
    }
    ldx::Database::Close(closer);
  }
  // What is on disk decides too: another program may have written since.
  struct stat info {};
  if (stat(log.c_str(), &info) != 0) {
    if (errno == ENOENT && emptied) return "";
    if (errno != ENOENT && reason.empty()) {
      reason = std::string("its size cannot be read: ") + std::strerror(errno);
    }
  } else if (info.st_size == 0 && emptied) {
    return "";
  }
  if (reason.empty()) reason = "another program wrote to the database after it was emptied";
  return "the database's log " + log + " could not be emptied into " + path_ + " (" + reason +
         "): it may hold committed rows that the database file lacks, and a file copied over " +
         "the database would be mixed with it; keep it beside the database and do not copy, " +
         "move or replace the database without it; close the other program or make room, then " +
         "start and stop the server once more, which empties it";
}

uint64_t DatabaseProvider::restart_tries() const { return writers_->restart_tries(); }

std::unique_lock<std::mutex> DatabaseProvider::HoldCheckpointTurn() {
  return std::unique_lock(writers_->checkpoints());
}

DatabaseProvider::RequestDeadline::RequestDeadline(Clock::time_point deadline)
    : previous_(tls_request_deadline) {
  tls_request_deadline = deadline;
}

DatabaseProvider::RequestDeadline::~RequestDeadline() { tls_request_deadline = previous_; }

sqlite3* DatabaseProvider::GetHandle() {
  ThreadConnection& mine = tls_connection;
  if (mine.provider_id == id_ && mine.handle) return mine.handle.get();
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path_).c_str());
  mine.damage = damage_;
  mine.mutex = handle ? sqlite3_db_mutex(handle.get()) : nullptr;
  // The plug-in that gets no connection says that this line tells why.
  const auto fail = [&]() -> sqlite3* {
    // Back to the connection the thread keeps, if any: this one closes.
    mine.damage = mine.state ? mine.state->damage : nullptr;
    mine.mutex = mine.handle ? sqlite3_db_mutex(mine.handle.get()) : nullptr;
    if (open_failure_reporter_) {
      open_failure_reporter_("cannot open a connection to the database " + path_ +
                             " for a request: " +
                             (handle ? ReasonOf(handle.get()) : "it cannot be opened"));
    }
    return nullptr;
  };
  if (!handle || !ConfigureConnection(handle.get())) return fail();
  auto state = std::make_unique<ConnectionState>();
  state->queue = writers_;
  state->damage = damage_;
  std::string frames;
  if (!RunPragma(handle.get(), "PRAGMA wal_autocheckpoint", &frames)) return fail();
  state->checkpoint_frames = std::atoi(frames.c_str());
  if (log_limit_ > 0) {
    std::string page_size;
    if (!RunPragma(handle.get(), "PRAGMA page_size", &page_size)) return fail();
    const int64_t frame_bytes = std::atoll(page_size.c_str()) + 24;  // a frame's header
    state->restart_frames = static_cast<int>(
        std::clamp<int64_t>(log_limit_ / frame_bytes, 1, std::numeric_limits<int>::max()));
    const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(log_limit_);
    if (!RunPragma(handle.get(), limit.c_str(), nullptr)) return fail();
  }
  sqlite3_busy_handler(handle.get(), BusyHandler, state.get());
  sqlite3_wal_hook(handle.get(), OnCommit, state.get());
  sqlite3_commit_hook(handle.get(), RefuseOnceDamaged, state.get());
  mine.handle = std::move(handle);  // closes a connection of an older provider
  mine.state = std::move(state);
  mine.provider_id = id_;
  return mine.handle.get();
}

}  // namespace httplodes
