// Big replies against the host's memory budget, through the real host,
// router and client API: the bytes of a big chart value reply as the server
// gave them before replies counted in the budget, many at once within a
// small budget, a reply that finds no room before its deadline, a small
// request answered while big ones wait, a forwarded gzip reply that holds
// its room as it is decoded, waits for room held to half the request
// threads, and request bodies and replies each in room of their own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "LdxComApi/tests/chart_scene.h"
#include "ldx/core/database.h"
#include "testing/web_server.h"
#include "tests/comapi_host_fixture.h"
#include "tests/system_settings.h"

namespace system_test {
namespace {

namespace fs = std::filesystem;

// 600 chained blocks of 1,000 samples on two regular channels: about 7 MB
// as "measurement_value_string", more than the loopback buffers hold, and
// about 17 MB to hold while it is written.
constexpr int kBlocks = 600;
constexpr char kSerial[] = "00000001";
constexpr char kBigSerial[] = "00000002";

std::string Query(const std::string& format, const char* serial = kSerial) {
  return std::string(R"({"serial":")") + serial + R"(","limit":100000000,"format":")" + format +
         R"("})";
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// One loopback connection with a small receive buffer, so that a reply the
// test does not read stays unsent in the server. A read waits up to
// `wait_ms` for the next bytes.
class Connection {
 public:
  explicit Connection(uint16_t port, int wait_ms = 120000) : wait_ms_(wait_ms) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    const int small = 16 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect");
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Post(const std::string& body, const std::string& extra_headers = "") {
    Send("POST /api/chart/value/?kxlo-api1 HTTP/1.1\r\nHost: t\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  void Send(std::string_view request) {
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      sent += static_cast<size_t>(n);
    }
  }

  // Leaves: with a reset (no lingering) or a plain close.
  void Abandon(bool reset) {
    if (reset) {
      const linger none{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &none, sizeof none);
    }
    close(std::exchange(fd_, -1));
  }

  // True once reply bytes wait to be read, within `wait_ms`.
  bool Answered(int wait_ms) {
    if (!received_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, wait_ms) > 0;
  }

  // Reads the first bytes of the reply and stops.
  void ReadSome() {
    ASSERT_TRUE(Answered(120000));
    Receive();
  }

  Reply ReadReply() {
    Reply reply;
    size_t head_end;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos) Receive();
    reply.head = received_.substr(0, head_end + 4);
    reply.status = std::stoi(reply.head.substr(9, 3));
    const size_t at = reply.head.find("Content-Length: ");
    if (at == std::string::npos) throw std::runtime_error("no Content-Length");
    size_t length = 0;
    std::from_chars(reply.head.data() + at + 16, reply.head.data() + reply.head.size(), length);
    while (received_.size() < head_end + 4 + length) Receive();
    reply.body = received_.substr(head_end + 4, length);
    received_.erase(0, head_end + 4 + length);
    return reply;
  }

 private:
  void Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms_) <= 0) {
      throw std::runtime_error("no reply within " + std::to_string(wait_ms_ / 1000) + " s");
    }
    char buffer[64 * 1024];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("connection ended");
    received_.append(buffer, static_cast<size_t>(n));
  }

  int wait_ms_;
  int fd_ = -1;
  std::string received_;
};

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The forwarded reply of ForwardToBigGzip, decoded.
std::string BigDecoded() { return std::string(size_t{8} << 20, 'x'); }

class ReplyBudgetSystemTest : public ComApiHostTest {
 protected:
  void SetUp() override {
    ComApiHostTest::SetUp();
    ldx::Database::Transaction transaction(db_.get());
    comapi_test::ChartScene scene(db_.get());
    scene.AddChain(scene.AddLogger(1), kBlocks);
    transaction.Commit();
  }

  // The chart value API's deadline, in seconds, and further setting lines.
  void SetChartTimeout(int seconds, const std::string& more = "") {
    WriteSystemSettings(home_.path() / "data", "ChartValueApi-Limit=1000\nChartValueApi-Timeout=" +
                                                   std::to_string(seconds) + "\n" + more);
  }

