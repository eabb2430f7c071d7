#include "HttpLodesMng/core/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A client bound to `address`:`port`, where the replies arrive.
class Client {
 public:
  Client(const char* address, uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = htons(port);
    inet_pton(AF_INET, address, &own.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own), 0) << address;
  }
  ~Client() { close(fd_); }

  void Send(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof target),
              static_cast<ssize_t>(bytes.size()));
  }

  std::optional<std::vector<uint8_t>> Reply(DiscoveryResponder& responder) {
    for (int i = 0; i < 50; ++i) {
      responder.Poll();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) == 1) {
        std::vector<uint8_t> bytes(1024);
        const ssize_t got = recv(fd_, bytes.data(), bytes.size(), 0);
        bytes.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
        return bytes;
      }
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

std::vector<uint8_t> Request(int32_t type, size_t size = 64) {
  std::vector<uint8_t> bytes(size, 0);
  bytes[0] = 3467 & 0xFF;
  bytes[1] = 3467 >> 8;
  bytes[4] = static_cast<uint8_t>(type);
  return bytes;
}

TEST(DiscoveryTest, VersionTextAndBytes) {
  const std::pair<const char*, std::array<uint8_t, 3>> cases[] = {
      {"2.22", {2, 22, 0}}, {"2.22a", {2, 0, 0}},      {"", {0, 0, 0}},
      {"1.30", {1, 30, 0}}, {"300.1.2.3", {44, 1, 2}}, {"1..2", {1, 0, 0}}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(VersionBytes(text), bytes) << text;

  testing_support::TempDir dir;
  EXPECT_EQ(ReadVersionText(dir.path().string()), "");
  std::ofstream(dir.file("Version.txt")) << "product\r\n#T# 1.2\r\n#T# 2.22\r\nend\r\n";
  EXPECT_EQ(ReadVersionText(dir.path().string()), "2.22");
}

TEST(DiscoveryTest, HexDumpOfADatagram) {
  std::vector<uint8_t> bytes(64, 'a');
  bytes[0] = 0x01;
  const std::vector<std::string> lines = HexDumpLines(bytes);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].substr(0, 9), "01 61 61 ");
  EXPECT_EQ(lines[0].size(), 48u);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "." + std::string(47, 'a'));
  EXPECT_EQ(lines[6], std::string(16, 'a'));
}

TEST(DiscoveryTest, AnswersValidRequestsFromItsSubnetOnly) {
  const uint16_t receive = FreeUdpPort();
  const uint16_t reply = FreeUdpPort();
  std::vector<std::string> log;
  bool debug = false;
  DiscoveryResponder::Config config{"127.0.0.1", "255.255.255.255",         8080, "2.22", receive,
                                    reply,       [&debug] { return debug; }};
  ManagerTexts texts;
  DiscoveryResponder responder(config, &texts,
                               [&log](int, const std::string& line) { log.push_back(line); });
  ASSERT_TRUE(responder.Open());

  Client client("127.0.0.1", reply);
  client.Send(receive, Request(1));
  std::optional<std::vector<uint8_t>> answer = client.Reply(responder);
  ASSERT_TRUE(answer);
  std::vector<uint8_t> expected(64, 0);
  const uint8_t head[] = {0x8B, 0x0D, 0,   0,   2,   0,   0,    0,    0, 0, 0, 0,  127, 0,
                          0,    1,    255, 255, 255, 255, 0x90, 0x1F, 0, 0, 2, 22, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  EXPECT_EQ(*answer, expected);

  client.Send(receive, Request(1, 65));
  client.Send(receive, Request(2));
  EXPECT_FALSE(client.Reply(responder));

  Client outsider("127.0.0.2", reply);  // outside 127.0.0.1/32
  outsider.Send(receive, Request(1));
  EXPECT_FALSE(outsider.Reply(responder));

  debug = true;
  client.Send(receive, Request(1));
  EXPECT_TRUE(client.Reply(responder));
  ASSERT_EQ(log.size(), 15u);  // the request's 7 lines, "To ...", the reply's 7
  EXPECT_EQ(log[7], "To 127.0.0.1(" + std::to_string(reply) + ") size=64");
}

}  // namespace
}  // namespace lodesmng
