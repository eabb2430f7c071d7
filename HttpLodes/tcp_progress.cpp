#include "HttpLodes/tcp_progress.h"

// The kernel's own header: the C library's struct tcp_info ends before the
// count of acknowledged bytes. Kept to this file, since the two headers
// cannot be included together.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace httplodes {

int64_t BytesAcknowledged(int fd) {
  struct tcp_info info {};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  // A kernel older than the field fills less of the structure.
  if (size < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return -1;
  return static_cast<int64_t>(info.tcpi_bytes_acked);
}

}  // namespace httplodes
