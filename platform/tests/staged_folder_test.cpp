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

// The makers' names in these tests: fourteen digits.
bool IsStamp(const std::string& name) {
  return name.size() == 14 && name.find_first_not_of("0123456789") == std::string::npos;
}

// A maker killed while it writes leaves its hidden folder; the next sweep
// takes it, and only it: a living maker's folder, other hidden entries and
// a link to a folder stay.
TEST(StagedFolderTest, RemoveAbandonedTakesOnlyWhatEndedMakersLeft) {
  testing_support::TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere / ".20261216041502.partial-abcdef");
  const fs::path parent = dir.path() / "Backup";
  fs::create_directories(parent);
  fs::create_directory_symlink(elsewhere / ".20261216041502.partial-abcdef",
                               parent / ".20261216041503.partial-abcdef");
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
  StagedFolder::RemoveAbandoned(parent, IsStamp);
  EXPECT_EQ(Names(parent), before) << "a living maker's folder was taken";

  ASSERT_EQ(kill(maker, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(maker, &status, 0), maker);
  StagedFolder::RemoveAbandoned(parent, IsStamp);
  const std::set<std::string> after = Names(parent);
  EXPECT_EQ(after.size(), 3u);
  EXPECT_TRUE(after.count(".hidden"));
  EXPECT_TRUE(after.count(".20261216041503.partial-abcdef"));
  EXPECT_TRUE(after.count(fs::path(living->path()).filename()));
  EXPECT_TRUE(fs::exists(elsewhere / ".20261216041502.partial-abcdef"));
}

// Only the makers' own form is taken: ".<name>.partial-" and six of
// mkdtemp's characters, <name> one the caller makes. Hidden folders that
// merely look alike stay with their content, and the sweep finds the
// leftovers through a parent that is a link to the folder.
TEST(StagedFolderTest, RemoveAbandonedTakesOnlyTheMakersFormWhereverTheParentLeads) {
  const char* const look_alikes[] = {
      ".operators.partial-backup",        // a name no maker gives
      ".2026121604150.partial-AbC123",    // thirteen digits
      ".20261216041500.partial-AbC12",    // five characters
      ".20261216041500.partial-AbC1234",  // seven
      ".20261216041500.partial-AbC_12",   // not one of mkdtemp's
      ".20261216041500.Partial-AbC123",
      "20261216041500.partial-AbC123",  // not hidden
      "..partial-AbC123",
  };
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "parent a link" : "parent a folder");
    testing_support::TempDir dir;
    const fs::path folder = dir.path() / "other disk" / "backups";
    fs::create_directories(folder);
    const fs::path parent = linked ? dir.path() / "Backup" : folder;
    if (linked) fs::create_directory_symlink(folder, parent);
    for (const char* name : look_alikes) {
      fs::create_directory(folder / name);
      std::ofstream(folder / name / "notes.txt") << "kept";
    }
    fs::create_directory(folder / ".20261216041500.partial-AbC123");  // its maker ended
    std::ofstream(folder / ".20261216041500.partial-AbC123" / "Lodestar.db3") << "cut short";

    StagedFolder::RemoveAbandoned(parent.string(), IsStamp);
    EXPECT_EQ(Names(folder), std::set<std::string>(std::begin(look_alikes), std::end(look_alikes)));
    for (const char* name : look_alikes) {
      std::ifstream notes(folder / name / "notes.txt");
      std::string content;
      notes >> content;
      EXPECT_EQ(content, "kept") << name;
    }
  }
}

}  // namespace
}  // namespace platform
