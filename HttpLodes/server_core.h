// What the HTTP server's connections share: the limits, the handler and the
// worker pool that runs it, and the set of open connections the server
// drains when it stops.
//
// Thread-safety: the options, handler and pool are set before the first
// connection and only read afterwards; the connection set is guarded by mu.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "HttpLodes/http_message.h"
#include "HttpLodes/worker_pool.h"

namespace httplodes {

class HttpSession;

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  size_t io_threads = 1;
  size_t header_limit_bytes = 64 * 1024;
  size_t body_limit_bytes = 64 * 1024 * 1024;
  size_t read_buffer_bytes = 8 * 1024;  // reserved per connection
  // A connection that sends nothing this long is closed.
  std::chrono::seconds idle_timeout{30};
  // A request's header must be complete this long after its first byte.
  std::chrono::seconds header_timeout{10};
  // A body must arrive at this many bytes a second on average, after a
  // start allowance: its deadline is the allowance plus the time its
  // received bytes earn at the rate.
  std::chrono::seconds body_allowance{10};
  size_t body_min_bytes_per_second = 1024;
  // Connections open at once; at the cap no new one is accepted until one
  // closes. 0: no cap.
  size_t max_connections = 0;
};

// Runs on a worker thread; gives the reply of one request.
using RequestHandler = std::function<HttpReply(const HttpRequest& request)>;

struct ServerCore {
  HttpServerOptions options;
  RequestHandler handler;
  WorkerPool* pool = nullptr;

  std::atomic<bool> draining{false};
  std::atomic<size_t> open_connections{0};
  // Called by a closing connection when the count falls below the cap, on
  // the closing connection's thread, while not draining.
  std::function<void()> below_cap;

  std::mutex mu;
  std::condition_variable all_closed;
  std::set<HttpSession*> sessions;  // guarded by mu
};

}  // namespace httplodes
