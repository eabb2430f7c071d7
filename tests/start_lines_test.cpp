// What the host says at start about a data folder or database it cannot
// use, through the real host with every plug-in of the build and its text
// catalogue: the trouble in words with its path, the codes that follow with
// their words, and the host listening and answering as it always did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "UpdateLdDb/app/texts.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/host_paths.h"
#include "platform/lock_file.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/terminal.h"
#include "testing/user_version.h"
#include "tests/data_folder_layout.h"
#include "tests/server_process.h"

extern char** environ;

namespace system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using httplodes_test::HttpClient;
using httplodes_test::MakeRequest;

constexpr char kNoDatabaseLine[] =
    "error code=1403: the server has no database to lend (its start lines say why) : "
    "getOperationRequest\n";

class StartLinesTest : public ::testing::Test {
 protected:
  // The settings files of a data folder, as the run command lays it out.
  void LayOut(const fs::path& folder) { LayOutDataFolder(folder); }

  void CreateDefaultDatabase() {
    testing_support::ChildProcess updater(BinDir() + "/UpdateLdDb", {}, home_.path().string(),
                                          "updater");
    ASSERT_EQ(updater.Wait(300000), 0) << updater.Stdout() << updater.Stderr();
  }

  // Starts the host on `data_dir` (through `launcher`), sends it `request`
  // and stops it; the status of the reply, and the host's standard error in
  // `log`.
  int StartAskAndStop(const fs::path& data_dir, const std::string& request, std::string* log,
                      const std::vector<std::string>& launcher = {}) {
    // The port file of a host started before would name its port.
    fs::remove(home_.path() / "port");
    ServerProcess server(home_.path().string(), {"--data-dir", data_dir.string()}, launcher);
    int status = 0;
    {
      HttpClient client(server.port(), 60000);
      status = client.Exchange(request).status;
    }
    EXPECT_EQ(server.Terminate(), 0);
    *log = server.Stderr();
    return status;
  }

  // The schema version stored in the default database.
  int UserVersion() { return testing_support::UserVersion(database_); }

  void SetUserVersion(int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string sql = "PRAGMA user_version = " + std::to_string(version);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  testing_support::TempHome home_;
  const fs::path data_ = ldx::DefaultDataFolder();
  const fs::path database_ = ldx::DatabasePath(data_.string());
};

TEST_F(StartLinesTest, BrokenDataFoldersAndSettingsAreNamedInWordsBesideTheirCodes) {
  const fs::path nowhere = home_.path() / "nowhere";
  const fs::path file = home_.path() / "a-file";
  const fs::path garbage = home_.path() / "garbage";
  const fs::path garbage_database = ldx::DatabasePath(garbage.string());
  const std::string limit_missing =
      "ChartValueApi-Limit is missing from PluginSettings.txt or not a whole number";
  const std::string timeout_bad =
      "Plugin-Timeout is missing from PluginSettings.txt or not a whole number";
  const std::string empty_database =
      "ERROR database " + database_.string() +
      " is empty, not a database: move it away so that UpdateLdDb makes a new one\n";
  const fs::path settings = data_ / "PluginSettings.txt";
  const fs::path settings_kept = home_.path() / "PluginSettings.txt.kept";
  // Without the settings file the plug-ins' loads fail for want of each key:
  // the one line about the file stands for their lines.
  const std::vector<std::string> no_key_lines = {"missing from PluginSettings.txt",
                                                 "reported load error", "log store not loaded"};
  const struct {
    const char* name;
    std::function<void()> lay_out;
    fs::path data_dir;
    std::string request;
    int status;
    std::vector<std::string> lines;
    std::vector<std::string> absent = {};
  } cases[] = {
      {"missing folder",
       [] {},
       nowhere,
       kBaseUnitAsks,
       500,
       {"ERROR data folder " + nowhere.string() + " is missing\n",
        "ERROR plug-in settings " + (nowhere / "PluginSettings.txt").string() +
            " is missing: the plug-ins and the log store get no settings and do only what "
            "needs none\n",
        kNoDatabaseLine},
       no_key_lines},
      {"a file where the folder should be",
       [&] { std::ofstream(file) << "not a folder"; },
       file,
       kBaseUnitAsks,
       500,
       {"ERROR data folder " + file.string() +
            " is not a folder: move that file away so that the folder can be made\n",
        kNoDatabaseLine}},
      {"a database file that is none",
       [&] {
         LayOut(garbage);
         fs::create_directories(garbage_database.parent_path());
         std::ofstream(garbage_database) << "these bytes were never a database";
       },
       garbage,
       kBaseUnitAsks,
       500,
       // Not the updater's database: it makes no new one there.
       {"ERROR database " + garbage_database.string() +
            " is not a database (no SQLite header): move it away and put a database in its "
            "place\n",
        kNoDatabaseLine}},
      {"the default database not made yet",
       [&] { LayOut(data_); },
       data_,
       kBaseUnitAsks,
       500,
       {"ERROR database " + database_.string() + " is missing (UpdateLdDb creates it)\n",
        kNoDatabaseLine}},
      // An empty file is left as it is, not made a database without tables,
      // so the next start says the same.
      {"an empty database file",
       [&] {
         fs::create_directories(database_.parent_path());
         std::ofstream{database_};
       },
       data_,
       kBaseUnitAsks,
       500,
       {empty_database, kNoDatabaseLine}},
      {"the empty database file at the next start",
       [&] { EXPECT_EQ(fs::file_size(database_), 0u); },
       data_,
       kBaseUnitAsks,
       500,
       {empty_database, kNoDatabaseLine}},
      {"a database of an older version",
       [&] {
         EXPECT_EQ(fs::file_size(database_), 0u);
         fs::remove(database_);
         CreateDefaultDatabase();
         SetUserVersion(7);
       },
       data_,
       kBaseUnitAsks,
       500,
       {"ERROR the plug-ins get no database: database " + database_.string() +
            " is at schema version 7, older than 8: UpdateLdDb upgrades it\n",
        kNoDatabaseLine}},
      {"the settings file missing",
       [&] {
         EXPECT_EQ(UserVersion(), 7);  // the host left it as it was
         SetUserVersion(8);
         fs::rename(settings, settings_kept);
       },
       data_,
       kBaseUnitAsks,
       200,
       {"ERROR plug-in settings " + settings.string() +
            " is missing: the plug-ins and the log store get no settings and do only what needs "
            "none\n",
        // What the router left out is no key's blame: it is said even so.
        "ERROR Switchyard: LdxBrowser.so not loaded because LdxFinchw.so failed: the browser "
        "pages are answered with 500\n",
        "ERROR Switchyard: LdxComApi.so not loaded because LdxFinchw.so failed: the client API "
        "is answered with 500\n"},
       no_key_lines},
      // With the database in place, codes of settings and requests.
      {"the client API's sample limit left out",
       [&] {
         fs::rename(settings_kept, settings);
         CreateDefaultDatabase();
         std::ifstream in(data_ / "PluginSettings.txt");
         std::string settings, line;
         while (std::getline(in, line)) {
           if (!line.starts_with("ChartValueApi-Limit=")) settings += line + "\n";
         }
         std::ofstream(data_ / "PluginSettings.txt") << settings;
       },
       data_,
       MakeRequest("POST", "/api/env/?kxlo-api1"),
       200,
       {"ERROR Switchyard error code=5004(201302): LdxComApi.so failed to start: " + limit_missing +
            "\n",
        "ERROR Switchyard: LdxComApi.so stays loaded and answers what it can\n",
        "ERROR Switchyard reported load error 5004: LdxComApi.so failed to start; Switchyard is "
        "kept",
        "] error code=201302: " + limit_missing + "\n"}},
      // A key every plug-in reads: the router stops at its first library,
      // and the lines name each one it left out, blaming none of them.
      {"one bad key",
       [&] {
         fs::copy_file(fs::path(LODESTAR_SOURCE_DIR) / "data" / "PluginSettings.txt",
                       data_ / "PluginSettings.txt", fs::copy_options::overwrite_existing);
         std::ifstream in(data_ / "PluginSettings.txt");
         std::string settings, line;
         while (std::getline(in, line)) {
           settings += (line.starts_with("Plugin-Timeout=") ? "Plugin-Timeout=sixty" : line) + "\n";
         }
         std::ofstream(data_ / "PluginSettings.txt") << settings;
       },
       data_,
       MakeRequest("POST", "/api/env/?kxlo-api1"),
       500,
       {"ERROR Switchyard error code=5002(1411): LdxFinchw.so failed to start: " + timeout_bad +
            "\n",
        "ERROR Switchyard: LdxFinchw.so stays loaded and answers what it can\n",
        "ERROR Switchyard: LdxBrowser.so not loaded because LdxFinchw.so failed: the browser "
        "pages are answered with 500\n",
        "ERROR Switchyard: LdxComApi.so not loaded because LdxFinchw.so failed: the client API "
        "is answered with 500\n",
        "ERROR LdxKestrel reported load error 1411: " + timeout_bad +
            " (a setting every plug-in reads); LdxKestrel is kept and answers what it can\n"},
       {"did not load"}},
      {"a network logger's body cut short",
       [&] {
         fs::copy_file(fs::path(LODESTAR_SOURCE_DIR) / "data" / "PluginSettings.txt",
                       data_ / "PluginSettings.txt", fs::copy_options::overwrite_existing);
       },
       data_,
       MakeRequest("POST", "/finchw",
                   "User-Agent: Korvex device (FINCH-W)\r\n"
                   "Content-Type: multipart/form-data; boundary=LoggerBoundary\r\n"),
       200,
       {"] Network logger request refused (error 1140): the multipart body ends where a "
        "delimiter line is expected\n"}},
  };
  // In order, on one home: the later cases build on the default data folder
  // the earlier ones laid out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.lay_out();
    std::string log;
    EXPECT_EQ(StartAskAndStop(c.data_dir, c.request, &log), c.status);
    for (const std::string& line : c.lines) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "not in:\n" << log;
    }
    for (const std::string& text : c.absent) {
      EXPECT_EQ(log.find(text), std::string::npos) << text << " in:\n" << log;
    }
    // The hint that sent operators to the updater for a database it cannot
    // help with is gone.
    EXPECT_EQ(log.find("the plug-ins get no database: no database file at " +
                       ldx::DatabasePath(c.data_dir.string()) + " (UpdateLdDb"),
              std::string::npos)
        << log;
  }

  // The default settings and the updater's database: a clean start.
  std::string log;
  EXPECT_EQ(StartAskAndStop(data_, kBaseUnitAsks, &log), 200);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in `folder`, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The superuser writes in any folder and file, so what is read-only is