  // A second logger, kBigSerial, with about 29 MB of reply and more to hold
  // while it is built.
  void AddBigLogger() {
    ldx::Database::Transaction transaction(db_.get());
    comapi_test::ChartScene scene(db_.get());
    scene.AddChain(scene.AddLogger(2), 2500);
    transaction.Commit();
  }

  void StartWithReplyBudget(int mib) {
    args_.insert(args_.end(), {"--reply-budget-mib", std::to_string(mib)});
    Start();
  }

  // Makes `remote` answer with a gzip body of 8 MiB decoded, a forward
  // target allowed by the settings (charts and forwards get 120 s); returns
  // the forward request to it.
  std::string ForwardToBigGzip(testing_support::WebServer& remote) {
    const std::string gzip = testing_support::GzipForTest(BigDecoded());
    remote.SetReply(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
        "Connection: close\r\nContent-Length: " + std::to_string(gzip.size()) + "\r\n\r\n" + gzip);
    SetChartTimeout(120, "Plugin-Timeout=120\nLdxComApi-ForwardHosts=127.0.0.1:" +
                             std::to_string(remote.port()) + "\n");
    return httplodes_test::MakeRequest(
        "GET", "/api/get/http/127.0.0.1:" + std::to_string(remote.port()) + "/x?kxlo-api1");
  }
};

// Size and CRC-32 of the replies the server gave for this history before
// replies were held in the budget.
TEST_F(ReplyBudgetSystemTest, BigRepliesKeepTheirBytes) {
  Start();
  const struct {
    const char* format;
    bool gzip;
    size_t size;
    uint32_t crc;
  } cases[] = {
      {"measurement_value_string", false, 6960437, 0x95fbdd13},
      {"measurement_value_string", true, 48689, 0x85617e33},
      {"rawdata", false, 3200479, 0x4b8501a6},
      {"rawdata", true, 22250, 0x02f930ca},
      {"value", false, 4560437, 0x15b694e5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.gzip ? " gzip" : ""));
    Connection connection(server_->port());
    connection.Post(Query(c.format), c.gzip ? "Accept-Encoding: gzip\r\n" : "");
    const Reply reply = connection.ReadReply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), c.size) << reply.body.substr(0, 200);
    EXPECT_EQ(Crc(reply.body), c.crc);
  }
}

// Each reply needs about 17 MB while it is written, so within 20 MiB they
// are written one after another, and every client gets the whole reply.
TEST_F(ReplyBudgetSystemTest, ManyBigRepliesAtOnceAreAllAnsweredWhole) {
  // Five wait for room while one is written, and at most half the request
  // threads may wait: not the default's count, which follows the cores.
  args_.insert(args_.end(), {"--workers", "12"});
  StartWithReplyBudget(20);
  constexpr int kClients = 6;
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kClients; ++i) {
    connections.push_back(std::make_unique<Connection>(server_->port()));
    connections.back()->Post(Query("measurement_value_string"));
  }
  std::vector<std::future<Reply>> replies;
  for (auto& connection : connections) {
    replies.push_back(std::async(std::launch::async, [&c = *connection] { return c.ReadReply(); }));
  }
  for (auto& future : replies) {
    const Reply reply = future.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), 6960437u) << reply.body.substr(0, 200);
    EXPECT_EQ(Crc(reply.body), 0x95fbdd13u);
  }
}

