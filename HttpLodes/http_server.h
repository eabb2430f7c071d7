// The host's HTTP server: accepts connections on one address and runs each
// request on the thread that read it.
//
// Thread rules. One event loop (io_context) is run by the request threads;
// whichever thread of the loop is free waits for the next ready event (a
// connection, bytes of a request, a timer) and runs its handler. A
// connection's handlers are serialised by a strand of its own, never by a
// thread: so the thread that completes a request's read runs the request
// itself, with no hand-off between threads, and while it does, the other
// connections' events go to the other threads. Only as many threads wait on
// the loop as there are cores; a request that runs long takes one of the
// others into the loop in its place (RequestThreads). A long request (a
// forward, a wait for the database's write lock, a big query) therefore
// delays no one else while any request thread is free; only when every
// thread runs a request do the others wait for the first to end, as in any
// pool.
//
// Accepting is one loop on a strand of its own: a new connection is taken by
// any free thread and its reads go to any free thread after that.
//
// At the connection cap the connection idle longest (no request in
// progress) is closed to make room for the next one, reported at most once a
// minute; one whose request has arrived meanwhile is spared and the next
// idlest picked. When none is idle, no new connection is accepted until one
// closes. A failing accept (no descriptors left) pauses accepting briefly
// and is reported once per run of failures.
//
// Thread-safety: Start and Shutdown are called from one controlling thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "HttpLodes/request_threads.h"
#include "HttpLodes/server_core.h"

namespace httplodes {

class HttpSession;

class HttpServer {
 public:
  // Receives texts worth an operator's attention (failing accepts, closing
  // idle connections at the cap), from any of the server's threads.
  using Reporter = std::function<void(const std::string&)>;

  HttpServer(HttpServerOptions options, RequestHandler handler, Reporter reporter = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the configured address and port, listens and starts the threads.
  // Throws std::system_error naming the address when it cannot; the server
  // is then only destroyed.
  void Start();

  // The address and port it listens on (the real port when 0 was asked).
  std::string address() const;
  uint16_t port() const;
  // Connections accepted and not yet ended. Any thread.
  size_t open_connections() const { return core_.open_connections.load(); }

  // Stops accepting, lets every request already handed to the handler be
  // answered, closes every other connection (idle, or with a request still
  // arriving) as soon as a thread is free, and waits up to `grace` for the
  // connections to end; then runs `after_grace` (which may end the waits of
  // requests still running) and stops the threads, each after the request
  // it is running.
  void Shutdown(std::chrono::milliseconds grace, const std::function<void()>& after_grace = {});

 private:
  void Accept();
  void OnAccepted(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void PauseAtCap();
  void ResumeAccepting();
  // Closes the connection idle longest other than `except`; false when none
  // is idle.
  bool CloseIdlest(const HttpSession* except);

  MemoryBudget own_budget_;  // when the options bring none; outlives core_
  ServerCore core_;  // declared first: the connections reach it until they are gone
  std::unique_ptr<boost::asio::io_context> context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  // The acceptor, its timers and paused_ are used on this strand only.
  std::optional<boost::asio::strand<boost::asio::io_context::executor_type>> accept_strand_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> accept_retry_;  // after a failing accept
  std::unique_ptr<boost::asio::steady_timer> cap_retry_;     // at the cap, nothing idle
  bool paused_ = false;                                      // at the connection cap
  std::unique_ptr<RequestThreads> threads_;
  Reporter reporter_;
  std::atomic<bool> accept_failing_{false};  // reported; cleared by the next accepted connection
  std::atomic<int64_t> last_cap_report_{0};   // steady-clock ticks
  std::atomic<size_t> closed_at_cap_{0};      // since the last report
  boost::asio::ip::tcp::endpoint endpoint_;
  bool stopped_ = false;
};

}  // namespace httplodes
