// A database file that is damaged (cut short, pages overwritten) through the
// real programs: the run command stops before the updater and the host with
// the words for it, the backups there are and how to put one in place; the
// host's --check looks at the file's header, length and schema and at both
// ends of every table and index as SQLite sees them, its -wal included, and
// writes nothing; the host names the damage once, at start when its first
// reads meet it, else at the first request that does, and answers as it did.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/host_paths.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "tests/data_folder_layout.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

namespace fs = std::filesystem;
using httplodes_test::HttpClient;
using httplodes_test::MakeRequest;

constexpr char kMalformed[] = "database disk image is malformed";
// What the host adds when a request met the damage.
constexpr char kNothingMore[] =
    "; until the server is started again it stores nothing more: writes are refused as on a full "
    "disk, so the devices keep their data and send it again";

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole line of `text` that holds `part`; "" when none does.
std::string LineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return "";
  const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The page size in the header of the database `path`.
size_t PageSize(const fs::path& path) {
  const std::string header = ReadBytes(path).substr(0, 100);
  const size_t size =
      (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
  return size == 1 ? 65536 : size;
}

// Writes bytes that are no page of any kind over `pages` of the file.
void Overwrite(const fs::path& path, const std::vector<uint32_t>& pages) {
  const size_t page_size = PageSize(path);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const uint32_t page : pages) {
    file.seekp(static_cast<std::streamoff>((page - 1) * page_size));
    file << std::string(page_size, '\xA5');
  }
  ASSERT_TRUE(file.good());
}