// tried as another user there (nobody), on `home` handed over to that user.
class AsAnotherUser {
 public:
  static constexpr uid_t kNobody = 65534;

  explicit AsAnotherUser(fs::path home) : home_(std::move(home)) {}

  // Empty when the programs can run as the calling user; else why not.
  std::string Unavailable() const {
    if (geteuid() != 0) return "";
    if (access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv to run as another user";
    return testing_support::WhyAnotherUserCannotRunIn(home_, {BinDir(), LODESTAR_SOURCE_DIR});
  }
  // What runs a program as that user: nothing when not root.
  std::vector<std::string> Launcher() const {
    if (geteuid() != 0) return {};
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  // The user's name, as the host's hints give it.
  std::string Name() const {
    const struct passwd* entry = getpwuid(geteuid() == 0 ? kNobody : geteuid());
    return entry != nullptr ? entry->pw_name : "";
  }
  void HandOver() const {
    if (geteuid() != 0) return;
    for (const auto& entry : fs::recursive_directory_iterator(home_)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    ASSERT_EQ(chown(home_.c_str(), kNobody, kNobody), 0);
  }

 private:
  fs::path home_;
};

// The run command, with the programs of this build (nothing installed or
// built), through `launcher`; `args` go to the host.
std::unique_ptr<testing_support::ChildProcess> StartRunCommand(
    const fs::path& dir, const std::string& name, const std::vector<std::string>& args = {},
    std::vector<std::string> launcher = {}) {
  launcher.push_back("/bin/bash");
  launcher.push_back((fs::path(LODESTAR_SOURCE_DIR) / "scripts" / "run-server.sh").string());
  launcher.insert(launcher.end(), args.begin(), args.end());
  const std::string program = launcher.front();
  launcher.erase(launcher.begin());
  return std::make_unique<testing_support::ChildProcess>(program, launcher, dir.string(), name);
}

// Waits, up to 5 minutes, until `run` says that its host listens; false
// when it ended first or did not.
bool WaitUntilListening(testing_support::ChildProcess& run) {
  for (int second = 0; second < 300; ++second) {
    if (run.WaitForStdout("listens on", 1000)) return true;
    if (run.Wait(0)) return false;
  }
  return false;
}

// The run command on a database the server cannot use: the host's words for
// it with what to do, exit 1, and neither the updater nor the host runs
// (the file stays as it was, nothing is laid out beside it, nothing listens).
TEST_F(StartLinesTest, RunCommandStopsAtADatabaseItCannotUseAndSaysWhatToDo) {
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  const AsAnotherUser other(home_.path());
  const std::string fresh = ": move it away so that UpdateLdDb makes a new one";
  const struct {
    const char* name;
    std::function<void()> lay_out;
    std::string problem;
    bool read_only = false;
  } cases[] = {
      {"an empty file", [&] { std::ofstream{database_}; }, "is empty, not a database" + fresh},
      {"a text file", [&] { std::ofstream(database_) << "these bytes were never a database\n"; },
       "is not a database (no SQLite header)" + fresh},
      {"a read-only database",
       [&] {
         CreateDefaultDatabase();
         fs::permissions(database_, fs::perms::owner_read | fs::perms::group_read);
       },
       "is read-only: Permission denied: make it writable by " + other.Name() +
           ", who runs the server",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.read_only && !other.Unavailable().empty()) {
      unsetenv("LODESTAR_PROGRAMS");
      GTEST_SKIP() << "the read-only case: " << other.Unavailable();
    }
    fs::remove_all(data_);
    fs::create_directories(database_.parent_path());
    c.lay_out();
    if (c.read_only) other.HandOver();
    const std::string before = ReadBytes(database_);
    auto run = StartRunCommand(home_.path(), "run", {"--listen", "127.0.0.1:0"},
                               c.read_only ? other.Launcher() : std::vector<std::string>{});
    EXPECT_EQ(run->Wait(300000), 1) << run->Stdout() << run->Stderr();
    const std::string said = run->Stdout() + run->Stderr();
    EXPECT_NE(
        run->Stderr().find("HttpLodes: database " + database_.string() + " " + c.problem + "\n"),
        std::string::npos)
        << said;
    EXPECT_EQ(said.find("listens on"), std::string::npos) << said;
    EXPECT_EQ(ReadBytes(database_), before);
    // No settings laid out, no backup, no log beside the database.
    EXPECT_EQ(Entries(data_), std::vector<std::string>{"Database"});
    EXPECT_EQ(Entries(database_.parent_path()), std::vector<std::string>{"Lodestar.db3"});
  }
  unsetenv("LODESTAR_PROGRAMS");
}

// An older database passes the run command's look: the updater upgrades it
// behind a backup and the host starts. While that host runs, the data folder
// is its own whatever the environment of the next: a second run command,
// from another runtime folder or with none, is refused before the updater
// touches the live database, and so is a second host; the first serves on.
TEST_F(StartLinesTest, RunCommandUpgradesAnOlderDatabaseAndItsHostKeepsTheFolderToItself) {
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  const fs::path backups = database_.parent_path() / "Backup";
  fs::create_directories(database_.parent_path());
  testing_support::CreateVersion0Database(database_.string());
  const fs::path port_file = home_.path() / "port";
  auto first = StartRunCommand(home_.path(), "first",
                               {"--listen", "127.0.0.1:0", "--port-file", port_file.string()});
  ASSERT_TRUE(WaitUntilListening(*first)) << first->Stdout() << first->Stderr();
  EXPECT_EQ(UserVersion(), 8);
  ASSERT_EQ(Entries(backups).size(), 1u);

  // Older again under the live host: an updater that ran would back it up.
  SetUserVersion(7);
  const std::string served = "data folder " + data_.string() +
                             " is served by another HttpLodes (it holds " +
                             ldx::DataFolderLockPath(data_.string()) +
                             "): stop that one first, or give this one another data folder\n";
  const std::string runtime = getenv("XDG_RUNTIME_DIR");
  const fs::path other_runtime = home_.path() / "other-run";
  fs::create_directory(other_runtime);
  fs::permissions(other_runtime, fs::perms::owner_all);
  for (const bool unset : {false, true}) {
    SCOPED_TRACE(unset ? "XDG_RUNTIME_DIR unset" : "another XDG_RUNTIME_DIR");
    if (unset) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", other_runtime.c_str(), 1);
    }
    auto second = StartRunCommand(home_.path(), "second");
    EXPECT_EQ(second->Wait(300000), 1) << second->Stdout() << second->Stderr();
    EXPECT_NE(second->Stderr().find("HttpLodes: " + served), std::string::npos) << second->Stderr();
    EXPECT_EQ(UserVersion(), 7);
    EXPECT_EQ(Entries(backups).size(), 1u);
  }
  // Neither the updater nor a host took a lock there.
  EXPECT_TRUE(fs::is_empty(other_runtime));

  // A second host, past the run command.
  setenv("XDG_RUNTIME_DIR", other_runtime.c_str(), 1);
  testing_support::ChildProcess second_host(
      BinDir() + "/HttpLodes", {"--data-dir", data_.string(), "--listen", "127.0.0.1:0"},
      home_.path().string(), "second-host");
  EXPECT_EQ(second_host.Wait(300000), 1) << second_host.Stderr();
  EXPECT_NE(second_host.Stderr().find("ERROR " + served), std::string::npos)
      << second_host.Stderr();
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  SetUserVersion(8);
  {
    unsigned port = 0;
    std::ifstream(port_file) >> port;
    HttpClient client(static_cast<uint16_t>(port), 60000);
    EXPECT_EQ(client.Exchange(kBaseUnitAsks).status, 200);
  }
  EXPECT_EQ(first->Terminate(60000), 0) << first->Stderr();

  // Its lock went with it.
  testing_support::ChildProcess check(BinDir() + "/HttpLodes",
                                      {"--check", "--data-dir", data_.string()},
                                      home_.path().string(), "check");
  EXPECT_EQ(check.Wait(300000), 0) << check.Stderr();
  unsetenv("LODESTAR_PROGRAMS");
}

// The port a run command's host said it listens on.
uint16_t ListeningPort(const testing_support::ChildProcess& run) {
  const std::string out = run.Stdout();
  const std::string said = "listens on http://127.0.0.1:";
  const size_t at = out.find(said);
  return at == std::string::npos ? 0
                                 : static_cast<uint16_t>(std::stoul(out.substr(at + said.size())));
}

std::string CrLf(const std::string& text) {
  std::string with_cr;
  for (char c : text) with_cr += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return with_cr;
}

// The run command adds to an existing PluginSettings.txt only the keys the
// host would not find there, reading it as the host does: a byte-order mark
// is not part of the first key, a CR before the LF not part of a value, and
// a line without "=" holds no key (the host names it). What the operator
// wrote is what the plug-ins get.
TEST_F(StartLinesTest, RunCommandAddsOnlyTheSettingsKeysTheHostWouldNotFind) {
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  std::string others;  // the default lines but for the two keys of the cases
  {
    std::ifstream in(fs::path(LODESTAR_SOURCE_DIR) / "data" / "PluginSettings.txt");
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("Plugin-Language=") && !line.starts_with("Plugin-Timeout=")) {
        others += line + "\n";
      }
    }
  }
  const std::string bom = "\xEF\xBB\xBF";
  const fs::path settings = data_ / "PluginSettings.txt";
  const struct {
    const char* name;
    std::string content;
    std::string added;     // the keys the run command says it added
    std::string language;  // as the client API answers it
    std::string host_line = "";
    std::string run_line = "";  // the run command's own, on its standard error
  } cases[] = {
      {"a byte-order mark", bom + "Plugin-Language=ENG\nPlugin-Timeout=60\n" + others, "", "ENG"},
      {"CR LF", CrLf("Plugin-Language=ENG\nPlugin-Timeout=60\n" + others), "", "ENG"},
      {"a byte-order mark and CR LF",
       bom + CrLf("Plugin-Language=ENG\nPlugin-Timeout=60\n" + others), "", "ENG"},
      {"the key twice: the later line holds",
       "Plugin-Language=ENG\nPlugin-Timeout=60\n" + others + "Plugin-Language=JPN\n", "", "JPN"},
      {"a line without \"=\"", bom + "Plugin-Language=ENG\nPlugin-Timeout 120\n" + others,
       "Plugin-Timeout", "ENG",
       "ERROR plug-in settings " + settings.string() +
           " line 2 is ignored: it has no \"=\" between key and value: Plugin-Timeout 120\n"},
      // Blanks belong to the key, for the host as for the run command; both
      // name the line, with what to write, since the default then holds.
      {"blanks around \"=\"", "Plugin-Language = ENG\nPlugin-Timeout=60\n" + others,
       "Plugin-Language", "JPN",
       "ERROR plug-in settings " + settings.string() +
           " line 1 is not read as Plugin-Language: its key \"Plugin-Language \" has blanks "
           "before \"=\": write Plugin-Language=ENG\n",
       "run-server.sh: " + settings.string() +
           " line 1 sets no key the host reads, for blanks around its key, so the added "
           "Plugin-Language=JPN holds: write Plugin-Language=ENG in line 1 and remove the added "
           "line\n"},
      // Where the host and an editor both read nothing.
      {"a CR in a comment", "# the operator's\r note\nPlugin-Language=ENG\n" + others,
       "Plugin-Timeout", "ENG"},
      {"an indented comment",
       "   # the operator's note\nPlugin-Language=ENG\nPlugin-Timeout=60\n" + others, "", "ENG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(data_);
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << c.content;
    auto run = StartRunCommand(home_.path(), "run", {"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(WaitUntilListening(*run)) << run->Stdout() << run->Stderr();
    {
      HttpClient client(ListeningPort(*run), 60000);
      EXPECT_NE(client.Exchange(MakeRequest("POST", "/api/env/?kxlo-api1"))
                    .body.find("\"language\":\"" + c.language + "\""),
                std::string::npos);
    }
    EXPECT_EQ(run->Terminate(60000), 0);
    if (c.added.empty()) {
      EXPECT_EQ(run->Stdout().find("added to"), std::string::npos) << run->Stdout();
    } else {
      EXPECT_NE(run->Stdout().find("added to " + settings.string() + ": " + c.added + " \n"),
                std::string::npos)
          << run->Stdout();
    }
    if (!c.host_line.empty()) {
      EXPECT_NE(run->Stderr().find(c.host_line), std::string::npos) << run->Stderr();
    } else {
      EXPECT_EQ(run->Stderr().find("ERROR plug-in settings"), std::string::npos) << run->Stderr();
    }
    if (!c.run_line.empty()) {
      EXPECT_NE(run->Stderr().find(c.run_line), std::string::npos) << run->Stderr();
    } else {
      EXPECT_EQ(run->Stderr().find("run-server.sh"), std::string::npos) << run->Stderr();
    }
    // What the operator wrote stays as written.
    EXPECT_TRUE(ReadBytes(settings).starts_with(c.content));
  }
  unsetenv("LODESTAR_PROGRAMS");
}

// Settings the run command cannot read, or cannot read line by line as the
// host does, stop it in one line that says what to do, before anything is
// written or run: the file stays byte for byte as it was.
TEST_F(StartLinesTest, RunCommandSaysWhatToDoWithSettingsItCannotRead) {
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  const AsAnotherUser other(home_.path());
  const fs::path settings = data_ / "PluginSettings.txt";
  const auto written = [&settings](const std::string& bytes) {
    return [&settings, bytes] { std::ofstream(settings, std::ios::binary) << bytes; };
  };
  const std::string keys = "Plugin-Language=ENG\r\nPlugin-Timeout=120\r\n";
  std::string utf16 = "\xFF\xFE";  // LE, with its byte-order mark
  for (char c : keys) utf16 += std::string{c, '\0'};
  const std::string bom = "\xEF\xBB\xBF";
  const std::string as_utf8 = "save it as UTF-8 with LF or CR LF line ends\n";
  const std::string said = "run-server.sh: " + settings.string();
  const struct {
    const char* name;
    std::function<void()> lay_out;
    std::string line;
    bool unreadable = false;
  } cases[] = {
      {"a folder", [&] { fs::create_directories(settings); },
       said + " is not a file: move it away so that the default settings are written there\n"},
      {"UTF-16", written(utf16), said + " is UTF-16, which the host cannot read: " + as_utf8},
      {"UTF-16 without a byte-order mark", written(utf16.substr(2)),
       said + " holds NUL bytes (UTF-16 without a byte-order mark?), which the host cannot read: " +
           as_utf8},
      {"a NUL byte",
       written("Plugin-Language=ENG\nPlugin-Timeout=12\0"
               "0\n"s),
       said + " holds NUL bytes (UTF-16 without a byte-order mark?), which the host cannot read: " +
           as_utf8},
      // The host ends lines at LF alone: a CR elsewhere is part of the line.
      {"CR-only line ends", written(bom + "Plugin-Language=ENG\rPlugin-Timeout=120\r"),
       said +
           " line 1 holds a CR alone as a line end, so the host reads the key line after it "
           "as part of line 1: " +
           as_utf8},
      {"a key line behind a CR in a comment",
       written("Plugin-Language=ENG\n# the operator's note\rPlugin-Timeout=120\n"),
       said +
           " line 2 holds a CR alone as a line end, so the host reads the key line after it "
           "as part of line 2: " +
           as_utf8},
      {"a CR inside a value", written("Plugin-Language=ENG\nPlugin-Timeout=120\r\r\n"),
       said + " line 2 holds a CR inside the value of Plugin-Timeout, which the host reads as "
              "part of the value: remove it\n"},
      {"a CR inside a key", written("Plugin-Language\r# the operator's note=ENG\n"),
       said + " line 1 holds a CR inside its key, which the host reads as part of the key: remove "
              "it\n"},
      {"a byte-order mark in the middle",
       written(bom + "Plugin-Language=ENG\n" + bom + "Plugin-Timeout=120\n"),
       said + " line 2 holds a byte-order mark, which the host takes as part of the key after it: "
              "remove it (a file may begin with one, nowhere else)\n"},
      {"unreadable",
       [&] {
         std::ofstream(settings) << "Plugin-Timeout=60\n";
         fs::permissions(settings, fs::perms::none);
       },
       "run-server.sh: " + settings.string() + " cannot be read: make it readable by " +
           other.Name() + ", who runs the server\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unreadable && !other.Unavailable().empty()) {
      unsetenv("LODESTAR_PROGRAMS");
      GTEST_SKIP() << "the unreadable case: " << other.Unavailable();
    }
    fs::remove_all(data_);
    fs::create_directories(data_);
    c.lay_out();
    // A folder there has no bytes to compare.
    const auto bytes = [&] { return fs::is_regular_file(settings) ? ReadBytes(settings) : ""; };
    const std::string before = bytes();
    if (c.unreadable) other.HandOver();
    auto run = StartRunCommand(home_.path(), "run", {"--listen", "127.0.0.1:0"},
                               c.unreadable ? other.Launcher() : std::vector<std::string>{});
    EXPECT_EQ(run->Wait(300000), 1) << run->Stdout() << run->Stderr();
    EXPECT_EQ(run->Stderr(), c.line);
    EXPECT_EQ(run->Stdout(), "");
    EXPECT_EQ(bytes(), before);
    // Nothing laid out beside it, no database made.
    EXPECT_EQ(Entries(data_), std::vector<std::string>{"PluginSettings.txt"});
  }
  unsetenv("LODESTAR_PROGRAMS");
}

// The run command checks, lays out and updates the data folder its host is
// given, not the default one: a new folder gets its settings and a new
// database, an older database there is upgraded behind a backup, and the
// host serves it with every plug-in loaded. Wrong arguments are refused
// before anything is written.
TEST_F(StartLinesTest, RunCommandPreparesTheDataFolderItsHostServes) {
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  const fs::path company = data_.parent_path();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string said;
  } refused[] = {
      {{"--frobnicate"}, 2, "HttpLodes: --frobnicate needs a value, or is not an option\n"},
      {{"--frobnicate", "now"}, 2, "HttpLodes: unknown option --frobnicate\n"},
      {{"--listen", "nowhere"}, 2, "HttpLodes: --listen takes ADDRESS:PORT, not nowhere\n"},
      {{"--listen", "127.0.0.1:0", "--port-file"},
       2,
       "HttpLodes: --port-file needs a value, or is not an option\n"},
      {{"--help"}, 0, ""},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args.front());
    auto run = StartRunCommand(home_.path(), "refused", r.args);
    EXPECT_EQ(run->Wait(300000), r.exit_code) << run->Stdout() << run->Stderr();
    EXPECT_NE((run->Stdout() + run->Stderr()).find("usage: HttpLodes"), std::string::npos);
    EXPECT_NE(run->Stderr().find(r.said), std::string::npos) << run->Stderr();
    EXPECT_FALSE(fs::exists(company));
  }

  const fs::path served = home_.path() / "plant" / "data";
  const fs::path database = ldx::DatabasePath(served.string());
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "an older database" : "a new folder");
    if (older) {
      fs::remove(database);
      testing_support::CreateVersion0Database(database.string());
    }
    auto run = StartRunCommand(home_.path(), "run",
                               {"--data-dir", served.string(), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(WaitUntilListening(*run)) << run->Stdout() << run->Stderr();
    {
      HttpClient client(ListeningPort(*run), 60000);
      EXPECT_EQ(client.Exchange(kBaseUnitAsks).status, 200);
    }
    EXPECT_EQ(run->Terminate(60000), 0);
    EXPECT_EQ(run->Stderr().find("ERROR"), std::string::npos) << run->Stderr();
    EXPECT_NE(run->Stderr().find("INFO data folder " + served.string() + "\n"), std::string::npos);
    EXPECT_EQ(testing_support::UserVersion(database.string()), 8);
    EXPECT_TRUE(fs::exists(served / "PluginSettings.txt"));
    EXPECT_TRUE(fs::exists(served / "Manager_Settings.dat"));
    EXPECT_EQ(fs::exists(database.parent_path() / "Backup"), older);
    // Neither the run command nor the plug-ins touched the default folder.
    EXPECT_FALSE(fs::exists(company));
  }
  unsetenv("LODESTAR_PROGRAMS");
}

// "ok" when SQLite finds the database at `path` whole, else what it finds.
std::string IntegrityCheck(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "";
          return 0;
        },
        &result, nullptr);
  } else {
    result = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return result;
}

