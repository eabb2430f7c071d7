// Datagram slots, in place of mailslots: one reader owns a named slot and
// receives whole messages; any process of the same user may post to it.
//
// A slot is an AF_UNIX SOCK_DGRAM socket in the runtime folder
// (runtime_dir.h), named after the mailslot's last component: the mailslot
// "\\.\mailslot\HttpLodesMng_ProcToLOG" is the slot "HttpLodesMng_ProcToLOG".
//
// Kept: every message arrives whole and alone, in the order the posts
// completed, and posting to a slot nobody reads fails at once.
// Changed for safety: the slots live in the user's 0700 runtime folder; a
// post never blocks (MSG_DONTWAIT), so a reader whose queue is full makes the
// post fail at once instead of stalling the writer; and the reader accepts
// only messages whose sender runs under its own uid (SO_PASSCRED), dropping
// the rest.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Posts `message` as one datagram to `slot`. True when the whole message was
// queued; false when no reader owns the slot, its queue is full, the runtime
// folder is unusable, or the message is too large. Never blocks, never
// throws for those reasons. Thread-safe.
bool PostDatagram(std::string_view slot, std::span<const uint8_t> message);

// The one reader of a slot. Owns the socket and its name in the runtime
// folder; both go away with the object. One thread at a time.
class DatagramReader {
 public:
  // Creates the slot. A name left behind by a reader that died is taken
  // over. Throws std::system_error when the runtime folder is unusable, when
  // a live reader owns the slot already (EADDRINUSE), or when the socket
  // cannot be made.
  explicit DatagramReader(std::string_view slot);
  ~DatagramReader();
  DatagramReader(const DatagramReader&) = delete;
  DatagramReader& operator=(const DatagramReader&) = delete;

  // Waits up to `timeout_ms` (negative: without limit) for one message from
  // a sender of our uid and returns its bytes; nullopt when the time-out
  // passed first. Messages of other users are dropped while waiting. A
  // message longer than `max_size` bytes is cut to it. Throws
  // std::system_error when receiving fails.
  std::optional<std::vector<uint8_t>> Receive(int timeout_ms, size_t max_size = 65536);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace platform