// The rows `sql` gives on the database `path`, first column, opened read-only.
std::vector<uint32_t> Numbers(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<uint32_t> numbers;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    numbers.push_back(static_cast<uint32_t>(sqlite3_column_int64(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return numbers;
}

// Each frame of the -wal `wal`: its page's number, then the page.
std::vector<std::pair<uint32_t, std::string>> FramesInLog(const fs::path& wal) {
  const std::string bytes = ReadBytes(wal);
  auto big_endian = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  std::vector<std::pair<uint32_t, std::string>> frames;
  if (bytes.size() < 32) return frames;
  const size_t page_size = big_endian(8);
  for (size_t at = 32; at + 24 + page_size <= bytes.size(); at += 24 + page_size) {
    frames.emplace_back(big_endian(at), bytes.substr(at + 24, page_size));
  }
  return frames;
}

// The pages of the database whose newer copies its -wal `wal` holds.
std::set<uint32_t> PagesInLog(const fs::path& wal) {
  std::set<uint32_t> pages;
  for (const auto& [page, bytes] : FramesInLog(wal)) pages.insert(page);
  return pages;
}

// A base unit's post of `type`.
std::string BaseUnitPost(const std::string& type, const std::string& content_type,
                         const std::string& body) {
  const std::string header =
      "User-Agent: KestrelB/R.01.00.20\r\nX-Korvex-API-Version: 1.0\r\nX-Korvex-Request-Type: " +
      type + "\r\nX-Korvex-BaseUnit-Serial: 50580001\r\nX-Korvex-Setting-SysCnt: 1\r\n" +
      "X-Korvex-Setting-RegCnt: 1\r\nContent-Type: " + content_type + "\r\n";
  return MakeRequest("POST", "/kestrel/api", header, body);
}

// A network logger's upload of `body`.
std::string LoggerPost(const std::string& body) {
  return MakeRequest("POST", "/finchw",
                     "User-Agent: Korvex device (FINCH-W)\r\n"
                     "Content-Type: multipart/form-data; boundary=LoggerBoundary\r\n",
                     body);
}

// The default data folder, its database made by the updater's creation run.
class DamagedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::CreateVersion8Database(database_.string()); }

  // The settings files of the data folder, as the run command lays them out.
  void LayOut() { LayOutDataFolder(data_); }

  // The root page of every table and index overwritten: none of them reads,
  // while the header and the schema on the first page do.
  void OverwriteEveryTable() {
    Overwrite(database_,
              Numbers(database_, "SELECT rootpage FROM sqlite_schema WHERE rootpage > 1"));
  }

  // A copy of the database as a backup in `folder`/`stamp`.
  fs::path PutBackup(const fs::path& folder, const std::string& stamp) {
    fs::create_directories(folder / stamp);
    fs::copy_file(database_, folder / stamp / "Lodestar.db3");
    return folder / stamp / "Lodestar.db3";
  }

  // The line for the damaged database: what was found, what to do, and
  // `backups`.
  std::string Words(const std::string& finding, const std::string& backups) const {
    return "database " + database_.string() + " is damaged (" + finding +
           "): stop the server, move it and its -wal and -shm away, and copy a backup to " +
           database_.string() + "; " + backups;
  }

  // HttpLodes --check on the data folder: its exit code, its output in `said`.
  int Check(std::string* said) {
    testing_support::ChildProcess check(BinDir() + "/HttpLodes",
                                        {"--check", "--data-dir", data_.string()},
                                        home_.path().string(), "check");
    const std::optional<int> code = check.Wait(300000);
    *said = check.Stdout() + check.Stderr();
    return code.value_or(-1);
  }

  testing_support::TempHome home_;
  const fs::path data_ = ldx::DefaultDataFolder();
  const fs::path database_ = ldx::DatabasePath(data_.string());
  const fs::path backups_ = database_.parent_path() / "Backup";
};

// The run command on a damaged database: exit 1 before the updater and the
// host, with the line that names the backups that exist, newest first, the
// updater's and the manager's alike (a time-stamp folder without its copy is
// none, nor a copy that does not open as a database), or where they would
// be; the files stay as they were.
TEST_F(DamagedDatabaseTest, RunCommandStopsAtADamagedDatabaseAndNamesItsBackups) {
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  const fs::path other_folder = home_.path() / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> damage;
    std::function<std::string()> lay_out_backups;
    std::string finding;  // its start
  } cases[] = {
      {"cut after its first page", [&] { fs::resize_file(database_, PageSize(database_)); },
       [&] {
         return "no backup found: the updater's go to " + backups_.string() +
                "/<time stamp>/, the manager's scheduled ones to " +
                (backups_ / "AutoBackup").string() + "/<time stamp>/";
       },
       kMalformed},
      {"cut in the middle", [&] { fs::resize_file(database_, fs::file_size(database_) / 2); },
       [&] {
         PutBackup(backups_, "20250101000000");
         const fs::path updater = PutBackup(backups_, "20261101093000");
         const fs::path older = PutBackup(backups_ / "AutoBackup", "20261125_020000");
         const fs::path newest = PutBackup(backups_ / "AutoBackup", "20261202_020000");
         fs::create_directories(backups_ / "AutoBackup" / "20261209_020000");
         // Newer, but no database to put in place: a copy cut short, and a
         // file of another kind. Neither is named, nor gets a -wal or -shm.
         const fs::path cut = PutBackup(backups_, "20261215000000");
         fs::resize_file(cut, fs::file_size(cut) / 2);
         std::ofstream(PutBackup(backups_ / "AutoBackup", "20261210_020000")) << "no database";
         fs::create_directories(backups_ / "not a time stamp");
         fs::copy_file(database_, backups_ / "not a time stamp" / "Lodestar.db3");
         return "backups, newest first: " + newest.string() + ", " + older.string() + ", " +
                updater.string() + " (and 1 older)";
       },
       kMalformed},
      {"pages overwritten past the first, backups where the manager's schedule says",
       [&] { OverwriteEveryTable(); },
       [&] {
         // BackupSettings.dat: 1024 bytes, the folder from byte 4.
         std::string settings(1024, '\0');
         settings.replace(4, other_folder.string().size(), other_folder.string());
         std::ofstream(data_ / "BackupSettings.dat", std::ios::binary) << settings;
         return "backups, newest first: " + PutBackup(other_folder, "20261130_020000").string();
       },
       std::string(kMalformed) + ", met at the first entry of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(other_folder);
    testing_support::CreateVersion8Database(database_.string());
    const std::string backups = c.lay_out_backups();
    c.damage();
    const std::string before = ReadBytes(database_);
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(data_)) {
      entries.push_back(entry.path().string());
    }

    testing_support::ChildProcess run(
        "/bin/bash",
        {(fs::path(LODESTAR_SOURCE_DIR) / "scripts" / "run-server.sh").string(), "--listen",
         "127.0.0.1:0"},
        home_.path().string(), "run");
    // A host that serves is stopped at once, not waited for.
    std::optional<int> code;
    for (int second = 0; second < 300 && !code; ++second) {
      code = run.Wait(1000);
      if (run.Stdout().find("listens on") != std::string::npos) break;
    }
    EXPECT_EQ(code, 1) << run.Stdout() << run.Stderr();
    // The finding is SQLite's; what follows it is the same for all.
    const std::string words = Words(c.finding, backups);
    const size_t after_finding = words.find("): stop the server");
    const std::string line = LineWith(run.Stderr(), "is damaged");
    EXPECT_TRUE(line.starts_with("HttpLodes: " + words.substr(0, after_finding))) << run.Stderr();
    EXPECT_TRUE(line.ends_with(words.substr(after_finding))) << line;
    const std::string said = run.Stdout() + run.Stderr();
    EXPECT_EQ(said.find("listens on"), std::string::npos) << said;
    // Neither the updater (its backup, its words) nor the layout ran.
    EXPECT_EQ(said.find("データベース"), std::string::npos) << said;
    EXPECT_EQ(ReadBytes(database_), before);
    std::vector<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(data_)) {
      after.push_back(entry.path().string());
    }
    EXPECT_EQ(after, entries);
  }
  unsetenv("LODESTAR_PROGRAMS");
}