// Two run commands at the same instant on a fresh home, each with its own
// runtime folder: one lays out the folder, makes the database and serves;
// the other ends with the host's line that another serves the folder. A
// round is over when each has either said that it listens or ended.
TEST_F(StartLinesTest, TwoRunCommandsAtOnceOnAFreshHomeServeOnce) {
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  const std::string runtime = getenv("XDG_RUNTIME_DIR");
  std::vector<fs::path> runtimes;
  for (const char* name : {"run-a", "run-b"}) {
    runtimes.push_back(home_.path() / name);
    fs::create_directory(runtimes.back());
    fs::permissions(runtimes.back(), fs::perms::owner_all);
  }
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(data_.parent_path());
    std::vector<std::unique_ptr<testing_support::ChildProcess>> runs;
    for (size_t i = 0; i < runtimes.size(); ++i) {
      setenv("XDG_RUNTIME_DIR", runtimes[i].c_str(), 1);
      runs.push_back(StartRunCommand(home_.path(),
                                     "run-" + std::to_string(round) + "-" + std::to_string(i),
                                     {"--listen", "127.0.0.1:0"}));
    }
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Each one's outcome: listening, or its exit code.
    std::vector<std::optional<int>> ended(runs.size());
    std::vector<bool> listening(runs.size(), false);
    for (int polls = 0; polls < 6000; ++polls) {
      std::optional<size_t> unsettled;
      for (size_t i = 0; i < runs.size(); ++i) {
        if (!listening[i] && !ended[i]) {
          ended[i] = runs[i]->Wait(0);
          listening[i] = !ended[i] && runs[i]->Stdout().find("listens on") != std::string::npos;
        }
        if (!listening[i] && !ended[i]) unsettled = i;
      }
      if (!unsettled) break;
      runs[*unsettled]->Wait(50);  // a pause that ends early when it ends
    }
    const size_t winner = listening[0] ? 0 : 1;
    const size_t loser = 1 - winner;
    ASSERT_TRUE(listening[winner] && !listening[loser])
        << runs[0]->Stdout() << runs[0]->Stderr() << "\n---\n"
        << runs[1]->Stdout() << runs[1]->Stderr();
    EXPECT_EQ(ended[loser], 1) << runs[loser]->Stdout() << runs[loser]->Stderr();
    EXPECT_NE(runs[loser]->Stderr().find("data folder " + data_.string() +
                                         " is served by another HttpLodes"),
              std::string::npos)
        << runs[loser]->Stdout() << runs[loser]->Stderr();
    {
      HttpClient client(ListeningPort(*runs[winner]), 60000);
      EXPECT_EQ(client.Exchange(kBaseUnitAsks).status, 200);
    }
    EXPECT_EQ(runs[winner]->Terminate(60000), 0) << runs[winner]->Stderr();
    EXPECT_EQ(runs[winner]->Stderr().find("ERROR"), std::string::npos) << runs[winner]->Stderr();
    EXPECT_EQ(IntegrityCheck(database_), "ok");
    EXPECT_EQ(UserVersion(), 8);
  }
  unsetenv("LODESTAR_PROGRAMS");
}