// A reply the client does not read holds its room until it is sent: the
// next big one waits, and past its deadline it is answered as a late
// request; a small request meanwhile is answered at once; the held reply
// arrives whole.
TEST_F(ReplyBudgetSystemTest, AReplyWithoutRoomEndsAtItsDeadlineWhileSmallOnesPass) {
  SetChartTimeout(8);
  StartWithReplyBudget(20);
  Connection holder(server_->port());
  holder.Post(Query("measurement_value_string"));
  holder.ReadSome();  // its reply is being sent, so its room is held

  Connection waiting(server_->port());
  waiting.Post(Query("measurement_value_string"));
  Connection small(server_->port());
  small.Post(R"({"serial":"00000001","limit":10,"format":"value"})");
  const Reply answer = small.ReadReply();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find(R"("data":[)"), std::string::npos) << answer.body;
  EXPECT_FALSE(waiting.Answered(0)) << "the big request was answered before the small one";

  const Reply late = waiting.ReadReply();
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, R"x({"errors":[{"code":204005,"msg":"Timeout(204005)"}],"status":500})x");

  const Reply held = holder.ReadReply();
  EXPECT_EQ(held.body.size(), 6960437u);
  EXPECT_EQ(Crc(held.body), 0x95fbdd13u);
}

// A forwarded gzip body holds room for the most it may decode to once it
// passes a few MiB: with room it arrives whole; while an unread reply holds
// the budget it waits, and past its deadline gets the forward's late code.
TEST_F(ReplyBudgetSystemTest, AForwardedReplyHoldsItsRoomBeforeItIsDecoded) {
  const std::string decoded(size_t{8} << 20, 'x');
  testing_support::WebServer remote;
  remote.SetReply(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(testing_support::GzipForTest(decoded).size()) + "\r\n\r\n" +
      testing_support::GzipForTest(decoded));
  SetChartTimeout(120, "Plugin-Timeout=6\nLdxComApi-ForwardHosts=127.0.0.1:" +
                           std::to_string(remote.port()) + "\n");
  StartWithReplyBudget(20);
  const std::string forward = httplodes_test::MakeRequest(
      "GET", "/api/get/http/127.0.0.1:" + std::to_string(remote.port()) + "/x?kxlo-api1");

  httplodes_test::HttpClient first(server_->port(), 120000);
  const httplodes_test::HttpResponse whole = first.Exchange(forward);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == decoded) << whole.body.substr(0, 200);

  Connection holder(server_->port());
  holder.Post(Query("measurement_value_string"));
  holder.ReadSome();
  httplodes_test::HttpClient second(server_->port(), 120000);
  const httplodes_test::HttpResponse late = second.Exchange(forward);
  EXPECT_EQ(late.status, 200);
  EXPECT_NE(late.body.find(R"("code":201724)"), std::string::npos) << late.body.substr(0, 200);
  EXPECT_EQ(Crc(holder.ReadReply().body), 0x95fbdd13u);
}

