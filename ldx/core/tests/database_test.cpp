/*
 * Exercises the SQLite wrapper. Handle holds a connection that copies share. Exec prepares a
 * statement, binds it through a callback, steps it and finalizes it, and maps each failure to a
 * code of its own. Transaction is a guard that rolls back in its destructor unless Commit or
 * Rollback ran first. Each test gets a fresh file database holding table t, whose UNIQUE column v
 * lets a second insert of the same text fail. Failures are checked through the code that
 * ThrownCode returns or that the caught DatabaseException carries.
 */
#include "ldx/core/database.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "ldx/core/exception.h"
#include "platform/utf.h"
#include "testing/deny_rollback.h"
#include "testing/ldx_code.h"
#include "testing/temp_dir.h"

namespace ldx::Database {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is kept so that a test can open a second connection on the same file.
    path_ = platform::Utf8ToUtf16(dir_.file("t.db3"));
    db_ = Handle(path_.c_str());
    ASSERT_TRUE(db_);
    Exec(db_.get(), nullptr, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT UNIQUE)");
  }

  int Count() {
    // Stays -1 when the callback never runs, so a failed query shows up as a count that no test
    // expects.
    int n = -1;
    // The callback stores the single row's text as an int and returns 0 so that sqlite3_exec does
    // not abort.
    sqlite3_exec(
        db_.get(), "SELECT count(*) FROM t",
        [](void* out, int, char** v, char**) { return *static_cast<int*>(out) = std::stoi(v[0]), 0; },
        &n, nullptr);
    return n;
  }

  void Insert(const CancelFlag* cancel, const std::string& v) {
    Exec(db_.get(), cancel, "INSERT INTO t (v) VALUES (?)", [&](sqlite3_stmt* s) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on v after
      // this call.
      sqlite3_bind_text(s, 1, v.c_str(), -1, SQLITE_TRANSIENT);
    });
  }

  testing_support::TempDir dir_;
  std::u16string path_;
  Handle db_;
};

using testing_support::ThrownCode;

TEST(Handle, OpenFailuresGiveEmptyHandle) {
  EXPECT_TRUE(Handle(static_cast<const char16_t*>(nullptr)));  // in-memory
  // A path under a folder that does not exist cannot be opened, and that gives an empty handle
  // rather than a throw.
  EXPECT_FALSE(Handle(u"/no/such/folder/x.db3"));
}

TEST_F(DatabaseTest, HandleCopiesShareTheConnection) {
  Handle copy = db_;
  // The move empties db_, while copy and moved keep pointing at one connection.
  Handle moved = std::move(db_);
  EXPECT_FALSE(db_);
  EXPECT_EQ(copy.get(), moved.get());
}

TEST_F(DatabaseTest, ExecErrors) {
  try {
    // A statement that fails to prepare throws before the binder runs, and 1 is SQLite's generic
    // error code, carried in the message prefix.
    Exec(db_.get(), nullptr, "INSER INTO t", [](sqlite3_stmt*) { FAIL() << "binder called"; });
    FAIL();
  } catch (const DatabaseException& e) {
    EXPECT_EQ(e.code, kExecPrepareFailed);
    EXPECT_EQ(e.message.rfind(u"SQL-1 : ", 0), 0u);
  }
  Insert(nullptr, "a");
  try {
    // The UNIQUE column refuses the second "a". The failure surfaces at finalize, and 19 is
    // SQLite's constraint code.
    Insert(nullptr, "a");
    FAIL();
  } catch (const DatabaseException& e) {
    EXPECT_EQ(e.code, kExecFinalizeFailed);
    EXPECT_EQ(e.message.rfind(u"SQL-19 : ", 0), 0u) << platform::Utf16ToUtf8(e.message);
  }
  // COMMIT with no transaction open is an error in SQLite.
  EXPECT_EQ(ThrownCode([&] { Commit(db_.get()); }), kCommitFailed);
  // A SELECT stops after its first row without error.
  Exec(db_.get(), nullptr, "SELECT * FROM t");
}