// --check reads the database as SQLite does, with the commits its -wal holds
// that the file does not have yet: a page overwritten in the file that the
// -wal holds anew is no damage, one it does not hold is where the check
// reads (the last rows of a table); one further in is left to the first
// statement that meets it, whatever the file's size. The check writes
// nothing: the file and its -wal stay as they were, the commits still only
// in the -wal.
TEST_F(DamagedDatabaseTest, CheckReadsTheFileWithItsLogAndWritesNothing) {
  // Rows over several pages, then, in WAL mode, a change of the first rows
  // that stays in the -wal (no checkpoint, none at the close either).
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  for (const char* sql :
       {"CREATE TABLE check_rows(id INTEGER PRIMARY KEY, data BLOB)",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO check_rows SELECT i, zeroblob(500) FROM n",
        "PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
        "UPDATE check_rows SET data = randomblob(500) WHERE id <= 3"}) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(db);
  const fs::path wal = database_.string() + "-wal";
  const std::set<uint32_t> in_log = PagesInLog(wal);
  ASSERT_FALSE(in_log.empty());
  const uint32_t last_page = static_cast<uint32_t>(fs::file_size(database_) / PageSize(database_));
  // The page of the first rows, which the -wal holds anew; the page of the
  // last rows, which only the file holds.
  const uint32_t first_rows = *std::max_element(in_log.begin(), in_log.end());
  ASSERT_GT(first_rows, 1u);
  ASSERT_EQ(in_log.count(last_page), 0u);
  // A page of rows between the two, none of the table's root.
  const uint32_t middle_rows = (first_rows + last_page) / 2;
  ASSERT_GT(middle_rows, first_rows + 1);
  ASSERT_EQ(in_log.count(middle_rows), 0u);
  const std::vector<uint32_t> root =
      Numbers(database_, "SELECT rootpage FROM sqlite_schema WHERE name = 'check_rows'");
  ASSERT_EQ(root.size(), 1u);
  ASSERT_NE(root[0], middle_rows);

  const struct {
    const char* name;
    uint32_t page;
    int code;
  } cases[] = {
      {"whole, with commits only in the -wal", 0, 0},
      {"a page overwritten that the -wal holds anew", first_rows, 0},
      {"a page of rows in the middle overwritten", middle_rows, 0},
      {"the page of the last rows overwritten, which only the file holds", last_page, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.page != 0) Overwrite(database_, {c.page});
    const std::string file = ReadBytes(database_);
    const std::string log = ReadBytes(wal);
    std::string said;
    EXPECT_EQ(Check(&said), c.code) << said;
    if (c.code == 0) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find("HttpLodes: database " + database_.string() + " is damaged (" +
                          kMalformed + ", met at the last entry of table check_rows): "),
                std::string::npos)
          << said;
    }
    EXPECT_EQ(ReadBytes(database_), file);
    EXPECT_EQ(ReadBytes(wal), log);
  }
}

