// The manager's stop of a host whose log store has more queued than its
// small log disk holds, while the backup disk takes the full files at a
// crawl: the real manager, headless, with the real host, its plug-ins, the
// log monitor and the updater in a program folder of their own, as the
// manager's run command lays them out. And the manager's stop when its
// terminal closes or stops background writers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/manager_messages.h"
#include "ldx/core/monitor_log.h"
#include "platform/datagram.h"
#include "testing/child_process.h"
#include "testing/slow_disk.h"
#include "testing/temp_dir.h"
#include "testing/terminal.h"
#include "testing/tmpfs.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLogger = 0x50180001;
constexpr int kSamples = 4000;  // per channel and upload: some 40 KB of records
constexpr int kUploads = 400;
constexpr int kRecordsPerUpload = 4;  // the request, the samples, the reply's header and content

// The program folder: the manager and the programs it starts beside it, the
// plug-ins in the host's own folder, the installed settings and the route
// file. Hard links where the build is on the same file system.
void LayOutProgramFolder(const fs::path& folder) {
  fs::create_directories(folder / "plugin");
  const fs::path bin = BinDir();
  for (const char* name : {"HttpLodesMng", "HttpLodes", "Logwarden", "UpdateLdDb", "Switchyard.so",
                           "LdxFinchw.so", "LdxBrowser.so", "LdxComApi.so", "LdxKestrel.so",
                           "Journalix.so", "TextCatalogue.txt", "Manager_Settings_Default.dat"}) {
    std::error_code error;
    fs::create_hard_link(bin / name, folder / name, error);
    if (error) fs::copy_file(bin / name, folder / name);
  }
  fs::copy_file(bin / "plugin" / "PluginSettings.txt", folder / "plugin" / "PluginSettings.txt");
  fs::copy_file(fs::path(LODESTAR_SOURCE_DIR) / "data" / "Switchyard.ini",
                folder / "Switchyard.ini");
}

// The installed settings but for the log store's keys in `changed`.
void WriteSettings(const fs::path& from, const fs::path& to,
                   const std::vector<std::pair<std::string, std::string>>& changed) {
  std::ifstream in(from);
  std::ofstream out(to);
  std::string line;
  while (std::getline(in, line)) {
    for (const auto& [key, value] : changed) {
      if (line.rfind(key + "=", 0) == 0) line = key + "=" + value;
    }
    out << line << "\n";
  }
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

// Upload `n` of the logger: its next samples, each upload continuing the last.
std::string Upload(int n) {
  finchw_test::C3Doc doc;
  char serial[9];
  std::snprintf(serial, sizeof serial, "%08X", kLogger);
  doc.serial = serial;
  doc.first = 1700000000 + int64_t{60} * n * kSamples;
  doc.interval = 60;
  doc.dataId = static_cast<int>((int64_t{n} * kSamples + kSamples - 1) % 65536);
  doc.ch1.clear();
  doc.ch2.clear();
  for (int k = 0; k < kSamples; ++k) {
    doc.ch1.push_back(static_cast<uint16_t>(1100 + (n * 7 + k) % 250));
    doc.ch2.push_back(static_cast<uint16_t>(30 + (n * 3 + k) % 50));
  }
  return finchw_test::Request("POST",
                              finchw_test::Part(finchw_test::Content(3, kLogger) + doc.Xml()));
}

// The rows of a log file; -1 when it cannot be read.
int Rows(const fs::path& file) {
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM log_table", -1, &count, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(x), {}) ==
         std::string(std::istreambuf_iterator<char>(y), {});
}

// The rows stored in the log folder and the backup folder: a waiting file
// whose number's file in the backup folder holds the same bytes is one
// file, which the next start removes from the log folder.
int StoredRows(const fs::path& log, const fs::path& backup) {
  const std::regex numbered(R"(LdxLog_\d+\.db3)");
  int rows = 0;
  for (const fs::path& folder : {log, backup}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name != "LdxLogCurrent.db3" && !std::regex_match(name, numbered)) continue;
      if (folder == log && name != "LdxLogCurrent.db3" && fs::exists(backup / name) &&
          SameBytes(entry.path(), backup / name)) {
        continue;
      }
      const int in_file = Rows(entry.path());
      EXPECT_GE(in_file, 0) << entry.path();
      rows += std::max(in_file, 0);
    }
  }
  return rows;
}

