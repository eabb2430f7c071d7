#include "platform/staged_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The content appears under its name only once moved into place, and never
// over what is there; a folder given up on leaves nothing.
TEST(StagedFolderTest, AppearsWholeOrNotAtAll) {
  testing_support::TempDir dir;
  int error = -1;
  {
    auto staged = StagedFolder::Make(dir.path(), "20261216_020000", &error);
    ASSERT_NE(staged, nullptr) << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fs::status(staged->path()).permissions(), fs::perms::owner_all);
    std::ofstream(staged->path() + "/Lodestar.db3") << "copy";
    EXPECT_FALSE(fs::exists(staged->final_path()));
    ASSERT_EQ(staged->MoveIntoPlace(), 0);
  }
  std::ifstream placed(dir.path() / "20261216_020000" / "Lodestar.db3");
  std::string content;
  placed >> content;
  EXPECT_EQ(content, "copy");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"20261216_020000"});

  {
    auto again = StagedFolder::Make(dir.path(), "20261216_020000", &error);
    ASSERT_NE(again, nullptr);
    std::ofstream(again->path() + "/Lodestar.db3") << "other";
    EXPECT_EQ(again->MoveIntoPlace(), EEXIST);
    fs::create_directory(dir.path() / "empty");
    auto over_empty = StagedFolder::Make(dir.path(), "empty", &error);
    ASSERT_NE(over_empty, nullptr);
    EXPECT_EQ(over_empty->MoveIntoPlace(), EEXIST);
  }
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"20261216_020000", "empty"}));
  placed.close();
  std::ifstream kept(dir.path() / "20261216_020000" / "Lodestar.db3");
  kept >> content;
  EXPECT_EQ(content, "copy");
}

// A maker killed while it writes leaves its hidden folder; the next sweep
// takes it, and only it: a living maker's folder, other hidden entries and
// a link to a folder stay.
TEST(StagedFolderTest, RemoveAbandonedTakesOnlyWhatEndedMakersLeft) {
  testing_support::TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere / ".x.partial-abcdef");
  const fs::path parent = dir.path() / "Backup";
  fs::create_directories(parent);
  fs::create_directory_symlink(elsewhere / ".x.partial-abcdef", parent / ".y.partial-abcdef");
  fs::create_directory(parent / ".hidden");

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t maker = fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    int error = 0;
    auto staged = StagedFolder::Make(parent, "20261216041500", &error);
    if (staged == nullptr) _exit(1);
    std::ofstream(staged->path() + "/Lodestar.db3") << std::string(1 << 16, 'x');
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  int error = 0;
  auto living = StagedFolder::Make(parent, "20261216041501", &error);
  ASSERT_NE(living, nullptr);
  const std::set<std::string> before = Names(parent);
  ASSERT_EQ(before.size(), 4u);
  StagedFolder::RemoveAbandoned(parent);
  EXPECT_EQ(Names(parent), before) << "a living maker's folder was taken";

  ASSERT_EQ(kill(maker, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(maker, &status, 0), maker);
  StagedFolder::RemoveAbandoned(parent);
  const std::set<std::string> after = Names(parent);
  EXPECT_EQ(after.size(), 3u);
  EXPECT_TRUE(after.count(".hidden"));
  EXPECT_TRUE(after.count(".y.partial-abcdef"));
  EXPECT_TRUE(after.count(fs::path(living->path()).filename()));
  EXPECT_TRUE(fs::exists(elsewhere / ".x.partial-abcdef"));
}

}  // namespace
}  // namespace platform
