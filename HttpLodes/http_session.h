// One client connection of the HTTP server: HTTP/1.1 with keep-alive.
//
// The connection keeps the raw bytes it receives in one buffer. Beast's
// parser checks the request line and header lines and finds the end of the
// header; the body is the Content-Length bytes that follow. The whole
// request, exactly as received, then goes to the handler on the thread that
// read it; the connection reads nothing further until the reply is written,
// so the request's bytes stay in place meanwhile (and pipelined bytes wait
// behind them).
//
// Refused with a reply and the connection closed: a malformed header (400),
// a body without Content-Length framing (411), a header beyond the header
// limit (431), a body beyond the body limit (413), and a request that
// arrives too slowly (408): its header not complete within the header
// time-out, or its body behind the minimum rate. A client that sends nothing
// for the idle time-out is disconnected, and so is one that takes no byte of
// its reply for as long (a reply is never cut for taking long as a whole):
// what it takes is counted in the bytes its system acknowledges, looked at
// every thirtieth of the time-out while the reply is written.
// The buffer grows with the bytes that arrive, never to a size a header
// merely announces, and only within
// the server's budget of request bytes: a connection whose buffer would pass
// it waits for room with its deadlines running, and is answered 503 when
// none comes within the body allowance. Buffers beyond the reserved size are
// given back after their request, and the memory to the system once enough
// was freed.
//
// A deadline is checked against the clock when its timer's handler runs, and
// bytes already waiting in the socket count as arrived: a timer whose
// handler was held up (every thread busy) never cuts off a request that came
// in time.
//
// Thread-safety: a session's handlers, the request handler included, run on
// its strand (executor()): one at a time, on any of the server's threads.
// Other code only reads idle_since() and Claim() it, and posts to its
// executor.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "HttpLodes/http_message.h"
#include "HttpLodes/server_core.h"

namespace httplodes {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // `socket`'s executor is the connection's own strand.
  HttpSession(boost::asio::ip::tcp::socket socket, ServerCore* core);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Registers the session with the server and starts reading.
  void Start();

  // Ends the connection at the next point where no running request is cut
  // off: at once unless a request has been handed on, else after its reply.
  // REQUIRES: called on the session's strand.
  void Drain();

  auto executor() { return stream_.get_executor(); }

  // When the connection began to wait for a request with nothing of it
  // received (steady-clock ticks), or kNotIdle. Any thread.
  static constexpr int64_t kNotIdle = 0;
  static constexpr int64_t kClaimed = -1;
  int64_t idle_since() const { return idle_since_.load(std::memory_order_relaxed); }
  // Marks the connection as picked for closing, when it is still idle since
  // `seen`. Any thread; then post Evict.
  bool Claim(int64_t seen) { return idle_since_.compare_exchange_strong(seen, kClaimed); }
  // Closes the claimed connection unless a request began or its bytes are
  // waiting to be read; then the server picks another.
  // REQUIRES: called on the session's strand.
  void Evict();
  // Tries again to read after room was freed. On the session's strand.
  void RetryRoom();

 private:
  void ReadMore();
  std::chrono::steady_clock::time_point ReadDeadline() const;
  bool TakeRoomFor(size_t buffer_beyond_reserved);
  void WaitForRoom();
  void GiveBackBuffer();
  void OnRead(boost::beast::error_code ec, size_t bytes);
  void OnDeadline();
  bool BytesWaiting();
  void Parse();
  bool ParseHeader();
  void Dispatch();
  void SendReply(HttpReply reply);
  void WriteMore();
  void OnWroteSome(boost::beast::error_code ec, size_t bytes);
  void ArmWriteDeadline(std::chrono::steady_clock::time_point when);
  void OnWriteDeadline();
  void Refuse(int status, std::string text);
  void OnWritten(boost::beast::error_code ec);
  void Close();

  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer read_deadline_;
  boost::asio::steady_timer write_deadline_;
  ServerCore* core_;
  std::string peer_;
  std::atomic<int64_t> idle_since_{kNotIdle};

  std::string buffer_;  // raw bytes; [0, filled_) received
  size_t filled_ = 0;
  size_t held_ = 0;  // of the budget: at least the buffer beyond the reserved size

  // Waiting for room in the budget: since when, and the growth it waits for.
  bool waiting_for_room_ = false;
  std::chrono::steady_clock::time_point room_wait_began_;
  size_t room_wanted_ = 0;

  // The request being received or served.
  bool header_done_ = false;
  size_t header_scanned_ = 0;  // bytes searched for the end of the header
  size_t header_size_ = 0;   // once the header is known
  size_t request_size_ = 0;  // header and body, once the header is known
  std::chrono::steady_clock::time_point request_began_;  // its first byte arrived
  std::chrono::steady_clock::time_point body_began_;     // its header was complete
  bool deadline_passed_ = false;
  bool keep_alive_ = true;
  bool http10_ = false;
  bool head_method_ = false;
  bool busy_ = false;         // the request runs or its reply is written
  bool closing_ = false;
  HttpRequest request_;

  std::string reply_head_;
  HttpReply reply_;
  std::string_view reply_body_;  // what of reply_ is sent: empty for HEAD
  size_t reply_sent_ = 0;        // bytes of the head and body written
  // The reply's last progress: its start, a write, or a look that found
  // more bytes acknowledged than acked_seen_ (-1: not looked yet).
  std::chrono::steady_clock::time_point write_progress_;
  int64_t acked_seen_ = -1;
  bool writing_ = false;               // a reply is being written
  bool write_deadline_armed_ = false;  // its timer waits
};

// Has the connections waiting for room in the budget try again; any thread.
void WakeRoomWaiters(ServerCore* core);

}  // namespace httplodes