// The sum of the numbers that `pattern`'s first group matches in `text`.
int SumOf(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  int sum = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    sum += std::stoi((*it)[1].str());
  }
  return sum;
}

// The child of `parent` running `name`, or -1.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    pid_t child;
    while (children >> child) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string found;
      if (std::getline(comm, found) && found == name) return child;
    }
  }
  return -1;
}

// The host the manager started: its child running HttpLodes.
pid_t HostOf(pid_t manager) { return ChildNamed(manager, "HttpLodes"); }

// Gone, or ended and not reaped yet by the manager.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t end = line.rfind(')');
  return end == std::string::npos || line.substr(end + 2, 1) == "Z";
}

// The log disk holds a quarter of what is posted; the backup disk takes
// 1 MB/s, half of what the rest would need within the stop's few seconds.
// A stop by a signal would wait for it all; the "halt" of the manager that
// started the host gives it 10.1 s, after which that manager kills it. Each
// test starts the host its way, stops it its way and checks what it must:
// a stop that a kill follows ends within the wait by itself, and one that
// none follows carries the whole queue; in both every record the host
// answered for is stored or counted in its lines.
class LogStopSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_disk_.emplace(log_, "4m");
    if (!log_disk_->mounted())
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk_->error();
    backup_disk_.emplace((home_.path() / "slow").string(), "128M", 1000000);
    if (!backup_disk_->mounted()) GTEST_SKIP() << backup_disk_->error();
    backup_ = fs::path(backup_disk_->root()) / "backup";

    LayOutProgramFolder(program_);
    for (const fs::path& folder : {data_ / "Database" / "Backup", data_ / "mltmp"}) {
      fs::create_directories(folder);
    }
    fs::copy_file(program_ / "Manager_Settings_Default.dat", data_ / "Manager_Settings.dat");
    WriteSettings(program_ / "plugin" / "PluginSettings.txt", data_ / "PluginSettings.txt",
                  {{"Journalix-MaxCount", "40"},
                   {"Journalix-BackupDir", backup_.string()},
                   {"Journalix-CompressBackup", "No"}});
  }

  // The real manager, headless, which makes the database and starts the
  // host; then the burst. With `as_pid_1` the manager is the first program
  // of a pid namespace of its own (and of a /proc of it), as in a container
  // whose first program is the manager's run command.
  void StartUnderManager(bool as_pid_1 = false) {
    const uint16_t port = testing_support::FreeLoopbackPort();
    std::string program = (program_ / "HttpLodesMng").string();
    std::vector<std::string> args{"--headless", "--server", "127.0.0.1:" + std::to_string(port)};
    if (as_pid_1) {
      args.insert(args.begin(), {"--pid", "--fork", "--mount-proc", "--kill-child", program});
      program = "/usr/bin/unshare";
    }
    // In a group of its own, as in a terminal of its own: a Ctrl-C there
    // reaches the manager and the programs it started, not the test.
    manager_.emplace(program, args, home_.path().string(), "manager", true);
    ASSERT_TRUE(manager_->WaitForStderr("INFO listening on", 120000)) << Console();
    manager_pid_ = as_pid_1 ? ChildNamed(manager_->pid(), "HttpLodesMng") : manager_->pid();
    ASSERT_GT(manager_pid_, 0) << Console();
    host_ = HostOf(manager_pid_);
    ASSERT_GT(host_, 0) << Console();
    Burst(port);
  }

  // The host alone, as the server's run command starts it, on a database
  // made for it; then the burst. With `test_as_manager` the test stands for
  // the manager that started it: its pid is in the host's environment as
  // the manager gives it, and the host is the test's child.
  void StartAlone(bool test_as_manager) {
    testing_support::CreateVersion8Database(ldx::DatabasePath(data_.string()));
    const uint16_t port = testing_support::FreeLoopbackPort();
    if (test_as_manager) {
      setenv(ldx::kManagerPidVariable, std::to_string(getpid()).c_str(), 1);
    }
    alone_.emplace((program_ / "HttpLodes").string(),
                   std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)},
                   home_.path().string(), "host");
    unsetenv(ldx::kManagerPidVariable);
    ASSERT_TRUE(alone_->WaitForStderr("INFO listening on", 120000)) << Console();
    host_ = alone_->pid();
    Burst(port);
  }

  // The burst comes while another program holds the current log file, so
  // that all of it waits in the queue however fast the host answers: some
  // 16 MB, four times what the log disk holds, twice what the backup disk
  // takes within the manager's wait.
  void Burst(uint16_t port) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((log_ / "LdxLogCurrent.db3").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    httplodes_test::HttpClient client(port, 60000);
    while (answered_ < kUploads) {
      const httplodes_test::HttpResponse reply = client.Exchange(Upload(answered_));
      ASSERT_EQ(reply.status, 200) << reply.body;
      ASSERT_EQ(reply.body, "R=3,0\r\n");
      ++answered_;
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
  }

  // The host shares the manager's streams, or has its own.
  std::string Console() const {
    const testing_support::ChildProcess& shown = manager_ ? *manager_ : *alone_;
    return shown.Stdout() + shown.Stderr();
  }

  // From `stop` until the host has ended.
  Clock::duration WaitForHostsEnd(Clock::time_point stop,
                                  std::chrono::seconds limit = std::chrono::seconds(60)) const {
    while (!Ended(host_) && Clock::now() - stop < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Clock::now() - stop;
  }

  // Once the first program the test started has ended, every line it and
  // the host say is there: from `stop_line` on.
  std::string StopLines(const std::string& stop_line) {
    const std::optional<int> exit = (manager_ ? *manager_ : *alone_).Wait(60000);
    said_ = Console();
    const size_t begun = said_.find(stop_line);
    EXPECT_NE(begun, std::string::npos) << said_;
    const std::string lines = begun == std::string::npos ? said_ : said_.substr(begun);
    EXPECT_EQ(exit, 0) << lines;
    EXPECT_EQ(said_.find("and was killed"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" INFO stopped\n"), std::string::npos) << lines;
    return lines;
  }

  // Every record the host answered for is in a log file or counted in its
  // lines: `dropped_at_stop` by its stop, the rest by its full queue, said
  // from the start on.
  void ExpectEveryRecordStoredOrSaid(int dropped_at_stop, const std::string& stop_lines) {
    const int dropped_queue_full = SumOf(said_, R"((\d+) records were dropped)");
    EXPECT_EQ(StoredRows(log_, backup_) + dropped_at_stop + dropped_queue_full,
              answered_ * kRecordsPerUpload)
        << stop_lines;
  }

  // The host ended by itself `took` after the stop that a kill follows
  // within the manager's wait: it waited for the backup disk, said so, and
  // then gave up on the rest, which the disk could not have taken within
  // the wait.
  void ExpectEndedInsideTheWaitAndEveryRecordStoredOrSaid(Clock::duration took,
                                                          const std::string& stop_line) {
    const std::string stop_lines = StopLines(stop_line);
    EXPECT_LT(took, std::chrono::milliseconds(ldx::kHaltWaitMs)) << stop_lines;
    EXPECT_NE(stop_lines.find("Journalix: the stop waits for the backup disk: "),
              std::string::npos);
    const int dropped_at_stop =
        SumOf(stop_lines, R"(Journalix: stopped with (\d+) records that could not be written)");
    EXPECT_GT(dropped_at_stop, 0);
    ExpectEveryRecordStoredOrSaid(dropped_at_stop, stop_lines);
  }

  // No kill follows the stop: the host carried its whole queue to the log
  // files, however long the backup disk took, and dropped nothing.
  void ExpectTheWholeQueueCarried(const std::string& stop_line) {
    const std::string stop_lines = StopLines(stop_line);
    EXPECT_EQ(stop_lines.find("records that could not be written"), std::string::npos)
        << stop_lines;
    ExpectEveryRecordStoredOrSaid(0, stop_lines);
  }

  testing_support::TempHome home_;
  const fs::path program_ = home_.path() / "program";
  const fs::path data_ = ldx::DefaultDataFolder();
  const fs::path log_ = data_ / "Log";
  // The mounts outlive the programs that write to them.
  std::optional<testing_support::TmpfsMount> log_disk_;
  std::optional<testing_support::SlowDisk> backup_disk_;
  fs::path backup_;
  std::optional<testing_support::ChildProcess> manager_;
  std::optional<testing_support::ChildProcess> alone_;
  pid_t manager_pid_ = -1;
  pid_t host_ = -1;
  int answered_ = 0;
  std::string said_;
};

// Before, the log store waited past the manager's wait and the manager
// killed the host, the queue lost without a word.
TEST_F(LogStopSystemTest, TheManagersStopEndsTheHostInsideItsWaitAndEveryRecordIsStoredOrSaid) {
  ASSERT_NO_FATAL_FAILURE(StartUnderManager());
  const auto stop = Clock::now();
  ASSERT_EQ(kill(manager_pid_, SIGTERM), 0);
  // The kill comes no sooner than the wait after "halt", which follows the
  // SIGTERM.
  ExpectEndedInsideTheWaitAndEveryRecordStoredOrSaid(WaitForHostsEnd(stop),
                                                     "INFO halt from the manager: stopping");
}

// A manager that is pid 1 of its namespace (a container's first program)
// is the host's manager as any other: its stop ends the host inside its
// wait, with what the host drops said. Before, the host refused a manager
// of pid 1, carried its queue, and that manager killed it with its count
// unsaid.
TEST_F(LogStopSystemTest, AManagerThatIsPid1OfItsNamespaceIsTheHostsManagerAllTheSame) {
  if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no pid namespace can be made here";
  }
  ASSERT_NO_FATAL_FAILURE(StartUnderManager(/*as_pid_1=*/true));
  const auto stop = Clock::now();
  ASSERT_EQ(kill(manager_pid_, SIGTERM), 0);
  ExpectEndedInsideTheWaitAndEveryRecordStoredOrSaid(WaitForHostsEnd(stop),
                                                     "INFO halt from the manager: stopping");
}

