// The fixture of the base-unit system tests: the real HttpLodes process
// with the real LdxKestrel.so over loopback HTTP, on a version-8 database
// made by the updater's own creation run, with the shipped text catalogue.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "HttpLodes/tests/http_client.h"
#include "LdxKestrel/testing/kestrel_requests.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "tests/server_process.h"
#include "testing/temp_dir.h"

namespace system_test {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using kestrel_testing::KestrelRequest;
namespace fs = std::filesystem;

// The rows of `sql`, columns joined by ' ' and rows by '\n'.
inline std::string Dump(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string out;
  auto onRow = [](void* text, int n, char** values, char**) {
    auto& o = *static_cast<std::string*>(text);
    for (int i = 0; i < n; ++i) {
      if (i > 0) o += ' ';
      o += values[i] != nullptr ? values[i] : "NULL";
    }
    o += "\n";
    return 0;
  };
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), onRow, &out, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
  }
  sqlite3_free(error);
  sqlite3_close(db);
  return out;
}

class KestrelServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path();
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    fs::create_directories(plugins_);
    database_ = data_ / "Database" / "Lodestar.db3";
    testing_support::CreateVersion8Database(database_.string());
    fs::copy_file(fs::path(BinDir()) / "LdxKestrel.so", plugins_ / "LdxKestrel.so");
    fs::copy_file(fs::path(BinDir()) / "Manager_Settings_Default.dat",
                  data_ / "Manager_Settings.dat");
  }

  // `texts`: the text catalogue the host reads.
  void StartServer(int timeoutSeconds = 60,
                   const std::string& texts = LODESTAR_SOURCE_DIR "/data/TextCatalogue.txt") {
    std::ofstream(data_ / "PluginSettings.txt")
        << "Plugin-Timeout=" << timeoutSeconds << "\n"
        << "Plugin-AdjustableTime=" << adjustableTime_ << "\n"
        << "Plugin-Company=korvex\nPlugin-Language=ENG\n"
        << "Plugin-SrvMyDoc-Dir=" << data_.string() << "\n"
        << "PluginDatabase-RecdataMaxCount=100\n"
        << "Plugin-NotificationSettings=" << (data_ / "Manager_Settings.dat").string() << "\n"
        << "LdxKestrel-RecDir=" << (root_ / "rec").string() << "\n"
        << "LdxKestrel-RecSeparateSerial=" << (recSeparateSerial_ ? "Yes" : "No") << "\n"
        << "LdxKestrel-RecSave=" << (recSave_ ? "Yes" : "No") << "\n"
        << "LdxKestrel-RecSaveQuail=No\n";
    server_ = std::make_unique<ServerProcess>(
        root_.string(),
        std::vector<std::string>{"--plugin-dir", plugins_.string(), "--data-dir", data_.string(),
                                 "--texts", texts});
    client_ = std::make_unique<HttpClient>(server_->port());
  }

  HttpResponse Send(const KestrelRequest& request) { return client_->Exchange(request.http()); }

  std::string Dump(const std::string& sql) const { return system_test::Dump(database_, sql); }
  std::string Settings() const {
    return Dump("SELECT type, counter FROM t_kestrelb_setting ORDER BY type, counter");
  }
  std::string Devices() const { return Dump("SELECT serial FROM t_device ORDER BY id"); }
  // Everything a settings post writes, for "nothing written" checks.
  std::string Written() const {
    return Dump(
        "SELECT (SELECT count(*) FROM t_device), (SELECT count(*) FROM t_kestrelb_setting), "
        "(SELECT count(*) FROM t_device_property), (SELECT count(*) FROM t_latest_device_info), "
        "(SELECT count(*) FROM t_latest_device_info_ch), (SELECT count(*) FROM t_ch_property), "
        "(SELECT group_concat(name) FROM t_device_property)");
  }

  // Settings of the next StartServer.
  int adjustableTime_ = 60;
  bool recSave_ = false;
  bool recSeparateSerial_ = false;

  testing_support::TempHome home_;
  fs::path root_, plugins_, data_, database_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<HttpClient> client_;
};

inline std::string Serial(uint32_t serial) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

}  // namespace system_test
