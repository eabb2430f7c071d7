// The discovery answer: client software on the local network broadcasts a
// 64-byte request to the receive port, and the manager answers each one to
// its sender's reply port with the server's address, subnet mask, HTTP port
// and version.
//
// For a server on a loopback address the socket listens on that address
// only: no one beyond this machine can reach such a server, so nothing on
// the network hears of it. Otherwise it listens on any address, but only a
// request that arrived on the interface holding the configured address, from
// a sender inside that interface's subnet, is answered, and the answer leaves
// from the configured address. Without an adapter entry for that address
// nothing is answered.
//
// Thread-safety: the responder serves on a thread of its own; Start() and the
// destructor belong to the owner's thread. The option callbacks are called on
// the serving thread.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "HttpLodesMng/core/manager_texts.h"

namespace lodesmng {

inline constexpr int32_t kDiscoveryMagic = 3467;
inline constexpr int32_t kDiscoveryRequest = 1;
inline constexpr int32_t kDiscoveryReply = 2;
inline constexpr size_t kDiscoverySize = 64;
inline constexpr uint16_t kDiscoveryReceivePort = 54540;
inline constexpr uint16_t kDiscoveryReplyPort = 54541;

using DiscoveryDatagram = std::array<uint8_t, kDiscoverySize>;

// The text after "#T# " of the last line of <folder>/Version.txt holding
// "#T#"; "" without file or line.
std::string ReadVersionText(const std::string& program_folder);

// Up to three version parts of `text` split at ".", each the low byte of its
// decimal value; the first empty part or one with a character other than a
// digit, "+" or "-" ends the list, and missing parts stay 0.
std::array<uint8_t, 3> VersionBytes(const std::string& text);

// The monitor-log lines of a dump: "%02x " per byte, 16 to a line, then the
// bytes 0x20..0x7A as they are and "." for others, 48 to a line; each part
// ends with its remaining line, even an empty one.
std::vector<std::string> HexDumpLines(const uint8_t* bytes, size_t length);

// The adapter entry that holds an address.
struct AdapterEntry {
  in_addr address{};
  in_addr mask{};
  unsigned interface_index = 0;
};

// The entry of the interface whose IPv4 address equals `address`.
std::optional<AdapterEntry> FindAdapter(in_addr address);

// Where the socket for a server on `served_address` listens: that address
// when it is a loopback one (127.0.0.0/8), else any address.
in_addr DiscoveryListenAddress(const std::string& served_address);

// True when a request from `sender` that arrived on `interface_index` is one
// this entry answers: same interface, sender within its subnet.
bool Answers(const AdapterEntry& entry, in_addr sender, unsigned interface_index);

// True when `bytes` is a request: exactly 64 bytes, magic 3467, type 1.
bool IsDiscoveryRequest(const uint8_t* bytes, size_t length);

// The reply for the configured address, its mask, the HTTP port and version.
DiscoveryDatagram BuildDiscoveryReply(in_addr address, in_addr mask, int32_t http_port,
                                      const std::array<uint8_t, 3>& version);

class DiscoveryResponder {
 public:
  struct Options {
    std::string address;  // the configured server address, dotted IPv4
    uint16_t receive_port = kDiscoveryReceivePort;
    uint16_t reply_port = kDiscoveryReplyPort;
    std::string program_folder;                 // holds Version.txt
    std::function<int32_t()> http_port;         // read for each reply
    std::function<bool()> debug;                // dumps both directions when true
    std::function<void(int level, const std::string& text)> log;  // WriteMonitorLog when empty
  };

  DiscoveryResponder(Options options, const ManagerTexts& texts);
  ~DiscoveryResponder();  // stops serving and closes the socket
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Creates and binds the socket and starts serving; logs 2146, or 2147 and
  // returns false.
  bool Start();

  // The address and HTTP port the server host was started with last: the
  // replies carry them from now on, in place of the options' address and
  // port. Callable from any thread.
  void SetServed(const std::string& address, int32_t http_port);

  // The address the socket is bound to, dotted ("" before Start() bound it).
  std::string BoundAddress() const;

 private:
  void Serve();
  void Answer(const uint8_t* bytes, size_t length, const sockaddr_in& sender,
              unsigned interface_index);
  void Log(int level, const std::string& text) const;

  Options options_;
  const ManagerTexts& texts_;
  std::mutex served_mutex_;
  std::string served_address_;            // guarded by served_mutex_
  std::optional<int32_t> served_port_;    // guarded by served_mutex_
  int socket_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace lodesmng
