// Statements kept prepared between selects: lent clean, never left holding a
// read, finalized by whoever closes the connection, never taken from a
// connection that has gone.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/statement_cache.h"
#include "ldx/plugin/db/tests/db_test_support.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

// SQLite's memory, while it lives, from an allocator that hands back the
// block freed last of the size asked for: a connection opened after another
// closed then gets the closed one's address, as it often does in a process
// that has run a while. Only while no connection is open.
class ReusingAllocator {
 public:
  ReusingAllocator() {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &base_);
    static const sqlite3_mem_methods mine = {Malloc, Free, Realloc, Size, Roundup, Init, Shutdown, nullptr};
    installed_ = sqlite3_config(SQLITE_CONFIG_MALLOC, &mine) == SQLITE_OK;
    sqlite3_initialize();
  }
  ~ReusingAllocator() {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_MALLOC, &base_);
    sqlite3_initialize();
    for (auto& [size, blocks] : Freed()) {
      for (void* block : blocks) std::free(block);
    }
    Freed().clear();
  }
  bool installed() const { return installed_; }

 private:
  // Each block starts with its size.
  static constexpr size_t kHeader = 16;
  static std::map<int, std::vector<void*>>& Freed() {
    static std::map<int, std::vector<void*>> freed;
    return freed;
  }
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static void* Malloc(int size) {
    std::lock_guard lock(Mu());
    std::vector<void*>& same = Freed()[size];
    void* block = nullptr;
    if (!same.empty()) {
      block = same.back();
      same.pop_back();
    } else {
      block = std::malloc(kHeader + static_cast<size_t>(size));
      if (block == nullptr) return nullptr;
      *static_cast<int*>(block) = size;
    }
    return static_cast<char*>(block) + kHeader;
  }
  static void Free(void* memory) {
    if (memory == nullptr) return;
    std::lock_guard lock(Mu());
    void* block = static_cast<char*>(memory) - kHeader;
    Freed()[*static_cast<int*>(block)].push_back(block);
  }
  static int Size(void* memory) {
    return *reinterpret_cast<int*>(static_cast<char*>(memory) - kHeader);
  }
  static void* Realloc(void* memory, int size) {
    void* grown = Malloc(size);
    if (grown != nullptr && memory != nullptr) {
      std::memcpy(grown, memory, static_cast<size_t>(std::min(size, Size(memory))));
      Free(memory);
    }
    return grown;
  }
  static int Roundup(int size) { return (size + 7) & ~7; }
  static int Init(void*) { return SQLITE_OK; }
  static void Shutdown(void*) {}

  sqlite3_mem_methods base_{};
  bool installed_ = false;
};

class StatementCacheTest : public DbTest {
 protected:
  // The statements open on `on`, newest first.
  static std::vector<sqlite3_stmt*> Statements(sqlite3* on) {
    std::vector<sqlite3_stmt*> all;
    for (sqlite3_stmt* s = sqlite3_next_stmt(on, nullptr); s != nullptr; s = sqlite3_next_stmt(on, s)) {
      all.push_back(s);
    }
    return all;
  }

  // Runs the kept statement of "SELECT ?1 + n" for n in 0..count-1 rows of
  // t; returns the sum of what came back.
  static int64_t Sum(sqlite3* on, int64_t bound, const char* sql = "SELECT ?1 + 1") {
    int64_t sum = 0;
    SelectQuery query;
    query.sql = sql;
    query.reuse = true;
    query.binder = [&](sqlite3_stmt* stmt) { sqlite3_bind_int64(stmt, 1, bound); };
    query.onRow = [&](sqlite3_stmt* stmt) { sum += sqlite3_column_int64(stmt, 0); };
    ExecSelect(query, on, nullptr);
    return sum;
  }
};

