// A temporary home for whole-system tests of the client API: the router,
// device and client API plug-ins in a plug-in folder, an empty version-8
// database open beside the host, and the host's arguments ready for Start().
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/database.h"
#include "testing/temp_dir.h"
#include "tests/server_process.h"
#include "tests/system_settings.h"

namespace system_test {

class ComApiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path root = home_.path();
    const fs::path plugins = root / "plugins";
    const fs::path data = root / "data";
    fs::create_directories(plugins);
    fs::create_directories(data / "Database");
    for (const char* file : {"Switchyard.so", "LdxFinchw.so", "LdxBrowser.so", "LdxComApi.so"}) {
      fs::copy_file(fs::path(BinDir()) / file, plugins / file);
    }
    WriteSystemSettings(data, "ChartValueApi-Limit=1000\n");
    const std::string path = (data / "Database" / "Lodestar.db3").string();
    testing_support::CreateVersion8Database(path);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // The host writes the same file while a test reads it.
    sqlite3_busy_timeout(raw, 5000);
    db_ = ldx::Database::Handle(raw);
    args_ = {"--plugin-dir", plugins.string(), "--data-dir",
             data.string(),  "--texts",        (root / "none.txt").string()};
    run_dir_ = root.string();
  }

  // A host still running at the end must stop cleanly.
  void TearDown() override {
    if (server_ != nullptr && server_->pid() > 0) {
      EXPECT_EQ(server_->Terminate(), 0);
    }
  }

  void Start() { server_ = std::make_unique<ServerProcess>(run_dir_, args_); }

  testing_support::TempHome home_;
  ldx::Database::Handle db_;
  std::vector<std::string> args_;
  std::string run_dir_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace system_test
