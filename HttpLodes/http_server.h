// The host's HTTP server: accepts connections on one address and hands each
// request to a handler that runs on a worker pool.
//
// One io_context per I/O thread, each run by its thread alone; accepted
// connections are spread over them in turn. The handler never runs on an
// I/O thread, so a slow plug-in holds up only its own connection.
//
// Connections beyond the configured cap wait in the listen queue: at the cap
// the server stops accepting until one closes. A failing accept (no
// descriptors left) pauses the accepting briefly and is reported once per
// run of failures.
//
// Thread-safety: Start and Shutdown are called from one controlling thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "HttpLodes/server_core.h"

namespace httplodes {

class HttpServer {
 public:
  // `pool` runs `handler` and must outlive the server's connections (stop
  // the pool after Shutdown, destroy the server after the pool).
  // Receives texts worth an operator's attention (failing accepts), from an
  // I/O thread.
  using Reporter = std::function<void(const std::string&)>;

  HttpServer(HttpServerOptions options, WorkerPool* pool, RequestHandler handler,
             Reporter reporter = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the configured address and port, listens and starts the I/O
  // threads. Throws std::system_error naming the address when it cannot.
  void Start();

  // The address and port it listens on (the real port when 0 was asked).
  std::string address() const;
  uint16_t port() const;

  // Stops accepting, lets every request already handed to the handler be
  // answered, closes every other connection (idle, or with a request still
  // arriving) at once, and waits up to `grace` for the connections to end;
  // then stops the I/O threads.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  void Accept();
  void OnAccepted(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void ResumeAccepting();  // on the acceptor's thread

  ServerCore core_;  // declared first: the connections reach it until they are gone
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> accept_retry_;
  Reporter reporter_;
  // The acceptor's thread only:
  bool accept_paused_ = false;   // at the connection cap
  bool accept_failing_ = false;  // reported; cleared by the next accepted connection
  boost::asio::ip::tcp::endpoint endpoint_;
  size_t next_context_ = 0;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace httplodes
