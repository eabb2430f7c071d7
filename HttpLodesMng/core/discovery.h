// The answer to discovery requests of client software on the local network:
// a 64-byte request (magic 3467, type 1) on the receive port gets a 64-byte
// reply (magic 3467, type 2, 0, the server's IPv4 address and subnet mask in
// network byte order, its HTTP port, three version bytes) on the reply port
// of the requester.
//
// The socket listens on any address, so broadcasts reach it, but answers
// only a request that arrived on the interface of the configured address
// from a sender inside its subnet, and sends the reply from the configured
// address. Each reply goes to the sender of its own request.
//
// Thread-safety: one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "HttpLodesMng/core/manager_texts.h"

namespace lodesmng {

inline constexpr uint16_t kDiscoveryReceivePort = 54540;
inline constexpr uint16_t kDiscoveryReplyPort = 54541;
inline constexpr size_t kDiscoveryBytes = 64;

// The version of <program_folder>/Version.txt: the text after "#T#" and one
// separator of the last line holding "#T#"; "" when there is none.
std::string ReadVersionText(const std::string& program_folder);

// Up to three version parts of "2.22": each part of digits, "+" and "-"
// gives its value's low byte; the first empty or other part ends the list.
std::array<uint8_t, 3> VersionBytes(const std::string& version);

// The reply for the dotted `address` and `mask`, `port` and `version`.
std::array<uint8_t, kDiscoveryBytes> EncodeDiscoveryReply(const std::string& address,
                                                          const std::string& mask, int32_t port,
                                                          const std::string& version);

// The monitor-log dump of `bytes`: "%02x " lines of 16 bytes, then lines of
// 48 characters (0x20 to 0x7A as themselves, others "."), each block ending
// with its remainder, even an empty one.
std::vector<std::string> HexDumpLines(std::span<const uint8_t> bytes);

class DiscoveryResponder {
 public:
  struct Config {
    std::string address;  // the configured server address
    std::string mask;     // of its adapter entry
    int32_t http_port = 0;
    std::string version;
    uint16_t receive_port = kDiscoveryReceivePort;
    uint16_t reply_port = kDiscoveryReplyPort;
    // Asked for each datagram: dump both directions into the monitor log.
    std::function<bool()> debug;
  };
  using LogLine = std::function<void(int level, const std::string& text)>;

  DiscoveryResponder(Config config, const ManagerTexts* texts, LogLine log);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Creates and binds the socket; false (with errno) when it cannot.
  bool Open();
  // Answers every request waiting now; never blocks.
  void Poll();
  // What the next replies carry (the window's fields may change).
  Config& config() { return config_; }

 private:
  Config config_;
  const ManagerTexts* texts_;
  LogLine log_;
  int fd_ = -1;
  unsigned interface_ = 0;  // of the configured address
};

}  // namespace lodesmng
