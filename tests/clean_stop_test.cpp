// What the real host leaves on disk when it stops: after every stop that
// ends with exit code 0 the database file alone holds every row it answered,
// and its log beside it is empty or gone, so that a backup copied over the
// database with cp reads as the backup and nothing else. A stop that cannot
// get there (another program reads the database) says so and is no success.
//
// The writes come from the test plug-in's /insert path, one transaction on
// the connection the host lends, as the device plug-ins write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "ldx/core/database.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/manager_messages.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "tests/query_text.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::MakeRequest;
namespace fs = std::filesystem;

// What a database file reads as when opened as it lies, with whatever log
// is beside it: its integrity check, its row count and its highest row.
struct Reading {
  std::string integrity, rows, highest;
  bool operator==(const Reading&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Reading& r) {
  return out << "{integrity " << r.integrity << ", rows " << r.rows << ", highest " << r.highest
             << "}";
}
Reading Read(const fs::path& file) {
  sqlite3* db = nullptr;
  Reading reading{"<cannot open>", "", ""};
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    reading = {QueryText(db, "PRAGMA integrity_check"),
               QueryText(db, "SELECT count(*) FROM probe_rows"),
               QueryText(db, "SELECT max(n) FROM probe_rows")};
  }
  sqlite3_close(db);
  return reading;
}
Reading Rows(int count) { return {"ok", std::to_string(count), std::to_string(count - 1)}; }

class CleanStopTest : public ::testing::Test {
 protected:
  void SetUp() override { Prepare("first"); }

  // A folder of the test's home with the test plug-in and a data folder
  // whose database is of the current version, with the plug-in's table.
  void Prepare(const std::string& name) {
    root_ = home_.path() / name;
    backup_ = root_ / "backup.db3";
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    fs::create_directories(plugins_);
    fs::create_directories(data_ / "Database");
    fs::copy_file(fs::path(HOST_TEST_PLUGIN_DIR) / "ProbeSwitchyard.so",
                  plugins_ / "Switchyard.so");
    database_ = ldx::DatabasePath(data_.string());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    const std::string setup =
        "PRAGMA user_version = " + std::to_string(ldx::Database::kSchemaVersion) +
        "; CREATE TABLE probe_rows (client INTEGER, n INTEGER)";
    ASSERT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  void StartServer(const std::vector<std::string>& extra = {}) {
    fs::remove(root_ / "port");  // a killed host's port file would be read as the new one
    std::vector<std::string> args{"--plugin-dir", plugins_.string(), "--data-dir", data_.string()};
    args.insert(args.end(), {"--texts", (root_ / "none.txt").string()});
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ServerProcess>(root_.string(), args);
  }

  // Rows n = from..to-1, each its own transaction, each answered 200.
  void Insert(int from, int to) {
    HttpClient client(server_->port());
    for (int n = from; n < to; ++n) {
      ASSERT_EQ(
          client.Exchange(MakeRequest("POST", "/insert/1/" + std::to_string(n), "", "x")).status,
          200)
          << server_->Stderr();
    }
  }

  // An online copy of the live database, as the manager's scheduled backup
  // takes one.
  void Backup() {
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &from, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(backup_.c_str(), &to), SQLITE_OK);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    sqlite3_backup_finish(backup);
    sqlite3_close(from);
    sqlite3_close(to);
  }

  // Another program's connection to `file`, holding a read transaction
  // (its snapshot) open; null when it cannot.
  static sqlite3* HoldReadTransaction(const fs::path& file) {
    sqlite3* reader = nullptr;
    if (sqlite3_open(file.c_str(), &reader) != SQLITE_OK ||
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM probe_rows", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      sqlite3_close(reader);
      return nullptr;
    }
    return reader;
  }

  uintmax_t LogBytes() const {
    std::error_code missing;
    const uintmax_t size = fs::file_size(database_ + "-wal", missing);
    return missing ? 0 : size;
  }

  // The database file by itself, copied away from its log.
  Reading FileAlone() const {
    const fs::path alone = root_ / "alone.db3";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(alone.string() + suffix);
    fs::copy_file(database_, alone);
    return Read(alone);
  }

