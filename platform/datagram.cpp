/*
 * Implements slots as Unix datagram sockets named by RuntimePath. PostDatagram builds the address
 * and sends one non-blocking datagram. DatagramReader binds the name, reclaiming a stale one after
 * a connect probe. Receive polls against a shrinking deadline, reads one message together with its
 * sender credentials, and drops messages not sent under the effective uid. The destructor closes
 * the socket and unlinks the name.
 */
#include "platform/datagram.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/runtime_dir.h"
#include "platform/system_error.h"
#include "platform/ticks.h"

namespace platform {
namespace {

// False when `path` does not fit a socket address.
bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  // Zeroing leaves the bytes after the path as zero.
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // Using >= keeps room for the terminating NUL, so a path exactly sizeof(sun_path) long is
  // refused.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Closes a descriptor when it leaves scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// True when a live reader owns the socket at `addr`; a name left by a reader
// that ended refuses connections.
bool SlotHasReader(const sockaddr_un& addr) {
  Fd probe{socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (probe.fd < 0) return true;  // cannot tell: do not take the name over
  // A successful connect means a socket is bound and reading at that name.
  if (connect(probe.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return true;
  // ECONNREFUSED means a name with no socket behind it, and ENOENT means the name vanished. Any
  // other error counts as a live reader.
  return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

bool PostDatagram(std::string_view slot, std::span<const uint8_t> message) {
  std::string path;
  try {
    path = RuntimePath(slot);
  } catch (const std::system_error&) {
    return false;  // no usable runtime folder: nobody can be reading
  }
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return false;
  Fd fd{socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (fd.fd < 0) return false;
  const ssize_t sent = sendto(fd.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  // A partial send counts as failure.
  return sent >= 0 && static_cast<size_t>(sent) == message.size();
}

DatagramReader::DatagramReader(std::string_view slot) : path_(RuntimePath(slot)) {
  sockaddr_un addr;
  // MakeAddress sets no errno, so the reason is supplied here.
  if (!MakeAddress(path_, addr)) throw SystemError(ENAMETOOLONG, "bind", path_);
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) ThrowSystemError("socket", path_);
  const int on = 1;
  // Set before bind so that each received message carries SCM_CREDENTIALS, which Receive needs to
  // filter senders.
  if (setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
    const int err = errno;
    close(fd_);
    throw SystemError(err, "setsockopt(SO_PASSCRED)", path_);
  }
  int rc = bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  // The name is retaken only when the probe finds no live reader. Otherwise the EADDRINUSE falls
  // through and is thrown.
  if (rc != 0 && errno == EADDRINUSE && !SlotHasReader(addr)) {
    unlink(path_.c_str());
    rc = bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  }
  if (rc != 0) {
    const int err = errno;
    close(fd_);
    throw SystemError(err, "bind", path_);
  }
}

DatagramReader::~DatagramReader() {
  close(fd_);
  unlink(path_.c_str());
}

std::optional<std::vector<uint8_t>> DatagramReader::Receive(int timeout_ms, size_t max_size) {
  const uint64_t start = TickCount64();
  // The buffer is allocated once and reused across dropped messages.
  std::vector<uint8_t> buf(max_size);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      // Once the time is up, still look without waiting: a message that is
      // there already is never reported as missing.
      const uint64_t spent = TickCount64() - start;
      // Example: with a time-out of 100 ms, 30 ms spent gives a wait of 70 ms, and 120 ms spent
      // gives 0.
      wait_ms = spent >= static_cast<uint64_t>(timeout_ms)
                    ? 0
                    : static_cast<int>(static_cast<uint64_t>(timeout_ms) - spent);
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR) ThrowSystemError("poll", path_);
    if (ready == 0) return std::nullopt;
    // After EINTR the loop goes round again and recomputes the time left.
    if (ready < 0) continue;

    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // Non-blocking, so a wake-up with nothing to read returns to poll instead of blocking past the
    // deadline.
    const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      ThrowSystemError("recvmsg", path_);
    }
    // A message without credentials stays not ours and is dropped.
    bool ours = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        ours = cred.uid == geteuid();
      }
    }
    if (!ours) continue;
    // The buffer shrinks to the bytes actually received.
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
}

}  // namespace platform
