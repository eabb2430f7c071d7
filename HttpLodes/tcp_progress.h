// What a connection's peer has taken of the bytes sent to it.
#pragma once

#include <cstdint>

namespace httplodes {

// Bytes sent on the TCP socket `fd` that the peer has acknowledged, from the
// connection's start; -1 when the system cannot tell. It grows only as the
// peer's system takes bytes in, so not while the peer's receive window is
// shut because its program reads nothing. Any thread.
int64_t BytesAcknowledged(int fd);

}  // namespace httplodes
