// The manager's start-up as real processes: the real HttpLodesMng and the
// real updater in a temporary home.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "HttpLodesMng/core/startup.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "platform/lock_file.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

constexpr int kStartupMs = 60000;  // the real updater creates a database meanwhile
constexpr char kCaption[] = "[Korvex Lodestar 管理画面]";

std::string BinDir() { return getenv("LODESTAR_BIN_DIR"); }

void WriteExecutable(const fs::path& path, const std::string& content) {
  std::ofstream(path) << content;
  fs::permissions(path, fs::perms::owner_all);
}

int UserVersion(const std::string& path) {
  sqlite3* db = nullptr;
  int version = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    if (sqlite3_step(statement) == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return version;
}

class ManagerProcessTest : public ::testing::Test {
 protected:
  std::string Database() const { return ldx::DatabasePath(ldx::DefaultDataFolder()); }
  std::string Manager() const { return BinDir() + "/HttpLodesMng"; }

  // A program folder of its own holding a copy of the manager (its program
  // folder is where its file lies).
  fs::path OwnProgramFolder() {
    const fs::path folder = home_.path() / "program";
    fs::create_directories(folder);
    fs::copy_file(Manager(), folder / "HttpLodesMng");
    return folder;
  }

  testing_support::TempHome home_;
};

TEST_F(ManagerProcessTest, FirstStartCreatesTheDatabaseASecondStartOnlyActivatesTheFirst) {
  // The real updater behind a wrapper that counts its runs.
  const fs::path program = OwnProgramFolder();
  const fs::path runs = home_.path() / "updater-runs";
  WriteExecutable(program / "UpdateLdDb", "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec '" +
                                              BinDir() + "/UpdateLdDb'\n");
  ASSERT_FALSE(fs::exists(Database()));

  ChildProcess first((program / "HttpLodesMng").string(), {}, home_.path(), "first");
  ASSERT_TRUE(first.WaitForStderr("the database is current", kStartupMs)) << first.Stderr();
  EXPECT_EQ(UserVersion(Database()), 8);

  ChildProcess second((program / "HttpLodesMng").string(), {}, home_.path(), "second");
  EXPECT_EQ(second.Wait(10000), 0) << second.Stderr();
  EXPECT_TRUE(first.WaitForStderr("activated by a second start", 5000)) << first.Stderr();
  EXPECT_EQ(ldx::ReadWholeFile(runs.string(), nullptr), "run\n");  // the second never ran it
  EXPECT_EQ(first.Terminate(), 0);
}

TEST_F(ManagerProcessTest, UpdaterRefusalEndsWithOneAndNoMessage) {
  std::optional<platform::LockFile> host = platform::LockFile::TryAcquire(platform::kHostLockName);
  ASSERT_TRUE(host);
  ChildProcess manager(Manager(), {}, home_.path(), "manager");
  EXPECT_EQ(manager.Wait(kStartupMs), 1);
  EXPECT_EQ(manager.Stderr().find(kCaption), std::string::npos) << manager.Stderr();
  EXPECT_FALSE(fs::exists(Database()));
}

TEST_F(ManagerProcessTest, WithoutAnUpdaterBesideItMessage2150ReadsMinus10) {
  const fs::path program = OwnProgramFolder();
  ChildProcess manager((program / "HttpLodesMng").string(), {}, home_.path(), "manager");
  EXPECT_EQ(manager.Wait(10000), 1);
  EXPECT_NE(manager.Stderr().find(std::string(kCaption) +
                                  " 2150: データベースの確認に失敗しました(-10)。"),
            std::string::npos)
      << manager.Stderr();
}

TEST_F(ManagerProcessTest, AFailedUpdateGoesOnWithTheDatabaseNotCurrent) {
  // Version-8 tables under a stored version 7: the upgrade steps collide.
  testing_support::CreateVersion8Database(Database());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::ofstream(ldx::PluginSettingsPath(ldx::DefaultDataFolder())) << "Plugin-Timeout=30\n";

  ChildProcess manager(Manager(), {"--server", "127.0.0.1:8081"}, home_.path(), "manager");
  ASSERT_TRUE(manager.WaitForStderr("server settings written for 127.0.0.1:8081", kStartupMs))
      << manager.Stderr();
  EXPECT_NE(manager.Stderr().find("the database is not current (updater code 3)"),
            std::string::npos);
  EXPECT_EQ(UserVersion(Database()), 7);
  EXPECT_EQ(fs::file_size(ldx::HttpSrvSettingsPath(ldx::DefaultDataFolder())), 512u);
  EXPECT_EQ(manager.Terminate(), 0);
}

TEST(RunDatabaseUpdaterTest, ExitCodesAndOwnCodes) {
  testing_support::TempDir dir;
  struct Case {
    const char* script;  // null: no updater
    int code;
  } cases[] = {
      {nullptr, kUpdaterNotStarted},
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 254", -2},  // the updater's -2 as the system hands it over
      {"exit 255", -1},
      {"kill -KILL $$", kUpdaterNoExitCode},
  };
  for (const Case& c : cases) {
    fs::remove(dir.path() / kUpdaterName);
    if (c.script != nullptr) {
      WriteExecutable(dir.path() / kUpdaterName, std::string("#!/bin/sh\n") + c.script + "\n");
    }
    EXPECT_EQ(RunDatabaseUpdater(dir.path().string()), c.code) << (c.script ? c.script : "none");
  }
}

}  // namespace
}  // namespace lodesmng
