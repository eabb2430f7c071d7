// The whole server over real HTTP: the real HttpLodes process with the real
// router, network-logger, browser and client API plug-ins, test modules as
// route-file libraries, and a recording log store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "Journalix/tests/fake_archiver.h"
#include "UpdateLdDb/app/error_codes.h"
#include "UpdateLdDb/app/texts.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/notification_settings.h"
#include "platform/lock_file.h"
#include "platform/utf.h"
#include "tests/server_process.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
namespace fs = std::filesystem;

constexpr char kLoggerAgent[] = "User-Agent: Korvex device (FINCH-W)\r\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Waits until `child` ends (its exit code) or, a host, listens: it is then
// stopped, and nullopt comes back.
std::optional<int> ExitUnlessListening(testing_support::ChildProcess& child) {
  for (int second = 0; second < 300; ++second) {
    if (std::optional<int> code = child.Wait(1000)) return code;
    if (child.Stdout().find("listens on") != std::string::npos) {
      child.Terminate(60000);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A connection to 127.0.0.1:`port`; -1 when none could be made.
int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads and drops what comes on `fd` until the peer ends the connection (end
// of stream, or a reset): true then. False when nothing comes within
// `timeout_ms`.
bool ReadsToItsEnd(int fd, int timeout_ms) {
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

class ServerSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path();
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    fs::create_directories(plugins_);
    fs::create_directories(data_);
    journal_ = root_ / "journal.txt";
    WriteSettings("TestJournal-File=" + journal_.string() + "\n");
    // The host's switch file: one log line per request, with its id.
    fs::path switches = root_ / "config" / "Korvex Corporation" / "HttpLodesSys";
    fs::create_directories(switches);
    std::ofstream(switches / "HttpLodes.conf") << "debug=1\n";

    CopyFrom(BinDir(), "Switchyard.so");
    CopyFrom(BinDir(), "LdxBrowser.so");
    CopyFrom(BinDir(), "LdxComApi.so");
    CopyFrom(SWITCHYARD_TEST_PLUGIN_DIR, "RouteEcho.so");
    CopyFrom(SWITCHYARD_TEST_PLUGIN_DIR, "NoObject.so");
    CopyFrom(HOST_TEST_PLUGIN_DIR, "Journalix.so");
    std::ofstream(plugins_ / "Switchyard.ini") << "/route  /new   RouteEcho.so\n"
                                               << "/noobj  /rewritten  NoObject.so\n";
  }

  // Every setting the network-logger plug-in needs, then `extra`.
  void WriteSettings(const std::string& extra) {
    const fs::path notification = data_ / "Manager_Settings.dat";
    ASSERT_EQ(ldx::NotificationSettings().saveFile(
                  platform::Utf8ToUtf16(notification.string()).c_str()),
              0);
    std::ofstream(data_ / "PluginSettings.txt")
        << "Plugin-Timeout=60\nPlugin-AdjustableTime=60\nPlugin-Company=korvex\n"
        << "Plugin-Language=ENG\nPlugin-SrvMyDoc-Dir=" << data_.string() << "\n"
        << "PluginDatabase-RecdataMaxCount=100\n"
        << "Plugin-NotificationSettings=" << notification.string() << "\n"
        << "LdxFinchw-C3SaveQsz=No\nLdxFinchw-C3SaveDB=No\nLdxFinchw-C3QszSeparateSerial=No\n"
        << "ChartValueApi-Limit=1000\n"
        << extra;
  }

  void CopyFrom(const std::string& dir, const std::string& file) {
    fs::copy_file(fs::path(dir) / file, plugins_ / file, fs::copy_options::overwrite_existing);
  }

  void StartServer() {
    server_ = std::make_unique<ServerProcess>(
        root_.string(), std::vector<std::string>{"--plugin-dir", plugins_.string(), "--data-dir",
                                                 data_.string(), "--texts",
                                                 (root_ / "none.txt").string()});
  }

  testing_support::TempHome home_;
  fs::path root_, plugins_, data_, journal_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerSystemTest, RequestsReachTheirModules) {
  CopyFrom(BinDir(), "LdxFinchw.so");
  StartServer();
  HttpClient client(server_->port());
  struct Case {
    std::string request;
    std::string module;
    std::string url;
  } cases[] = {
      // The route file's prefix, with the path rewritten for its module.
      {MakeRequest("GET", "/route/x?q=1"), "RouteEcho", "/new/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    HttpResponse response = client.Exchange(c.request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("x-echo-module"), c.module);
    EXPECT_NE(response.body.find("url=" + c.url + "\n"), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("from=127.0.0.1\n"), std::string::npos);
  }
  // A network logger by its user agent, also on a route whose library gives
  // no object: the network-logger plug-in refuses a post without its part.
  for (const char* path : {"/upload", "/noobj/a"}) {
    HttpResponse response = client.Exchange(MakeRequest("POST", path, kLoggerAgent, "C3 data"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "R=0,0\r\nerror code=100702\r\n") << path;
  }
  // A client application gets the client API's answer: here the
  // device-information document refusing a command without "cmd".
  HttpResponse api = client.Exchange(MakeRequest("POST", "/kxlo-api1/getDevices", "", "{}"));
  EXPECT_EQ(api.status, 200);
  EXPECT_EQ(api.Header("content-type"), "application/json");
  EXPECT_NE(api.body.find("  \"result\" : -201000,\r\n"), std::string::npos) << api.body;
  // A browser gets the browser plug-in's page.
  HttpResponse page = client.Exchange(
      MakeRequest("GET", "/", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.Header("content-type").find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("Switchyard"), std::string::npos);
  EXPECT_EQ(server_->Terminate(), 0);
}

// A host that cannot listen says why and ends with its exit code, having
// loaded and unloaded every plug-in and the log store on the way: nothing
// is touched after it is freed (the sanitizers would say so). It leaves no
// port file, nor the .tmp beside it that its early look made.
TEST_F(ServerSystemTest, AHostThatCannotListenSaysWhyAndEnds) {
  // A port another socket listens on.
  const int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  struct Case {
    std::string name, listen;
    int exit_code;
    std::string line;
    std::vector<std::string> launcher;
  };
  std::vector<Case> cases = {
      {"a port in use", in_use, 1,
       "ERROR cannot listen: bind(" + in_use + "): Address already in use", {}},
      {"a name, not an address", "localhost:8080", 1,
       "ERROR cannot listen: listen address localhost:8080: Invalid argument", {}},
      // Refused with the arguments, before anything starts.
      {"a port out of range", "127.0.0.1:65536", 2,
       "HttpLodes: --listen takes ADDRESS:PORT, not 127.0.0.1:65536", {}},
  };
  // Only bound, never sent to; a machine that lets any address be bound
  // (ip_nonlocal_bind) would listen there.
  if (ReadFile("/proc/sys/net/ipv4/ip_nonlocal_bind") != "1\n") {
    cases.push_back({"an address not on this machine", "192.0.2.1:8080", 1,
                     "ERROR cannot listen: bind(192.0.2.1:8080): Cannot assign requested address",
                     {}});
  }
  // A privileged port for a normal user: the host run as nobody, in a home
  // that user owns (where the system keeps port 80 privileged). Skipped,
  // after the other cases, where nobody cannot reach that home.
  std::string skipped;
  if (geteuid() == 0 && fs::exists("/usr/bin/setpriv") &&
      std::stoi("0" + ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start")) > 80) {
    if (const std::string why = testing_support::WhyAnotherUserCannotRunIn(root_, {BinDir()});
        !why.empty()) {
      skipped = "the privileged-port case: " + why;
    } else {
      cases.push_back({"a privileged port as a normal user", "127.0.0.1:80", 1,
                       "ERROR cannot listen: bind(127.0.0.1:80): Permission denied",
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.launcher.empty()) {
      ASSERT_EQ(lchown(root_.c_str(), 65534, 65534), 0);
      for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
      }
    }
    std::vector<std::string> args = c.launcher;
    for (const std::string& arg :
         {BinDir() + "/HttpLodes", std::string("--plugin-dir"), plugins_.string(),
          std::string("--data-dir"), data_.string(), std::string("--texts"),
          (root_ / "none.txt").string(), std::string("--listen"), c.listen,
          std::string("--port-file"), (root_ / "port").string()}) {
      args.push_back(arg);
    }
    const std::string program = args.front();
    args.erase(args.begin());
    testing_support::ChildProcess host(program, args, root_.string(), "host");
    EXPECT_EQ(host.Wait(120000), c.exit_code) << host.Stderr();
    EXPECT_NE(host.Stderr().find(c.line), std::string::npos) << host.Stderr();
    for (const char* fault : {"Sanitizer", "runtime error"}) {
      EXPECT_EQ(host.Stderr().find(fault), std::string::npos) << host.Stderr();
    }
    EXPECT_FALSE(fs::exists(root_ / "port"));
    EXPECT_FALSE(fs::exists(root_ / "port.tmp"));
  }
  close(busy);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(ServerSystemTest, RouterRecordsReachTheLogSinkUnderTheHostsRequestId) {
  CopyFrom(BinDir(), "LdxFinchw.so");
  StartServer();
  HttpClient client(server_->port());
  EXPECT_EQ(client.Exchange(MakeRequest("POST", "/route/a", kLoggerAgent, "12345")).status, 200);
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();  // the log store has written everything

  std::smatch match;
  std::string log = server_->Stderr();
  ASSERT_TRUE(std::regex_search(log, match, std::regex("request id=(\\d+) .* POST /route/a")))
      << log;
  std::string id = match[1];
  std::string journal = ReadFile(journal_);
  std::string subject = "id=" + id + " ROUTING:/route/a";
  EXPECT_NE(journal.find("Switchyard-Argument|id=" + id + "|"), std::string::npos) << journal;
  EXPECT_NE(journal.find("Switchyard-Response-Header|" + subject), std::string::npos);
  EXPECT_NE(journal.find("Switchyard-Response-Content|" + subject), std::string::npos);
}

TEST_F(ServerSystemTest, WithoutTheNetworkLoggerLibraryALoggersPostGets500) {
  StartServer();  // no LdxFinchw.so: the router's loading ends with its error
  HttpClient client(server_->port());
  HttpResponse response = client.Exchange(MakeRequest("POST", "/upload", kLoggerAgent, "C3"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "IObject::Run is not successful.");
  EXPECT_EQ(server_->Terminate(), 0);
  std::string log = server_->Stderr();
  EXPECT_NE(log.find("Switchyard reported load error 5002"), std::string::npos) << log;
}

TEST_F(ServerSystemTest, RouterRecordsLandInTheLogStoresCurrentFile) {
  CopyFrom(BinDir(), "LdxFinchw.so");
  CopyFrom(BinDir(), "Journalix.so");  // the real log store in place of the recording one
  const fs::path current = root_ / "log";
  WriteSettings("Journalix-Save=Yes\nJournalix-MaxCount=1000\nJournalix-Dir=" + current.string() +
                "\nJournalix-BackupDir=" + (current / "backup").string() +
                "\nJournalix-CompressBackup=No\n"
                "Journalix-SaveTags=Switchyard-Argument, Switchyard-Response-Header, "
                "Switchyard-Response-Content\n");
  StartServer();
  HttpClient client(server_->port());
  EXPECT_EQ(client.Exchange(MakeRequest("POST", "/route/a", kLoggerAgent, "12345")).status, 200);
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();  // the writer drains at the stop

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((current / "LdxLogCurrent.db3").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK)
      << server_->Stderr();
  std::string tags;
  sqlite3_exec(
      db, "SELECT tag FROM log_table ORDER BY id",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += std::string(values[0]) + ";";
        return 0;
      },
      &tags, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(tags, "Switchyard-Argument;Switchyard-Response-Header;Switchyard-Response-Content;");
}

// The log store archives beside its writer: while the archiver is held,
// requests are answered and their records go on into new files. A stop ends
// the archiver with what it started, within the host's own stop, and a
// killed host takes it along; the files wait for the start that can archive
// them.
TEST_F(ServerSystemTest, TheHostServesWhileItsArchiverRunsAndEndsItAtItsStop) {
  CopyFrom(BinDir(), "LdxFinchw.so");
  CopyFrom(BinDir(), "Journalix.so");
  journalix::FakeArchiver archiver(root_ / "archiver");
  const fs::path log = root_ / "log";
  const fs::path backup = log / "backup";
  WriteSettings("Journalix-Save=Yes\nJournalix-MaxCount=3\nJournalix-Dir=" + log.string() +
                "\nJournalix-BackupDir=" + backup.string() +
                "\nJournalix-CompressBackup=Yes\nJournalix-7za=" + archiver.path() +
                "\nJournalix-SaveTags=ALL\n");
  auto numbered = [&](int n) { return backup / ("LdxLog_000" + std::to_string(n) + ".db3"); };
  auto calls = [&] { return archiver.Calls().size(); };

  StartServer();
  {
    HttpClient client(server_->port());
    // A request leaves three records or more, and a file takes three: the first
    // request's file goes to the archiver, which holds it.
    EXPECT_EQ(client.Exchange(MakeRequest("POST", "/route/0", kLoggerAgent, "x")).status, 200);
    ASSERT_TRUE(journalix::WaitFor([&] { return calls() == 1; })) << server_->Stderr();
    for (int n = 1; n <= 4; ++n) {
      const std::string path = "/route/" + std::to_string(n);
      EXPECT_EQ(client.Exchange(MakeRequest("POST", path, kLoggerAgent, "x")).status, 200);
    }
    ASSERT_TRUE(journalix::WaitFor([&] { return fs::exists(numbered(5)); }))
        << server_->Stderr();
  }
  const pid_t held = archiver.Pid();
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
  EXPECT_TRUE(journalix::Ends(held));
  EXPECT_TRUE(journalix::Ends(archiver.Child()));
  // A routine stop: good news, no error.
  EXPECT_NE(server_->Stderr().find("INFO Journalix: the stop ended the archiver; " +
                                   numbered(1).string() + " is archived at the next start"),
            std::string::npos)
      << server_->Stderr();
  EXPECT_EQ(server_->Stderr().find("ERROR Journalix:"), std::string::npos) << server_->Stderr();
  EXPECT_EQ(calls(), 1u);  // none started after the stop
  EXPECT_FALSE(fs::exists(backup / "LdxLog_0001.zip"));

  // A killed host takes its archiver along (what that started is its own).
  StartServer();
  ASSERT_TRUE(journalix::WaitFor([&] { return calls() == 2; })) << server_->Stderr();
  const pid_t second = archiver.Pid();
  server_->Kill();
  EXPECT_TRUE(journalix::Ends(second));
  kill(archiver.Child(), SIGKILL);

  archiver.Open("a");
  archiver.Open("t");
  StartServer();
  ASSERT_TRUE(journalix::WaitFor([&] { return !fs::exists(numbered(5)); })) << server_->Stderr();
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
  for (int n = 1; n <= 5; ++n) {
    EXPECT_FALSE(fs::exists(numbered(n))) << n;
    EXPECT_TRUE(fs::exists(backup / ("LdxLog_000" + std::to_string(n) + ".zip"))) << n;
  }
}

// A program the host starts, and what that starts in turn, get none of the
// host's sockets or files: so a host killed while its archiver's helper
// lives on leaves its port to the next host at once, and its clients see
// their connections end rather than hang.
TEST_F(ServerSystemTest, AKilledHostsPortAndConnectionsAreNotKeptByWhatItsArchiverStarted) {
  CopyFrom(BinDir(), "LdxFinchw.so");
  CopyFrom(BinDir(), "Journalix.so");
  journalix::FakeArchiver archiver(root_ / "archiver");
  const fs::path log = root_ / "log";
  WriteSettings("Journalix-Save=Yes\nJournalix-MaxCount=3\nJournalix-Dir=" + log.string() +
                "\nJournalix-BackupDir=" + (log / "backup").string() +
                "\nJournalix-CompressBackup=Yes\nJournalix-7za=" + archiver.path() +
                "\nJournalix-SaveTags=ALL\n");
  StartServer();
  const uint16_t port = server_->port();
  // A request's records start the archiver, which holds; its connection
  // stays open.
  const int connection = ConnectTo(port);
  ASSERT_GE(connection, 0);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{connection};
  const std::string request = MakeRequest("POST", "/route/0", kLoggerAgent, "x");
  ASSERT_EQ(send(connection, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(journalix::WaitFor([&] { return archiver.Calls().size() == 1; }))
      << server_->Stderr();
  const pid_t helper = archiver.Child();
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } reaper{helper};

  // The archiver and its helper hold their standard streams and what they
  // opened themselves (the shell its script), nothing of the host's.
  for (const char* whose : {"fds", "child-fds"}) {
    SCOPED_TRACE(whose);
    const std::map<int, std::string> fds = archiver.Descriptors(whose);
    ASSERT_TRUE(fds.contains(0) && fds.contains(1) && fds.contains(2))
        << ReadFile(root_ / "archiver" / whose);
    for (const auto& [fd, target] : fds) {
      EXPECT_FALSE(target.starts_with("socket:")) << fd << " -> " << target;
      if (fd > 2 && target.starts_with(root_.string())) {
        EXPECT_EQ(target, archiver.path()) << fd;
      }
    }
  }

  // The connection is open until the host is killed, and ends with it.
  ASSERT_FALSE(ReadsToItsEnd(connection, 0));
  server_->Kill();
  EXPECT_TRUE(journalix::Ends(archiver.Pid()));
  ASSERT_TRUE(journalix::Alive(helper));
  EXPECT_TRUE(ReadsToItsEnd(connection, 60000));
  testing_support::ChildProcess next(
      BinDir() + "/HttpLodes",
      {"--plugin-dir", plugins_.string(), "--data-dir", data_.string(), "--texts",
       (root_ / "none.txt").string(), "--listen", "127.0.0.1:" + std::to_string(port),
       "--port-file", (root_ / "next-port").string()},
      root_.string(), "next");
  EXPECT_EQ(ExitUnlessListening(next), std::nullopt) << next.Stderr();
}

// A host that cannot write its port file ends before it listens, naming the
// file: a script waiting for the file would otherwise wait for ever.
TEST_F(ServerSystemTest, APortFileThatCannotBeWrittenEndsTheHostBeforeItListens) {
  fs::create_directory(root_ / "a-folder");
  for (const fs::path& port_file : {root_ / "nowhere" / "port", root_ / "a-folder"}) {
    SCOPED_TRACE(port_file);
    testing_support::ChildProcess host(
        BinDir() + "/HttpLodes",
        {"--plugin-dir", plugins_.string(), "--data-dir", data_.string(), "--texts",
         (root_ / "none.txt").string(), "--listen", "127.0.0.1:0", "--port-file",
         port_file.string()},
        root_.string(), "host");
    EXPECT_EQ(ExitUnlessListening(host), 1) << host.Stderr();
    EXPECT_NE(host.Stderr().find("ERROR cannot write the port file " + port_file.string() + ": "),
              std::string::npos)
        << host.Stderr();
    EXPECT_EQ(host.Stdout().find("listens on"), std::string::npos) << host.Stdout();
  }
}

TEST_F(ServerSystemTest, AMissingLogStoreIsNamedAtStart) {
  fs::remove(plugins_ / "Journalix.so");
  StartServer();
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_NE(server_->Stderr().find("ERROR Journalix.so not found in " + plugins_.string() +
                                   ": the log store is not loaded, records are not kept\n"),
            std::string::npos)
      << server_->Stderr();
}

// The data folder's lock file, looked at by --check, the updater and a
// host: the default data folder, so that the updater looks at it too.
class DataFolderLockTest : public ServerSystemTest {
 protected:
  static constexpr uid_t kNobody = 65534;

  // Why the programs cannot be run as nobody here (through nobody_); ""
  // when they can.
  std::string WhyNobodyCannotRun() const {
    if (geteuid() != 0) return "needs root, to be another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv";
    return testing_support::WhyAnotherUserCannotRunIn(root_, {BinDir()});
  }

  // Runs <bin>/`program` with `args` through `launcher` until it ends, or
  // (a host) until it listens, when it is stopped and nullopt comes back.
  std::optional<int> Run(const std::string& program, std::vector<std::string> args,
                         const std::vector<std::string>& launcher = {}) {
    args.insert(args.begin(), BinDir() + "/" + program);
    args.insert(args.begin(), launcher.begin(), launcher.end());
    const std::string path = args.front();
    args.erase(args.begin());
    // Runs as root take a runtime folder of their own: another user's is
    // refused, and a host there would be kept out by its runtime lock.
    const std::string runtime = getenv("XDG_RUNTIME_DIR");
    if (launcher.empty()) {
      fs::create_directories(root_ / "root-run");
      fs::permissions(root_ / "root-run", fs::perms::owner_all);
      setenv("XDG_RUNTIME_DIR", (root_ / "root-run").c_str(), 1);
    }
    testing_support::ChildProcess child(path, args, root_.string(), program);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::optional<int> code = ExitUnlessListening(child);
    said_ = child.Stdout() + child.Stderr();
    return code;
  }
  std::optional<int> Check(const std::vector<std::string>& launcher = {}) {
    return Run("HttpLodes", {"--check", "--data-dir", folder_.string()}, launcher);
  }
  std::optional<int> Host(const std::vector<std::string>& launcher = {}) {
    return Run("HttpLodes",
               {"--plugin-dir", plugins_.string(), "--data-dir", folder_.string(), "--texts",
                (root_ / "none.txt").string(), "--listen", "127.0.0.1:0"},
               launcher);
  }
  std::optional<int> Updater(const std::vector<std::string>& launcher = {}) {
    return Run("UpdateLdDb", {}, launcher);
  }

  const fs::path folder_ = ldx::DefaultDataFolder();
  const fs::path lock_ = ldx::DataFolderLockPath(folder_.string());
  const std::string served_ = "data folder " + folder_.string() +
                              " is served by another HttpLodes (it holds " + lock_.string() + ")";
  const std::string server_running_ = platform::Utf16ToUtf8(updldb::texts::kServerRunning);
  std::string said_;  // the standard output and error of the last Run
  // The launcher that runs a program as nobody.
  const std::vector<std::string> nobody_ = {"/usr/bin/setpriv", "--reuid=65534",
                                            "--regid=65534", "--clear-groups", "--"};
};

// Something other than a file at the lock file's path would keep no second
// host out: --check, a host and the updater refuse the folder in words,
// with what to do.
TEST_F(DataFolderLockTest, SomethingNotAFileAtTheLockPathIsRefusedInWords) {
  const std::string words = lock_.string() +
                            " is not a file, so no host can keep the folder to itself: move it "
                            "away, and the next host makes the lock file";
  const std::string updater_words = lock_.string() +
                                    " is not a file, so no server host can keep "
                                    "its data folder to itself: move it away";
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(lock_); }},
      {"a link to a file",
       [&] {
         std::ofstream(root_ / "elsewhere");
         fs::create_symlink(root_ / "elsewhere", lock_);
       }},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(lock_.c_str(), 0644), 0); }},
  };
  fs::create_directories(folder_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lock_);
    c.plant();
    EXPECT_EQ(Check(), 1);
    EXPECT_NE(said_.find("HttpLodes: data folder " + folder_.string() + ": " + words + "\n"),
              std::string::npos)
        << said_;
    EXPECT_EQ(Host(), 1);
    EXPECT_NE(said_.find("ERROR data folder " + folder_.string() + ": " + words + "\n"),
              std::string::npos)
        << said_;
    EXPECT_EQ(Updater(), updldb::kExitRefused);
    EXPECT_NE(said_.find(updater_words), std::string::npos) << said_;
    EXPECT_FALSE(fs::exists(ldx::DatabasePath(folder_.string())));
  }
}

// A lock file that a host run as root made private (as hosts did) in a
// folder of another user: that user's --check, updater and host look at it
// all the same, through the system's list of locks, and are refused only
// while a host holds it; with none holding it, that user's host puts a file
// of its own, readable by all, in its place and keeps the folder to itself.
TEST_F(DataFolderLockTest, AnotherUsersPrivateLockFileStopsNoOneButASecondHost) {
  if (const std::string why = WhyNobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
  fs::create_directories(folder_);
  std::ofstream{lock_};
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.path() != lock_) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
  }
  ASSERT_EQ(chown(root_.c_str(), kNobody, kNobody), 0);
  const auto make_private = [&] {
    fs::permissions(lock_, fs::perms::owner_read | fs::perms::owner_write);
  };
  make_private();

  {
    // Held by a host run as root.
    std::optional<platform::LockFile> held = platform::LockFile::TryAcquireAt(lock_.string());
    ASSERT_TRUE(held);
    make_private();
    EXPECT_EQ(Check(nobody_), 1);
    EXPECT_NE(said_.find("HttpLodes: " + served_), std::string::npos) << said_;
    EXPECT_EQ(Updater(nobody_), updldb::kExitRefused);
    EXPECT_NE(said_.find(server_running_), std::string::npos) << said_;
    EXPECT_EQ(Host(nobody_), 1);
    EXPECT_NE(said_.find("ERROR " + served_), std::string::npos) << said_;
  }
  // Held by none.
  EXPECT_EQ(Check(nobody_), 0) << said_;
  EXPECT_EQ(Updater(nobody_), updldb::kExitUpToDate) << said_;
  ServerProcess host(root_.string(),
                     {"--plugin-dir", plugins_.string(), "--data-dir", folder_.string(), "--texts",
                      (root_ / "none.txt").string()},
                     nobody_);
  struct stat info {};
  ASSERT_EQ(stat(lock_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(Check(), 1);
  EXPECT_NE(said_.find("HttpLodes: " + served_), std::string::npos) << said_;
  EXPECT_EQ(Host(), 1);
  EXPECT_NE(said_.find("ERROR " + served_), std::string::npos) << said_;
  EXPECT_EQ(host.Terminate(), 0) << host.Stderr();
  EXPECT_EQ(Check(), 0) << said_;
}

// Every file and folder under `folder`, as paths relative to it; without
// the -wal and -shm files when `but_logs`.
std::set<std::string> Tree(const fs::path& folder, bool but_logs = false) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    const std::string suffix = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if (!but_logs || (suffix != "-wal" && suffix != "-shm")) names.insert(name);
  }
  return names;
}

// The number of indexes of the database at `path` with the name `index`.
int IndexCount(const std::string& path, const std::string& index) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, ("SELECT count(*) FROM sqlite_master WHERE name = '" + index + "'").c_str(),
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = atoi(values[0]);
          return 0;
        },
        &count, nullptr);
  }
  sqlite3_close(db);
  return count;
}