// The run command on a pseudo-terminal of its own, as an operator runs it:
// the terminal is its controlling one, so that Ctrl-C typed there reaches
// it and its updater as the kernel sends it, and the updater asks its
// questions there. With the programs of this build, TMPDIR at `temp`, and
// the stops at their defaults (a shell cannot trap what it starts with
// ignored), but for SIGHUP ignored `as_nohup` does.
class RunOnTerminal : public testing_support::Terminal {
 public:
  RunOnTerminal(std::vector<std::string> args, const fs::path& temp, bool as_nohup = false)
      : Terminal(Command(std::move(args), as_nohup),
                 {"LODESTAR_PROGRAMS=" + BinDir(), "TMPDIR=" + temp.string()}) {}

 private:
  static std::vector<std::string> Command(std::vector<std::string> args, bool as_nohup) {
    args.insert(
        args.begin(),
        {"/bin/bash", (fs::path(LODESTAR_SOURCE_DIR) / "scripts" / "run-server.sh").string()});
    if (as_nohup) args.insert(args.begin(), {"/bin/sh", "-c", "trap '' HUP; exec \"$@\"", "sh"});
    return args;
  }
};

// The name, parent and session of each process, as /proc gives them.
struct ProcessEntry {
  pid_t pid;
  std::string name;
  pid_t parent;
  pid_t session;
};
std::vector<ProcessEntry> Processes() {
  std::vector<ProcessEntry> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The name may hold blanks and parentheses: the last ")" ends it.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    if (!(rest >> state >> parent >> group >> session)) continue;
    found.push_back({std::stoi(pid), stat.substr(open + 1, close - open - 1), parent, session});
  }
  return found;
}