// Waits for reply room keep request threads, so at most half of them wait:
// past that a chart query or a forward that finds no room is answered at
// once with its late code, while the waiting ones wait on; a cheap request
// and a device post are answered meanwhile; once the room is given back,
// every waiting one is answered whole.
TEST_F(ReplyBudgetSystemTest, WaitsForRoomKeepHalfTheRequestThreads) {
  testing_support::WebServer remote;
  const std::string forward = ForwardToBigGzip(remote);
  const std::string chart = "POST /api/chart/value/?kxlo-api1 HTTP/1.1\r\nHost: t\r\n"
                            "Content-Length: " +
                            std::to_string(Query("measurement_value_string").size()) + "\r\n\r\n" +
                            Query("measurement_value_string");
  struct Case {
    int workers;
    std::vector<const char*> sent;  // "chart" or "forward", sent at once
  };
  const Case cases[] = {
      {4, {"chart", "chart", "chart", "chart"}},  // 2 wait, 2 refused
      {3, {"chart", "chart"}},                    // 1 waits
      {4, {"chart", "forward", "forward"}},       // forwards count among the waits
  };
  const std::vector<std::string> base_args = args_;
  int starts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " threads, " + std::to_string(c.sent.size()) +
                 " big requests");
    // Each start its own folder: a stopped host's port file is not the new one's.
    run_dir_ = (home_.path() / ("run" + std::to_string(++starts))).string();
    fs::create_directories(run_dir_);
    args_ = base_args;
    args_.insert(args_.end(), {"--workers", std::to_string(c.workers)});
    StartWithReplyBudget(20);
    Connection holder(server_->port());
    holder.Post(Query("measurement_value_string"));
    holder.ReadSome();  // its reply is being sent, so its room is held

    std::vector<std::unique_ptr<Connection>> big;
    for (const char* kind : c.sent) {
      big.push_back(std::make_unique<Connection>(server_->port()));
      big.back()->Send(std::string_view(kind) == "chart" ? chart : forward);
    }
    const size_t waits = static_cast<size_t>(c.workers / 2);
    const size_t refused = c.sent.size() - waits;
    // The refused ones are answered without waiting for room.
    size_t answered = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         answered < refused && std::chrono::steady_clock::now() < until;) {
      answered = 0;
      for (auto& connection : big) answered += connection->Answered(0) ? 1 : 0;
      if (answered < refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(answered, refused);
    std::vector<size_t> waiting;
    for (size_t i = 0; i < big.size(); ++i) {
      if (!big[i]->Answered(0)) {
        waiting.push_back(i);
        continue;
      }
      const Reply late = big[i]->ReadReply();
      EXPECT_EQ(late.status, 200);
      EXPECT_NE(late.body.find(std::string_view(c.sent[i]) == "chart" ? R"("code":204005)"
                                                                       : R"("code":201724)"),
                std::string::npos)
          << late.body.substr(0, 200);
    }

    httplodes_test::HttpClient cheap(server_->port(), 30000);
    const httplodes_test::HttpResponse env =
        cheap.Exchange(httplodes_test::MakeRequest("GET", "/api/env/?kxlo-api1"));
    EXPECT_EQ(env.status, 200) << env.body;
    httplodes_test::HttpClient device(server_->port(), 30000);
    const httplodes_test::HttpResponse post = device.Exchange(
        httplodes_test::MakeRequest("POST", "/x", "User-Agent: Korvex device (FINCH-W)\r\n", "a"));
    EXPECT_EQ(post.status, 200);
    EXPECT_TRUE(post.body.starts_with("R=")) << post.body;
    for (const size_t i : waiting) {
      EXPECT_FALSE(big[i]->Answered(0)) << "a waiting " << c.sent[i] << " ended before the room came";
    }

    EXPECT_EQ(Crc(holder.ReadReply().body), 0x95fbdd13u);
    std::vector<std::future<Reply>> replies;
    for (const size_t i : waiting) {
      replies.push_back(std::async(std::launch::async, [&c = *big[i]] { return c.ReadReply(); }));
    }
    for (size_t k = 0; k < waiting.size(); ++k) {
      const Reply reply = replies[k].get();
      EXPECT_EQ(reply.status, 200);
      if (std::string_view(c.sent[waiting[k]]) == "chart") {
        EXPECT_EQ(Crc(reply.body), 0x95fbdd13u) << reply.body.substr(0, 200);
      } else {
        EXPECT_TRUE(reply.body == BigDecoded()) << reply.body.substr(0, 200);
      }
    }
    EXPECT_EQ(server_->Terminate(), 0);
  }
}

