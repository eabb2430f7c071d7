// Big replies against the host's memory budget, through the real host,
// router and client API: the bytes of a big chart value reply as the server
// gave them before replies counted in the budget, many at once within a
// small budget, a reply that finds no room before its deadline, a small
// request answered while big ones wait, and a forwarded gzip reply that
// holds its room as it is decoded.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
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

std::string Query(const std::string& format) {
  return std::string(R"({"serial":")") + kSerial + R"(","limit":100000000,"format":")" + format +
         R"("})";
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// One loopback connection with a small receive buffer, so that a reply the
// test does not read stays unsent in the server.
class Connection {
 public:
  explicit Connection(uint16_t port) {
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
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Post(const std::string& body, const std::string& extra_headers = "") {
    const std::string request = "POST /api/chart/value/?kxlo-api1 HTTP/1.1\r\nHost: t\r\n" +
                                extra_headers + "Content-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      sent += static_cast<size_t>(n);
    }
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
    if (poll(&p, 1, 120000) <= 0) throw std::runtime_error("no reply within 2 minutes");
    char buffer[64 * 1024];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("connection ended");
    received_.append(buffer, static_cast<size_t>(n));
  }

  int fd_ = -1;
  std::string received_;
};

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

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

  void StartWithReplyBudget(int mib) {
    args_.insert(args_.end(), {"--reply-budget-mib", std::to_string(mib)});
    Start();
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

}  // namespace
}  // namespace system_test