TEST_F(StatementCacheTest, AReusedSelectReportsWhatAFreshOneReports) {
  const struct {
    const char* name;
    const char* sql;
    bool cancelled;
  } cases[] = {
      {"prepare", "SELEC 1", false},
      {"cancelled at a row", "SELECT 1", true},
      {"step error", "SELECT abs(-9223372036854775808)", false},
      {"cancel flag without rows", "SELECT 1 WHERE 0", true},
      {"rows", "SELECT 1 UNION ALL SELECT 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string results[2];
    // Twice reused: the second run takes the kept statement.
    for (const bool reuse : {false, true, true}) {
      int seen = 0;
      SelectQuery query;
      query.sql = c.sql;
      query.code = 77;
      query.reuse = reuse;
      query.onRow = [&](sqlite3_stmt* stmt) { seen += sqlite3_column_int(stmt, 0); };
      CancelFlag cancel{c.cancelled};
      const std::string thrown = Thrown([&] { ExecSelect(query, db(), &cancel); });
      const std::string result = thrown + " " + std::to_string(seen);
      if (!reuse) {
        results[0] = result;
      } else {
        EXPECT_EQ(result, results[0]);
      }
    }
  }
}

TEST_F(StatementCacheTest, AKeptStatementRunReportsWhatExecReports) {
  Sql("CREATE TABLE t_once (id INTEGER PRIMARY KEY, v INTEGER NOT NULL)");
  Sql("INSERT INTO t_once (id, v) VALUES (1, 1)");
  const struct {
    const char* name;
    const char* sql;
    bool cancelled;
  } cases[] = {
      {"prepare", "UPDAT t_once SET v = 2", false},
      {"step error", "INSERT INTO t_once (id, v) VALUES (1, ?1)", false},
      {"constraint", "UPDATE t_once SET v = NULL WHERE id = ?1", false},
      {"cancel flag after the run", "UPDATE t_once SET v = v + ?1", true},
      {"done", "UPDATE t_once SET v = v + ?1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string results[3];
    int run = 0;
    // Exec, then twice kept: the second run takes the kept statement.
    for (const bool kept : {false, true, true}) {
      CancelFlag cancel{c.cancelled};
      const Binder bind = [](sqlite3_stmt* stmt) { sqlite3_bind_int(stmt, 1, 1); };
      const std::string thrown = Thrown([&] {
        if (kept) ExecCached(db(), &cancel, c.sql, bind);
        else Exec(db(), &cancel, c.sql, bind);
      });
      results[run++] = thrown;
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
  }
  // Each run changed the row once, as Exec did.
  int64_t v = 0;
  SelectQuery query;
  query.sql = "SELECT v FROM t_once";
  query.onRow = [&](sqlite3_stmt* stmt) { v = sqlite3_column_int64(stmt, 0); };
  ExecSelect(query, db(), nullptr);
  EXPECT_EQ(v, 7);
}

TEST_F(StatementCacheTest, IsPreparedOnceAndLentBackResetWithoutBindings) {
  EXPECT_EQ(Sum(db(), 5), 6);
  const std::vector<sqlite3_stmt*> after_first = Statements(db());
  ASSERT_EQ(after_first.size(), 1u);
  EXPECT_EQ(Sum(db(), 7), 8);
  EXPECT_EQ(Statements(db()), after_first);

  {
    const CachedStatement lent(db(), "SELECT ?1 + 1", 1, 2);
    EXPECT_TRUE(lent.reused());
    const CachedStatement second(db(), "SELECT ?1 + 1", 1, 2);
    EXPECT_FALSE(second.reused());  // the kept one is lent out
  }
  sqlite3_stmt* kept = after_first.front();
  EXPECT_FALSE(sqlite3_stmt_busy(kept));
  char* expanded = sqlite3_expanded_sql(kept);
  ASSERT_NE(expanded, nullptr);
  EXPECT_NE(std::string(expanded).find("NULL + 1"), std::string::npos) << expanded;
  sqlite3_free(expanded);

  // A row handler that throws mid-way leaves no read open either.
  SelectQuery query;
  query.sql = "SELECT 1 UNION ALL SELECT 2";
  query.reuse = true;
  query.onRow = [](sqlite3_stmt*) { throw std::runtime_error("stop"); };
  EXPECT_EQ(Thrown([&] { ExecSelect(query, db(), nullptr); }), "std stop");
  for (sqlite3_stmt* s : Statements(db())) EXPECT_FALSE(sqlite3_stmt_busy(s));
  // A writer on another connection can still truncate the log: no reader
  // holds a snapshot.
  Sql("PRAGMA journal_mode=WAL");
  ldx::Database::Handle writer = Open();
  Sql(writer.get(), "CREATE TABLE t_later (id INTEGER)");
  int log = -1, done = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(writer.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done),
            SQLITE_OK);
  EXPECT_EQ(log, 0);
}

TEST_F(StatementCacheTest, ATextWithSomethingAfterItsStatementIsKeptToo) {
  // SQLite keeps a statement's text without what follows its semicolon.
  for (const char* sql : {"SELECT ?1 + 1; ", "SELECT ?1 + 1;\n  ", "SELECT ?1 + 1; -- the sum"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Sum(db(), 1, sql), 2);
    const std::vector<sqlite3_stmt*> first = Statements(db());
    EXPECT_EQ(Sum(db(), 2, sql), 3);
    EXPECT_EQ(Statements(db()), first);
  }
  // Three texts, three statements kept; none lost from sight on the way.
  EXPECT_EQ(CachedStatementCount(db()), 3u);
  EXPECT_EQ(Statements(db()).size(), 3u);
}

TEST_F(StatementCacheTest, ANestedRunOfTheSameTextGetsAStatementOfItsOwn) {
  int64_t inner = 0;
  SelectQuery query;
  query.sql = "SELECT ?1 * 2";
  query.reuse = true;
  query.binder = [](sqlite3_stmt* stmt) { sqlite3_bind_int(stmt, 1, 3); };
  query.onRow = [&](sqlite3_stmt*) {
    SelectQuery nested = query;
    nested.binder = [](sqlite3_stmt* stmt) { sqlite3_bind_int(stmt, 1, 10); };
    nested.onRow = [&](sqlite3_stmt* stmt) { inner = sqlite3_column_int64(stmt, 0); };
    ExecSelect(nested, db(), nullptr);
  };
  ExecSelect(query, db(), nullptr);
  EXPECT_EQ(inner, 20);
  EXPECT_EQ(Statements(db()).size(), 2u);
  EXPECT_EQ(CachedStatementCount(db()), 2u);
}

TEST_F(StatementCacheTest, ClosingFinalizesKeptStatementsAndNoOtherOnes) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(Sum(raw, 1), 2);
  // A plain close cannot: the kept statement is still there.
  EXPECT_EQ(sqlite3_close(raw), SQLITE_BUSY);

  // A statement someone holds keeps the connection open and stays usable.
  sqlite3_stmt* held = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT 42", -1, &held, nullptr), SQLITE_OK);
  EXPECT_EQ(Close(raw), SQLITE_BUSY);
  ASSERT_EQ(Statements(raw), std::vector<sqlite3_stmt*>{held});
  ASSERT_EQ(sqlite3_step(held), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(held, 0), 42);
  sqlite3_reset(held);
  // The cache still lists the statement that close finalized, on a
  // connection at the same address: it prepares anew instead.
  EXPECT_EQ(Sum(raw, 4), 5);
  EXPECT_EQ(Statements(raw).size(), 2u);
  sqlite3_finalize(held);
  EXPECT_EQ(Close(raw), SQLITE_OK);
}

TEST_F(StatementCacheTest, ConnectionsOpenedAfterOthersClosedNeverGetTheirStatements) {
  // Connections opened and closed in turn tend to reuse one address; each
  // must prepare anew (AddressSanitizer reports any touch of a statement the
  // previous close finalized).
  std::set<sqlite3*> addresses;
  for (int i = 0; i < 20; ++i) {
    ldx::Database::Handle connection = Open();
    addresses.insert(connection.get());
    EXPECT_EQ(Sum(connection.get(), i), i + 1);
    EXPECT_EQ(Sum(connection.get(), i, "SELECT ?1 + 2"), i + 2);
    EXPECT_EQ(Statements(connection.get()).size(), 2u);
  }
  // Back to the first connection of the test: its statements were never
  // kept while the others ran, so it prepares again too.
  EXPECT_EQ(Sum(db(), 1), 2);
  EXPECT_EQ(Statements(db()).size(), 1u);
  RecordProperty("addresses", static_cast<int>(addresses.size()));
}

TEST_F(StatementCacheTest, AConnectionAtAClosedOnesAddressKeepsItsOwnStatementsWithinTheBound) {
  handle_ = {};  // the allocator changes only while no connection is open
  ReusingAllocator reuse;
  ASSERT_TRUE(reuse.installed());
  sqlite3* closed = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &closed), SQLITE_OK);
  EXPECT_EQ(Sum(closed, 1, "SELECT ?1 + 1"), 2);
  EXPECT_EQ(Sum(closed, 1, "SELECT ?1 + 2"), 3);
  ASSERT_EQ(Close(closed), SQLITE_OK);  // finalizes both
  sqlite3* reopened = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &reopened), SQLITE_OK);
  ASSERT_EQ(reopened, closed) << "the allocator did not hand the address out again";

  // A text the closed one never ran is kept; then one it ran is prepared
  // anew, and the first stays kept beside it.
  EXPECT_EQ(Sum(reopened, 1, "SELECT ?1 + 3"), 4);
  EXPECT_EQ(Sum(reopened, 1, "SELECT ?1 + 1"), 2);
  EXPECT_EQ(Sum(reopened, 1, "SELECT ?1 + 3"), 4);
  EXPECT_EQ(CachedStatementCount(reopened), 2u);
  EXPECT_EQ(Statements(reopened).size(), 2u);
  // Past the bound, the statements the cache lets go are finalized.
  for (size_t i = 0; i < kStatementCacheSize + 5; ++i) {
    const std::string sql = "SELECT ?1 + 100 + " + std::to_string(i);
    EXPECT_EQ(Sum(reopened, 0, sql.c_str()), static_cast<int64_t>(i) + 100);
  }
  EXPECT_EQ(CachedStatementCount(reopened), kStatementCacheSize);
  EXPECT_EQ(Statements(reopened).size(), kStatementCacheSize);
  EXPECT_EQ(Close(reopened), SQLITE_OK);
}