// Request bodies and replies each have room the other cannot take: a body
// is taken whole while replies hold all of theirs (one unread, one waiting
// for room), and a big reply is built and sent whole while a body far
// larger than the reply budget holds its room.
TEST_F(ReplyBudgetSystemTest, BodiesAndRepliesEachKeepTheirRoom) {
  SetChartTimeout(120);
  args_.insert(args_.end(), {"--body-budget-mib", "129"});
  StartWithReplyBudget(20);
  // A small chart query with its body padded to 60 MiB: JSON allows blanks.
  const std::string padded =
      R"({"serial":"00000001","limit":10,"format":"value"})" + std::string(size_t{60} << 20, ' ');
  const std::string padded_request =
      "POST /api/chart/value/?kxlo-api1 HTTP/1.1\r\nHost: t\r\nContent-Length: " +
      std::to_string(padded.size()) + "\r\n\r\n" + padded;
  const struct {
    const char* held;  // what holds its whole room meanwhile
  } cases[] = {{"replies"}, {"a body"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " hold their room");
    if (std::string_view(c.held) == "replies") {
      Connection holder(server_->port());
      holder.Post(Query("measurement_value_string"));
      holder.ReadSome();
      Connection waiting(server_->port());
      waiting.Post(Query("measurement_value_string"));
      Connection body(server_->port());
      body.Send(padded_request);
      const Reply reply = body.ReadReply();
      EXPECT_EQ(reply.status, 200);
      EXPECT_NE(reply.body.find(R"("data":[)"), std::string::npos) << reply.body.substr(0, 200);
      EXPECT_FALSE(waiting.Answered(0)) << "the waiting reply had room";
      EXPECT_EQ(Crc(holder.ReadReply().body), 0x95fbdd13u);
      EXPECT_EQ(Crc(waiting.ReadReply().body), 0x95fbdd13u);
    } else {
      // All but its last byte: the server holds the rest of it, and the
      // body's room, until the last byte comes.
      Connection body(server_->port());
      body.Send(std::string_view(padded_request).substr(0, padded_request.size() - 1));
      Connection chart(server_->port());
      chart.Post(Query("measurement_value_string"));
      const Reply reply = chart.ReadReply();
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(Crc(reply.body), 0x95fbdd13u) << reply.body.substr(0, 200);
      body.Send(std::string_view(padded_request).substr(padded_request.size() - 1));
      EXPECT_EQ(body.ReadReply().status, 200);
    }
  }
}

// A chart reply larger than the whole reply budget, alone on an idle host,
// takes its room in steps and is answered whole: its own earlier steps never
// count as room held by others.
TEST_F(ReplyBudgetSystemTest, ARepliesLargerThanTheBudgetGoWholeOnAnIdleHost) {
  AddBigLogger();
  SetChartTimeout(90);
  const std::vector<std::string> base_args = args_;
  std::string first_body;
  for (const int mib : {1, 8, 16, 17, 64}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    run_dir_ = (home_.path() / ("run" + std::to_string(mib))).string();
    fs::create_directories(run_dir_);
    args_ = base_args;
    args_.insert(args_.end(), {"--workers", "4"});
    StartWithReplyBudget(mib);
    const auto began = std::chrono::steady_clock::now();
    Connection connection(server_->port());
    connection.Post(Query("measurement_value_string", kBigSerial));
    const Reply reply = connection.ReadReply();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    std::printf("reply budget %d MiB: status %d, %zu bytes, %.1f s\n", mib, reply.status,
                reply.body.size(), took.count());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find(R"("errors")"), std::string::npos) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.body.size(), 29000437u) << reply.body.substr(0, 200);
    if (first_body.empty()) first_body = reply.body;
    EXPECT_TRUE(reply.body == first_body) << "the replies differ";
    EXPECT_EQ(server_->Terminate(), 0);
  }
}

