// The data folder holds mail addresses and device data: the folders the
// system makes for it are the owner's alone, and so is every file it writes
// there (the database and its log and index files); folders and files an
// operator made keep their modes. Through the real updater and host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "HttpLodes/tests/http_client.h"
#include "ldx/core/host_paths.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

namespace fs = std::filesystem;
using httplodes_test::HttpClient;
using httplodes_test::MakeRequest;

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

class DataModesTest : public ::testing::Test {
 protected:
  // The updater makes the default database in the data folder; the host
  // then writes it through a plug-in.
  void CreateAndWrite() {
    {
      testing_support::ChildProcess updater(BinDir() + "/UpdateLdDb", {}, home_.path().string(),
                                            "updater");
      ASSERT_EQ(updater.Wait(300000), 0) << updater.Stdout() << updater.Stderr();
    }
    fs::create_directories(home_.path() / "plugins");
    fs::copy_file(fs::path(HOST_TEST_PLUGIN_DIR) / "ProbeSwitchyard.so",
                  home_.path() / "plugins" / "Switchyard.so");
    server_ = std::make_unique<ServerProcess>(
        home_.path().string(),
        std::vector<std::string>{"--plugin-dir", (home_.path() / "plugins").string(),
                                 "--data-dir", data_.string(), "--texts",
                                 (home_.path() / "none.txt").string()});
    HttpClient client(server_->port());
    ASSERT_EQ(client.Exchange(MakeRequest("POST", "/insert/1/1", "", "x")).status, 200)
        << server_->Stderr();
  }

  testing_support::TempHome home_;
  const fs::path data_ = ldx::DefaultDataFolder();
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(DataModesTest, FoldersAndFilesTheSystemMakesAreTheOwnersAlone) {
  CreateAndWrite();
  const fs::path database = ldx::DatabasePath(data_.string());
  EXPECT_EQ(ModeOf(data_), 0700u);
  EXPECT_EQ(ModeOf(database.parent_path()), 0700u);
  // While the host has the database open, in WAL mode.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(ModeOf(database.string() + suffix), 0600u) << suffix;
  }
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
}

TEST_F(DataModesTest, ModesAnOperatorChoseAreKept) {
  // The data folder laid out by hand, open to the group.
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directory(data_ / "Database");
  fs::permissions(data_ / "Database",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  CreateAndWrite();
  EXPECT_EQ(ModeOf(data_), 0750u);
  EXPECT_EQ(ModeOf(data_ / "Database"), 0750u);
  EXPECT_EQ(ModeOf(ldx::DatabasePath(data_.string())), 0600u);
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
}

}  // namespace
}  // namespace system_test
