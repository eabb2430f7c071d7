/*
 * Builds a throwaway home folder for one test: a plugins folder with copied modules, a data
 * folder, a version 8 database and a notification settings file, plus default plugin settings held
 * in settings_. Tests change settings_ (and may call UseLogStore) before StartServer, which writes
 * the settings file and launches the host process. After that, Send talks HTTP to the host's port,
 * NextRecord reads its log records from the mailslot reader, and Rows and Value query the database
 * read-only while the host may still be writing.
 */
#include "tests/finchw_server.h"

#include <sqlite3.h>

#include <fstream>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/notification_settings.h"
#include "platform/utf.h"

namespace system_test {
namespace fs = std::filesystem;

namespace {

// Copies the fixed-size field and cuts it at the first NUL; with no NUL, find gives npos and
// substr keeps the whole array.
template <size_t N>
std::u16string FieldText(const std::array<char16_t, N>& field) {
  std::u16string text(field.begin(), field.end());
  return text.substr(0, text.find(u'\0'));
}

}  // namespace

FinchwServerTest::FinchwServerTest()
    : root_(home_.path()),
      plugins_(root_ / "plugins"),
      data_(root_ / "data"),
      reader_(kSlotProcToLog) {
  fs::create_directories(plugins_);
  fs::create_directories(data_);
  for (const char* module : {"Switchyard.so", "LdxFinchw.so", "LdxBrowser.so"}) {
    fs::copy_file(fs::path(BinDir()) / module, plugins_ / module);
  }
  fs::copy_file(fs::path(SWITCHYARD_TEST_PLUGIN_DIR) / "LdxComApi.so", plugins_ / "LdxComApi.so");
  testing_support::CreateVersion8Database(DatabasePath());

  const fs::path notification = data_ / "Manager_Settings.dat";
  EXPECT_EQ(
      ldx::NotificationSettings().saveFile(platform::Utf8ToUtf16(notification.string()).c_str()),
      0);
  // These are only written out by StartServer, so a test's changes must come before that call.
  settings_ = {
      {"Plugin-Timeout", "60"},
      {"Plugin-AdjustableTime", "60"},
      {"Plugin-Company", "korvex"},
      {"Plugin-Language", "ENG"},
      {"Plugin-SrvMyDoc-Dir", data_.string()},
      {"PluginDatabase-RecdataMaxCount", "10000"},
      {"Plugin-NotificationSettings", notification.string()},
      {"LdxFinchw-C3SaveQsz", "No"},
      {"LdxFinchw-C3SaveDB", "Yes"},
      {"LdxFinchw-C3QszSeparateSerial", "No"},
      {"LdxFinchw-C3QszDir", (root_ / "qsz").string()},
      {"LdxFinchw-C3SaveFileName", "*n(*s)-*d"},
  };
}

// Must precede StartServer to take effect; overwrite_existing lets a second call copy the module
// again instead of failing.
void FinchwServerTest::UseLogStore(const std::string& tags) {
  fs::copy_file(fs::path(BinDir()) / "Journalix.so", plugins_ / "Journalix.so",
                fs::copy_options::overwrite_existing);
  const fs::path log = root_ / "log";
  settings_["Journalix-Save"] = "Yes";
  settings_["Journalix-MaxCount"] = "1000";
  settings_["Journalix-Dir"] = log.string();
  settings_["Journalix-BackupDir"] = (log / "backup").string();
  settings_["Journalix-CompressBackup"] = "No";
  settings_["Journalix-SaveTags"] = tags;
}

std::vector<std::string> FinchwServerTest::LogStoreData(const std::string& tag) const {
  std::vector<std::string> data;
  sqlite3* db = nullptr;
  const std::string path = (root_ / "log" / "LdxLogCurrent.db3").string();
  // Opened read-only so a missing log database is not created; the result is then empty, which
  // fails the caller's comparison.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM log_table WHERE tag = ? ORDER BY id", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, tag.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        // A zero-length blob can come back as null, so the empty string with length 0 keeps
        // emplace_back from reading through a null pointer.
        data.emplace_back(bytes != nullptr ? bytes : "", sqlite3_column_bytes(stmt, 0));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return data;
}

// Rewrites the settings file on every call, so settings changed between starts reach the next
// host.
void FinchwServerTest::StartServer() {
  {
    std::ofstream file(data_ / "PluginSettings.txt");
    for (const auto& [key, value] : settings_) file << key << "=" << value << "\n";
  }
  server_.reset();
  fs::remove(root_ / "port");  // a restarted host reports its new port there
  server_ = std::make_unique<ServerProcess>(
      root_.string(),
      std::vector<std::string>{"--plugin-dir", plugins_.string(), "--data-dir", data_.string(),
                               "--texts", LODESTAR_SOURCE_DIR "/data/TextCatalogue.txt"});
}

httplodes_test::HttpResponse FinchwServerTest::Send(const std::string& request) {
  // A new client per call, aimed at whatever port the current host process reports.
  httplodes_test::HttpClient client(server_->port());
  return client.Exchange(request);
}

std::optional<MailslotLogRecord> FinchwServerTest::NextRecord(int timeout_ms) {
  auto bytes = reader_.Receive(timeout_ms);
  // A timeout gives nullopt; a short timeout, as in NextRecord(300), lets a test check that no
  // record came.
  if (!bytes) return std::nullopt;
  return MailslotLogRecord::Decode(*bytes);
}

std::vector<std::string> FinchwServerTest::Rows(const std::string& sql) const {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  // Records a failure and returns no rows instead of aborting, so the calling comparison shows the
  // mismatch.
  if (sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << DatabasePath();
    sqlite3_close(db);
    return rows;
  }
  // Lets a read wait up to 5 s while the host holds a write lock.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // Columns are joined with "|" and NULL is spelled out, giving rows such as
        // "1|3|0|0|650066006700".
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string FinchwServerTest::Value(const std::string& sql) const {
  const std::vector<std::string> rows = Rows(sql);
  // Any count but one becomes a marker such as "<0 rows>", so a failed comparison names the row
  // count.
  if (rows.size() == 1) return rows[0];
  std::string count = "<";
  count += std::to_string(rows.size());
  count += " rows>";
  return count;
}

void FinchwServerTest::ExpectRecord(int32_t level, uint32_t number, const std::u16string& name,
                                    const std::u16string& message) {
  // ASSERT_TRUE only returns from this method, so a missing record stops the checks here but not
  // the calling test.
  const std::optional<MailslotLogRecord> record = NextRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->level, level);
  EXPECT_EQ(record->number, static_cast<int32_t>(number));
  EXPECT_EQ(Text1(*record), name);
  EXPECT_EQ(Message(*record), message);
}

std::u16string FinchwServerTest::Message(const MailslotLogRecord& record) {
  return FieldText(record.message);
}

std::u16string FinchwServerTest::Text1(const MailslotLogRecord& record) {
  return FieldText(record.text1);
}

}  // namespace system_test
