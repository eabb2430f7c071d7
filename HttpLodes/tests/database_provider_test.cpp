#include "HttpLodes/database_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ldx/core/database.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace httplodes {
namespace {

std::string Pragma(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return value;
}

// A database of this build's schema version with the table t(x) the tests
// write to.
std::unique_ptr<DatabaseProvider> OpenWithTable(const testing_support::TempDir& dir,
                                                int64_t log_limit = kDefaultLogLimit) {
  sqlite3* setup = nullptr;
  EXPECT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &setup), SQLITE_OK);
  sqlite3_exec(setup, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
  const std::string version =
      "PRAGMA user_version = " + std::to_string(ldx::Database::kSchemaVersion);
  sqlite3_exec(setup, version.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(setup);
  std::string error;
  auto provider = DatabaseProvider::Open(dir.file("x.db3"), &error, log_limit);
  EXPECT_NE(provider, nullptr) << error;
  return provider;
}

int64_t Count(sqlite3* db) { return std::stoll(Pragma(db, "SELECT count(*) FROM t")); }

// Each of `threads` threads commits `transactions` write transactions of a few
// rows through its own lent connection; returns the result codes that were
// not SQLITE_OK.
std::vector<int> WriteFromThreads(DatabaseProvider& provider, int threads, int transactions) {
  std::vector<std::vector<int>> failures(threads);
  std::vector<std::thread> writers;
  for (int i = 0; i < threads; ++i) {
    writers.emplace_back([&provider, &failed = failures[i], transactions] {
      sqlite3* db = provider.GetHandle();
      for (int k = 0; k < transactions; ++k) {
        const int rc = sqlite3_exec(db,
                                    "BEGIN IMMEDIATE; INSERT INTO t VALUES(1); "
                                    "INSERT INTO t VALUES(1), (1), (1); COMMIT",
                                    nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
          failed.push_back(rc);
          sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::vector<int> all;
  for (const auto& failed : failures) all.insert(all.end(), failed.begin(), failed.end());
  return all;
}

TEST(DatabaseProviderTest, NeverCreatesAMissingDatabase) {
  testing_support::TempDir dir;
  std::string error;
  EXPECT_EQ(DatabaseProvider::Open(dir.file("none.db3"), &error), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.db3")));
  EXPECT_NE(error.find("none.db3"), std::string::npos);
}

TEST(DatabaseProviderTest, EachThreadHasItsOwnConnection) {
  testing_support::TempDir dir;
  auto provider = OpenWithTable(dir);
  ASSERT_NE(provider, nullptr);
  sqlite3* mine = provider->GetHandle();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(provider->GetHandle(), mine);
  EXPECT_EQ(Pragma(mine, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Pragma(mine, "PRAGMA synchronous"), "2");  // FULL

  // A transaction open on this thread does not leak into another's.
  ASSERT_EQ(sqlite3_exec(mine, "BEGIN IMMEDIATE; INSERT INTO t VALUES(1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3* other = nullptr;
  std::string other_count;
  std::thread([&] {
    other = provider->GetHandle();
    other_count = Pragma(other, "SELECT count(*) FROM t");
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(other_count, "0");
  EXPECT_EQ(sqlite3_get_autocommit(mine), 0);
  sqlite3_exec(mine, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Every writer of the host is served in turn: none waits past the busy
// time-out, which would surface as SQLITE_BUSY.
TEST(DatabaseProviderTest, ConcurrentWritersAreAllServed) {
  testing_support::TempDir dir;
  auto provider = OpenWithTable(dir);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(WriteFromThreads(*provider, 12, 150), std::vector<int>{});
  EXPECT_EQ(Count(provider->GetHandle()), 12 * 150 * 4);
}

// The write lock is released without a commit of the host's (a rollback, or
// a writer of another connection such as the manager's backup): the waiting
// writers find it by themselves.
TEST(DatabaseProviderTest, WritersWaitOutLockHoldersThatDoNotCommitThroughTheHost) {
  struct Case {
    bool lent;        // the holder is a connection the provider lent
    const char* end;  // how the holder ends its transaction
  };
  for (const Case& c : {Case{true, "ROLLBACK"}, Case{false, "COMMIT"}, Case{false, "ROLLBACK"}}) {
    SCOPED_TRACE(std::string(c.lent ? "lent " : "outside ") + c.end);
    testing_support::TempDir dir;
    auto provider = OpenWithTable(dir);
    ASSERT_NE(provider, nullptr);
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &outside), SQLITE_OK);
    std::vector<int> failures;
    std::thread holder([&] {
      sqlite3* db = c.lent ? provider->GetHandle() : outside;
      ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO t VALUES(2)", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      std::thread writers([&] { failures = WriteFromThreads(*provider, 4, 20); });
      // Long enough for the writers to queue; shorter than their time-out.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(sqlite3_exec(db, c.end, nullptr, nullptr, nullptr), SQLITE_OK);
      writers.join();
    });
    holder.join();
    sqlite3_close(outside);
    EXPECT_EQ(failures, std::vector<int>{});
    EXPECT_EQ(Count(provider->GetHandle()), 4 * 20 * 4 + (std::string(c.end) == "COMMIT"));
  }
}

// The host's commit hook stands in for SQLite's own, which checkpoints the
// log every 1000 pages: the log must still be checkpointed and reused rather
// than grow with every commit.
TEST(DatabaseProviderTest, CommitsKeepCheckpointingTheLog) {
  testing_support::TempDir dir;
  auto provider = OpenWithTable(dir);
  ASSERT_NE(provider, nullptr);
  sqlite3* db = provider->GetHandle();
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), SQLITE_OK);
  const int page = std::stoi(Pragma(db, "PRAGMA page_size"));
  // Each commit writes about ten pages of its own.
  for (int k = 0; k < 300; ++k) {
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(randomblob(40000))", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  const auto log = std::filesystem::file_size(dir.file("x.db3-wal"));
  EXPECT_LT(log, 1100u * (page + 24)) << "the log holds every commit: never checkpointed";
  EXPECT_GT(std::filesystem::file_size(dir.file("x.db3")), 200u * 40000);  // copied back
}

// Under unbroken load some reader always holds a snapshot: the log is never
// wholly copied back when a writer starts, so it never starts over by itself.
// Past its limit a commit starts it over, and the file is cut back.
TEST(DatabaseProviderTest, TheLogStaysNearItsLimitWhileReadersNeverPause) {
  constexpr int64_t kLimit = 1 << 20;
  struct Case {
    int64_t limit;
    bool bounded;
  };
  for (const Case& c : {Case{0, false}, Case{kLimit, true}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    testing_support::TempDir dir;
    auto provider = OpenWithTable(dir, c.limit);
    ASSERT_NE(provider, nullptr);
    // Two readers taking turns: the next snapshot begins before the last ends.
    // With the limit they take turns on a thread of their own, so that a
    // restart can find them between snapshots; without it they turn between
    // the commits, so that one always holds the log, however the threads are
    // scheduled.
    sqlite3* reader[2] = {nullptr, nullptr};
    for (sqlite3*& r : reader) ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &r), SQLITE_OK);
    auto turn = [&reader](int k) {
      sqlite3_exec(reader[k % 2], "BEGIN; SELECT max(rowid) FROM t", nullptr, nullptr, nullptr);
      sqlite3_exec(reader[(k + 1) % 2], "COMMIT", nullptr, nullptr, nullptr);
    };
    std::atomic<bool> writing{true};
    std::thread readers;
    if (c.bounded) {
      readers = std::thread([&] {
        for (int k = 0; writing.load(); ++k) turn(k);
      });
    }
    sqlite3* db = provider->GetHandle();
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), SQLITE_OK);
    uintmax_t largest = 0;
    // 32 MiB of commits, each of about ten pages.
    for (int k = 0; k < 800; ++k) {
      if (!c.bounded) turn(k);
      ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(randomblob(40000))", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      largest = std::max(largest, std::filesystem::file_size(dir.file("x.db3-wal")));
    }
    writing.store(false);
    if (readers.joinable()) readers.join();
    for (sqlite3* r : reader) {
      sqlite3_exec(r, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(r);
    }
    if (c.bounded) {
      EXPECT_LT(largest, 6u * kLimit);
    } else {
      EXPECT_GT(largest, 12u * kLimit) << "the readers let the log start over by itself";
    }
  }
}

// A start of the log over that meets a reader fails, and the next comes only
// after a pause (or another limit's worth of log). Writers that committed
// while the checkpoint turn was taken queue for it having found a try due;
// once the first of them has tried, the others keep the pause it began.
TEST(DatabaseProviderTest, WritersQueuedForTheCheckpointTurnKeepThePauseOfTheTryBeforeThem) {
  testing_support::TempDir dir;
  constexpr int kLimitFrames = 300;
  constexpr int64_t kFrameBytes = 4096 + 24;
  auto provider = OpenWithTable(dir, kLimitFrames * kFrameBytes);
  ASSERT_NE(provider, nullptr);
  sqlite3* db = provider->GetHandle();
  ASSERT_EQ(Pragma(db, "PRAGMA page_size"), "4096");
  // A reader that keeps its snapshot throughout: no try can end the log.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr),
            SQLITE_OK);
  while (provider->restart_tries() == 0) {
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(randomblob(3000))", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  auto frames = [&] {
    return static_cast<int64_t>(std::filesystem::file_size(dir.file("x.db3-wal")) / kFrameBytes);
  };
  auto wait_for_frames = [&](int64_t count) {
    for (int polls = 0; frames() < count; ++polls) {
      if (polls == 60000) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  std::vector<std::thread> writers;
  auto commit = [&](int bytes) {
    writers.emplace_back([&provider, bytes] {
      const std::string sql = "INSERT INTO t VALUES(randomblob(" + std::to_string(bytes) + "))";
      EXPECT_EQ(sqlite3_exec(provider->GetHandle(), sql.c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK);
    });
  };
  {
    const auto turn = provider->HoldCheckpointTurn();
    // One commit grows the log by a limit's worth, so a try is due; two
    // small ones follow it.
    const int64_t start = frames();
    commit((kLimitFrames + 1) * 4096);
    ASSERT_TRUE(wait_for_frames(start + kLimitFrames));
    for (int i = 0; i < 2; ++i) {
      const int64_t now = frames();
      commit(100);
      ASSERT_TRUE(wait_for_frames(now + 1));
    }
  }
  const auto released = std::chrono::steady_clock::now();
  for (auto& writer : writers) writer.join();
  const auto elapsed = std::chrono::steady_clock::now() - released;
  const uint64_t tries = provider->restart_tries() - 1;
  EXPECT_GE(tries, 1u);
  // One, and one more for each pause a slow machine let pass meanwhile.
  EXPECT_LE(tries, 1 + static_cast<uint64_t>(elapsed / kLogRestartPause))
      << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
}

// At the host's stop every wait for the write lock ends, however far its
// request's deadline lies.
TEST(DatabaseProviderTest, StopEndsTheWaitsForTheWriteLock) {
  testing_support::TempDir dir;
  auto provider = OpenWithTable(dir);
  ASSERT_NE(provider, nullptr);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  int rc = SQLITE_OK;
  std::thread writer([&] {
    DatabaseProvider::RequestDeadline deadline(std::chrono::steady_clock::now() +
                                               std::chrono::hours(1));
    rc = sqlite3_exec(provider->GetHandle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  });
  provider->StopWaits();
  writer.join();
  EXPECT_EQ(rc, SQLITE_BUSY);
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

// Damage is met through SQLite's error log, which must be set before SQLite
// starts, as the host's main does.
const bool kWatching = DatabaseProvider::WatchForDamage();

// Once a statement of any lent connection has met damage, no connection of
// the provider commits anything more (the transaction is rolled back, the
// words say why), while reads go on; failures of other kinds (busy, a
// constraint) never stop the writes.
TEST(DatabaseProviderTest, NothingIsCommittedOnceAStatementMetDamage) {
  ASSERT_TRUE(kWatching);
  testing_support::TempDir dir;
  ASSERT_NE(OpenWithTable(dir), nullptr);  // t(x)
  sqlite3* setup = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &setup), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(setup,
                         "CREATE TABLE u(k PRIMARY KEY); INSERT INTO u VALUES(1);"
                         "CREATE TABLE d(v); INSERT INTO d VALUES(1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(setup, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
            SQLITE_OK);
  const int page_size = std::stoi(Pragma(setup, "PRAGMA page_size"));
  const int damaged_page = std::stoi(Pragma(setup, "SELECT rootpage FROM sqlite_schema WHERE name = 'd'"));
  sqlite3_close(setup);
  std::string error;
  auto provider = DatabaseProvider::Open(dir.file("x.db3"), &error);
  ASSERT_NE(provider, nullptr) << error;
  std::vector<std::string> said;
  provider->ReportDamageTo([&said](const std::string& line) { said.push_back(line); });
  sqlite3* db = provider->GetHandle();

  // Other failures first: a constraint, and a writer that gives up waiting.
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO u VALUES(1)", nullptr, nullptr, nullptr),
            SQLITE_CONSTRAINT);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    DatabaseProvider::RequestDeadline deadline(std::chrono::steady_clock::now() +
                                               std::chrono::milliseconds(20));
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_BUSY);
  }
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);

  {
    std::fstream file(dir.file("x.db3"), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(damaged_page - 1) * page_size);
    file << std::string(page_size, '\xA5');
  }
  EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM d", nullptr, nullptr, nullptr),
            SQLITE_CORRUPT);

  // Every write of every connection is refused from now on, whole.
  std::vector<int> refused;
  std::string words;
  for (int thread = 0; thread < 2; ++thread) {
    std::thread([&] {
      sqlite3* lent = provider->GetHandle();
      refused.push_back(sqlite3_exec(lent, "INSERT INTO t VALUES(2)", nullptr, nullptr, nullptr));
      refused.push_back(sqlite3_exec(lent, "BEGIN IMMEDIATE; INSERT INTO t VALUES(2); COMMIT",
                                     nullptr, nullptr, nullptr));
      EXPECT_NE(sqlite3_get_autocommit(lent), 0);  // rolled back, nothing left open
      words = platform::Utf16ToUtf8(ldx::Database::ErrorMessage(lent, refused.back()));
    }).join();
  }
  EXPECT_EQ(refused, std::vector<int>(4, SQLITE_CONSTRAINT));
  EXPECT_NE(words.find("the database was found damaged, and nothing more is stored in it"),
            std::string::npos)
      << words;
  EXPECT_EQ(Pragma(db, "SELECT count(*) FROM t"), "1");  // reads go on
  provider.reset();  // the line is said by then
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("; until the server is started again it stores nothing more"),
            std::string::npos)
      << said[0];

  sqlite3* after = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &after), SQLITE_OK);
  EXPECT_EQ(Pragma(after, "SELECT count(*) FROM t"), "1");
  sqlite3_close(after);
}

// Writes bytes that are no page over the root page of `table` in the
// database `file`, whose log holds none of that table's pages.
void OverwriteRootPage(const std::string& file, const std::string& table) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const int page_size = std::stoi(Pragma(db, "PRAGMA page_size"));
  const std::string root = "SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "'";
  const int page = std::stoi(Pragma(db, root.c_str()));
  sqlite3_close(db);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(page - 1) * page_size);
  out << std::string(page_size, '\xA5');
  ASSERT_TRUE(out.good());
}

// A plug-in may read SQLite files of its own, through connections of its
// own, on a thread that has a lent connection. The damage it meets there is
// none of the database's: the lent connection still commits, in the middle
// of its transaction too, and nothing is named, before the database's own
// damage and after it. That alone stops the writes, from the next commit
// on, and is named once.
TEST(DatabaseProviderTest, DamageInAPluginsOwnFileIsNoneOfTheDatabases) {
  ASSERT_TRUE(kWatching);
  testing_support::TempDir dir;
  ASSERT_NE(OpenWithTable(dir), nullptr);  // t(x)
  sqlite3* setup = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &setup), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(setup, "CREATE TABLE d(v); INSERT INTO d VALUES(1)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(setup, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(setup);
  // The plug-in's files: one with a damaged page, one that is no database.
  ASSERT_EQ(sqlite3_open(dir.file("own.db3").c_str(), &setup), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(setup, "CREATE TABLE own(v); INSERT INTO own VALUES(1), (2), (3)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(setup);
  OverwriteRootPage(dir.file("own.db3"), "own");
  std::ofstream(dir.file("text.db3")) << std::string(8192, 'x');
  const struct {
    const char* file;
    const char* sql;
    int code;
  } own_reads[] = {
      {"own.db3", "SELECT count(*) FROM own", SQLITE_CORRUPT},
      {"text.db3", "SELECT count(*) FROM sqlite_schema", SQLITE_NOTADB},
  };
  const auto read_own_files = [&] {
    for (const auto& read : own_reads) {
      sqlite3* own = nullptr;
      ASSERT_EQ(sqlite3_open(dir.file(read.file).c_str(), &own), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(own, read.sql, nullptr, nullptr, nullptr), read.code) << read.file;
      sqlite3_close(own);
    }
  };

  std::string error;
  auto provider = DatabaseProvider::Open(dir.file("x.db3"), &error);
  ASSERT_NE(provider, nullptr) << error;
  std::vector<std::string> said;
  provider->ReportDamageTo([&said](const std::string& line) { said.push_back(line); });
  sqlite3* db = provider->GetHandle();
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  read_own_files();
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  read_own_files();
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(2)", nullptr, nullptr, nullptr), SQLITE_OK);

  OverwriteRootPage(dir.file("x.db3"), "d");
  EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM d", nullptr, nullptr, nullptr), SQLITE_CORRUPT);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(3)", nullptr, nullptr, nullptr),
            SQLITE_CONSTRAINT);
  read_own_files();
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(3)", nullptr, nullptr, nullptr),
            SQLITE_CONSTRAINT);
  EXPECT_EQ(Count(db), 2);
  provider.reset();  // the line is said by then
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("database " + dir.file("x.db3") +
                                  " is damaged (database disk image is malformed, met by a "
                                  "plug-in's statement)"))
      << said[0];
}

