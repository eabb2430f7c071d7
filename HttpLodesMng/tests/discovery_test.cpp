// The discovery answer over real UDP on 127.0.0.1 with free ports.
#include "HttpLodesMng/core/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

// Parses dotted IPv4 text into an in_addr. Text that does not parse records a test failure naming
// it and returns the zero address, so the calling test goes on.
in_addr Addr(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a;
}

TEST(DiscoveryFormatTest, VersionBytes) {
  const struct {
    const char* text;
    std::array<uint8_t, 3> bytes;
  } cases[] = {
      {"2.22", {2, 22, 0}},   {"2.22a", {2, 0, 0}},  {"", {0, 0, 0}},
      {"1.30.7.9", {1, 30, 7}}, {"300.1", {44, 1, 0}}, {"1..3", {1, 0, 0}},
      {"+5.-1", {5, 255, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionBytes(c.text), c.bytes) << c.text;
}

// With no Version.txt the text is empty. Otherwise the last line tagged "#T# " wins, here "2.22"
// over "1.0", whether lines end in CRLF or LF.
TEST(DiscoveryFormatTest, VersionTextIsTheLastTaggedLine) {
  testing_support::TempDir dir;
  EXPECT_EQ(ReadVersionText(dir.path().string()), "");
  std::ofstream(dir.file("Version.txt")) << "#T# 1.0\r\nnote\n#T# 2.22\n";
  EXPECT_EQ(ReadVersionText(dir.path().string()), "2.22");
}

// Byte i holds '0'+i, so the 64 bytes run from 0x30 to 0x6f. The dump has four hex lines of 16
// bytes, each byte followed by a space, then an empty line, then a 48-character text line and a
// 16-character one. In the text, 'z' is kept and '{' prints as '.'. Empty input still gives two
// empty lines.
TEST(DiscoveryFormatTest, HexDumpOfADatagram) {
  DiscoveryDatagram bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('0' + i);
  bytes[62] = 'z';  // the last byte shown as itself
  bytes[63] = '{';
  const auto lines = HexDumpLines(bytes.data(), bytes.size());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f ");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5].size(), 48u);
  EXPECT_EQ(lines[5].substr(0, 12), "0123456789:;");
  EXPECT_EQ(lines[6], "`abcdefghijklmz.");
  EXPECT_EQ(HexDumpLines(nullptr, 0), (std::vector<std::string>{"", ""}));
}

// The entry is address, mask and interface index. A sender is answered only when it lies in the
// entry's subnet under the mask and arrived on the same interface index.
TEST(DiscoveryFormatTest, OnlyTheConfiguredInterfaceAndSubnetAreAnswered) {
  AdapterEntry entry{Addr("192.168.1.10"), Addr("255.255.255.0"), 2};
  EXPECT_TRUE(Answers(entry, Addr("192.168.1.20"), 2));
  EXPECT_FALSE(Answers(entry, Addr("192.168.2.20"), 2));  // another subnet
  EXPECT_FALSE(Answers(entry, Addr("192.168.1.20"), 3));  // another interface
}

// A UDP socket on 127.0.0.1 and a free port.
class Udp {
 public:
  // The zeroed sin_port binds port 0, so the kernel picks a free port, which getsockname then
  // reads back.
  Udp() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = Addr("127.0.0.1");
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Udp() { close(fd_); }
  uint16_t port() const { return port_; }

  void SendTo(const std::string& address, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = Addr(address.c_str());
    a.sin_port = htons(port);
    // A short send fails the test, since every datagram must go out whole.
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                     sizeof(a)),
              static_cast<ssize_t>(bytes.size()));
  }

  // The next datagram within `ms`, or nothing.
  std::optional<std::vector<uint8_t>> Receive(int ms) {
    // A timeout or poll error gives nothing. The 1024-byte buffer is far larger than the 64-byte
    // protocol size, so an oversized reply would show up as a longer vector rather than be cut. A
    // failed recv yields an empty vector.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return std::nullopt;
    std::vector<uint8_t> bytes(1024);
    const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::vector<uint8_t> Request(int32_t type = kDiscoveryRequest, size_t size = kDiscoverySize) {
  // The 0xEE filler past the 8-byte head makes the request recognisable in debug dumps. The size
  // parameter lets tests send too-short and too-long datagrams.
  std::vector<uint8_t> bytes(size, 0xEE);
  const int32_t head[2] = {kDiscoveryMagic, type};
  std::memcpy(bytes.data(), head, sizeof(head));  // little-endian host
  return bytes;
}

// Returns the first IPv4 address not starting "127.", or an empty string when there is none or
// getifaddrs fails. Tests that need a LAN address skip that part then.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (const ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
              sizeof(text));
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // Version.txt "#T# 2.22" puts bytes 2, 22, 0 into the reply, and the HTTP port 8080 appears as
  // 0x90 0x1f. The mutex guards log_ because the responder calls the log callback from its own
  // thread while Log() reads on the test thread.
  DiscoveryResponder::Options Options(const std::string& address) {
    std::ofstream(program_.file("Version.txt")) << "#T# 2.22\n";
    DiscoveryResponder::Options options;
    options.address = address;
    options.receive_port = receive_port_;
    options.reply_port = client_.port();
    options.program_folder = program_.path().string();
    options.http_port = [] { return 8080; };
    options.debug = [this] { return debug_.load(); };
    options.log = [this](int level, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(std::to_string(level) + " " + text);
    };
    return options;
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

  testing_support::TempDir program_;
  Udp client_;
  // The temporary Udp is destroyed at the end of the lambda, which leaves its port unbound for the
  // responder to take.
  uint16_t receive_port_ = [] { return Udp().port(); }();  // free once its socket closed
  ManagerTexts texts_;
  std::atomic<bool> debug_{false};
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(DiscoveryTest, ValidRequestGetsTheReplyAndOthersNone) {
  DiscoveryResponder responder(Options("127.0.0.1"), texts_);
  // Start logs exactly one level-0 line, the start message.
  ASSERT_TRUE(responder.Start());
  EXPECT_EQ(Log(), std::vector<std::string>{"0 サーバ検索機能起動"});

  client_.SendTo("127.0.0.1", receive_port_, Request());
  const auto reply = client_.Receive(5000);
  ASSERT_TRUE(reply);
  std::vector<uint8_t> expected(64, 0);
  const uint8_t head[] = {0x8b, 0x0d, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1,
                          255, 0, 0, 0, 0x90, 0x1f, 0, 0, 2, 22, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  EXPECT_EQ(*reply, expected);

  // A 65-byte request, a datagram of the reply type and a 63-byte request are all ignored: none
  // gets an answer within 1 s.
  client_.SendTo("127.0.0.1", receive_port_, Request(kDiscoveryRequest, 65));
  client_.SendTo("127.0.0.1", receive_port_, Request(kDiscoveryReply));
  client_.SendTo("127.0.0.1", receive_port_, Request(kDiscoveryRequest, 63));
  EXPECT_FALSE(client_.Receive(1000));
}

TEST_F(DiscoveryTest, DebugDumpsBothDirections) {
  debug_ = true;
  DiscoveryResponder responder(Options("127.0.0.1"), texts_);
  ASSERT_TRUE(responder.Start());
  client_.SendTo("127.0.0.1", receive_port_, Request());
  ASSERT_TRUE(client_.Receive(5000));
  const auto log = Log();
  // The log holds the start line, seven dump lines of the received request, the "To address(port)
  // size=N" line, then seven dump lines of the reply. Seven is HexDumpLines' count for 64 bytes.
  ASSERT_EQ(log.size(), 1u + 7u + 1u + 7u);
  EXPECT_EQ(log[1], "0 8b 0d 00 00 01 00 00 00 ee ee ee ee ee ee ee ee ");
  EXPECT_EQ(log[8], "0 To 127.0.0.1(" + std::to_string(client_.port()) + ") size=64");
  EXPECT_EQ(log[9], "0 8b 0d 00 00 02 00 00 00 00 00 00 00 7f 00 00 01 ");
}

TEST_F(DiscoveryTest, ALoopbackServerIsAnnouncedOnItsAddressOnlyOthersOnEveryInterface) {
  struct Case {
    std::string served;
    std::string bound;
  };
  std::vector<Case> cases = {{"127.0.0.1", "127.0.0.1"}, {"127.0.0.2", "127.0.0.2"},
                             {"0.0.0.0", "0.0.0.0"}};
  if (const std::string lan = NonLoopbackAddress(); !lan.empty()) cases.push_back({lan, "0.0.0.0"});
  for (const Case& c : cases) {
    DiscoveryResponder responder(Options(c.served), texts_);
    ASSERT_TRUE(responder.Start()) << c.served;
    EXPECT_EQ(responder.BoundAddress(), c.bound) << c.served;
  }
}

TEST_F(DiscoveryTest, AddressWithoutAdapterOrOnAnotherInterfaceIsNotAnswered) {
  {
    // 127.0.0.2 is reachable on the loopback interface but no entry holds it.
    DiscoveryResponder responder(Options("127.0.0.2"), texts_);
    ASSERT_TRUE(responder.Start());
    client_.SendTo("127.0.0.1", receive_port_, Request());
    EXPECT_FALSE(client_.Receive(1000));
  }
  // A sender on the loopback interface, outside the subnet of the machine's
  // network address (when it has one), gets no answer either.
  if (const std::string lan = NonLoopbackAddress(); !lan.empty()) {
    DiscoveryResponder responder(Options(lan), texts_);
    ASSERT_TRUE(responder.Start());
    client_.SendTo(lan, receive_port_, Request());
    EXPECT_FALSE(client_.Receive(1000));
  }
  // An empty address cannot be used: Start returns false and the last log line is the level-1
  // failure message.
  DiscoveryResponder unusable(Options(""), texts_);
  EXPECT_FALSE(unusable.Start());
  EXPECT_EQ(Log().back(), "1 サーバ検索機能起動失敗");
}

}  // namespace
}  // namespace lodesmng