bool HasChildNamed(pid_t parent, const std::string& name) {
  const std::vector<ProcessEntry> all = Processes();
  return std::any_of(all.begin(), all.end(), [&](const ProcessEntry& process) {
    return process.parent == parent && process.name == name;
  });
}

// The processes left in the session `run` leads (every one it started, as
// none starts a session of its own), as "name(pid) ".
std::string LeftInSession(const RunOnTerminal& run) {
  std::string left;
  for (const ProcessEntry& process : Processes()) {
    if (process.session == run.pid()) {
      left += process.name + "(" + std::to_string(process.pid) + ") ";
    }
  }
  return left;
}

// An older database whose last upgrade step fails (its table to rename to
// is taken), so that the updater asks Retry or Cancel there and waits for
// as long as it takes; its bytes.
std::string DatabaseWhoseUpgradeStops(const fs::path& database) {
  fs::create_directories(database.parent_path());
  testing_support::CreateVersion0Database(database.string());
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t_finch_setting(x)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return ReadBytes(database);
}

constexpr char kStoppedInTheUpdater[] =
    "run-server.sh: stopped while the updater ran; the server was not started";
constexpr char kAsked[] = "[c]ancel: ";

// A stop of the run command while its updater runs on another data folder,
// through a Documents folder of its own, ends the updater as Ctrl-C does and
// waits for it before that folder is removed: no updater is left running
// when the run command has ended. The updater is caught at its question.
TEST_F(StartLinesTest, RunCommandStoppedWhileItsUpdaterRunsEndsItFirst) {
  const fs::path served = home_.path() / "plant" / "data";
  const fs::path database = ldx::DatabasePath(served.string());
  const fs::path temp = home_.path() / "tmp";
  fs::create_directory(temp);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    fs::remove_all(served);
    const std::string before = DatabaseWhoseUpgradeStops(database);
    RunOnTerminal run({"--data-dir", served.string(), "--listen", "127.0.0.1:0"}, temp);
    EXPECT_TRUE(run.ReadUntil([&] { return run.screen().find(kAsked) != std::string::npos; }))
        << run.screen();
    EXPECT_FALSE(run.status()) << run.screen();
    // The updater works through the run command's Documents folder.
    EXPECT_EQ(Entries(temp).size(), 1u);

    kill(run.pid(), signal_number);
    EXPECT_TRUE(run.ReadUntil([&] { return run.status().has_value(); })) << run.screen();
    // By the time the run command has ended, its updater has too: it
    // cancelled as on Ctrl-C, with the database as it was, and only then was
    // the folder it worked through removed.
    EXPECT_FALSE(platform::IsLockHeld(updldb::kUpdaterLockName)) << run.screen();
    EXPECT_EQ(run.status(), 128 + signal_number) << run.screen();
    EXPECT_NE(run.screen().find("-> Cancel"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find(kStoppedInTheUpdater), std::string::npos) << run.screen();
    EXPECT_EQ(run.screen().find("listens on"), std::string::npos) << run.screen();
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_EQ(ReadBytes(database), before);
  }
}