  // The backup put in place as anyone restores a file; the log and its
  // index the stop left stay beside it.
  Reading RestoredBackup() const {
    fs::copy_file(backup_, database_, fs::copy_options::overwrite_existing);
    return Read(database_);
  }

  testing_support::TempHome home_;
  fs::path root_, plugins_, data_, backup_;
  std::string database_;
  std::unique_ptr<ServerProcess> server_;
};

// SIGTERM, SIGINT (Ctrl-C), SIGHUP (a closed terminal), with the log's
// limit and without, and a stop that meets a request still running: each
// leaves the database whole.
TEST_F(CleanStopTest, EveryStopLeavesTheDatabaseFileWholeAndABackupReadsAsItself) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal_number;
    bool request_running;
  };
  const Case cases[] = {
      {"default limit, SIGTERM", {}, SIGTERM, false},
      {"no limit, SIGTERM", {"--wal-limit", "0"}, SIGTERM, false},
      {"no limit, SIGINT", {"--wal-limit", "0"}, SIGINT, false},
      {"no limit, SIGHUP", {"--wal-limit", "0"}, SIGHUP, false},
      {"no limit, SIGTERM during a request", {"--wal-limit", "0"}, SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.name);
    if (HasFatalFailure()) return;
    StartServer(c.args);
    Insert(0, 100);
    Backup();
    Insert(100, 400);
    std::thread running;
    if (c.request_running) {
      running = std::thread([port = server_->port()] {
        try {
          HttpClient(port).Exchange(MakeRequest("POST", "/hold", "", ""));
        } catch (const std::exception&) {
        }
      });
      for (int i = 0; i < 6000 && server_->Stderr().find("probe holding") == std::string::npos;
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_NE(server_->Stderr().find("probe holding"), std::string::npos);
    }
    EXPECT_EQ(server_->Terminate(c.signal_number), 0) << server_->Stderr();
    if (running.joinable()) running.join();
    EXPECT_EQ(LogBytes(), 0u);
    EXPECT_EQ(FileAlone(), Rows(400));
    EXPECT_EQ(RestoredBackup(), Rows(100));
  }
}

// A crash leaves the log long; a host started on it and stopped before any
// request, as the manager restarts one that ended, still leaves the file
// whole.
TEST_F(CleanStopTest, AHostStartedAfterACrashAndStoppedAtOnceLeavesTheDatabaseWhole) {
  StartServer();
  Insert(0, 100);
  Backup();
  Insert(100, 400);
  server_->Kill();
  ASSERT_GT(LogBytes(), 0u);  // what the crash left

  StartServer();
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
  EXPECT_EQ(LogBytes(), 0u);
  EXPECT_EQ(FileAlone(), Rows(400));
  EXPECT_EQ(RestoredBackup(), Rows(100));
}