// --check reads the header and the whole schema before anything runs: a
// page size that is none, and a table whose statement no longer parses.
TEST_F(DamagedDatabaseTest, CheckFindsAHeaderOrASchemaThatDoesNotRead) {
  const std::string original = ReadBytes(database_);
  const struct {
    const char* name;
    std::function<void()> damage;
    std::string finding;
  } cases[] = {
      {"a page size that is none",
       [&] {
         std::fstream file(database_, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(16);
         file.write("\x00\x03", 2);
       },
       "file is not a database"},
      {"a table's statement cut short",
       [&] {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
         for (const char* sql : {"PRAGMA writable_schema=ON",
                                 "UPDATE sqlite_schema SET sql = 'CREATE TABLE t_recdata(' WHERE "
                                 "name = 't_recdata'"}) {
           ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
               << sqlite3_errmsg(db);
         }
         sqlite3_close(db);
       },
       "malformed database schema (t_recdata) - incomplete input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(database_, std::ios::binary | std::ios::trunc) << original;
    c.damage();
    std::string said;
    EXPECT_EQ(Check(&said), 1) << said;
    EXPECT_TRUE(said.starts_with("HttpLodes: database " + database_.string() + " is damaged (" +
                                 c.finding + "): "))
        << said;
  }
}

// A checkpoint cut short leaves the file shorter than the page count its
// first page, already written back, gives, while the -wal still holds the
// pages: the database is whole. Without its -wal the same file is cut short.
TEST_F(DamagedDatabaseTest, CheckCountsThePagesOnlyTheLogHolds) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  for (const char* sql :
       {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
        "CREATE TABLE grown(id INTEGER PRIMARY KEY, data BLOB)",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
        "INSERT INTO grown SELECT i, zeroblob(1000) FROM n"}) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(db);
  const fs::path wal = database_.string() + "-wal";
  std::string first_page;
  for (const auto& [page, bytes] : FramesInLog(wal)) {
    if (page == 1) first_page = bytes;
  }
  ASSERT_FALSE(first_page.empty());
  uint32_t pages = 0;
  for (size_t i = 28; i < 32; ++i) pages = pages << 8 | static_cast<unsigned char>(first_page[i]);
  ASSERT_GT(pages * PageSize(database_), fs::file_size(database_));
  {
    std::fstream file(database_, std::ios::binary | std::ios::in | std::ios::out);
    file.write(first_page.data(), static_cast<std::streamsize>(first_page.size()));
    ASSERT_TRUE(file.good());
  }

  const struct {
    const char* name;
    std::vector<fs::path> moved_away;
    int code;
  } cases[] = {
      {"with its -wal", {}, 0},
      {"without it", {wal, database_.string() + "-shm"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& path : c.moved_away) fs::rename(path, path.string() + ".away");
    std::string said;
    EXPECT_EQ(Check(&said), c.code) << said;
    if (c.code == 0) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_TRUE(said.starts_with("HttpLodes: database " + database_.string() + " is damaged (" +
                                   kMalformed + "): "))
          << said;
    }
  }
}

// The host started on a damaged database: a file cut short is named at
// start, where its first reads meet it, and left unopened as before (the
// requests that need it are answered as without a database); pages
// overwritten further on are named at the first request that meets them,
// once, and each such request is answered as before. No other line is added.
TEST_F(DamagedDatabaseTest, HostNamesTheDamageOnceAtStartOrAtTheFirstRequestThatMeetsIt) {
  LayOut();
  const fs::path backup = PutBackup(backups_, "20261101093000");
  const std::string backups = "backups, newest first: " + backup.string();
  const struct {
    const char* name;
    std::function<void()> damage;
    int status;
    std::string at_start;    // the line at start, "" for none
    std::string at_request;  // the line at the first request, "" for none
  } cases[] = {
      {"cut after its first page", [&] { fs::resize_file(database_, PageSize(database_)); }, 500,
       "ERROR the plug-ins get no database: " + Words(kMalformed, backups) + "\n", ""},
      {"pages overwritten past the first", [&] { OverwriteEveryTable(); }, 503, "",
       "ERROR " + Words(std::string(kMalformed) + ", met by a plug-in's statement", backups) +
           kNothingMore + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(database_);
    testing_support::CreateVersion8Database(database_.string());
    c.damage();
    fs::remove(home_.path() / "port");
    ServerProcess server(home_.path().string(), {"--data-dir", data_.string()});
    const std::string started = server.Stderr();
    EXPECT_EQ(Count(started, "is damaged"), c.at_start.empty() ? 0u : 1u) << started;
    if (!c.at_start.empty()) {
      EXPECT_NE(started.find(c.at_start), std::string::npos) << started;
    }
    for (int request = 0; request < 2; ++request) {
      HttpClient client(server.port(), 60000);
      EXPECT_EQ(client.Exchange(kBaseUnitAsks).status, c.status);
    }
    EXPECT_EQ(server.Terminate(), 0);
    const std::string log = server.Stderr();
    EXPECT_EQ(Count(log, "is damaged"), 1u) << log;
    if (!c.at_request.empty()) {
      EXPECT_NE(log.find(c.at_request), std::string::npos) << log;
    }
  }
}

// Once a request has met damage, the host stores nothing more until it is
// started again: an upload that touches only whole pages is refused as on a
// full disk (a logger gets R=0,0 with an error code, a base unit the answer
// it sends again on), and nothing of it reaches the file. Sent again to a
// host on the backup put in place, each refused upload is stored, once.
TEST_F(DamagedDatabaseTest, AHostThatMetDamageStoresNothingMoreUntilARestore) {
  LayOut();
  const fs::path examples = fs::path(LODESTAR_SOURCE_DIR) / "data" / "examples";
  const std::string base_settings = ReadBytes(examples / "base-unit-settings.bin");
  const std::string monitoring = ReadBytes(examples / "base-unit-monitoring.xml");
  const std::string logger_settings = ReadBytes(examples / "logger-c4-settings.bin");
  const std::string recorded = ReadBytes(examples / "logger-c3-recorded.txt");
  const std::string settings_post =
      BaseUnitPost("postSettings", "application/octet-stream", base_settings);
  const std::string monitoring_post = BaseUnitPost("postMonitoringData", "text/xml", monitoring);
  const char* const kRows = "SELECT (SELECT count(*) FROM t_recdata) + "
                            "(SELECT count(*) FROM t_current_ch)";

  // Known while the file is whole: a logger and a base unit's settings.
  {
    fs::remove(home_.path() / "port");
    ServerProcess server(home_.path().string(), {"--data-dir", data_.string()});
    HttpClient client(server.port(), 60000);
    EXPECT_EQ(client.Exchange(LoggerPost(logger_settings)).body, "R=4,0\r\n");
    EXPECT_EQ(client.Exchange(settings_post).status, 200);
    EXPECT_EQ(server.Terminate(), 0) << server.Stderr();
  }
  const fs::path backup = PutBackup(backups_, "20261101093000");
  const std::vector<uint32_t> before = Numbers(database_, kRows);
  // The base unit's settings table alone is damaged: the logger's upload
  // and the base unit's samples touch none of its pages.
  Overwrite(database_,
            Numbers(database_, "SELECT rootpage FROM sqlite_schema WHERE name = 't_kestrelb_setting'"));
  const std::string damaged = ReadBytes(database_);

  {
    fs::remove(home_.path() / "port");
    ServerProcess server(home_.path().string(), {"--data-dir", data_.string()});
    HttpClient client(server.port(), 60000);
    EXPECT_EQ(client.Exchange(settings_post).status, 503);
    const std::string upload = client.Exchange(LoggerPost(recorded)).body;
    EXPECT_EQ(upload.rfind("R=0,0\r\nerror code=", 0), 0u) << upload;
    EXPECT_EQ(client.Exchange(monitoring_post).status, 503);
    EXPECT_EQ(server.Terminate(), 0) << server.Stderr();
    const std::string log = server.Stderr();
    EXPECT_EQ(Count(log, "is damaged"), 1u) << log;
    EXPECT_NE(log.find("nothing more is stored in it until the server is started again"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(Numbers(database_, kRows), before);
  EXPECT_TRUE(ReadBytes(database_) == damaged) << "the stop copied new pages into the file";

  // The operator puts the backup in place; the devices send again, twice.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database_.string() + suffix);
  fs::copy_file(backup, database_);
  fs::remove(home_.path() / "port");
  ServerProcess server(home_.path().string(), {"--data-dir", data_.string()});
  HttpClient client(server.port(), 60000);
  std::vector<std::vector<uint32_t>> rows;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(client.Exchange(LoggerPost(recorded)).body, "R=3,0\r\n");
    EXPECT_EQ(client.Exchange(monitoring_post).status, 200);
    rows.push_back(Numbers(database_, kRows));
  }
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_GT(rows[0][0], before.at(0));
  EXPECT_EQ(rows[1], rows[0]);
  EXPECT_EQ(server.Terminate(), 0) << server.Stderr();
}

// A route library that reads a SQLite file of its own on a request thread,
// after it took the host's connection there, and meets a damaged page in
// it: the host names no damage of its database and goes on storing what
// the devices send.
TEST_F(DamagedDatabaseTest, DamageARouteLibraryMeetsInAFileOfItsOwnIsNoneOfTheDatabases) {
  LayOut();
  const fs::path plugins = home_.path() / "plugins";
  fs::create_directories(plugins);
  for (const char* file : {"Switchyard.so", "LdxBrowser.so", "LdxComApi.so", "LdxFinchw.so",
                           "LdxKestrel.so", "Journalix.so"}) {
    fs::copy_file(fs::path(BinDir()) / file, plugins / file);
  }
  fs::copy_file(fs::path(HOST_TEST_PLUGIN_DIR) / "ProbeSwitchyard.so", plugins / "Probe.so");
  std::ofstream(plugins / "Switchyard.ini") << "/own-file /own-file Probe.so\n";
  const fs::path own = home_.path() / "own.db3";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(own.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE own(v); INSERT INTO own VALUES(1), (2)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Overwrite(own, Numbers(own, "SELECT rootpage FROM sqlite_schema WHERE name = 'own'"));
  const fs::path examples = fs::path(LODESTAR_SOURCE_DIR) / "data" / "examples";

  ServerProcess server(home_.path().string(),
                       {"--plugin-dir", plugins.string(), "--data-dir", data_.string()});
  HttpClient client(server.port(), 60000);
  for (int request = 0; request < 2; ++request) {
    EXPECT_EQ(client.Exchange(MakeRequest("GET", "/own-file" + own.string())).body,
              "own: 11 database disk image is malformed");
  }
  EXPECT_EQ(client.Exchange(LoggerPost(ReadBytes(examples / "logger-c4-settings.bin"))).body,
            "R=4,0\r\n");
  EXPECT_EQ(client
                .Exchange(BaseUnitPost("postSettings", "application/octet-stream",
                                       ReadBytes(examples / "base-unit-settings.bin")))
                .status,
            200);
  EXPECT_EQ(server.Terminate(), 0) << server.Stderr();
  EXPECT_EQ(Count(server.Stderr(), "is damaged"), 0u) << server.Stderr();
}

}  // namespace
}  // namespace system_test