// A stop as the updater starts, before it has set its own handlers (a
// program started in the background of a script starts with SIGINT
// ignored), ends it all the same, before it changes anything or after it
// has put the database back: the run command ends at once with 128 and the
// signal's number, nothing of it left. An updater the stop did not reach
// would go on to its question.
TEST_F(StartLinesTest, AStopAsTheUpdaterStartsReachesIt) {
  const fs::path served = home_.path() / "plant" / "data";
  const fs::path database = ldx::DatabasePath(served.string());
  const fs::path temp = home_.path() / "tmp";
  fs::create_directory(temp);
  const struct {
    const char* name;
    int signal_number;
    bool typed = false;  // Ctrl-C on the terminal, to the run command and its updater
  } stops[] = {
      {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"Ctrl-C", SIGINT, true}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    fs::remove_all(served);
    const std::string before = DatabaseWhoseUpgradeStops(database);
    RunOnTerminal run({"--data-dir", served.string(), "--listen", "127.0.0.1:0"}, temp);
    ASSERT_TRUE(run.ReadUntil([&] { return HasChildNamed(run.pid(), "UpdateLdDb"); }, 0))
        << run.screen();
    if (stop.typed) {
      run.TypeInterrupt();
    } else {
      kill(run.pid(), stop.signal_number);
    }
    EXPECT_TRUE(run.ReadUntil([&] {
      return run.status() || run.screen().find(kAsked) != std::string::npos;
    })) << run.screen();
    EXPECT_EQ(run.status(), 128 + stop.signal_number) << run.screen();
    EXPECT_EQ(run.screen().find(kAsked), std::string::npos) << run.screen();
    EXPECT_EQ(LeftInSession(run), "");
    EXPECT_NE(run.screen().find(kStoppedInTheUpdater), std::string::npos) << run.screen();
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_EQ(ReadBytes(database), before);
  }
}