// The database moved to another disk and reached through a linked or a
// bind-mounted Database folder, served by a host of another data folder
// whose Database entry links there too: the file is the same whatever its
// name, so --check, the updater and a second host all see it served, and
// no one writes to it.
TEST_F(DataFolderLockTest, ADatabaseReachedByAnotherNameIsKeptToTheHostThatServesIt) {
  ASSERT_EQ(Updater(), updldb::kExitUpToDate) << said_;  // makes the database
  // Made before the index came: the updater would add it.
  const std::string index = "idx_recdata_index_device_id_last_time";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ldx::DatabasePath(folder_.string()).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, ("DROP INDEX " + index).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const fs::path moved = root_ / "big" / "lodestar-db";
  fs::create_directories(moved.parent_path());
  fs::rename(folder_ / "Database", moved);
  const fs::path other = root_ / "other-data";
  fs::create_directories(other);
  fs::create_directory_symlink(moved, other / "Database");
  const std::string database = ldx::DatabasePath(folder_.string());
  const std::string served = "database " + database +
                             " is served by another HttpLodes (it holds the file open, by another "
                             "name): stop that one first, or give this one a database of its own";
  // A bind mount is made in a mount namespace of the program's own, which
  // needs the superuser.
  const bool can_bind = geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0 &&
                        system("/usr/bin/unshare -m /bin/true") == 0;
  const struct {
    const char* name;
    bool bind;
  } cases[] = {{"a linked Database folder", false}, {"a bind-mounted Database folder", true}};

  // Its own runtime folder: only the locks of the data folder and the
  // database stand in the others' way.
  const std::string runtime = getenv("XDG_RUNTIME_DIR");
  fs::create_directories(root_ / "a-run");
  fs::permissions(root_ / "a-run", fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (root_ / "a-run").c_str(), 1);
  fs::create_directories(root_ / "host-a");
  ServerProcess host((root_ / "host-a").string(),
                     {"--plugin-dir", plugins_.string(), "--data-dir", other.string(), "--texts",
                      (root_ / "none.txt").string()});
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bind && !can_bind) {
      std::cout << "skipped " << c.name << ": no mount namespace of its own here\n";
      continue;
    }
    fs::remove(folder_ / "Database");
    std::vector<std::string> launcher;
    if (c.bind) {
      fs::create_directory(folder_ / "Database");
      launcher = {"/usr/bin/unshare",
                  "-m",
                  "/bin/sh",
                  "-c",
                  "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                  "sh",
                  moved.string(),
                  (folder_ / "Database").string()};
    } else {
      fs::create_directory_symlink(moved, folder_ / "Database");
    }
    EXPECT_EQ(Check(launcher), 1) << said_;
    EXPECT_NE(said_.find("HttpLodes: " + served + "\n"), std::string::npos) << said_;
    EXPECT_EQ(Updater(launcher), updldb::kExitRefused);
    EXPECT_NE(said_.find(server_running_), std::string::npos) << said_;
    EXPECT_EQ(Host(launcher), 1);
    EXPECT_NE(said_.find("ERROR " + served + "\n"), std::string::npos) << said_;
  }
  EXPECT_EQ(host.Terminate(), 0) << host.Stderr();
  // No backup made, no index added.
  EXPECT_EQ(Tree(moved, /*but_logs=*/true), std::set<std::string>{"Lodestar.db3"});
  EXPECT_EQ(IndexCount(moved / "Lodestar.db3", index), 0);
  fs::remove(folder_ / "Database");
  fs::create_directory_symlink(moved, folder_ / "Database");
  EXPECT_EQ(Check(), 0) << said_;
  EXPECT_EQ(Host(), std::nullopt) << said_;  // listens
}