TEST_F(DatabaseTest, CancelAfterRunKeepsTheChangeAndThrows1284) {
  // The flag is set before the call, yet the insert still runs. The row stays, and the throw
  // reports the cancel seen afterwards.
  CancelFlag cancel{true};
  EXPECT_EQ(ThrownCode([&] { Insert(&cancel, "x"); }), kExecCancelledAfterRun);
  EXPECT_EQ(Count(), 1);
}

TEST_F(DatabaseTest, CancelWhileBusyEndsTheRetryLoop) {
  Handle other(path_.c_str());
  ASSERT_TRUE(other);
  // A short busy timeout makes each step return busy quickly, so Exec keeps looping and can see
  // the flag change.
  sqlite3_busy_timeout(db_.get(), 10);
  Begin(other.get());
  // other now holds a write lock inside its open transaction, so db_'s insert cannot proceed.
  Exec(other.get(), nullptr, "INSERT INTO t (v) VALUES ('held')");
  CancelFlag cancel{false};
  auto waiting = std::async(std::launch::async, [&] { return ThrownCode([&] { Insert(&cancel, "y"); }); });
  // Still running after 200 ms shows that the busy insert retries instead of failing.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  cancel = true;
  EXPECT_EQ(waiting.get(), kExecCancelledWhileBusy);
  // The lock is released only after the cancelled insert has returned.
  Rollback(other.get());
}

TEST_F(DatabaseTest, TransactionRollsBackOnAnyException) {
  try {
    Transaction tx(db_.get());
    Insert(nullptr, "a");
    // A non-ldx exception leaves the guard's scope, and its destructor rolls back the insert.
    throw std::runtime_error("not an ldx error");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Count(), 0);
  {
    Transaction tx(db_.get());
    Insert(nullptr, "b");
    tx.Commit();
  }
  EXPECT_EQ(Count(), 1);
}

TEST_F(DatabaseTest, FailedBeginIsReportedAsItself) {
  Begin(db_.get());
  // BEGIN inside the already open transaction fails. The guard reports kBeginFailed and does not
  // roll back what it never began.
  EXPECT_EQ(ThrownCode([&] { Transaction tx(db_.get()); }), kBeginFailed);
  // The outer transaction is still open: the failed guard rolled nothing back.
  EXPECT_FALSE(sqlite3_get_autocommit(db_.get()));
  Rollback(db_.get());
}

using testing_support::DenyRollback;

TEST_F(DatabaseTest, FailedRollbackIsThrownAs1202InPlaceOfTheError) {
  const int code = ThrownCode([&] {
    Transaction tx(db_.get());
    try {
      Insert(nullptr, "a");
      throw Exception(4711, 0);
    } catch (const Exception&) {
      // deny lives only inside this handler, so tx.Rollback is refused and throws in place of
      // 4711. deny is gone by the time tx's destructor runs, so that rollback succeeds.
      DenyRollback deny(db_.get());
      tx.Rollback();
      throw;
    }
  });
  EXPECT_EQ(code, kRollbackFailed);
  // The guard rolled back when it went, once ROLLBACK was allowed again.
  EXPECT_TRUE(sqlite3_get_autocommit(db_.get()));
  EXPECT_EQ(Count(), 0);

  // A rollback that works lets the error pass on as itself.
  EXPECT_EQ(ThrownCode([&] {
              Transaction tx(db_.get());
              try {
                Insert(nullptr, "b");
                throw Exception(4711, 0);
              } catch (const Exception&) {
                tx.Rollback();
                throw;
              }
            }),
            4711);
  EXPECT_EQ(Count(), 0);
}

TEST_F(DatabaseTest, GuardReportsARollbackItCannotThrow) {
  ::testing::internal::CaptureStderr();
  {
    // Declared before tx, deny is destroyed after it, so the destructor's rollback is refused. The
    // destructor cannot throw, so it writes the report to stderr and the transaction stays open.
    DenyRollback deny(db_.get());  // outlives the guard
    Transaction tx(db_.get());
    Insert(nullptr, "a");
  }
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("ROLLBACK failed (1202): SQL-23 : "), std::string::npos) << report;
  EXPECT_FALSE(sqlite3_get_autocommit(db_.get()));
  // The test ends the transaction that the guard left open.
  Rollback(db_.get());
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace ldx::Database
