#include "HttpLodesMng/core/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "ldx/core/little_endian.h"

namespace lodesmng {
namespace {

constexpr int32_t kMagic = 3467;
constexpr int32_t kRequest = 1;
constexpr int32_t kReply = 2;
constexpr size_t kReceiveBuffer = 1024;
constexpr int kStrSendFailed = 2148;

using ldx::GetInt32;
using ldx::PutInt32;

// The parts of a dotted text in text order; at most four, others read as 0.
void PutDotted(std::span<uint8_t> out, size_t offset, const std::string& dotted) {
  size_t start = 0;
  for (size_t i = 0; i < 4 && start <= dotted.size(); ++i) {
    size_t end = dotted.find('.', start);
    if (end == std::string::npos) end = dotted.size();
    unsigned value = 0;
    std::from_chars(dotted.data() + start, dotted.data() + end, value);
    out[offset + i] = static_cast<uint8_t>(value);
    start = end + 1;
  }
}

// The interface index of the up interface holding `address`; 0 when none.
unsigned InterfaceOf(const std::string& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  unsigned index = 0;
  for (const ifaddrs* entry = list; entry != nullptr && index == 0; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
              sizeof text);
    if (address == text) index = if_nametoindex(entry->ifa_name);
  }
  freeifaddrs(list);
  return index;
}

}  // namespace

std::string ReadVersionText(const std::string& program_folder) {
  std::ifstream file(program_folder + "/Version.txt");
  std::string version;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("#T#") != std::string::npos) version = line.size() > 4 ? line.substr(4) : "";
  }
  return version;
}

std::array<uint8_t, 3> VersionBytes(const std::string& version) {
  std::array<uint8_t, 3> bytes{};
  size_t start = 0;
  for (size_t i = 0; i < bytes.size() && start <= version.size(); ++i) {
    size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    const std::string part = version.substr(start, end - start);
    if (part.empty() || part.find_first_not_of("0123456789+-") != std::string::npos) break;
    long value = 0;
    std::from_chars(part.data() + (part[0] == '+' ? 1 : 0), part.data() + part.size(), value);
    bytes[i] = static_cast<uint8_t>(value);
    start = end + 1;
  }
  return bytes;
}

std::array<uint8_t, kDiscoveryBytes> EncodeDiscoveryReply(const std::string& address,
                                                          const std::string& mask, int32_t port,
                                                          const std::string& version) {
  std::array<uint8_t, kDiscoveryBytes> reply{};
  PutInt32(reply, 0, kMagic);
  PutInt32(reply, 4, kReply);
  PutDotted(reply, 12, address);
  if (!mask.empty()) PutDotted(reply, 16, mask);
  PutInt32(reply, 20, port);
  const auto parts = VersionBytes(version);
  std::copy(parts.begin(), parts.end(), reply.begin() + 24);
  return reply;
}

std::vector<std::string> HexDumpLines(std::span<const uint8_t> bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
    line += hex;
    if ((i + 1) % 16 == 0) lines.push_back(std::exchange(line, {}));
  }
  lines.push_back(std::exchange(line, {}));
  for (size_t i = 0; i < bytes.size(); ++i) {
    line += bytes[i] >= 0x20 && bytes[i] <= 0x7A ? static_cast<char>(bytes[i]) : '.';
    if ((i + 1) % 48 == 0) lines.push_back(std::exchange(line, {}));
  }
  lines.push_back(line);
  return lines;
}

DiscoveryResponder::DiscoveryResponder(Config config, const ManagerTexts* texts, LogLine log)
    : config_(std::move(config)), texts_(texts), log_(std::move(log)) {}

DiscoveryResponder::~DiscoveryResponder() {
  if (fd_ >= 0) close(fd_);
}

bool DiscoveryResponder::Open() {
  interface_ = InterfaceOf(config_.address);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const int on = 1;
  setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(config_.receive_port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void DiscoveryResponder::Poll() {
  if (fd_ < 0) return;
  for (;;) {
    std::array<uint8_t, kReceiveBuffer> buffer{};
    sockaddr_in sender{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec iov{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(fd_, &message, MSG_TRUNC);
    if (got < 0) return;  // nothing waiting (or an error: the next poll tries again)
    const size_t size = static_cast<size_t>(got);
    unsigned arrived_on = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        arrived_on = static_cast<unsigned>(info.ipi_ifindex);
      }
    }
    const std::span<const uint8_t> request(buffer.data(), std::min(size, buffer.size()));
    const bool debug = config_.debug && config_.debug();
    if (debug) {
      for (const std::string& line : HexDumpLines(request)) log_(0, line);
    }
    if (size != kDiscoveryBytes || GetInt32(request, 0) != kMagic ||
        GetInt32(request, 4) != kRequest) {
      continue;
    }
    // Only the configured address's network is answered.
    in_addr address{}, mask{};
    if (interface_ == 0 || arrived_on != interface_ ||
        inet_pton(AF_INET, config_.address.c_str(), &address) != 1 ||
        inet_pton(AF_INET, config_.mask.c_str(), &mask) != 1 ||
        (sender.sin_addr.s_addr & mask.s_addr) != (address.s_addr & mask.s_addr)) {
      continue;
    }
    const auto reply =
        EncodeDiscoveryReply(config_.address, config_.mask, config_.http_port, config_.version);
    char requester[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sender.sin_addr, requester, sizeof requester);
    if (debug) {
      char to[64];
      std::snprintf(to, sizeof to, "To %s(%d) size=%d", requester, config_.reply_port,
                    static_cast<int>(kDiscoveryBytes));
      log_(0, to);
      for (const std::string& line : HexDumpLines(reply)) log_(0, line);
    }
    sockaddr_in target = sender;
    target.sin_port = htons(config_.reply_port);
    // Sent from the configured address, whatever the request was sent to.
    alignas(cmsghdr) char source[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec out{const_cast<uint8_t*>(reply.data()), reply.size()};
    msghdr answer{};
    answer.msg_name = &target;
    answer.msg_namelen = sizeof target;
    answer.msg_iov = &out;
    answer.msg_iovlen = 1;
    answer.msg_control = source;
    answer.msg_controllen = sizeof source;
    cmsghdr* c = CMSG_FIRSTHDR(&answer);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = address;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    if (sendmsg(fd_, &answer, 0) != static_cast<ssize_t>(kDiscoveryBytes)) {
      log_(1, texts_->Text(kStrSendFailed));
    }
  }
}

}  // namespace lodesmng
