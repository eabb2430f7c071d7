/*
 * Answers LAN discovery requests for the served host. A UDP socket on the receive port is watched
 * by a thread of its own. Each datagram that is exactly a request is answered on the reply port
 * with the served address, its netmask, the HTTP port and the version from Version.txt. An answer
 * goes out only if the served address belongs to a local adapter and the request came in on that
 * adapter from its subnet. SetServed may change the address and port under served_mutex_ while the
 * thread runs, and a byte on the stop pipe ends the thread.
 */
#include "HttpLodesMng/core/discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "ldx/core/monitor_log.h"
#include "platform/utf.h"

namespace lodesmng {
namespace {

constexpr int kStrDiscoveryStarted = 2146;
constexpr int kStrDiscoveryFailed = 2147;
constexpr int kStrSendFailed = 2148;
constexpr size_t kReceiveBuffer = 1024;

// Little-endian whatever the host order: 1 is written as 01 00 00 00.
void PutInt32(uint8_t* at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetInt32(const uint8_t* at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

std::string ReadVersionText(const std::string& program_folder) {
  std::ifstream in(program_folder + "/Version.txt");
  std::string line, version;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line containing #T# gives everything after its first four characters, and a later such
    // line wins; a missing file gives "".
    if (line.find("#T#") != std::string::npos) version = line.size() > 4 ? line.substr(4) : "";
  }
  return version;
}

std::array<uint8_t, 3> VersionBytes(const std::string& text) {
  std::array<uint8_t, 3> bytes{};
  size_t start = 0;
  for (size_t part = 0; part < bytes.size() && start <= text.size(); ++part) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (piece.empty() || piece.find_first_not_of("0123456789+-") != std::string::npos) break;
    bytes[part] = static_cast<uint8_t>(std::strtol(piece.c_str(), nullptr, 10) & 0xFF);
    start = end + 1;
  }
  return bytes;
}

std::vector<std::string> HexDumpLines(const uint8_t* bytes, size_t length) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), "%02x ", bytes[i]);
    line += hex;
    // The hex part has sixteen bytes per line and ends with an unconditional push, so a length
    // that is a multiple of 16 adds an empty line. The character part follows, 48 per line, with
    // bytes outside 0x20 to 0x7A shown as dots.
    if ((i + 1) % 16 == 0) lines.push_back(std::exchange(line, {}));
  }
  lines.push_back(std::exchange(line, {}));
  for (size_t i = 0; i < length; ++i) {
    line += bytes[i] >= 0x20 && bytes[i] <= 0x7A ? static_cast<char>(bytes[i]) : '.';
    if ((i + 1) % 48 == 0) lines.push_back(std::exchange(line, {}));
  }
  lines.push_back(line);
  return lines;
}

std::optional<AdapterEntry> FindAdapter(in_addr address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<AdapterEntry> found;
  // The first IPv4 entry with exactly this address is taken. A failed getifaddrs gives nullopt, as
  // no match does.
  for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_netmask == nullptr) {
      continue;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (in->sin_addr.s_addr != address.s_addr) continue;
    AdapterEntry entry;
    entry.address = in->sin_addr;
    entry.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr;
    entry.interface_index = if_nametoindex(a->ifa_name);
    found = entry;
  }
  freeifaddrs(list);
  return found;
}

in_addr DiscoveryListenAddress(const std::string& served_address) {
  in_addr address{};
  // A loopback served address (127.x.x.x) is bound as it is. Any other address, even one that does
  // not parse, binds to all addresses, and Answers then picks the adapter.
  if (inet_pton(AF_INET, served_address.c_str(), &address) == 1 &&
      (ntohl(address.s_addr) >> 24) == 127) {
    return address;
  }
  address.s_addr = htonl(INADDR_ANY);
  return address;
}

std::string DiscoveryResponder::BoundAddress() const {
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  char text[INET_ADDRSTRLEN] = "";
  if (socket_ >= 0 && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
  }
  return text;
}

bool Answers(const AdapterEntry& entry, in_addr sender, unsigned interface_index) {
  return interface_index == entry.interface_index &&
         (sender.s_addr & entry.mask.s_addr) == (entry.address.s_addr & entry.mask.s_addr);
}

bool IsDiscoveryRequest(const uint8_t* bytes, size_t length) {
  return length == kDiscoverySize && GetInt32(bytes) == kDiscoveryMagic &&
         GetInt32(bytes + 4) == kDiscoveryRequest;
}

DiscoveryDatagram BuildDiscoveryReply(in_addr address, in_addr mask, int32_t http_port,
                                      const std::array<uint8_t, 3>& version) {
  // Layout: magic, reply code, a zero word, address, mask and port, then three version bytes at
  // 24; the remaining bytes stay zero.
  DiscoveryDatagram reply{};
  PutInt32(&reply[0], kDiscoveryMagic);
  PutInt32(&reply[4], kDiscoveryReply);
  PutInt32(&reply[8], 0);
  std::memcpy(&reply[12], &address.s_addr, 4);  // network order: the text's order
  std::memcpy(&reply[16], &mask.s_addr, 4);
  PutInt32(&reply[20], http_port);
  std::memcpy(&reply[24], version.data(), version.size());
  return reply;
}

DiscoveryResponder::DiscoveryResponder(Options options, const ManagerTexts& texts)
    : options_(std::move(options)), texts_(texts), served_address_(options_.address) {}

