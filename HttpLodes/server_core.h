// What the HTTP server's connections share: the limits, the handler, the
// count of open connections and the set the server drains when it stops and
// searches for the connection idle longest at the cap, and the budget of
// request bytes held at once.
//
// Thread-safety: the options and handler are set before the first
// connection and only read afterwards; the counters are atomic; the
// connection set is guarded by mu, the list of connections waiting for room
// by room_mu.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "HttpLodes/http_message.h"
#include "HttpLodes/memory_budget.h"

namespace httplodes {

class HttpSession;

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  // Request threads: any free one reads any connection and runs its request.
  size_t threads = 1;
  // Of those, the threads that wait on the event loop while no request runs
  // long. 0: as many as the process has cores.
  size_t loop_threads = 0;
  size_t header_limit_bytes = 64 * 1024;
  size_t body_limit_bytes = 64 * 1024 * 1024;
  size_t read_buffer_bytes = 8 * 1024;  // reserved per connection
  // Bytes of requests held at once across all connections beyond each
  // connection's reserved buffer. A connection whose buffer would pass it
  // stops reading until there is room, or until its own deadline or the
  // body allowance passes. Never below one largest request.
  size_t body_budget_bytes = 256 * 1024 * 1024;
  // Where the bytes held are counted; shared with whoever else holds memory
  // for requests (the replies). Null: the server's own.
  MemoryBudget* budget = nullptr;
  // A connection that sends nothing this long is closed, and a reply whose
  // client takes none of it for this long is cut.
  std::chrono::seconds idle_timeout{30};
  // A request's header must be complete this long after its first byte.
  std::chrono::seconds header_timeout{10};
  // A body must arrive at this many bytes a second on average, after a
  // start allowance: its deadline is the allowance plus the time its
  // received bytes earn at the rate.
  std::chrono::seconds body_allowance{10};
  size_t body_min_bytes_per_second = 1024;
  // Connections open at once; at the cap the connection idle longest is
  // closed to make room for the next one, and while none is idle no new one
  // is accepted. 0: no cap.
  size_t max_connections = 0;
};

// Runs on the thread that read the request; gives its reply.
using RequestHandler = std::function<HttpReply(const HttpRequest& request)>;

struct ServerCore {
  HttpServerOptions options;
  RequestHandler handler;

  std::atomic<bool> draining{false};
  std::atomic<size_t> open_connections{0};
  // Called by a closing connection when the count was at or above the cap,
  // on the closing connection's thread, while not draining.
  std::function<void()> below_cap;
  // Connections picked for closing at the cap that have not yet closed.
  std::atomic<size_t> evictions_pending{0};
  // Called by a connection picked for closing at the cap that turned out to
  // have a request: another one is to be picked in its place.
  std::function<void()> eviction_spared;

  // The request-byte budget (options.budget, never null once the server is
  // made), bytes freed since memory was last given back to the system.
  MemoryBudget* budget = nullptr;
  std::atomic<size_t> freed_since_trim{0};
  std::mutex room_mu;
  std::vector<std::weak_ptr<HttpSession>> room_waiters;  // guarded by room_mu

  std::mutex mu;
  std::condition_variable all_closed;
  std::set<HttpSession*> sessions;  // guarded by mu
};

}  // namespace httplodes