// The rows of `file` read from a copy of it alone, without its log; and
// whether that copy passes the integrity check.
std::pair<int64_t, bool> RowsOfTheFileAlone(const testing_support::TempDir& dir,
                                            const std::string& file) {
  const std::string alone = dir.file("alone.db3");
  std::filesystem::remove(alone + "-wal");
  std::filesystem::remove(alone + "-shm");
  std::filesystem::copy_file(dir.file(file), alone,
                             std::filesystem::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(alone.c_str(), &db), SQLITE_OK);
  const std::pair<int64_t, bool> read{Count(db), Pragma(db, "PRAGMA integrity_check") == "ok"};
  sqlite3_close(db);
  return read;
}

uintmax_t LogBytes(const testing_support::TempDir& dir) {
  std::error_code missing;
  const uintmax_t size = std::filesystem::file_size(dir.file("x.db3-wal"), missing);
  return missing ? 0 : size;
}

// What the stop leaves, whatever the log's limit: the database file alone
// holds every committed row, written by threads that have ended or by the
// stopping thread itself, and the log is empty.
TEST(DatabaseProviderTest, EmptyLogLeavesEveryRowInTheFileAlone) {
  for (int64_t limit : {int64_t{0}, kDefaultLogLimit}) {
    SCOPED_TRACE("log limit " + std::to_string(limit));
    testing_support::TempDir dir;
    auto provider = OpenWithTable(dir, limit);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(WriteFromThreads(*provider, 4, 50), std::vector<int>{});
    EXPECT_EQ(WriteFromThreads(*provider, 4, 50), std::vector<int>{});
    ASSERT_EQ(sqlite3_exec(provider->GetHandle(), "INSERT INTO t VALUES(2)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    ASSERT_GT(LogBytes(dir), 0u);
    EXPECT_EQ(provider->EmptyLog(std::chrono::steady_clock::now() + std::chrono::seconds(5)), "");
    EXPECT_EQ(LogBytes(dir), 0u);
    EXPECT_EQ(RowsOfTheFileAlone(dir, "x.db3"), std::make_pair(int64_t{2 * 4 * 50 * 4 + 1}, true));
  }
}

// A read transaction of another program keeps the log from being emptied:
// that is said, with the log's path and what to do, once the wait is over;
// a later try, with the reader gone, empties it. The log meant is the one
// SQLite keeps, beside the file a link given as the path leads to.
TEST(DatabaseProviderTest, EmptyLogSaysWhatAnotherProgramsReaderLeaves) {
  for (const std::string name : {"x.db3", "link.db3"}) {
    SCOPED_TRACE(name);
    testing_support::TempDir dir;
    ASSERT_NE(OpenWithTable(dir, 0), nullptr);  // makes x.db3
    std::filesystem::create_symlink(dir.file("x.db3"), dir.file("link.db3"));
    std::string error;
    auto provider = DatabaseProvider::Open(dir.file(name), &error, 0);
    ASSERT_NE(provider, nullptr) << error;
    EXPECT_EQ(WriteFromThreads(*provider, 2, 50), std::vector<int>{});
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(WriteFromThreads(*provider, 1, 10), std::vector<int>{});  // after the snapshot
    const std::string left =
        provider->EmptyLog(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    EXPECT_NE(left.find(dir.file("x.db3-wal") + " could not be emptied into " + dir.file(name)),
              std::string::npos)
        << left;
    EXPECT_NE(left.find("another program holds the database open"), std::string::npos) << left;
    EXPECT_NE(left.find("keep it beside the database"), std::string::npos) << left;
    EXPECT_GT(LogBytes(dir), 0u);

    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(provider->EmptyLog(std::chrono::steady_clock::now() + std::chrono::seconds(5)), "");
    EXPECT_EQ(LogBytes(dir), 0u);
    EXPECT_EQ(RowsOfTheFileAlone(dir, "x.db3"), std::make_pair(int64_t{(2 * 50 + 10) * 4}, true));
  }
}

}  // namespace
}  // namespace httplodes