TEST_F(StatementCacheTest, KeepsAtMostItsSize) {
  for (size_t i = 0; i < kStatementCacheSize + 10; ++i) {
    const std::string sql = "SELECT ?1 + " + std::to_string(i);
    EXPECT_EQ(Sum(db(), 1, sql.c_str()), static_cast<int64_t>(i) + 1);
  }
  EXPECT_EQ(CachedStatementCount(db()), kStatementCacheSize);
  EXPECT_EQ(Statements(db()).size(), kStatementCacheSize);
  // The least recently used went: the newest text is still kept.
  const std::vector<sqlite3_stmt*> before = Statements(db());
  const std::string newest = "SELECT ?1 + " + std::to_string(kStatementCacheSize + 9);
  EXPECT_EQ(Sum(db(), 1, newest.c_str()), static_cast<int64_t>(kStatementCacheSize) + 10);
  EXPECT_EQ(Statements(db()), before);
}

TEST_F(StatementCacheTest, AThreadThatEndsLeavesItsStatementsToTheConnectionsClose) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  std::thread([&] { EXPECT_EQ(Sum(raw, 2), 3); }).join();
  EXPECT_EQ(Statements(raw).size(), 1u);
  EXPECT_EQ(Close(raw), SQLITE_OK);
  // And a thread whose connection closed before it ended.
  std::thread([&] {
    ldx::Database::Handle own = Open();
    EXPECT_EQ(Sum(own.get(), 3), 4);
  }).join();
}

}  // namespace
}  // namespace dbtest