// A closed terminal: SIGHUP to the run command's process group while its
// updater works, here at its question after a step that failed. Started as
// nohup starts it, the run command and all it runs keep SIGHUP ignored: the
// update goes on (Retry, the step's obstacle gone) to its end and the host
// serves. Without nohup the update is cancelled and no host starts.
TEST_F(StartLinesTest, AHangUpWhileTheUpdaterWorksStopsTheRunUnlessUnderNohup) {
  const fs::path served = home_.path() / "plant" / "data";
  const fs::path database = ldx::DatabasePath(served.string());
  const fs::path temp = home_.path() / "tmp";
  const fs::path port_file = home_.path() / "port";
  fs::create_directory(temp);
  for (const bool nohup : {true, false}) {
    SCOPED_TRACE(nohup ? "under nohup" : "without nohup");
    fs::remove_all(served);
    fs::remove(port_file);
    const std::string before = DatabaseWhoseUpgradeStops(database);
    RunOnTerminal run({"--data-dir", served.string(), "--listen", "127.0.0.1:0", "--port-file",
                       port_file.string()},
                      temp, nohup);
    ASSERT_TRUE(run.ReadUntil([&] { return run.screen().find(kAsked) != std::string::npos; }))
        << run.screen();
    ASSERT_EQ(kill(-run.pid(), SIGHUP), 0);
    if (!nohup) {
      EXPECT_TRUE(run.ReadUntil([&] { return run.status().has_value(); })) << run.screen();
      EXPECT_EQ(run.status(), 128 + SIGHUP) << run.screen();
      EXPECT_NE(run.screen().find("-> Cancel"), std::string::npos) << run.screen();
      EXPECT_NE(run.screen().find(kStoppedInTheUpdater), std::string::npos) << run.screen();
      EXPECT_EQ(run.screen().find("listens on"), std::string::npos) << run.screen();
      EXPECT_EQ(LeftInSession(run), "");
      EXPECT_EQ(ReadBytes(database), before);
      continue;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE t_finch_setting", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    run.Type("r\n");
    ASSERT_TRUE(run.ReadUntil([&] { return run.screen().find("listens on") != std::string::npos; }))
        << run.screen();
    EXPECT_EQ(run.screen().find("-> Cancel"), std::string::npos) << run.screen();
    EXPECT_EQ(testing_support::UserVersion(database), 8);
    unsigned port = 0;
    std::ifstream(port_file) >> port;
    {
      HttpClient client(static_cast<uint16_t>(port), 60000);
      EXPECT_EQ(client.Exchange(kBaseUnitAsks).status, 200) << run.screen();
    }
    kill(run.pid(), SIGTERM);
    EXPECT_TRUE(run.ReadUntil([&] { return run.status().has_value(); })) << run.screen();
    EXPECT_EQ(run.status(), 0) << run.screen();
  }
}

// A host started with SIGINT or SIGTERM ignored, as the run command passes
// it on, keeps it ignored: it answers on after it, and the other stops it
// as ever.
TEST_F(StartLinesTest, AHostStartedWithAStopIgnoredIsStoppedOnlyByTheOther) {
  const struct {
    const char* ignored;  // as the shell's trap names it
    int ignored_number;
    const char* other;
    int other_number;
  } cases[] = {{"INT", SIGINT, "TERM", SIGTERM}, {"TERM", SIGTERM, "INT", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignored);
    fs::remove(home_.path() / "port");
    ServerProcess server(home_.path().string(), {"--data-dir", data_.string()},
                         {"/bin/sh", "-c", "trap '' "s + c.ignored + "; exec \"$@\"", "sh"});
    ASSERT_EQ(kill(server.pid(), c.ignored_number), 0);
    {
      HttpClient client(server.port(), 60000);
      EXPECT_NE(client.Exchange(kBaseUnitAsks).status, 0);
    }
    EXPECT_EQ(server.Terminate(c.other_number), 0) << server.Stderr();
    EXPECT_NE(server.Stderr().find("SIG"s + c.other + ": stopping"), std::string::npos)
        << server.Stderr();
    EXPECT_EQ(server.Stderr().find("SIG"s + c.ignored + ": stopping"), std::string::npos)
        << server.Stderr();
  }
}

// A stop while the run command waits for the data folder's turn, which
// another program may hold for as long as it likes, ends the wait and the
// run command at once with 128 and the signal's number.
TEST_F(StartLinesTest, AStopWhileWaitingForTheDataFolderEndsTheWait) {
  fs::create_directories(data_);
  const int folder = open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX | LOCK_NB), 0);
  const fs::path temp = home_.path() / "tmp";
  fs::create_directory(temp);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    RunOnTerminal run({"--listen", "127.0.0.1:0"}, temp);
    // The line comes just before the wait: the stop is sent once it waits.
    ASSERT_TRUE(run.ReadUntil([&] {
      return run.screen().find("run-server.sh: waiting for " + data_.string()) !=
                 std::string::npos &&
             HasChildNamed(run.pid(), "flock");
    })) << run.screen();
    kill(run.pid(), signal_number);
    EXPECT_TRUE(run.ReadUntil([&] { return run.status().has_value(); })) << run.screen();
    EXPECT_EQ(run.status(), 128 + signal_number) << run.screen();
    EXPECT_NE(run.screen().find("run-server.sh: stopped while it waited for " + data_.string() +
                                "; the server was not started"),
              std::string::npos)
        << run.screen();
    EXPECT_EQ(LeftInSession(run), "");
  }
  close(folder);
}

