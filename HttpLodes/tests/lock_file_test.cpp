#include "platform/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace platform {
namespace {

TEST(LockFileTest, OneHolderAtATimeAndReleasedWithTheObject) {
  testing_support::TempHome home;
  EXPECT_FALSE(IsLockHeld(kHostLockName));
  std::optional<LockFile> first = LockFile::TryAcquire(kHostLockName);
  ASSERT_TRUE(first);
  EXPECT_TRUE(IsLockHeld(kHostLockName));
  EXPECT_FALSE(LockFile::TryAcquire(kHostLockName));
  LockFile moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(IsLockHeld(kHostLockName));  // the moved-to object holds it
  { LockFile gone = std::move(moved); }
  EXPECT_FALSE(IsLockHeld(kHostLockName));
  EXPECT_TRUE(LockFile::TryAcquire(kHostLockName));
}

// A lock on a file of a folder: looking never makes the file, taking it
// makes it readable by all who may use the folder.
TEST(LockFileTest, LockOnAFileOfAFolder) {
  testing_support::TempDir dir;
  const std::string path = dir.file("HttpLodes.lock");
  EXPECT_FALSE(IsLockHeldAt(path));
  EXPECT_FALSE(IsLockHeldAt(dir.file("not-a-folder/HttpLodes.lock")));
  EXPECT_FALSE(std::filesystem::exists(path));
  std::optional<LockFile> held = LockFile::TryAcquireAt(path);
  ASSERT_TRUE(held);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_TRUE(IsLockHeldAt(path));
  EXPECT_FALSE(LockFile::TryAcquireAt(path));
  held.reset();
  EXPECT_FALSE(IsLockHeldAt(path));
  // One of ours made private (by an older host, or a narrow umask) is
  // opened to all again by the next holder.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_TRUE(LockFile::TryAcquireAt(path));
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// What is no file at the lock's path is neither locked nor looked through.
TEST(LockFileTest, NothingButAFileIsALockFile) {
  testing_support::TempDir dir;
  const std::string path = dir.file("HttpLodes.lock");
  std::ofstream(dir.file("target"));
  const struct {
    const char* name;
    std::function<int()> plant;
  } cases[] = {
      {"a folder", [&] { return mkdir(path.c_str(), 0700); }},
      {"a link to a file", [&] { return symlink(dir.file("target").c_str(), path.c_str()); }},
      {"a pipe", [&] { return mkfifo(path.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    ASSERT_EQ(c.plant(), 0);
    EXPECT_THROW(IsLockHeldAt(path), NotAFileError);
    EXPECT_THROW(LockFile::TryAcquireAt(path), NotAFileError);
  }
}

// A file that holds anything is no lock file of ours made private: it is
// locked as it is, never opened to others (someone's private settings
// moved onto the lock's name stay private) and never emptied.
TEST(LockFileTest, AFileWithContentKeepsItsModeAndContent) {
  testing_support::TempDir dir;
  const std::string path = dir.file("HttpLodes.lock");
  std::ofstream(path) << "mail password";
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  std::optional<LockFile> held = LockFile::TryAcquireAt(path);
  ASSERT_TRUE(held);
  EXPECT_TRUE(IsLockHeldAt(path));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  EXPECT_EQ(content.str(), "mail password");
}

// A look holds the lock shared for a moment: a taker beside a loop of
// looks always gets the lock that no one holds.
TEST(LockFileTest, LooksNeverTurnATakerAway) {
  testing_support::TempHome home;
  testing_support::TempDir dir;
  const std::string path = dir.file("HttpLodes.lock");
  std::atomic<bool> stop{false};
  std::atomic<long> looked{0};
  std::vector<std::thread> lookers;
  for (int i = 0; i < 2; ++i) {
    lookers.emplace_back([&] {
      while (!stop.load()) {
        IsLockHeldAt(path);
        IsLockHeld(kHostLockName);
        ++looked;
      }
    });
  }
  int refused = 0;
  for (int round = 0; round < 2000; ++round) {
    // Each round begins while the looks go on.
    for (const long before = looked.load(); looked.load() == before;) std::this_thread::yield();
    std::optional<LockFile> folder = LockFile::TryAcquireAt(path);
    std::optional<LockFile> host = LockFile::TryAcquire(kHostLockName);
    refused += !folder + !host;
  }
  stop.store(true);
  for (std::thread& looker : lookers) looker.join();
  EXPECT_EQ(refused, 0);
}

// The database's own lock is seen through every name that reaches the
// file, and taken by one holder at a time.
TEST(ServedFileLockTest, SeenThroughEveryNameAndHeldByOne) {
  testing_support::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "data" / "Database");
  const std::string database = dir.file("data/Database/Lodestar.db3");
  std::ofstream(database) << "SQLite format 3";
  fs::create_symlink(dir.path() / "data" / "Database", dir.path() / "linked-folder");
  fs::create_symlink(database, dir.path() / "linked-file");
  fs::create_symlink(dir.path() / "data", dir.path() / "linked-data");
  const std::string names[] = {database, dir.file("linked-folder/Lodestar.db3"),
                               dir.file("linked-file"),
                               dir.file("linked-data/Database/../Database/Lodestar.db3")};

  EXPECT_FALSE(IsFileServed(database));
  EXPECT_FALSE(IsFileServed(dir.file("missing/Lodestar.db3")));
  std::optional<ServedFileLock> held = ServedFileLock::TryTake(database);
  ASSERT_TRUE(held);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsFileServed(name));
    EXPECT_FALSE(ServedFileLock::TryTake(name));
  }
  held.reset();
  for (const std::string& name : names) {
    EXPECT_FALSE(IsFileServed(name)) << name;
  }
  // The file's bytes are the same: the lock lies far past its end.
  std::stringstream content;
  content << std::ifstream(database).rdbuf();
  EXPECT_EQ(content.str(), "SQLite format 3");
  EXPECT_THROW(ServedFileLock::TryTake(dir.file("data")), NotAFileError);
}

// A file with a second name is never taken: SQLite would keep a log beside
// each name.
TEST(ServedFileLockTest, AFileWithTwoNamesIsRefusedWithWhatToDo) {
  testing_support::TempDir dir;
  const std::string database = dir.file("Lodestar.db3");
  std::ofstream(database) << "SQLite format 3";
  EXPECT_NO_THROW(RequireOneName(database));
  EXPECT_NO_THROW(RequireOneName(dir.file("missing")));
  ASSERT_EQ(link(database.c_str(), dir.file("copy.db3").c_str()), 0);
  for (const std::string& name : {database, dir.file("copy.db3")}) {
    SCOPED_TRACE(name);
    try {
      ServedFileLock::TryTake(name);
      ADD_FAILURE() << "taken";
    } catch (const SeveralNamesError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find(name + " has 2 names (hard links): SQLite keeps one log (-wal) per "
                                 "name"),
                0u)
          << what;
      EXPECT_NE(what.find("remove the other name"), std::string::npos) << what;
    }
    EXPECT_THROW(RequireOneName(name), SeveralNamesError);
  }
  EXPECT_FALSE(std::filesystem::exists(database + "-wal"));
}

}  // namespace
}  // namespace platform