// Another program's read transaction keeps the log from being emptied: the
// stop says so, keeps within the manager's wait, and ends with 1; while it
// tries, the data folder stays its own, so no second host (with a runtime
// folder of its own) starts on it. Once that program is done, the next start
// and stop empty the log.
TEST_F(CleanStopTest, AStopThatCannotEmptyTheLogSaysSoAndIsNoSuccess) {
  StartServer({"--wal-limit", "0"});
  Insert(0, 200);
  sqlite3* reader = HoldReadTransaction(database_);
  ASSERT_NE(reader, nullptr);
  const auto began = std::chrono::steady_clock::now();
  kill(server_->pid(), SIGTERM);
  // The plug-ins are gone: the host is at the log, and waits for the reader.
  for (int i = 0; i < 6000 && server_->Stderr().find("probe freed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const fs::path other_runtime = root_ / "other-runtime";
  fs::create_directories(other_runtime);
  fs::permissions(other_runtime, fs::perms::owner_all);
  testing_support::ChildProcess second(
      "/usr/bin/env",
      {"XDG_RUNTIME_DIR=" + other_runtime.string(), BinDir() + "/HttpLodes", "--plugin-dir",
       plugins_.string(), "--data-dir", data_.string(), "--listen", "127.0.0.1:0"},
      root_.string(), "second");
  EXPECT_EQ(second.Wait(60000), 1) << second.Stderr();
  EXPECT_NE(second.Stderr().find(" is served by another HttpLodes"), std::string::npos)
      << second.Stderr();
  EXPECT_EQ(server_->Terminate(), 1) << server_->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(ldx::kHaltWaitMs));
  const std::string err = server_->Stderr();
  EXPECT_NE(err.find("ERROR the database's log " + database_ + "-wal could not be emptied"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("another program holds the database open"), std::string::npos) << err;
  EXPECT_GT(LogBytes(), 0u);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);

  StartServer({"--wal-limit", "0"});
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
  EXPECT_EQ(LogBytes(), 0u);
  EXPECT_EQ(FileAlone(), Rows(200));
}

// The database reached through a link to the file: SQLite keeps the log
// beside the file the link leads to, and that log is what the stop judges.
// Held by another program's reader, it is said, with its own path, and the
// stop ends with 1; once the reader is done, the next stop empties it.
TEST_F(CleanStopTest, AStopJudgesTheLogBesideALinkedDatabasesFile) {
  const fs::path real = root_ / "elsewhere" / "Lodestar.db3";
  fs::create_directories(real.parent_path());
  fs::rename(database_, real);
  fs::create_symlink(real, database_);
  StartServer({"--wal-limit", "0"});
  Insert(0, 50);
  sqlite3* reader = HoldReadTransaction(real);
  ASSERT_NE(reader, nullptr);
  Insert(50, 60);  // after the reader's snapshot: the log must keep them
  EXPECT_EQ(server_->Terminate(), 1) << server_->Stderr();
  const std::string err = server_->Stderr();
  EXPECT_NE(err.find("ERROR the database's log " + real.string() + "-wal could not be emptied into " +
                     database_),
            std::string::npos)
      << err;
  std::error_code missing;
  EXPECT_GT(fs::file_size(real.string() + "-wal", missing), 0u);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);

  StartServer({"--wal-limit", "0"});
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
  EXPECT_EQ(fs::file_size(real.string() + "-wal", missing), 0u);
  EXPECT_TRUE(fs::is_symlink(database_));
  EXPECT_EQ(Read(real), Rows(60));
}

// The README's restore by hand, as written, after a stop that ended with 1
// because another program's reader held the log of a database reached
// through a link (or a link to a link): the file the name leads to, as
// `readlink -f` finds it, gets the backup copied over it and loses the -wal
// and -shm beside it. The next host serves the backup, whole, and none of
// the newer rows that log held; the link stays a link.
TEST_F(CleanStopTest, TheReadmesRestoreThroughALinkGivesTheBackupWhole) {
  const struct {
    const char* name;
    bool link_to_a_link;
  } cases[] = {{"a link to the file", false}, {"a link to a relative link to the file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.name);
    if (HasFatalFailure()) return;
    const fs::path real = root_ / "elsewhere" / "Lodestar.db3";
    fs::create_directories(real.parent_path());
    fs::rename(database_, real);
    if (c.link_to_a_link) {
      fs::create_symlink("elsewhere/Lodestar.db3", root_ / "middle.db3");
      fs::create_symlink(root_ / "middle.db3", database_);
    } else {
      fs::create_symlink(real, database_);
    }
    StartServer({"--wal-limit", "0"});
    Insert(0, 50);
    Backup();
    sqlite3* reader = HoldReadTransaction(database_);
    ASSERT_NE(reader, nullptr);
    Insert(50, 80);
    EXPECT_EQ(server_->Terminate(), 1) << server_->Stderr();
    // The reader ends leaving the log as it is, as one killed or opened
    // read-only does.
    sqlite3_db_config(reader, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    std::error_code missing;
    const uintmax_t log_bytes = fs::file_size(real.string() + "-wal", missing);
    ASSERT_FALSE(missing);
    ASSERT_GT(log_bytes, 0u);

    // readlink -f Database/Lodestar.db3; cp the backup over that file; rm its
    // -wal and -shm.
    const fs::path file = fs::canonical(database_);
    fs::copy_file(backup_, file, fs::copy_options::overwrite_existing);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);

    StartServer({"--wal-limit", "0"});
    EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
    EXPECT_TRUE(fs::is_symlink(database_));
    EXPECT_EQ(Read(database_), Rows(50));
  }
}

}  // namespace
}  // namespace system_test
