// The host's HTTP server: accepts connections on one address and runs each
// request on the thread that read it.
//
// A fixed number of threads, each with an io_context of its own, run by it
// alone. Each thread reads its connections and calls the handler for their
// requests itself, so a request costs no hand-off between threads. A request
// that blocks (on the database, on a forwarded call) holds up only the few
// connections of its own thread; the server has enough threads that the
// others keep being served, and new connections go to the thread with the
// fewest connections, passing over threads that are running a request.
//
// Every thread accepts on the one listening socket (through a descriptor of
// its own), so a thread that is running a long request never keeps new
// connections waiting: another one takes them.
//
// At the connection cap the connection idle longest (no request in
// progress) is closed to make room for the next one, reported at most once a
// minute; when none is idle, no new connection is accepted until one
// closes. A failing accept (no descriptors left) pauses that thread's
// accepting briefly and is reported once per run of failures.
//
// Thread-safety: Start and Shutdown are called from one controlling thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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
  // Throws std::system_error naming the address when it cannot.
  void Start();

  // The address and port it listens on (the real port when 0 was asked).
  std::string address() const;
  uint16_t port() const;

  // Stops accepting, lets every request already handed to the handler be
  // answered, closes every other connection (idle, or with a request still
  // arriving) as soon as its thread is free, and waits up to `grace` for the
  // connections to end; then runs `after_grace` (which may end the waits of
  // requests still running) and stops the threads, each after the request
  // it is running.
  void Shutdown(std::chrono::milliseconds grace, const std::function<void()>& after_grace = {});

 private:
  struct Thread {
    ThreadLoad load;  // first: the connections reach it until they are gone
    std::unique_ptr<boost::asio::io_context> context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<boost::asio::steady_timer> accept_retry;  // after a failing accept
    std::unique_ptr<boost::asio::steady_timer> cap_retry;     // at the cap, nothing idle
    std::atomic<bool> paused{false};  // at the connection cap
    std::thread thread;
  };

  void Accept(Thread& thread);
  void OnAccepted(Thread& thread, boost::system::error_code ec,
                  boost::asio::ip::tcp::socket socket);
  void PauseAtCap(Thread& thread);
  void ResumeAccepting(Thread& thread);  // on the thread
  Thread& LeastLoaded(Thread& self);
  // Closes the connection idle longest other than `except`; false when none
  // is idle.
  bool CloseIdlest(const HttpSession* except);

  MemoryBudget own_budget_;  // when the options bring none; outlives core_
  ServerCore core_;          // declared first: the connections reach it until they are gone
  std::vector<std::unique_ptr<Thread>> threads_;
  Reporter reporter_;
  std::atomic<bool> accept_failing_{false};  // reported; cleared by the next accepted connection
  std::atomic<int64_t> last_cap_report_{0};   // steady-clock ticks
  std::atomic<size_t> closed_at_cap_{0};      // since the last report
  boost::asio::ip::tcp::endpoint endpoint_;
  bool stopped_ = false;
};

}  // namespace httplodes