// A Ctrl-C in the manager's terminal reaches the manager and the host at
// once, and the host may take its SIGINT first: it is already stopping by
// the signal, with no end set, when the manager's "halt" comes, and the
// manager kills it all the same 10.1 s later. Made certain here: the host's
// SIGINT, and the group's once the host's log store is in its stop, which
// comes after the host's last look at its commands: a "halt" that comes
// while the host still closes its connections is read as any other.
TEST_F(LogStopSystemTest, ACtrlCThatReachesTheHostFirstStillEndsItInsideTheManagersWait) {
  ASSERT_NO_FATAL_FAILURE(StartUnderManager());
  ASSERT_EQ(kill(host_, SIGINT), 0);
  ASSERT_TRUE(manager_->WaitForStderr("Journalix: the stop waits for the backup disk: ", 60000))
      << Console();
  const auto stop = Clock::now();
  ASSERT_EQ(kill(-manager_->pid(), SIGINT), 0);
  ExpectEndedInsideTheWaitAndEveryRecordStoredOrSaid(WaitForHostsEnd(stop), "SIGINT: stopping");
}

// An operator's SIGTERM to the host alone: its manager sends no "halt" and
// kills nothing, it starts the host again once it has ended. Before, the
// host counted itself watched and dropped what it had not written 7.6 s in.
TEST_F(LogStopSystemTest, ASigtermToTheHostAloneUnderItsManagerCarriesTheWholeQueue) {
  ASSERT_NO_FATAL_FAILURE(StartUnderManager());
  const auto stop = Clock::now();
  ASSERT_EQ(kill(host_, SIGTERM), 0);
  WaitForHostsEnd(stop, std::chrono::minutes(5));
  ASSERT_TRUE(Ended(host_)) << Console();
  // The manager starts it again, and its stop then ends the run.
  const auto again = Clock::now();
  auto listening = [this] {
    const std::string said = Console();
    const size_t first = said.find("INFO listening on");
    return first != std::string::npos &&
           said.find("INFO listening on", first + 1) != std::string::npos;
  };
  while (!listening() && Clock::now() - again < std::chrono::minutes(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listening()) << Console();
  ASSERT_EQ(kill(manager_->pid(), SIGTERM), 0);
  ExpectTheWholeQueueCarried("INFO SIGTERM: stopping");
}

// Only the manager that started the host kills it: a SIGTERM from it (sent
// when it cannot send "halt") fits the stop into its wait, and the same
// SIGTERM to a host that no manager started is a stop with all the time it
// needs.
TEST_F(LogStopSystemTest, ASigtermFromTheManagerThatStartedTheHostEndsItInsideTheWait) {
  ASSERT_NO_FATAL_FAILURE(StartAlone(/*test_as_manager=*/true));
  const auto stop = Clock::now();
  ASSERT_EQ(kill(host_, SIGTERM), 0);
  ExpectEndedInsideTheWaitAndEveryRecordStoredOrSaid(WaitForHostsEnd(stop),
                                                     "INFO SIGTERM: stopping");
}

// Beside it runs a manager of the same user for another data folder, with
// no host of its own (a first start, which waits for --server): its slot
// takes the host's status records, yet it kills nothing of this host. Before,
// the host counted itself watched and dropped what it had not written.
TEST_F(LogStopSystemTest, ASigtermToAHostNoManagerStartedCarriesTheWholeQueue) {
  const std::string documents = std::getenv("XDG_DOCUMENTS_DIR");
  setenv("XDG_DOCUMENTS_DIR", (home_.path() / "OtherDocuments").c_str(), 1);
  testing_support::ChildProcess other((program_ / "HttpLodesMng").string(), {"--headless"},
                                      home_.path().string(), "other", true);
  setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  ASSERT_TRUE(other.WaitForStderr("the manager waits for --server", 120000)) << other.Stderr();

  ASSERT_NO_FATAL_FAILURE(StartAlone(/*test_as_manager=*/false));
  const auto stop = Clock::now();
  ASSERT_EQ(kill(host_, SIGTERM), 0);
  WaitForHostsEnd(stop, std::chrono::minutes(5));
  ExpectTheWholeQueueCarried("INFO SIGTERM: stopping");
  EXPECT_EQ(other.Terminate(60000), 0) << other.Stderr();
}

constexpr char kExitLine[] = "Korvex Lodestar システムを終了";  // text 2101

// Stopped by a signal (SIGTTOU, say), as /proc tells it.
bool StoppedBySignal(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t end = line.rfind(')');
  return end != std::string::npos && line.substr(end + 2, 1) == "T";
}

// The manager as an operator runs it: typed into an interactive shell with
// job control on a terminal of its own, the shell leading the terminal's
// session and the manager its foreground job, so that a Ctrl-C typed there
// reaches the manager's group, and a closed terminal sends the shell the
// hang-up, which it passes on to its jobs, and the kernel to the
// foreground group once the shell has gone. The test takes the manager over
// then (a subreaper), to see how it ended. The log monitor writes its file
// in `Log/`, the host's log store its files there too.
class ManagerOnTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    LayOutProgramFolder(program_);
    for (const fs::path& folder : {data_ / "Database" / "Backup", data_ / "mltmp", log_, backup_}) {
      fs::create_directories(folder);
    }
    fs::copy_file(program_ / "Manager_Settings_Default.dat", data_ / "Manager_Settings.dat");
    WriteSettings(program_ / "plugin" / "PluginSettings.txt", data_ / "PluginSettings.txt",
                  {{"Journalix-BackupDir", backup_.string()}, {"Journalix-CompressBackup", "No"}});
    port_ = testing_support::FreeLoopbackPort();
  }

  void TearDown() override {
    if (manager_ > 0 && !ended_) {
      kill(-manager_, SIGKILL);  // its job; the log monitor dies with it
      waitpid(manager_, nullptr, 0);
    }
    terminal_.reset();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Types the manager's command line, after `before` (a command of its own,
  // or a word such as "nohup"), and reads the terminal until the host
  // listens: its line there, or in nohup's file.
  void Start(const std::string& before = "") {
    terminal_.emplace(std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "-i"},
                      std::vector<std::string>{"PS1=$ ", "HISTFILE="});
    terminal_->Type("cd '" + home_.path().string() + "' && " + before + " '" +
                    (program_ / "HttpLodesMng").string() +
                    "' --headless --server 127.0.0.1:" + std::to_string(port_) +
                    "; echo \"manager's exit code: $?\"\n");
    ASSERT_TRUE(terminal_->ReadUntil([&] {
      std::ifstream nohup_file(home_.path() / "nohup.out");
      return (terminal_->screen() + std::string(std::istreambuf_iterator<char>(nohup_file), {}))
                 .find("INFO listening on") != std::string::npos;
    })) << terminal_->screen();
    manager_ = ChildNamed(terminal_->pid(), "HttpLodesMng");
    ASSERT_GT(manager_, 0) << terminal_->screen();
    host_ = ChildNamed(manager_, "HttpLodes");
    ASSERT_GT(host_, 0) << terminal_->screen();
    // Started with the host.
    monitor_ = ChildNamed(manager_, "Logwarden");
    ASSERT_GT(monitor_, 0) << terminal_->screen();
  }

  // Waits up to a minute for the manager's end, from the terminal or, once
  // the shell has gone, as the test's own child; its exit code where the
  // test reaped it.
  std::optional<int> WaitForManagersEnd() {
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!ended_ && Clock::now() < deadline) {
      terminal_->Wait(10);
      int raw = 0;
      const pid_t reaped = waitpid(manager_, &raw, WNOHANG);
      if (reaped == manager_) {
        ended_ = true;
        code_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000 - WTERMSIG(raw);
      } else if (reaped < 0 && errno == ECHILD && Ended(manager_)) {
        ended_ = true;  // the shell's child still: reaped by it
      }
    }
    return code_;
  }

  std::string Log() const {
    std::ifstream file(log_ / "Logwarden.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // Its last lines, those of the stop, for a failure's message.
  static std::string Tail(const std::string& log) {
    return log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  }

  testing_support::TempHome home_;
  const fs::path data_ = ldx::DefaultDataFolder();
  const fs::path log_ = data_ / "Log";
  const fs::path backup_ = home_.path() / "backup";
  const fs::path program_ = home_.path() / "program";
  uint16_t port_ = 0;
  // Outlives the programs that write to it.
  std::optional<testing_support::TmpfsMount> log_disk_;
  std::optional<testing_support::Terminal> terminal_;
  pid_t manager_ = -1;
  pid_t host_ = -1;
  pid_t monitor_ = -1;
  bool ended_ = false;
  std::optional<int> code_;
};

// A closed terminal while the host's log store still holds a burst in its
// queue (the current log file held by another program meanwhile): the
// manager and the host stop as for a Ctrl-C, and nothing of the stop needs
// the terminal. Before, the hang-up ended both outright and the log monitor
// with them: answered posts in no file, no line anywhere, the database's log
// left as after a crash.
TEST_F(ManagerOnTerminalTest, AClosedTerminalStopsTheProgramsAsACtrlCDoes) {
  Start();
  std::atomic<int> answered{0};
  std::atomic<bool> burst_over{false};
  std::string failure;
  std::thread burst([&] {
    sqlite3* holder = nullptr;
    if (sqlite3_open((log_ / "LdxLogCurrent.db3").c_str(), &holder) != SQLITE_OK ||
        sqlite3_busy_timeout(holder, 60000) != SQLITE_OK ||  // the store's own start
        sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      failure = "the current log file cannot be held";
    }
    try {
      httplodes_test::HttpClient client(port_, 60000);
      while (failure.empty() && answered < kUploads) {
        const httplodes_test::HttpResponse reply = client.Exchange(Upload(answered));
        if (reply.status != 200 || reply.body != "R=3,0\r\n") failure = reply.body;
        if (failure.empty()) ++answered;
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    burst_over = true;
  });
  // The terminal is read meanwhile: what the programs say there must not
  // stop them.
  terminal_->ReadUntil([&] { return burst_over.load(); });
  burst.join();
  ASSERT_EQ(failure, "") << terminal_->screen();

  const auto stop = Clock::now();
  terminal_->Close();
  while (!Ended(host_) && Clock::now() - stop < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Clock::duration took = Clock::now() - stop;
  const std::optional<int> code = WaitForManagersEnd();
  ASSERT_TRUE(ended_);
  const auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const std::string log = Log();
  std::printf(
      "closed terminal: the host ended %lld ms after, the manager %lld ms after (exit code %s); "
      "%d of %d records stored\n",
      ms(took), ms(Clock::now() - stop), code ? std::to_string(*code).c_str() : "not seen",
      StoredRows(log_, backup_), answered * kRecordsPerUpload);

  EXPECT_LT(took, std::chrono::milliseconds(ldx::kHaltWaitMs));
  // Reaped by the shell where it ended first.
  if (code) {
    EXPECT_EQ(*code, 0);
  }
  EXPECT_EQ(log.find("and was killed"), std::string::npos) << Tail(log);
  EXPECT_NE(log.find(kExitLine), std::string::npos) << Tail(log);
  EXPECT_EQ(StoredRows(log_, backup_), answered * kRecordsPerUpload);
  std::error_code missing;
  const uintmax_t wal = fs::file_size(data_ / "Database" / "Lodestar.db3-wal", missing);
  EXPECT_TRUE(missing || wal == 0) << wal;
}

// Under nohup the manager and what it starts live through the closed
// terminal and serve on; a SIGTERM stops them then as before.
TEST_F(ManagerOnTerminalTest, UnderNohupAClosedTerminalStopsNothing) {
  Start("nohup");
  terminal_->Close();
  // The shell has passed the hang-up on before it ends, the kernel once it
  // has ended.
  ASSERT_TRUE(terminal_->Wait(60000));
  httplodes_test::HttpClient client(port_, 60000);
  EXPECT_EQ(client.Exchange(Upload(0)).status, 200);
  EXPECT_EQ(ChildNamed(manager_, "HttpLodes"), host_);
  EXPECT_EQ(ChildNamed(manager_, "Logwarden"), monitor_);

  ASSERT_EQ(kill(manager_, SIGTERM), 0);
  EXPECT_EQ(WaitForManagersEnd(), 0);
  const std::string log = Log();
  EXPECT_EQ(log.find("and was killed"), std::string::npos) << Tail(log);
  EXPECT_NE(log.find(kExitLine), std::string::npos) << Tail(log);
}

// A terminal that stops background writers (`stty tostop`), and the log
// monitor, a background job there, with lines to write on it: what "show"
// prints, and the records it cannot write to a full `Log/`. It writes them
// and goes on: a Ctrl-C then ends it with the rest, inside the manager's
// wait. Before, SIGTTOU stopped it at its first line, and the manager
// killed it 10.1 s after its "halt".
TEST_F(ManagerOnTerminalTest, ATerminalThatStopsBackgroundWritersNeverStopsTheLogMonitor) {
  log_disk_.emplace(log_, "1m");
  if (!log_disk_->mounted()) GTEST_SKIP() << log_disk_->error();
  Start("stty tostop &&");
  // "show", as the manager's button sends it.
  MailslotLogRecord show;
  std::copy_n(u"show", 4, show.message.begin());
  ASSERT_TRUE(platform::PostDatagram(kSlotMngToLog, show.Encode()));
  const std::string path = (log_ / "Logwarden.log").string();
  EXPECT_TRUE(terminal_->ReadUntil([&] {
    return terminal_->screen().find(path) != std::string::npos || StoppedBySignal(monitor_);
  })) << terminal_->screen();
  EXPECT_NE(terminal_->screen().find(path), std::string::npos) << terminal_->screen();
  ASSERT_TRUE(testing_support::FillUp(log_ / "filler"));
  // Records until one is not written: the log file's last page may take a
  // few yet.
  const std::u16string record = u"a record for a full log disk";
  ASSERT_TRUE(terminal_->ReadUntil(
      [&] {
        (void)WriteMonitorLog(record.data(), static_cast<int>(record.size()), 0, nullptr, 0,
                              nullptr, 0, 0);
        return StoppedBySignal(monitor_) ||
               terminal_->screen().find("Logwarden: ") != std::string::npos;
      },
      10))
      << terminal_->screen();

  const auto stop = Clock::now();
  terminal_->TypeInterrupt();
  // The line, not the echo of the command that prints it.
  const std::regex exit_line("manager's exit code: [0-9]+");
  ASSERT_TRUE(
      terminal_->ReadUntil([&] { return std::regex_search(terminal_->screen(), exit_line); }))
      << terminal_->screen();
  const Clock::duration took = Clock::now() - stop;
  ended_ = true;
  const std::string& screen = terminal_->screen();
  EXPECT_NE(screen.find("manager's exit code: 0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("was killed"), std::string::npos) << screen;
  EXPECT_LT(took, std::chrono::milliseconds(ldx::kHaltWaitMs)) << screen;
  EXPECT_TRUE(Ended(monitor_));
  EXPECT_NE(screen.find("Logwarden: cannot write to " + path +
                        " (No space left on device): the record is lost"),
            std::string::npos)
      << screen;
}

}  // namespace
}  // namespace system_test