// A database file with a second name (a data folder copied with cp -al)
// would get a log beside each name: --check, the updater (through either
// name) and the host refuse it with why and what to do, and nothing is
// written beside either name.
TEST_F(DataFolderLockTest, ADatabaseWithTwoNamesIsRefusedAndNothingIsWritten) {
  ASSERT_EQ(Updater(), updldb::kExitUpToDate) << said_;
  const std::string database = ldx::DatabasePath(folder_.string());
  const fs::path copy = root_ / "copy";
  fs::create_directories(copy);
  ASSERT_EQ(link(database.c_str(), (copy / "Lodestar.db3").c_str()), 0);
  const std::set<std::string> before = Tree(folder_ / "Database");
  const std::string bytes = ReadFile(database);
  const std::string why =
      " has 2 names (hard links): SQLite keeps one log (-wal) per name, so writes through two "
      "names corrupt the database: remove the other name";

  EXPECT_EQ(Check(), 1);
  EXPECT_NE(said_.find("HttpLodes: database " + database + why), std::string::npos) << said_;
  EXPECT_EQ(Updater(), updldb::kExitRefused);
  EXPECT_NE(said_.find("database " + database + why), std::string::npos) << said_;
  EXPECT_EQ(Run("UpdateLdDb", {(copy / "Lodestar.db3").string()}), updldb::kExitRefused);
  EXPECT_NE(said_.find("database " + (copy / "Lodestar.db3").string() + why), std::string::npos)
      << said_;
  EXPECT_EQ(Host(), std::nullopt) << said_;  // serves, without the database
  EXPECT_NE(said_.find("ERROR database " + database + why), std::string::npos) << said_;

  EXPECT_EQ(Tree(folder_ / "Database"), before);
  EXPECT_EQ(Tree(copy), std::set<std::string>{"Lodestar.db3"});
  EXPECT_TRUE(ReadFile(database) == bytes) << "the database changed";
}

