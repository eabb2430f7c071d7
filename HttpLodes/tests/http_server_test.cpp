// The HTTP server alone, in this process, over real loopback connections:
// how long it keeps a reply whose client stops taking it.
#include "HttpLodes/http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "HttpLodes/tests/http_client.h"

namespace httplodes {
namespace {

using std::chrono::steady_clock;

constexpr size_t kReplyBytes = 16 << 20;  // far beyond what the sockets' buffers hold

// A loopback connection whose reads the test paces itself.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect";
    }
    timeval timeout{60, 0};  // a bound for a broken server, never reached otherwise
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawClient() { close(fd_); }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits, at most a minute, until the reply begins to arrive; reads none
  // of it.
  bool WaitForReply() {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 60000) == 1;
  }
  // Reads up to `bytes`; 0 at the end of the stream or on an error.
  size_t Read(size_t bytes) {
    std::string buffer(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
      const ssize_t n = read(fd_, buffer.data() + got, bytes - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
  // Reads to the end of the stream; the bytes read.
  size_t ReadToEnd() {
    size_t total = 0;
    for (size_t got; (got = Read(1 << 20)) > 0;) total += got;
    return total;
  }

 private:
  int fd_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(std::chrono::seconds idle) {
    HttpServerOptions options;
    options.threads = 2;
    options.loop_threads = 1;
    options.idle_timeout = idle;
    server_ = std::make_unique<HttpServer>(options, [](const HttpRequest&) {
      HttpReply reply;
      reply.status = 200;
      reply.body.assign(kReplyBytes, 'x');
      return reply;
    });
    server_->Start();
  }

  // Waits, at most a minute, until the server has no connection open.
  bool WaitForNoConnection() {
    const auto bound = steady_clock::now() + std::chrono::minutes(1);
    while (server_->open_connections() > 0) {
      if (steady_clock::now() > bound) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::unique_ptr<HttpServer> server_;
};

// The server closes once the reply is sent: a whole reply ends the stream.
const std::string kAsk = httplodes_test::MakeRequest("GET", "/big", "Connection: close\r\n");

// The limit runs from the client's last progress: its receive buffer fills
// right after the reply starts, and that is all it takes.
// The limit is long enough that a loaded machine's delays stay well inside
// the half of it that tells one limit from two.
TEST_F(HttpServerTest, AClientThatTakesNothingIsCutAfterTheIdleLimitNotTwiceIt) {
  const auto idle = std::chrono::seconds(10);
  Start(idle);
  RawClient client(server_->port());
  const auto sent = steady_clock::now();
  client.Send(kAsk);
  ASSERT_TRUE(client.WaitForReply());
  const auto began = steady_clock::now();
  ASSERT_TRUE(WaitForNoConnection());
  const auto cut = steady_clock::now();
  EXPECT_GE(cut - sent, idle);
  EXPECT_LT(cut - began, idle * 3 / 2);
  EXPECT_LT(client.ReadToEnd(), kReplyBytes) << "the reply was not cut";
}

// Between the server's writes, which wait for much of the socket's buffer
// to be free, the client's progress shows only in what its system
// acknowledges: here its window opens again every second or two, several
// times within the limit even when the machine slows the reads down.
TEST_F(HttpServerTest, AClientThatTakesLittleButSteadilyGetsTheWholeReply) {
  const auto idle = std::chrono::seconds(10);
  Start(idle);
  RawClient client(server_->port());
  client.Send(kAsk);
  size_t got = 0;
  // 8 KiB every 100 ms, for more than twice the limit.
  for (int i = 0; i < 250; ++i) {
    const size_t read = client.Read(8 * 1024);
    ASSERT_GT(read, 0u) << "cut after " << got << " bytes";
    got += read;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  got += client.ReadToEnd();
  EXPECT_EQ(got, BuildReplyHead(200, "", kReplyBytes, false, false).size() + kReplyBytes);
}

}  // namespace
}  // namespace httplodes