// A stop after the updater ended and before the host runs, here while the
// run command removes the Documents folder it gave the updater (an rm first
// in PATH signals it then, once), ends it with 128 and the signal's number:
// no host starts, and the folder is gone all the same.
TEST_F(StartLinesTest, AStopAfterTheUpdaterEndedStartsNoHost) {
  const fs::path served = home_.path() / "plant" / "data";
  const fs::path temp = home_.path() / "tmp";
  const fs::path tools = home_.path() / "tools";
  const fs::path signalled = home_.path() / "signalled";
  const fs::path port_file = home_.path() / "port";
  fs::create_directory(temp);
  fs::create_directory(tools);
  const std::string path = getenv("PATH");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    fs::remove_all(served);
    fs::remove(signalled);
    std::ofstream(tools / "rm", std::ios::trunc)
        << "#!/bin/sh\n"
        << "mkdir '" << signalled.string() << "' 2>/dev/null && kill -" << signal_number
        << " $PPID\n"
        << "exec /bin/rm \"$@\"\n";
    fs::permissions(tools / "rm", fs::perms::owner_all);
    setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
    RunOnTerminal run({"--data-dir", served.string(), "--listen", "127.0.0.1:0", "--port-file",
                       port_file.string()},
                      temp);
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(run.ReadUntil([&] {
      return run.status() || run.screen().find("listens on") != std::string::npos;
    })) << run.screen();
    EXPECT_EQ(run.status(), 128 + signal_number) << run.screen();
    EXPECT_TRUE(fs::exists(signalled));
    EXPECT_EQ(testing_support::UserVersion(ldx::DatabasePath(served.string())), 8);
    EXPECT_NE(run.screen().find("run-server.sh: stopped; the server was not started"),
              std::string::npos)
        << run.screen();
    EXPECT_FALSE(fs::exists(port_file));
    EXPECT_EQ(LeftInSession(run), "");
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

// The updater refuses while a host runs with the same runtime folder, here
// one that serves another data folder, which the host's check does not
// look at: the run command ends with 1 and a line of its own, and starts no
// host.
TEST_F(StartLinesTest, RunCommandEndsWithOneWhenItsUpdaterRefuses) {
  ServerProcess other(home_.path().string(), {"--data-dir", (home_.path() / "other").string()});
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  auto run = StartRunCommand(home_.path(), "run", {"--listen", "127.0.0.1:0"});
  EXPECT_EQ(run->Wait(300000), 1) << run->Stdout() << run->Stderr();
  EXPECT_NE(run->Stderr().find("run-server.sh: the updater refused to run (its lines above say "
                               "why): the server was not started\n"),
            std::string::npos)
      << run->Stderr();
  EXPECT_EQ(run->Stdout().find("listens on"), std::string::npos) << run->Stdout();
  EXPECT_FALSE(fs::exists(database_));
  EXPECT_EQ(other.Terminate(), 0);
  unsetenv("LODESTAR_PROGRAMS");
}

// A library the router cannot open: the line of its code points to the
// loader's reason, which stands right above it.
TEST_F(StartLinesTest, AMissingLibraryIsNamedWithTheLoadersReasonAboveItsCode) {
  LayOut(data_);
  CreateDefaultDatabase();
  const fs::path plugins = home_.path() / "plugins";
  fs::create_directory(plugins);
  for (const auto& entry : fs::directory_iterator(BinDir())) {
    const fs::path name = entry.path().filename();
    if (name.extension() == ".so" && name != "LdxBrowser.so") {
      fs::create_symlink(entry.path(), plugins / name);
    }
  }
  ServerProcess server(home_.path().string(), {"--plugin-dir", plugins.string(), "--texts",
                                               BinDir() + "/TextCatalogue.txt"});
  EXPECT_EQ(server.Terminate(), 0);
  const std::string log = server.Stderr();
  const std::string code =
      " ERROR Switchyard error code=5003(-4): LdxBrowser.so failed to start: the library file is "
      "missing or cannot be opened (the INFO line \"dlopen(…)\" above gives the loader's reason)\n";
  const size_t at = log.find(code);
  ASSERT_NE(at, std::string::npos) << log;
  const size_t above = log.rfind('\n', log.rfind('\n', at) - 1) + 1;
  EXPECT_EQ(log.substr(above + 20, log.rfind('\n', at) - above - 20),
            "INFO dlopen(" + (plugins / "LdxBrowser.so").string() +
                "): " + (plugins / "LdxBrowser.so").string() +
                ": cannot open shared object file: No such file or directory")
      << log;
}

// A read-only data folder and database folder are named as such at start,
// with what to do, and not as a database the updater would make.
TEST_F(StartLinesTest, ReadOnlyDataFolderIsSaidToBeReadOnlyNotMissingADatabase) {
  const AsAnotherUser other(home_.path());
  if (!other.Unavailable().empty()) GTEST_SKIP() << other.Unavailable();
  LayOut(data_);
  CreateDefaultDatabase();
  other.HandOver();
  const fs::perms no_write =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(data_, no_write, fs::perm_options::remove);
  fs::permissions(database_.parent_path(), no_write, fs::perm_options::remove);

  std::string log;
  EXPECT_EQ(StartAskAndStop(data_, kBaseUnitAsks, &log, other.Launcher()), 500);
  const std::string what_to_do = ", who runs the server\n";
  for (const std::string& line :
       {"ERROR data folder " + data_.string() +
            " is read-only: Permission denied: make it writable by " + other.Name() + what_to_do,
        "ERROR database " + database_.string() + " cannot be written: its folder " +
            database_.parent_path().string() +
            " is read-only: Permission denied: make the folder writable by " + other.Name() +
            what_to_do,
        std::string(kNoDatabaseLine)}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "not in:\n" << log;
  }
  EXPECT_EQ(log.find("UpdateLdDb"), std::string::npos) << log;
  // Left writable again, so that the temporary home can be removed.
  fs::permissions(database_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(data_, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace system_test