void DiscoveryResponder::SetServed(const std::string& address, int32_t http_port) {
  std::lock_guard<std::mutex> lock(served_mutex_);
  served_address_ = address;
  served_port_ = http_port;
}

DiscoveryResponder::~DiscoveryResponder() {
  if (thread_.joinable()) {
    // Wakes the poll in Serve through the stop pipe before joining.
    const char stop = 1;
    (void)!::write(stop_pipe_[1], &stop, 1);
    thread_.join();
  }
  // The descriptors are closed only after the join, so Serve never polls a closed one.
  for (int fd : {socket_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void DiscoveryResponder::Log(int level, const std::string& text) const {
  // A log callback in the options replaces the monitor log entirely.
  if (options_.log) {
    options_.log(level, text);
    return;
  }
  const std::u16string wide = platform::Utf8ToUtf16(text);
  WriteMonitorLog(wide.data(), static_cast<int>(wide.size()), 0, nullptr, 0, nullptr, 0, level);
}

bool DiscoveryResponder::Start() {
  in_addr configured{};
  // An empty or unparsable address, or a zero port, fails the start before any socket is made.
  const bool usable = !options_.address.empty() && options_.receive_port != 0 &&
                      options_.reply_port != 0 &&
                      inet_pton(AF_INET, options_.address.c_str(), &configured) == 1;
  const int one = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = DiscoveryListenAddress(options_.address);
  local.sin_port = htons(options_.receive_port);
  // Each step runs only if the one before succeeded. IP_PKTINFO lets Serve learn the arrival
  // interface and lets Answer choose the source address. On failure no thread starts, and whatever
  // was opened is closed by the destructor.
  if (!usable || (socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0 ||
      setsockopt(socket_, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) != 0 ||
      ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    Log(1, texts_.Text(kStrDiscoveryFailed));
    return false;
  }
  thread_ = std::thread([this] { Serve(); });
  Log(0, texts_.Text(kStrDiscoveryStarted));
  return true;
}

void DiscoveryResponder::Serve() {
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // Waits without a time-out; an interrupted poll retries, and any other error ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked first, so a stop wins over a waiting datagram.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;

    uint8_t buffer[kReceiveBuffer] = {};
    sockaddr_in sender{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec iov{buffer, sizeof(buffer)};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof(sender);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_TRUNC gives the datagram's real length, so an oversized one is
    // never mistaken for a request.
    const ssize_t received = ::recvmsg(socket_, &msg, MSG_TRUNC);
    if (received < 0) continue;
    unsigned interface_index = 0;
    // The index stays 0 when no packet-info message came.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof(info));
        interface_index = static_cast<unsigned>(info.ipi_ifindex);
      }
    }
    Answer(buffer, static_cast<size_t>(received), sender, interface_index);
  }
}

void DiscoveryResponder::Answer(const uint8_t* bytes, size_t length, const sockaddr_in& sender,
                                unsigned interface_index) {
  const bool debug = options_.debug && options_.debug();
  if (debug) {
    // At most the buffer's size is dumped, since `length` can exceed it under MSG_TRUNC.
    for (const auto& line : HexDumpLines(bytes, std::min(length, kReceiveBuffer))) Log(0, line);
  }
  if (!IsDiscoveryRequest(bytes, length)) return;
  std::string address;
  std::optional<int32_t> http_port;
  {
    std::lock_guard<std::mutex> lock(served_mutex_);
    address = served_address_;
    http_port = served_port_;
  }
  // A port set by SetServed wins; otherwise the http_port callback is used, or 0 without one.
  if (!http_port) http_port = options_.http_port ? options_.http_port() : 0;
  in_addr configured{};
  // The adapter and Version.txt are read afresh for each request, so address or version changes
  // are seen without a restart.
  if (inet_pton(AF_INET, address.c_str(), &configured) != 1) return;
  const std::optional<AdapterEntry> entry = FindAdapter(configured);
  if (!entry || !Answers(*entry, sender.sin_addr, interface_index)) return;

  const DiscoveryDatagram reply =
      BuildDiscoveryReply(configured, entry->mask, *http_port,
                          VersionBytes(ReadVersionText(options_.program_folder)));
  char sender_text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sender.sin_addr, sender_text, sizeof(sender_text));
  if (debug) {
    char line[96];
    std::snprintf(line, sizeof(line), "To %s(%d) size=%d", sender_text, options_.reply_port,
                  static_cast<int>(reply.size()));
    Log(0, line);
    for (const auto& dump : HexDumpLines(reply.data(), reply.size())) Log(0, dump);
  }

  sockaddr_in to = sender;
  // The answer goes to the sender's address, but on the configured reply port rather than the port
  // it came from.
  to.sin_port = htons(options_.reply_port);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  iovec iov{const_cast<uint8_t*>(reply.data()), reply.size()};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof(to);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  // One packet-info message carries the source address; an ipi_ifindex of 0 leaves the interface
  // to routing.
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst = configured;  // the answer leaves from the configured address
  std::memcpy(CMSG_DATA(c), &info, sizeof(info));
  // A short or failed send is only logged, never retried.
  if (::sendmsg(socket_, &msg, 0) != static_cast<ssize_t>(reply.size())) {
    Log(1, texts_.Text(kStrSendFailed));
  }
}

}  // namespace lodesmng