// Another program's flock on the data folder (the folder's turn) while the
// lock file cannot be opened (another user's, private): the host may not
// replace the file without the turn, and without a lock no second host is
// kept out. It waits, naming the holder; let go, it goes on and serves;
// held on, it ends with exit 1 and the holder's name, and touches nothing.
TEST_F(DataFolderLockTest, AHeldFolderAndAnUnopenableLockFileKeepTheHostFromServing) {
  if (const std::string why = WhyNobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
  fs::create_directories(folder_);
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chown(root_.c_str(), kNobody, kNobody), 0);
  std::ofstream{lock_};  // root's, private, as older hosts left it
  fs::permissions(lock_, fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<std::string> host_args = {"--plugin-dir", plugins_.string(),
                                              "--data-dir",   folder_.string(),
                                              "--texts",      (root_ / "none.txt").string(),
                                              "--listen",     "127.0.0.1:0"};
  const std::string waiting = "data folder " + folder_.string() +
                              ": its lock file cannot be opened, and pid " +
                              std::to_string(getpid()) + " (";
  // This process holds the folder's flock: a program beside the hosts.
  const auto hold_folder = [&] {
    const int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  };

  {
    SCOPED_TRACE("held on");
    const int held = hold_folder();
    std::optional<int> code = Run("HttpLodes", host_args, nobody_);
    close(held);
    EXPECT_EQ(code, 1) << said_;
    EXPECT_NE(said_.find(waiting), std::string::npos) << said_;
    EXPECT_NE(said_.find("ERROR data folder " + folder_.string() + ": " + lock_.string() +
                         " cannot be opened (Permission denied), and the flock on its folder " +
                         folder_.string() + " that replacing it needs stayed with pid " +
                         std::to_string(getpid()) + " ("),
              std::string::npos)
        << said_;
    EXPECT_NE(said_.find("this host does not serve, as it cannot keep a second host out"),
              std::string::npos)
        << said_;
    EXPECT_EQ(said_.find("listens on"), std::string::npos) << said_;
    struct stat info {};
    ASSERT_EQ(stat(lock_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
  }
  {
    SCOPED_TRACE("let go");
    const int held = hold_folder();
    fs::create_directories(root_ / "host");
    ASSERT_EQ(chown((root_ / "host").c_str(), kNobody, kNobody), 0);
    std::vector<std::string> args = nobody_;
    args.push_back(BinDir() + "/HttpLodes");
    args.insert(args.end(), host_args.begin(), host_args.end());
    const std::string program = args.front();
    args.erase(args.begin());
    testing_support::ChildProcess host(program, args, (root_ / "host").string(), "host");
    const bool waited = host.WaitForStderr(waiting, 120000);
    close(held);
    EXPECT_TRUE(waited) << host.Stderr();
    EXPECT_EQ(ExitUnlessListening(host), std::nullopt) << host.Stderr();
    struct stat info {};
    ASSERT_EQ(stat(lock_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);  // its own lock file took the old one's place
  }
}

}  // namespace
}  // namespace system_test