// Big requests whose clients leave while they wait for reply room (one
// resets, one closes) stop waiting at once: their connections end, the
// console says their clients left, their waiting places are free for the
// next big query, which is answered whole once the room comes, long before
// the abandoned ones' deadline.
TEST_F(ReplyBudgetSystemTest, RequestsWhoseClientsLeftStopWaitingForRoom) {
  testing_support::WebServer remote;
  const std::string forward = ForwardToBigGzip(remote);
  // Two request threads may wait for room, and both will be taken.
  args_.insert(args_.end(), {"--workers", "4"});
  StartWithReplyBudget(20);
  Connection holder(server_->port());
  holder.Post(Query("measurement_value_string"));
  holder.ReadSome();  // its reply is being sent, so its room is held
  const size_t sockets = server_->OpenSockets();
  const auto before = server_->SettledThreads();
  ASSERT_FALSE(before.empty()) << "the host's threads cannot be read";

  const auto sent = std::chrono::steady_clock::now();
  Connection chart(server_->port());
  chart.Post(Query("measurement_value_string"));
  Connection forwarded(server_->port());
  forwarded.Send(forward);
  ASSERT_TRUE(server_->WaitForNewTimedWaits(before, 2)) << "the two did not wait for room";
  chart.Abandon(true);
  forwarded.Abandon(false);
  // Their requests end and the host closes their connections.
  for (const auto until = sent + std::chrono::seconds(60);
       server_->OpenSockets() > sockets && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::chrono::duration<double> ended = std::chrono::steady_clock::now() - sent;
  std::printf("abandoned waiters ended after %.1f s\n", ended.count());
  EXPECT_LE(server_->OpenSockets(), sockets) << "the abandoned requests still run";
  // Their console lines say the clients left, not that the requests were late.
  const std::string log = server_->Stderr();
  size_t left = 0;
  for (size_t at = 0; (at = log.find("The client left while the request waited for reply room",
                                     at)) != std::string::npos;
       ++at) {
    ++left;
  }
  EXPECT_EQ(left, 2u) << log;
  EXPECT_EQ(log.find("Timeout("), std::string::npos) << log;

  Connection live(server_->port());
  live.Post(Query("measurement_value_string"));
  EXPECT_EQ(Crc(holder.ReadReply().body), 0x95fbdd13u);
  const Reply reply = live.ReadReply();
  const std::chrono::duration<double> answered = std::chrono::steady_clock::now() - sent;
  std::printf("live query: status %d, %zu bytes, %.1f s after the abandoned ones were sent\n",
              reply.status, reply.body.size(), answered.count());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Crc(reply.body), 0x95fbdd13u) << reply.body.substr(0, 200);
  EXPECT_LT(answered, std::chrono::seconds(120)) << "answered only after the abandoned deadline";
}

// Big chart queries at once on a budget below one of them: each holds its
// first steps while it waits for the next, and none waits on room that the
// other waiters hold, so they are answered whole one after another.
TEST_F(ReplyBudgetSystemTest, BigRepliesOnABudgetBelowOneAreAnsweredInTurn) {
  AddBigLogger();
  // Long enough for three to go one after another on a slow machine; the
  // last one's first byte may come only then.
  SetChartTimeout(240);
  const struct {
    int queries;
    int mib;
  } cases[] = {{2, 8}, {2, 16}, {3, 24}};
  const std::vector<std::string> base_args = args_;
  int starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.queries) + " queries, " + std::to_string(c.mib) + " MiB");
    run_dir_ = (home_.path() / ("run" + std::to_string(++starts))).string();
    fs::create_directories(run_dir_);
    args_ = base_args;
    // Every query may wait for room at once.
    args_.insert(args_.end(), {"--workers", std::to_string(2 * c.queries)});
    StartWithReplyBudget(c.mib);
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < c.queries; ++i) {
      connections.push_back(std::make_unique<Connection>(server_->port(), 300000));
      connections.back()->Post(Query("measurement_value_string", kBigSerial));
    }
    std::vector<std::future<std::pair<Reply, double>>> replies;
    for (auto& connection : connections) {
      replies.push_back(std::async(std::launch::async, [&c = *connection, began] {
        Reply reply = c.ReadReply();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        return std::make_pair(std::move(reply), took.count());
      }));
    }
    std::string first_body;
    for (auto& future : replies) {
      const auto [reply, took] = future.get();
      std::printf("%d queries, reply budget %d MiB: status %d, %zu bytes, %.1f s\n", c.queries,
                  c.mib, reply.status, reply.body.size(), took);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body.find(R"("errors")"), std::string::npos) << reply.body.substr(0, 200);
      EXPECT_EQ(reply.body.size(), 29000437u);
      if (first_body.empty()) first_body = reply.body;
      EXPECT_TRUE(reply.body == first_body) << "the replies differ";
    }
    EXPECT_EQ(server_->Terminate(), 0);
  }
}

}  // namespace
}  // namespace system_test
