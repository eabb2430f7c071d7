// The real host's request threads under long requests that the test itself
// holds: forwards to a remote that stays silent until the test stops it, and
// database writes waiting for a write lock the test holds. While a request
// thread is free, every other connection is served, whichever thread read it
// before; a body that came in time while every thread was busy is answered;
// at the connection cap a connection whose request has come is answered,
// not closed to make room; and a reply goes whole to a client that keeps
// reading however slowly, while one that takes nothing is cut off.
//
// The long requests go to the router's real client API (forwards) and to
// the test plug-in (writes, and an echo), routed by the route file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "testing/temp_dir.h"
#include "testing/web_server.h"
#include "tests/api_host_layout.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
using testing_support::WebServer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kSettings[] =
    "Plugin-Timeout=60\nPlugin-AdjustableTime=60\nPlugin-Company=korvex\nPlugin-Language=ENG\n"
    "Plugin-SrvMyDoc-Dir=/srv/docs\nPluginDatabase-RecdataMaxCount=10000\n"
    "Plugin-NotificationSettings=/srv/docs/Manager_Settings.dat\n"
    "Plugin-ApplicationName=Lodestar\nPlugin-ApplicationVersion=1.30\n"
    "ChartValueApi-Limit=1000\n";
const std::string kCheap = MakeRequest("GET", "/api/env/?kxlo-api1");
// Far below the long requests' deadline (Plugin-Timeout): a cheap request
// still unanswered then waited for a long one.
constexpr int kCheapTimeoutMs = 30000;
constexpr int kLongTimeoutMs = 120000;

// One of the cores this test may run on: a machine or container need not
// offer core 0.
int FirstCpu() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &cpus)) return cpu;
    }
  }
  return 0;
}

void ExpectCheapAnswer(HttpClient& client, const std::string& what) {
  HttpResponse reply;
  try {
    reply = client.Exchange(kCheap);
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": no answer (" << e.what() << ")";
    return;
  }
  EXPECT_EQ(reply.status, 200) << what;
  EXPECT_NE(reply.body.find(R"("applicationName":"Lodestar")"), std::string::npos)
      << what << ": " << reply.body;
}

class RequestThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path();
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    database_ = LayOutApiHost(root_, fs::path(SWITCHYARD_TEST_PLUGIN_DIR) / "LdxFinchw.so");
    fs::copy_file(fs::path(HOST_TEST_PLUGIN_DIR) / "ProbeSwitchyard.so", plugins_ / "Probe.so");
    std::ofstream(plugins_ / "Switchyard.ini") << "/insert /insert Probe.so\n"
                                                  "/echo /echo Probe.so\n";
    remote_ = std::make_unique<WebServer>();
    remote_->SetReply("");  // silent until the test stops it
  }

  void TearDown() override {
    if (holder_ != nullptr) sqlite3_close(holder_);
  }

  void StartServer(int workers, const std::vector<std::string>& launcher = {}) {
    std::ofstream(data_ / "PluginSettings.txt")
        << kSettings << "LdxComApi-ForwardHosts=127.0.0.1:" << remote_->port() << "\n";
    // Each start its own folder: a stopped host's port file is not the new one's.
    const fs::path run = root_ / ("run" + std::to_string(++starts_));
    fs::create_directories(run);
    server_ = std::make_unique<ServerProcess>(
        run.string(),
        std::vector<std::string>{"--plugin-dir", plugins_.string(), "--data-dir", data_.string(),
                                 "--texts", (root_ / "none.txt").string(), "--workers",
                                 std::to_string(workers)},
        launcher);
  }

  // Another program's write transaction: the host's writers wait for it.
  void HoldWriteLock() {
    ASSERT_EQ(sqlite3_open(database_.c_str(), &holder_), SQLITE_OK);
    sqlite3_busy_timeout(holder_, 60000);
    ASSERT_EQ(sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void ReleaseWriteLock() {
    EXPECT_EQ(sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }

  // A kind of long request: how it is sent, how the test sees that the
  // host holds `count` of them, how the test lets them end, and what each
  // is answered then.
  struct LongKind {
    std::string name;
    std::function<std::string(int index)> request;
    std::function<bool(int count)> held;
    std::function<void()> release;
    std::string answer;  // in the body
  };

  LongKind Forwards() {
    return {"forwards to a silent remote",
            [this](int index) {
              return MakeRequest("GET", "/api/get/http/127.0.0.1:" +
                                            std::to_string(remote_->port()) + "/slow" +
                                            std::to_string(index) + "?kxlo-api1");
            },
            [this](int count) {
              const auto until = Clock::now() + std::chrono::seconds(60);
              while (static_cast<int>(remote_->Requests().size()) < count) {
                if (Clock::now() > until) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              return true;
            },
            [this] { remote_.reset(); },  // its connections close
            R"("code":2017)"};
  }

  // `idle`: the host's threads before the writes were sent.
  LongKind Writes(const std::map<pid_t, bool>* idle) {
    return {"writes waiting for another program's write lock",
            [](int index) { return MakeRequest("POST", "/insert/1/" + std::to_string(index)); },
            [this, idle](int count) { return server_->WaitForNewTimedWaits(*idle, count); },
            [this] { ReleaseWriteLock(); }, "inserted"};
  }

  testing_support::TempHome home_;
  fs::path root_, plugins_, data_;
  std::string database_;
  std::unique_ptr<WebServer> remote_;
  sqlite3* holder_ = nullptr;
  int starts_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

// Keep-alive connections made before the long requests come, three a
// thread (so each thread has read some of them), and new connections made
// while they are held: all are answered while the long requests are still
// held, as long as fewer long requests run than there are threads. On one
// core only one thread waits on the loop at first: each long request takes
// another into it.
TEST_F(RequestThreadsTest, CheapRequestsAreAnsweredWhileLongOnesAreHeld) {
  struct Case {
    std::string kind;
    int workers;
    int held;
    bool one_core;
  };
  const Case cases[] = {
      {"forwards", 4, 2, false},  // the client API forwards on half the threads at most
      {"writes", 4, 3, false},
      {"writes", 2, 1, false},
      {"forwards", 4, 2, true},
      {"writes", 4, 3, true},
  };
  for (const Case& c : cases) {
    std::map<pid_t, bool> idle;
    LongKind kind = c.kind == "forwards" ? Forwards() : Writes(&idle);
    SCOPED_TRACE(kind.name + ", " + std::to_string(c.held) + " of " + std::to_string(c.workers) +
                 " threads" + (c.one_core ? " on one core" : ""));
    if (!remote_) {
      remote_ = std::make_unique<WebServer>();
      remote_->SetReply("");
    }
    StartServer(c.workers, c.one_core ? std::vector<std::string>{"/usr/bin/taskset", "-c",
                                                                 std::to_string(FirstCpu())}
                                      : std::vector<std::string>{});
    std::vector<std::unique_ptr<HttpClient>> kept;
    for (int i = 0; i < 3 * c.workers; ++i) {
      kept.push_back(std::make_unique<HttpClient>(server_->port(), kCheapTimeoutMs));
      ExpectCheapAnswer(*kept.back(), "keep-alive connection " + std::to_string(i) + " at first");
    }
    idle = server_->SettledThreads();
    ASSERT_FALSE(idle.empty()) << "the host's threads cannot be read";
    if (c.kind == "writes") HoldWriteLock();

    std::vector<std::unique_ptr<HttpClient>> long_clients;
    for (int i = 0; i < c.held; ++i) {
      long_clients.push_back(std::make_unique<HttpClient>(server_->port(), kLongTimeoutMs));
      long_clients.back()->Send(kind.request(i));
    }
    ASSERT_TRUE(kind.held(c.held)) << server_->Stderr();

    for (size_t i = 0; i < kept.size(); ++i) {
      ExpectCheapAnswer(*kept[i], "keep-alive connection " + std::to_string(i));
    }
    for (int i = 0; i < 4; ++i) {
      HttpClient fresh(server_->port(), kCheapTimeoutMs);
      ExpectCheapAnswer(fresh, "new connection " + std::to_string(i));
    }

    kind.release();
    for (auto& client : long_clients) {
      const HttpResponse reply = client->Read();
      EXPECT_EQ(reply.status, 200);
      EXPECT_NE(reply.body.find(kind.answer), std::string::npos) << reply.body;
    }
    EXPECT_EQ(server_->Terminate(), 0);
    if (holder_ != nullptr) {
      sqlite3_close(holder_);
      holder_ = nullptr;
    }
  }
}

// The one thread is busy past a body's deadline while part of the body
// comes, in time: the deadline's timer fires late, after that part was read
// and set a later deadline, and the body is answered, not refused with 408.
TEST_F(RequestThreadsTest, BodyThatCameInTimeWhileEveryThreadWasBusyIsAnswered) {
  StartServer(1);
  const auto idle = server_->SettledThreads();
  ASSERT_FALSE(idle.empty()) << "the host's threads cannot be read";
  const std::string body(64 * 1024, 'b');
  // Fits the connection's reserved buffer (8 KiB) with the header: one read
  // takes it, and the next read waits for more. It earns the body 7.8 s
  // beyond the allowance, the time the rest has to come once the thread is
  // free.
  constexpr size_t kDuringBlock = 8000;
  HttpClient late(server_->port(), kLongTimeoutMs);
  late.Send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n");
  // The header is read, and the body's deadline (a 10 s allowance) runs.
  ASSERT_EQ(late.Read().status, 100);
  const auto allowance_end = Clock::now() + std::chrono::seconds(10);

  HoldWriteLock();
  HttpClient blocker(server_->port(), kLongTimeoutMs);
  blocker.Send(MakeRequest("POST", "/insert/1/1"));
  ASSERT_TRUE(server_->WaitForNewTimedWaits(idle, 1)) << server_->Stderr();
  late.Send(body.substr(0, kDuringBlock));
  // The allowance ends while the thread is held.
  while (Clock::now() < allowance_end + std::chrono::milliseconds(500)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The request thread: the one in a timed wait that was not before. Its
  // wait for the lock wakes now and then to look again, so a single look
  // may find it running.
  pid_t request_thread = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(60);
       request_thread == 0 && Clock::now() < until;) {
    for (const auto& [tid, timed] : server_->TimedWaits()) {
      const auto was = idle.find(tid);
      if (timed && was != idle.end() && !was->second) request_thread = tid;
    }
    if (request_thread == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(request_thread, 0);
  ReleaseWriteLock();
  EXPECT_EQ(blocker.Read().body, "inserted");
  // The rest comes once the thread has handled what was pending (the part
  // of the body, the late timer) and waits for events again.
  const std::string syscall_file = "/proc/" + std::to_string(server_->pid()) + "/task/" +
                                   std::to_string(request_thread) + "/syscall";
  const auto until = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::ifstream in(syscall_file);
    std::string number, fd, events, count, timeout;
    in >> number >> fd >> events >> count >> timeout;
    if ((number == std::to_string(SYS_epoll_wait) && timeout == "0xffffffff") ||
        Clock::now() > until) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  late.Send(body.substr(kDuringBlock));
  const HttpResponse reply = late.Read();
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
  EXPECT_TRUE(reply.body.ends_with(body));
  EXPECT_EQ(server_->Terminate(), 0);
}

// At the connection cap, with every thread busy, the connection idle
// longest sends a request; then a new connection comes. Once the threads are
// free, both are answered: the new one's room is made by another idle
// connection. And while a thread is free, a new connection at the cap is
// taken and answered although a long request is held.
TEST_F(RequestThreadsTest, AtTheCapAConnectionWithARequestIsAnsweredNotClosed) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // 128 descriptors, 2 threads: 48 connections.
  StartServer(2, {"/usr/bin/prlimit", "--nofile=128:128", "--"});
  constexpr int kCap = 48;
  const auto idle_threads = server_->SettledThreads();
  ASSERT_FALSE(idle_threads.empty()) << "the host's threads cannot be read";
  const std::string echo = MakeRequest("POST", "/echo", "", "e");

  // With the two long requests and the one to come, the cap.
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < kCap - 3; ++i) {
    idle.push_back(std::make_unique<HttpClient>(server_->port(), kLongTimeoutMs));
    // Answered: the connection is open, and idle from then on.
    ASSERT_EQ(idle.back()->Exchange(echo).status, 200) << i;
  }
  HoldWriteLock();
  std::vector<std::unique_ptr<HttpClient>> long_clients;
  for (int i = 0; i < 2; ++i) {
    long_clients.push_back(std::make_unique<HttpClient>(server_->port(), kLongTimeoutMs));
    long_clients.back()->Send(MakeRequest("POST", "/insert/1/" + std::to_string(i)));
  }
  ASSERT_TRUE(server_->WaitForNewTimedWaits(idle_threads, 2)) << server_->Stderr();
  idle[0]->Send(echo);
  HttpClient arriving(server_->port(), kLongTimeoutMs);
  arriving.Send(echo);

  ReleaseWriteLock();
  for (auto& client : long_clients) EXPECT_EQ(client->Read().body, "inserted");
  EXPECT_EQ(idle[0]->Read().status, 200);
  EXPECT_EQ(arriving.Read().status, 200);
  EXPECT_TRUE(idle[1]->ClosedByPeer());

  // At the cap again with one thread held: a new connection is taken, and
  // answered while the long request is still held.
  ASSERT_EQ(sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  HttpClient held(server_->port(), kLongTimeoutMs);
  held.Send(MakeRequest("POST", "/insert/1/3"));
  ASSERT_TRUE(server_->WaitForNewTimedWaits(idle_threads, 1)) << server_->Stderr();
  for (int i = 0; i < 3; ++i) {
    HttpClient fresh(server_->port(), kCheapTimeoutMs);
    EXPECT_EQ(fresh.Exchange(echo).status, 200) << i;
  }
  ReleaseWriteLock();
  EXPECT_EQ(held.Read().body, "inserted");
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  EXPECT_NE(log.find("descriptor limit 128: at most 48 connections"), std::string::npos) << log;
}

// A client that sends one request and reads its reply on a small receive
// buffer, a `step` of bytes at a time with a `pause` after each of the
// first `paused_steps` steps, then at once. Gives the reply's bytes read
// (head and body) when the connection ends or the reply is whole.
class PacedReader {
 public:
  explicit PacedReader(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 16 * 1024;  // before connecting, so the window stays small
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~PacedReader() { close(fd_); }

  void Send(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("cannot send");
      sent += static_cast<size_t>(n);
    }
  }

  size_t Read(size_t whole, size_t step, std::chrono::seconds pause, int paused_steps) {
    std::vector<char> chunk(64 * 1024);
    size_t received = 0;
    for (int steps = 0; received < whole; ++steps) {
      const size_t until = steps < paused_steps ? received + step : whole;
      while (received < until) {
        const ssize_t n = recv(fd_, chunk.data(), std::min(chunk.size(), until - received), 0);
        if (n <= 0) return received;
        received += static_cast<size_t>(n);
      }
      if (steps < paused_steps) std::this_thread::sleep_for(pause);
    }
    return received;
  }

 private:
  int fd_ = -1;
};

// A reply of 16 MiB, far beyond what the sockets buffer: a client that
// takes a little every 12 s gets all of it although the whole takes longer
// than the idle limit (30 s), and although its small reads never free
// enough of the socket's buffer for the host's write to go on; one that
// reads nothing is cut off once the limit passed without a byte taken, and
// reads only what the sockets held.
TEST_F(RequestThreadsTest, AReplyIsCutOnlyWhenTheClientTakesNothingForTheIdleLimit) {
  StartServer(2);
  const std::string body(16 * 1024 * 1024, 'r');
  const std::string request = MakeRequest("POST", "/echo", "", body);
  struct Reader {
    std::string name;
    std::chrono::seconds pause;
    int paused_steps;
    bool whole;
  };
  const Reader readers[] = {
      {"reads 256 KiB every 12 s, three times", std::chrono::seconds(12), 3, true},
      {"reads nothing until the host closes", std::chrono::seconds(0), 0, false},
  };
  const size_t sockets_idle = server_->OpenSockets();
  std::vector<std::unique_ptr<PacedReader>> clients;
  for (size_t i = 0; i < std::size(readers); ++i) {
    clients.push_back(std::make_unique<PacedReader>(server_->port()));
    clients.back()->Send(request);
  }
  size_t whole = 0;
  {
    // The reply's size: the echo's head and body as a client reads them whole.
    HttpClient probe(server_->port(), kLongTimeoutMs);
    const HttpResponse whole_reply = probe.Exchange(request);
    ASSERT_EQ(whole_reply.status, 200);
    whole = whole_reply.head.size() + whole_reply.body.size();
  }

  std::vector<size_t> received(std::size(readers));
  std::thread slow([&] {
    received[0] = clients[0]->Read(whole, 256 * 1024, readers[0].pause, readers[0].paused_steps);
  });
  // The silent client's connection closes (the slow one stays open); only
  // then does it read.
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (server_->OpenSockets() > sockets_idle + 1 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  received[1] = clients[1]->Read(whole, whole, std::chrono::seconds(0), 0);
  slow.join();
  for (size_t i = 0; i < std::size(readers); ++i) {
    SCOPED_TRACE(readers[i].name);
    if (readers[i].whole) {
      EXPECT_EQ(received[i], whole) << server_->Stderr();
    } else {
      EXPECT_LT(received[i], whole);
    }
  }
  HttpClient after(server_->port(), kLongTimeoutMs);
  EXPECT_EQ(after.Exchange(MakeRequest("POST", "/echo", "", "e")).status, 200);
  EXPECT_EQ(server_->Terminate(), 0);
  SCOPED_TRACE(server_->Stderr());
}

}  // namespace
}  // namespace system_test
