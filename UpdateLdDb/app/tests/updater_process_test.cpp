// The updater as the manager and an operator run it: the real program as a
// process, with HOME and the XDG folders in a temporary folder.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "UpdateLdDb/app/db_backup.h"
#include "UpdateLdDb/app/error_codes.h"
#include "UpdateLdDb/app/tests/updater_test_support.h"
#include "UpdateLdDb/app/texts.h"
#include "ldx/core/database.h"
#include "platform/lock_file.h"
#include "platform/staged_folder.h"
#include "platform/utf.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using updldb_test::Entries;
using updldb_test::ReadFile;
using updldb_test::RunProgram;

namespace {

std::string Text(const char16_t* text) { return platform::Utf16ToUtf8(text); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Digest(const std::string& path) {
  return DbBackup::GetMD5(platform::Utf8ToUtf16(path));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

class UpdaterProcessTest : public ::testing::Test {
 protected:
  std::string DefaultDatabase() const {
    return (home_.path() / "Documents/Korvex Corp/HttpLodesSys/Database/Lodestar.db3").string();
  }
  std::string File(const std::string& name) const { return (home_.path() / name).string(); }

  // Every file under the temporary home but the lock files of the runtime
  // folder, to show that a refused run wrote nothing.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
      if (entry.is_regular_file() && !Contains(entry.path().string(), "/run/")) {
        files.push_back(entry.path().string());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  testing_support::TempHome home_;
};

TEST_F(UpdaterProcessTest, EmptyCommandLineCreatesTheDefaultDatabaseThenHasNothingToDo) {
  updldb_test::ProgramResult first = RunProgram({});
  EXPECT_EQ(first.exit_code, updldb::kExitUpToDate) << first.err;
  EXPECT_EQ(updldb_test::StoredVersion(DefaultDatabase()), 8);
  EXPECT_EQ(Count(first.out, Text(updldb::texts::kCreating)), 1u) << first.out;
  EXPECT_TRUE(Contains(first.out, Text(updldb::texts::kUpdating) + "(7/7)"));
  EXPECT_TRUE(Contains(first.out, "100%"));
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(Files(), std::vector<std::string>{DefaultDatabase()});

  const std::string created = ReadFile(DefaultDatabase());
  updldb_test::ProgramResult second = RunProgram({});
  EXPECT_EQ(second.exit_code, updldb::kExitUpToDate);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(ReadFile(DefaultDatabase()), created);
}

TEST_F(UpdaterProcessTest, NamedFileIsRefusedOrReportedWithoutTouchingIt) {
  const std::string v7 = File("old/Lodestar.db3");
  updldb_test::MakeDatabase(v7, 7);
  const std::string v8 = File("new/Lodestar.db3");
  updldb_test::MakeDatabase(v8, 8);
  const std::string garbage = File("garbage.db3");
  std::ofstream(garbage) << "this is not a database, whatever its name says";
  const std::string missing = File("missing/Lodestar.db3");
  const std::string heading = "\n\n" + Text(updldb::texts::kFileHeading) + "\n";

  const struct {
    std::string argument;
    int exit_code;
    std::string message;
  } cases[] = {
      {missing, updldb::kExitRefused, Text(updldb::texts::kFileNotFound) + heading + missing},
      {"\"" + missing + "\"", updldb::kExitRefused,
       Text(updldb::texts::kFileNotFound) + heading + missing},
      {garbage, updldb::kExitRefused, Text(updldb::texts::kReadFailed) + heading + garbage},
      {v8, updldb::kExitUpToDate, "データベース(Ver. 8)は最新バージョンです。" + heading + v8},
      // Without a terminal the question is answered No.
      {v7, updldb::kExitRefused, "データベース(Ver. 7)を更新しますか？" + heading + v7},
  };
  const std::vector<std::string> before = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const std::string old = ReadFile(v7);
    updldb_test::ProgramResult result = RunProgram({c.argument});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(ReadFile(v7), old);
  }
  // A relative path is taken from the program's current folder.
  updldb_test::ProgramResult relative = RunProgram({"missing/Lodestar.db3"}, home_.path().string());
  EXPECT_EQ(relative.exit_code, updldb::kExitRefused);
  EXPECT_TRUE(Contains(relative.err, heading + missing)) << relative.err;
}

// "--help" and "-h" were taken for database files and refused as missing;
// they print the usage (with where the default database is), create
// nothing, and leave a file of that name reachable as "./--help".
TEST_F(UpdaterProcessTest, HelpPrintsTheUsageAndCreatesNothing) {
  const std::string usage_head = "usage: UpdateLdDb [database file]\n";
  for (const std::string argument : {"--help", "-h"}) {
    SCOPED_TRACE(argument);
    updldb_test::ProgramResult result = RunProgram({argument}, home_.path().string());
    EXPECT_EQ(result.exit_code, updldb::kExitUpToDate) << result.err;
    EXPECT_TRUE(result.out.starts_with(usage_head)) << result.out;
    EXPECT_TRUE(Contains(result.out, "  " + DefaultDatabase() + "\n")) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
  updldb_test::ProgramResult named = RunProgram({"./--help"}, home_.path().string());
  EXPECT_EQ(named.exit_code, updldb::kExitRefused);
  EXPECT_TRUE(Contains(named.err, Text(updldb::texts::kFileNotFound))) << named.err;
  // Two arguments are no command line the program knows: the usage, refused.
  updldb_test::ProgramResult two = RunProgram({"a.db3", "b.db3"});
  EXPECT_EQ(two.exit_code, updldb::kExitRefused);
  EXPECT_TRUE(Contains(two.err, usage_head)) << two.err;
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(UpdaterProcessTest, OlderDefaultDatabaseIsBackedUpVerifiedAndUpgraded) {
  updldb_test::MakeDatabase(DefaultDatabase(), 5);
  const std::string old = ReadFile(DefaultDatabase());
  updldb_test::ProgramResult result = RunProgram({});
  EXPECT_EQ(result.exit_code, updldb::kExitUpToDate) << result.err;
  EXPECT_EQ(updldb_test::StoredVersion(DefaultDatabase()), 8);
  EXPECT_TRUE(Contains(result.out, Text(updldb::texts::kBackingUp)));
  EXPECT_TRUE(Contains(result.out, Text(updldb::texts::kUpdating) + "(4/4)"));
  const std::vector<std::string> backups = updldb_test::BackupFiles(DefaultDatabase());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(
      std::regex_search(backups[0], std::regex("/Database/Backup/[0-9]{14}/Lodestar\\.db3$")))
      << backups[0];
  EXPECT_EQ(ReadFile(backups[0]), old);
  // Nothing else lies beside it, such as the folder it was written in.
  EXPECT_EQ(Entries(fs::path(DefaultDatabase()).parent_path() / "Backup").size(), 1u);
}

TEST_F(UpdaterProcessTest, FailedStepWithoutTerminalRestoresAndEndsWithThree) {
  updldb_test::MakeDatabase(DefaultDatabase(), 7);
  updldb_test::ExecSql(DefaultDatabase(), "CREATE TABLE t_finch_setting(x);");
  const std::string old = ReadFile(DefaultDatabase());
  updldb_test::ProgramResult result = RunProgram({});
  EXPECT_EQ(result.exit_code, updldb::kExitFailed);
  EXPECT_TRUE(Contains(result.err, "error : 30122")) << result.err;
  EXPECT_EQ(ReadFile(DefaultDatabase()), old);
  EXPECT_TRUE(updldb_test::BackupFiles(DefaultDatabase()).empty());
}

TEST_F(UpdaterProcessTest, UnreadableDefaultDatabaseIsRefused) {
  fs::create_directories(fs::path(DefaultDatabase()).parent_path());
  std::ofstream(DefaultDatabase()) << "not a database";
  updldb_test::ProgramResult result = RunProgram({});
  EXPECT_EQ(result.exit_code, updldb::kExitRefused);
  EXPECT_TRUE(Contains(result.err, Text(updldb::texts::kReadFailed))) << result.err;
  EXPECT_EQ(ReadFile(DefaultDatabase()), "not a database");
}

TEST_F(UpdaterProcessTest, SecondCopyAndRunningServerHostAreRefused) {
  const struct {
    const char* lock;
    int exit_code;
    std::string message;
  } cases[] = {
      {updldb::kUpdaterLockName, updldb::kExitAlreadyRunning, ""},
      {platform::kHostLockName, updldb::kExitRefused, Text(updldb::texts::kServerRunning)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    std::optional<platform::LockFile> held = platform::LockFile::TryAcquire(c.lock);
    ASSERT_TRUE(held);
    updldb_test::ProgramResult result = RunProgram({});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
    EXPECT_TRUE(Files().empty());
  }
  // A host started with another runtime folder holds only its data folder's
  // lock.
  const std::string folder_lock =
      (fs::path(DefaultDatabase()).parent_path().parent_path() / "HttpLodes.lock").string();
  fs::create_directories(fs::path(folder_lock).parent_path());
  std::optional<platform::LockFile> host = platform::LockFile::TryAcquireAt(folder_lock);
  ASSERT_TRUE(host);
  updldb_test::ProgramResult result = RunProgram({});
  EXPECT_EQ(result.exit_code, updldb::kExitRefused);
  EXPECT_TRUE(Contains(result.err, Text(updldb::texts::kServerRunning))) << result.err;
  EXPECT_EQ(Files(), std::vector<std::string>{folder_lock});
}

// Starts the program without waiting, output to files under `dir`. A
// `launcher` (a program and its arguments that then runs the updater in its
// own process) goes before the updater's path.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& launcher = {}) {
  std::vector<std::string> all = launcher;
  all.push_back(updldb_test::ProgramPath());
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitExitCode(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
}

TEST_F(UpdaterProcessTest, SignalsAbortTheCreationAndLeaveNoDatabase) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    testing_support::TempDir output;
    pid_t pid = StartProgram({}, output.path().string());
    ASSERT_GT(pid, 0);
    // The creation job pauses after each statement, so it runs for seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Contains(ReadFile(output.file("out")), Text(updldb::texts::kCreating)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, signal_number);
    EXPECT_EQ(WaitExitCode(pid), updldb::kExitCancelled);
    EXPECT_TRUE(Contains(ReadFile(output.file("err")), Text(updldb::texts::kUpdateCancelled)));
    EXPECT_TRUE(Files().empty());
  }
}

// The size of the first file under `folder` that is not empty, at any depth;
// 0 while there is none.
uintmax_t CopyBytes(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;  // the run may remove it meanwhile
    if (!it->is_regular_file(gone)) continue;
    const uintmax_t size = fs::file_size(it->path(), gone);
    if (!gone && size > 0) return size;
  }
  return 0;
}

// A database of 64 MB with work to do, so that its backup's copy and check
// take a while.
void MakeDatabaseWithALongBackup(const std::string& path) {
  updldb_test::MakeDatabaseWithWork(path);
  updldb_test::ExecSql(path,
                       "CREATE TABLE filler(b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                       "SELECT i + 1 FROM n WHERE i < 64) "
                       "INSERT INTO filler SELECT zeroblob(1048576) FROM n;");
}

// A closed terminal or a kill during the copy left the copy cut short in its
// time-stamp folder, where it was named first among the backups of a damaged
// database.
TEST_F(UpdaterProcessTest, ABackupCutShortIsNeverLeftWhereBackupsAreLookedFor) {
  const fs::path backup_root = fs::path(DefaultDatabase()).parent_path() / "Backup";
  const struct {
    int signal_number;
    int exit_code;
  } cases[] = {
      // A closed terminal cancels the run as Ctrl-C does.
      {SIGHUP, updldb::kExitCancelled},
      {SIGKILL, -1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal_number);
    std::string digest;
    std::optional<int> exit_code;
    testing_support::TempDir output;
    // A run that ended by itself before the signal landed (the test was
    // kept off the processor that long) shows nothing: it is tried again.
    for (int attempt = 0; attempt < 5 && (!exit_code || *exit_code == updldb::kExitUpToDate);
         ++attempt) {
      fs::remove_all(fs::path(DefaultDatabase()).parent_path());
      MakeDatabaseWithALongBackup(DefaultDatabase());
      digest = Digest(DefaultDatabase());
      pid_t pid = StartProgram({}, output.path().string());
      ASSERT_GT(pid, 0);
      // The signal lands once the copy has begun, while it is written or
      // checked.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      uintmax_t copied = 0;
      while ((copied = CopyBytes(backup_root)) == 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(pid, c.signal_number);
      exit_code = WaitExitCode(pid);
      ASSERT_GT(copied, 0u) << "the copy never began";
    }
    EXPECT_EQ(exit_code, c.exit_code) << ReadFile(output.file("err"));
    // Nothing under a time-stamp name: at most a hidden folder.
    for (const std::string& name : Entries(backup_root)) EXPECT_EQ(name.front(), '.') << name;
    EXPECT_EQ(Digest(DefaultDatabase()), digest);
    if (c.signal_number == SIGHUP) {
      EXPECT_TRUE(Contains(ReadFile(output.file("err")), Text(updldb::texts::kUpdateCancelled)));
      EXPECT_EQ(Entries(backup_root), std::vector<std::string>{});
      continue;
    }
    // What the killed run left is cleared by the next, which backs up anew.
    updldb_test::ProgramResult next = RunProgram({});
    EXPECT_EQ(next.exit_code, updldb::kExitUpToDate) << next.err;
    const std::vector<std::string> entries = Entries(backup_root);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(std::regex_match(entries[0], std::regex("[0-9]{14}"))) << entries[0];
    EXPECT_EQ(Digest((backup_root / entries[0] / "Lodestar.db3").string()), digest);
  }
}

// True while `pid`, a child of ours, has not ended; it is left unreaped.
bool StillRuns(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// A stop signal the updater was started with ignored (SIGHUP under nohup,
// SIGINT in the background of a script) stays ignored: the update it comes
// in runs to its end, behind a whole backup. At its default, SIGHUP cancels
// the update and puts the database back.
TEST_F(UpdaterProcessTest, AStopSignalIgnoredAtTheStartLetsTheUpdateRunToItsEnd) {
  const fs::path backup_root = fs::path(DefaultDatabase()).parent_path() / "Backup";
  const struct {
    const char* name;
    int signal_number;
    const char* ignored;  // as the shell's trap names it; empty: none
  } cases[] = {
      {"SIGHUP, ignored at the start", SIGHUP, "HUP"},
      {"SIGINT, ignored at the start", SIGINT, "INT"},
      {"SIGHUP at its default", SIGHUP, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ignored = *c.ignored != '\0';
    std::vector<std::string> launcher;
    if (ignored) {
      launcher = {"/bin/sh", "-c", "trap '' " + std::string(c.ignored) + "; exec \"$0\" \"$@\""};
    }
    std::string digest;
    int exit_code = 0;
    bool came_in_the_run = false;
    testing_support::TempDir output;
    // A run that had ended before the signal came shows nothing: it is tried
    // again.
    for (int attempt = 0; attempt < 5 && !came_in_the_run; ++attempt) {
      fs::remove_all(fs::path(DefaultDatabase()).parent_path());
      MakeDatabaseWithALongBackup(DefaultDatabase());
      digest = Digest(DefaultDatabase());
      const pid_t pid = StartProgram({}, output.path().string(), launcher);
      ASSERT_GT(pid, 0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (CopyBytes(backup_root) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(pid, c.signal_number);
      came_in_the_run = StillRuns(pid);
      exit_code = WaitExitCode(pid);
      came_in_the_run = came_in_the_run || exit_code != updldb::kExitUpToDate;
    }
    const std::string err = ReadFile(output.file("err"));
    const std::vector<std::string> backups = updldb_test::BackupFiles(DefaultDatabase());
    if (ignored) {
      EXPECT_EQ(exit_code, updldb::kExitUpToDate) << err;
      EXPECT_EQ(updldb_test::StoredVersion(DefaultDatabase()), 8);
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(Digest(backups[0]), digest);
    } else {
      EXPECT_EQ(exit_code, updldb::kExitCancelled) << err;
      EXPECT_TRUE(Contains(err, Text(updldb::texts::kUpdateCancelled))) << err;
      EXPECT_EQ(Digest(DefaultDatabase()), digest);
      EXPECT_TRUE(backups.empty());
    }
  }
}

// A killed backup's hidden copy is as large as the database; a run with no
// backup to make (the database is up to date) clears it all the same, where
// the backups go: also through a Backup folder that links to another disk.
// A hidden folder someone else keeps there is no copy, however alike its
// name.
TEST_F(UpdaterProcessTest, EveryRunClearsTheCopiesOfKilledRunsAndLeavesARunningOnes) {
  const std::string named = File("named/Lodestar.db3");
  updldb_test::MakeDatabase(DefaultDatabase(), 8);
  updldb_test::MakeDatabase(named, 8);
  const struct {
    const char* name;
    bool named;
    const char* linked_to;  // Backup is a link to this folder; empty: a folder
  } cases[] = {
      {"default", false, ""},
      {"named", true, ""},
      {"default, Backup a link", false, "other disk/backups"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args =
        c.named ? std::vector<std::string>{named} : std::vector<std::string>{};
    const fs::path database = c.named ? named : DefaultDatabase();
    const fs::path backup_root = database.parent_path() / "Backup";
    fs::remove_all(backup_root);
    if (*c.linked_to != '\0') {
      fs::create_directories(File(c.linked_to));
      fs::create_directory_symlink(File(c.linked_to), backup_root);
    }
    // What a SIGKILL leaves: the staged folder, its lock gone with its maker.
    const fs::path left = backup_root / ".20260101000000.partial-AbC123";
    fs::create_directories(left);
    std::ofstream(left / "Lodestar.db3") << std::string(4096, 'x');
    const fs::path operators = backup_root / ".operators.partial-backup";
    fs::create_directories(operators);
    std::ofstream(operators / "notes.txt") << "kept";
    const std::unique_ptr<platform::StagedFolder> running =
        platform::StagedFolder::Make(backup_root.string(), "20260102000000", nullptr);
    ASSERT_NE(running, nullptr);

    updldb_test::ProgramResult result = RunProgram(args);
    EXPECT_EQ(result.exit_code, updldb::kExitUpToDate) << result.err;
    EXPECT_EQ(Entries(backup_root),
              (std::vector<std::string>{fs::path(running->path()).filename().string(),
                                        operators.filename().string()}));
    EXPECT_EQ(ReadFile((operators / "notes.txt").string()), "kept");
  }
}

TEST_F(UpdaterProcessTest, AFilePlantedAtTheBackupPathNeverReplacesTheDatabase) {
  updldb_test::MakeDatabase(DefaultDatabase(), 5);
  const std::string old = ReadFile(DefaultDatabase());
  // The test's exclusive lock holds the program in its preparation, after it
  // has chosen the backup path by the clock (it has the database open), while
  // a file is planted at every path it can have chosen.
  ldx::Database::Handle lock(platform::Utf8ToUtf16(DefaultDatabase()).c_str());
  ASSERT_TRUE(lock);
  ASSERT_EQ(sqlite3_exec(lock.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::time_t start = std::time(nullptr);
  testing_support::TempDir output;
  pid_t pid = StartProgram({}, output.path().string());
  ASSERT_GT(pid, 0);
  const auto opened = [&] {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      if (fs::read_symlink(fd.path(), ec) == fs::path(DefaultDatabase())) return true;
    }
    return false;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!opened() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const fs::path backup_root = fs::path(DefaultDatabase()).parent_path() / "Backup";
  for (std::time_t t = start - 1; t <= std::time(nullptr) + 1; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    fs::create_directories(backup_root / stamp);
    std::ofstream(backup_root / stamp / "Lodestar.db3") << "planted, not a database";
  }
  ASSERT_EQ(sqlite3_exec(lock.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);

  EXPECT_EQ(WaitExitCode(pid), updldb::kExitFailed);
  EXPECT_TRUE(Contains(ReadFile(output.file("err")), "error : 20000"))
      << ReadFile(output.file("err"));
  EXPECT_EQ(ReadFile(DefaultDatabase()), old);
  EXPECT_EQ(updldb_test::StoredVersion(DefaultDatabase()), 5);
}

// The program on a pseudo-terminal, as an operator runs it: `answers` are
// typed, one after each question. Returns the exit code; `*screen` gets
// everything the program wrote.
// With `signal_at_question`, that signal is sent when a question finds no
// answer left.
int RunOnTerminal(const std::vector<std::string>& args, std::vector<std::string> answers,
                  std::string* screen, int signal_at_question = 0, const std::string& folder = {}) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -2000;
  const std::string slave = ptsname(master);
  std::vector<std::string> all = {updldb_test::ProgramPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close(master);
    return -2000;
  }
  size_t questions_seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the program closed the terminal
    screen->append(buffer, static_cast<size_t>(got));
    size_t questions = 0;
    for (const char* prompt : {"[n]o: ", "[c]ancel: "}) {
      for (size_t at = 0; (at = screen->find(prompt, at)) != std::string::npos; ++at) ++questions;
    }
    while (questions_seen < questions && !answers.empty()) {
      const std::string line = answers.front() + "\n";
      answers.erase(answers.begin());
      (void)!write(master, line.data(), line.size());
      ++questions_seen;
    }
    if (questions_seen < questions && signal_at_question != 0) {
      kill(pid, signal_at_question);
      signal_at_question = 0;
    }
  }
  close(master);
  return WaitExitCode(pid);
}

// A damaged database with work to do was backed up, damage and all, and
// upgraded; or, where a step met the damage, the run failed without saying
// that the file is damaged or where its backups are.
TEST_F(UpdaterProcessTest, ADamagedDatabaseIsNamedAndLeftAsItIsWithoutABackup) {
  const std::string named = File("named/Lodestar.db3");
  const std::string out_of_order = "On tree page [0-9]+ cell [0-9]+: Rowid [0-9]+ out of order";
  const struct {
    const char* name;
    std::string database;
    std::string tree;
    int from;             // which leaf of the tree is copied; -1 for zeros
    int to;               // which leaf is overwritten
    std::string finding;  // a regular expression
  } cases[] = {
      {"a table leaf over another", DefaultDatabase(), "t_recdata", 0, 2, out_of_order},
      {"an index leaf zeroed", DefaultDatabase(), "idx_recdata_first_data_time", -1, 1,
       "Page [0-9]+: btreeInitPage\\(\\) returns error code 11"},
      {"a named file, on a terminal", named, "t_recdata", 0, 2, out_of_order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = fs::path(c.database).parent_path();
    fs::remove_all(folder);
    updldb_test::MakeDatabaseWithWork(c.database);
    const std::vector<int64_t> leaves = updldb_test::TreePages(c.database, c.tree, "leaf");
    ASSERT_GT(leaves.size(), 2u);
    updldb_test::OverwritePage(c.database, c.from < 0 ? 0 : leaves[c.from], leaves[c.to]);
    const std::string damaged = ReadFile(c.database);

    std::string output;
    int exit_code = 0;
    if (c.database == named) {
      exit_code = RunOnTerminal({named}, {"y"}, &output);
      EXPECT_TRUE(Contains(output, "データベース(Ver. 8)を更新しますか？")) << output;
    } else {
      const updldb_test::ProgramResult result = RunProgram({});
      exit_code = result.exit_code;
      output = result.err;
    }
    EXPECT_EQ(exit_code, updldb::kExitFailed) << output;
    EXPECT_TRUE(Contains(output, "database " + c.database + " is damaged (")) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("is damaged \\(" + c.finding + "\\): ")))
        << output;
    EXPECT_EQ(ReadFile(c.database), damaged);
    // No backup, not even begun, and no file beside it.
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"Lodestar.db3"});
  }
}

TEST_F(UpdaterProcessTest, OnATerminalItAsksAndShowsProgressInPlace) {
  const std::string named = File("named/Lodestar.db3");
  updldb_test::MakeDatabase(named, 5);
  std::string screen;
  EXPECT_EQ(RunOnTerminal({named}, {"y"}, &screen), updldb::kExitUpToDate) << screen;
  EXPECT_TRUE(Contains(screen, "データベース(Ver. 5)を更新しますか？")) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("\r\\[#+\\.*\\] +[0-9]+%"))) << screen;
  EXPECT_TRUE(Contains(screen, "] 100%")) << screen;
  EXPECT_EQ(updldb_test::StoredVersion(named), 8);
}

TEST_F(UpdaterProcessTest, OnATerminalAbortAnswersNoAndTheServerCheckFollowsYes) {
  const std::string named = File("named/Lodestar.db3");
  updldb_test::MakeDatabase(named, 7);
  const std::string old = ReadFile(named);
  std::string screen;
  EXPECT_EQ(RunOnTerminal({named}, {}, &screen, SIGINT), updldb::kExitRefused) << screen;
  EXPECT_TRUE(Contains(screen, "-> No")) << screen;

  // Confirmed, and refused all the same while the server host runs.
  std::optional<platform::LockFile> host = platform::LockFile::TryAcquire(platform::kHostLockName);
  ASSERT_TRUE(host);
  screen.clear();
  EXPECT_EQ(RunOnTerminal({named}, {"y"}, &screen), updldb::kExitRefused) << screen;
  EXPECT_TRUE(Contains(screen, "Korvex Lodestarが起動中は")) << screen;
  EXPECT_EQ(ReadFile(named), old);
  EXPECT_TRUE(updldb_test::BackupFiles(named).empty());
}

// The data folder of a named database is found from the file itself: while
// a host started with another runtime folder serves it, every spelling of
// the file's path is refused once the question is answered, before anything
// is backed up or written.
TEST_F(UpdaterProcessTest, EverySpellingOfTheDatabaseOfALiveHostIsRefused) {
  const fs::path database_folder = fs::path(DefaultDatabase()).parent_path();
  const fs::path data = database_folder.parent_path();
  updldb_test::MakeDatabase(DefaultDatabase(), 7);
  fs::create_symlink(DefaultDatabase(), File("file-link.db3"));
  fs::create_directory_symlink(database_folder, File("database-link"));
  fs::create_directory_symlink(data, File("data-link"));
  fs::create_directories(File("plugins"));
  const fs::path other_runtime = File("other-run");
  fs::create_directory(other_runtime);
  fs::permissions(other_runtime, fs::perms::owner_all);

  const std::string runtime = getenv("XDG_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", other_runtime.c_str(), 1);
  testing_support::ChildProcess host(
      (fs::path(updldb_test::ProgramPath()).parent_path() / "HttpLodes").string(),
      {"--data-dir", data.string(), "--plugin-dir", File("plugins"), "--listen", "127.0.0.1:0"},
      home_.path().string(), "host");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  bool listening = false;
  for (int second = 0; second < 300 && !listening && !host.Wait(0); ++second) {
    listening = host.WaitForStdout("listens on", 1000);
  }
  ASSERT_TRUE(listening) << host.Stderr();

  const struct {
    std::string argument;
    std::string folder;  // where it runs; empty: here
  } cases[] = {
      {DefaultDatabase(), ""},
      {"./Lodestar.db3", database_folder.string()},
      {"Lodestar.db3", database_folder.string()},
      {"../Database/Lodestar.db3", database_folder.string()},
      {(database_folder / "." / "Lodestar.db3").string(), ""},
      {(database_folder / ".." / "Database" / "Lodestar.db3").string(), ""},
      {File("file-link.db3"), ""},
      {File("database-link/Lodestar.db3"), ""},
      {"data-link/Database/Lodestar.db3", home_.path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument + " in " + c.folder);
    std::string screen;
    EXPECT_EQ(RunOnTerminal({c.argument}, {"y"}, &screen, 0, c.folder), updldb::kExitRefused)
        << screen;
    EXPECT_TRUE(Contains(screen, "データベース(Ver. 7)を更新しますか？")) << screen;
    EXPECT_TRUE(Contains(screen, "Korvex Lodestarが起動中は")) << screen;
    EXPECT_EQ(updldb_test::StoredVersion(DefaultDatabase()), 7);
    EXPECT_TRUE(updldb_test::BackupFiles(DefaultDatabase()).empty());
  }
  EXPECT_EQ(host.Terminate(60000), 0) << host.Stderr();
}

TEST_F(UpdaterProcessTest, OnATerminalRetryRunsAgainWithANewBackupAndCancelEndsWithThree) {
  updldb_test::MakeDatabase(DefaultDatabase(), 7);
  updldb_test::ExecSql(DefaultDatabase(), "CREATE TABLE t_finch_setting(x);");
  const std::string old = ReadFile(DefaultDatabase());
  std::string screen;
  EXPECT_EQ(RunOnTerminal({}, {"r", "c"}, &screen), updldb::kExitFailed) << screen;
  EXPECT_EQ(Count(screen, Text(updldb::texts::kBackingUp)), 2u) << screen;
  EXPECT_EQ(ReadFile(DefaultDatabase()), old);
}

}  // namespace
