// A server for base-unit tests: the real HttpLodes process with the real
// LdxKestrel.so over loopback HTTP, on a version-8 database made by the
// updater's own creation run, with the shipped text catalogue, everything in
// the test's temporary home.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "LdxKestrel/testing/kestrel_requests.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "testing/temp_dir.h"
#include "testing/version8_database.h"
#include "tests/server_process.h"

namespace system_test {

class KestrelServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path();
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    std::filesystem::create_directories(plugins_);
    database_ = data_ / "Database" / "Lodestar.db3";
    testing_support::CreateVersion8Database(database_.string());
    std::filesystem::copy_file(std::filesystem::path(BinDir()) / "LdxKestrel.so",
                               plugins_ / "LdxKestrel.so");
    std::filesystem::copy_file(std::filesystem::path(BinDir()) / "Manager_Settings_Default.dat",
                               notificationSettings());
  }

  std::filesystem::path notificationSettings() const { return data_ / "Manager_Settings.dat"; }

  // `texts` replaces the shipped text catalogue.
  void StartServer(const std::string& texts = LODESTAR_SOURCE_DIR "/data/TextCatalogue.txt") {
    std::ofstream(data_ / "PluginSettings.txt")
        << "Plugin-Timeout=" << timeout_ << "\nPlugin-AdjustableTime=" << adjustableTime_
        << "\nPlugin-Company=korvex\n"
        << "Plugin-Language=ENG\nPlugin-SrvMyDoc-Dir=" << data_.string() << "\n"
        << "PluginDatabase-RecdataMaxCount=100\n"
        << "Plugin-NotificationSettings=" << notificationSettings().string() << "\n"
        << "LdxKestrel-RecDir=" << (root_ / "rec").string() << "\n"
        << "LdxKestrel-RecSeparateSerial=" << (recSeparateSerial_ ? "Yes" : "No") << "\n"
        << "LdxKestrel-RecSave=" << (recSave_ ? "Yes" : "No") << "\nLdxKestrel-RecSaveQuail=No\n"
        << extraSettings_;
    server_ = std::make_unique<ServerProcess>(
        root_.string(), std::vector<std::string>{"--plugin-dir", plugins_.string(), "--data-dir",
                                                 data_.string(), "--texts", texts});
    client_ = std::make_unique<httplodes_test::HttpClient>(server_->port());
  }

  httplodes_test::HttpResponse Send(const kestrel_testing::KestrelRequest& request) {
    return client_->Exchange(request.http());
  }
  httplodes_test::HttpResponse Send(const std::string& raw) { return client_->Exchange(raw); }

  // The rows of `sql` (testing_support::DumpRows) on a connection of its own.
  std::string Dump(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out = testing_support::DumpRows(db, sql);
    sqlite3_close(db);
    return out;
  }

  // Calls `row` for each row of `sql`, read on a connection of its own.
  void EachRow(const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

  // Settings of the next StartServer.
  int timeout_ = 60;         // Plugin-Timeout
  int adjustableTime_ = 60;  // Plugin-AdjustableTime
  bool recSave_ = false;
  bool recSeparateSerial_ = false;
  std::string extraSettings_;  // further lines, each ending in "\n"

  testing_support::TempHome home_;
  std::filesystem::path root_, plugins_, data_, database_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<httplodes_test::HttpClient> client_;
};

}  // namespace system_test
