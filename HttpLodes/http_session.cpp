#include "HttpLodes/http_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "HttpLodes/request_threads.h"
#include "HttpLodes/tcp_progress.h"

namespace httplodes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

constexpr size_t kMinReadSpace = 4096;
// Freed request buffers are given back to the system once this much was
// freed and the budget is at most half used: large bodies otherwise leave
// their memory with the allocator's arenas.
constexpr size_t kTrimAfterBytes = 16 * 1024 * 1024;
// How soon a deadline is looked at again when bytes were waiting unread.
constexpr auto kWaitingBytesRecheck = std::chrono::seconds(1);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// How often a reply's progress is looked at while it is written: a client
// that stops taking bytes is cut at most this much after the idle limit.
std::chrono::steady_clock::duration WriteLookInterval(std::chrono::seconds idle) {
  const std::chrono::steady_clock::duration limit = idle;
  return std::max<std::chrono::steady_clock::duration>(limit / 30, std::chrono::milliseconds(50));
}

// Takes `bytes` of the budget when the bytes held then stay within `limit`.
bool TakeRoom(ServerCore* core, size_t bytes, size_t limit) {
  return core->budget->TryTake(bytes, limit);
}

// After the bytes were freed.
void GiveRoom(ServerCore* core, size_t bytes) {
  if (bytes == 0) return;
  core->budget->Give(bytes);  // wakes the connections waiting for room
  const size_t freed = core->freed_since_trim.fetch_add(bytes) + bytes;
  if (freed >= kTrimAfterBytes && core->budget->held() <= core->options.body_budget_bytes / 2 &&
      core->freed_since_trim.exchange(0) >= kTrimAfterBytes) {
    malloc_trim(0);
  }
}

}  // namespace

void WakeRoomWaiters(ServerCore* core) {
  std::vector<std::weak_ptr<HttpSession>> waiters;
  {
    std::lock_guard<std::mutex> lock(core->room_mu);
    waiters.swap(core->room_waiters);
  }
  if (core->draining.load()) return;
  for (const auto& waiter : waiters) {
    if (auto session = waiter.lock()) {
      asio::post(session->executor(), [session] { session->RetryRoom(); });
    }
  }
}

HttpSession::HttpSession(asio::ip::tcp::socket socket, ServerCore* core)
    : stream_(std::move(socket)),
      read_deadline_(stream_.get_executor()),
      write_deadline_(stream_.get_executor()),
      core_(core) {
  buffer_.resize(core_->options.read_buffer_bytes);
}

HttpSession::~HttpSession() {
  if (held_ > 0) {
    std::string().swap(buffer_);
    GiveRoom(core_, std::exchange(held_, 0));
  }
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->sessions.erase(this);
    if (core_->sessions.empty()) core_->all_closed.notify_all();
  }
  const size_t cap = core_->options.max_connections;
  const size_t before = core_->open_connections.fetch_sub(1);
  if (cap > 0 && before >= cap && !core_->draining.load()) core_->below_cap();
}

void HttpSession::GiveBackBuffer() {
  if (held_ == 0) return;
  std::string().swap(buffer_);
  buffer_.resize(core_->options.read_buffer_bytes);
  GiveRoom(core_, std::exchange(held_, 0));
}

void HttpSession::Start() {
  beast::error_code ec;
  auto endpoint = stream_.socket().remote_endpoint(ec);
  peer_ = ec ? std::string() : endpoint.address().to_string();
  stream_.socket().set_option(asio::ip::tcp::no_delay(true), ec);
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->sessions.insert(this);
  }
  if (core_->draining.load()) return Close();
  idle_since_.store(Ticks());
  ReadMore();
}

void HttpSession::Evict() {
  core_->evictions_pending.fetch_sub(1);
  if (closing_) return;
  if (busy_ || filled_ > 0 || BytesWaiting()) {
    // A request began meanwhile, or has come and is not read yet: it is
    // answered, and another connection makes room.
    if (core_->eviction_spared && !core_->draining.load()) core_->eviction_spared();
    return;
  }
  Close();
}

bool HttpSession::BytesWaiting() {
  beast::error_code ec;
  const size_t waiting = stream_.socket().available(ec);
  return !ec && waiting > 0;
}

void HttpSession::RetryRoom() {
  if (!waiting_for_room_ || closing_) return;
  ReadMore();
}

void HttpSession::Drain() {
  // A request still arriving has not begun: it is not waited for.
  if (!busy_) Close();
}

void HttpSession::ReadMore() {
  if (closing_) return;
  // The buffer grows with what arrives (doubling, so copies stay few), up
  // to the request's size once the header is known; a Content-Length alone
  // reserves nothing.
  size_t needed = filled_ + kMinReadSpace;
  if (header_done_) needed = std::min(needed, request_size_);
  if (buffer_.size() < needed) {
    size_t grown = std::max(buffer_.size() * 2, needed);
    if (header_done_) grown = std::min(grown, request_size_);
    const size_t reserved = core_->options.read_buffer_bytes;
    if (grown > reserved + held_ && !TakeRoomFor(grown - reserved)) return WaitForRoom();
    buffer_.resize(grown);
  }
  waiting_for_room_ = false;

  deadline_passed_ = false;
  read_deadline_.expires_at(ReadDeadline());
  read_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->OnDeadline();
  });
  stream_.expires_never();
  stream_.async_read_some(
      asio::buffer(buffer_.data() + filled_, buffer_.size() - filled_),
      [self = shared_from_this()](beast::error_code ec, size_t bytes) { self->OnRead(ec, bytes); });
}

// The read ends at the idle time-out, or earlier at the request's own
// deadline, so trickling bytes cannot hold a connection.
std::chrono::steady_clock::time_point HttpSession::ReadDeadline() const {
  const HttpServerOptions& options = core_->options;
  auto deadline = std::chrono::steady_clock::now() + options.idle_timeout;
  if (header_done_) {
    size_t body_received = filled_ - header_size_;
    auto earned = std::chrono::milliseconds(
        body_received * 1000 / std::max<size_t>(1, options.body_min_bytes_per_second));
    deadline = std::min(deadline, body_began_ + options.body_allowance + earned);
  } else if (filled_ > 0) {
    deadline = std::min(deadline, request_began_ + options.header_timeout);
  }
  return deadline;
}

// Taking room a step at a time while the budget is at most half used, and
// beyond that only for the whole of the request, keeps the connections from
// each holding part of what they need with none able to finish: the steps
// hold at most half, and once the whole-request holders are done, the other
// half fits any one request.
bool HttpSession::TakeRoomFor(size_t buffer_beyond_reserved) {
  const size_t budget = core_->options.body_budget_bytes;
  const size_t step = buffer_beyond_reserved - held_;
  if (!header_done_ || buffer_beyond_reserved + core_->options.read_buffer_bytes < request_size_) {
    if (TakeRoom(core_, step, budget / 2)) {
      held_ += step;
      return true;
    }
  }
  const size_t whole =
      header_done_ ? request_size_ - std::min(request_size_, core_->options.read_buffer_bytes) - held_
                   : step;
  room_wanted_ = whole;
  if (!TakeRoom(core_, whole, budget)) return false;
  held_ += whole;
  return true;
}

void HttpSession::WaitForRoom() {
  auto now = std::chrono::steady_clock::now();
  if (!waiting_for_room_) {
    waiting_for_room_ = true;
    room_wait_began_ = now;
  }
  {
    std::lock_guard<std::mutex> lock(core_->room_mu);
    core_->room_waiters.push_back(weak_from_this());
  }
  // Room freed between the refusal and the registration wakes nobody.
  if (core_->budget->held() + room_wanted_ <= core_->options.body_budget_bytes) {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->RetryRoom(); });
  }
  // Reads stay paused; the request's own deadline keeps running, and the
  // wait for room itself is bounded.
  deadline_passed_ = false;
  read_deadline_.expires_at(
      std::min(ReadDeadline(), room_wait_began_ + core_->options.body_allowance));
  read_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->OnDeadline();
  });
}

void HttpSession::OnDeadline() {
  if (busy_ || closing_) return;
  // The timer fired, but its handler may run late (every thread was busy),
  // after a read that came meanwhile set a later deadline.
  if (std::chrono::steady_clock::now() < read_deadline_.expiry()) return;
  if (waiting_for_room_) {
    // No read is under way to be cancelled: answer here.
    waiting_for_room_ = false;
    if (std::chrono::steady_clock::now() >= ReadDeadline()) {
      return Refuse(408, "The request did not arrive in time.");
    }
    return Refuse(503, "The server has no room for the request now; try again later.");
  }
  if (BytesWaiting()) {
    // They may have come in time while no thread was free to read them: the
    // read under way takes them and sets the next deadline. Looked at again
    // in a moment in case it does not.
    read_deadline_.expires_after(kWaitingBytesRecheck);
    read_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->OnDeadline();
    });
    return;
  }
  deadline_passed_ = true;
  beast::error_code ignored;
  stream_.socket().cancel(ignored);  // OnRead answers
}

void HttpSession::OnRead(beast::error_code ec, size_t bytes) {
  read_deadline_.cancel();
  if (ec) {
    // A request that began but did not arrive in time is told so; a
    // connection that sent nothing, or a client that left, is just closed.
    if (deadline_passed_ && filled_ > 0 && !closing_) {
      return Refuse(408, "The request did not arrive in time.");
    }
    return Close();
  }
  if (filled_ == 0) {
    idle_since_.store(kNotIdle);
    request_began_ = std::chrono::steady_clock::now();
  }
  filled_ += bytes;
  Parse();
}

void HttpSession::Parse() {
  if (!header_done_ && !ParseHeader()) return;
  if (filled_ >= request_size_) return Dispatch();
  ReadMore();
}

// Returns true when the header is complete and acceptable; otherwise it has
// arranged what comes next (more reading, or a refusal).
bool HttpSession::ParseHeader() {
  const HttpServerOptions& options = core_->options;
  // Parse only once the end of the header may have arrived, so that a
  // header sent a byte at a time is not parsed again for every byte.
  std::string_view received(buffer_.data(), filled_);
  size_t from = header_scanned_ > 2 ? header_scanned_ - 2 : 0;
  bool may_be_complete = received.find("\n\r\n", from) != std::string_view::npos ||
                         received.find("\n\n", from) != std::string_view::npos;
  header_scanned_ = filled_;
  if (!may_be_complete && filled_ < options.header_limit_bytes) {
    ReadMore();
    return false;
  }
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<size_t>(options.header_limit_bytes, UINT32_MAX)));
  parser.body_limit(options.body_limit_bytes);
  beast::error_code ec;
  size_t header_size = parser.put(asio::buffer(buffer_.data(), filled_), ec);
  if (ec == http::error::need_more) {
    if (filled_ >= options.header_limit_bytes) {
      Refuse(431, "The request header is larger than this server accepts.");
    } else {
      ReadMore();
    }
    return false;
  }
  if (ec == http::error::header_limit) {
    Refuse(431, "The request header is larger than this server accepts.");
    return false;
  }
  if (ec == http::error::body_limit) {
    Refuse(413, "The request body is larger than this server accepts.");
    return false;
  }
  if (ec || !parser.is_header_done()) {
    Refuse(400, "The request is not well-formed HTTP: " + ec.message() + ".");
    return false;
  }
  const auto& message = parser.get();
  if (message.find(http::field::transfer_encoding) != message.end()) {
    Refuse(411, "A request body needs a Content-Length.");
    return false;
  }
  std::uint64_t body_size = parser.content_length().value_or(0);
  if (body_size > options.body_limit_bytes) {
    Refuse(413, "The request body is larger than this server accepts.");
    return false;
  }

  header_done_ = true;
  header_size_ = header_size;
  request_size_ = header_size + static_cast<size_t>(body_size);
  body_began_ = std::chrono::steady_clock::now();
  keep_alive_ = message.keep_alive();
  http10_ = message.version() < 11;
  head_method_ = message.method() == http::verb::head;

  request_.peer = peer_;
  request_.has_kestrel_type = message.find("X-Korvex-Request-Type") != message.end();

  auto expect = message.find(http::field::expect);
  if (expect != message.end() && !http10_ && filled_ < request_size_ &&
      beast::iequals(expect->value(), "100-continue")) {
    // The client waits for this before it sends the body.
    stream_.expires_after(options.idle_timeout);
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        self->Parse();
                      });
    return false;
  }
  return true;
}

void HttpSession::Dispatch() {
  busy_ = true;
  // The views point into the raw bytes, which stay in place from here to
  // the reply (the buffer grows while the body arrives, so not earlier).
  // Beast has checked the request line.
  request_.raw = std::string_view(buffer_.data(), request_size_);
  size_t method_end = request_.raw.find(' ');
  size_t target_end = request_.raw.find(' ', method_end + 1);
  request_.method = request_.raw.substr(0, method_end);
  request_.target = request_.raw.substr(method_end + 1, target_end - method_end - 1);
  request_.path = request_.target.substr(0, request_.target.find('?'));
  request_.socket = stream_.socket().native_handle();
  // Run here, on the thread that read the request: no hand-off, and the
  // database connection the host lends is this thread's from start to end.
  HttpReply reply;
  try {
    RequestThreads::RequestScope running;  // a long one takes another thread into the loop
    reply = core_->handler(request_);
  } catch (const std::exception&) {
    reply = PlainTextReply(500, "The request could not be handled.");
  }
  SendReply(std::move(reply));
}

void HttpSession::SendReply(HttpReply reply) {
  reply_ = std::move(reply);
  if (core_->draining.load()) keep_alive_ = false;
  const std::string_view body = reply_.Body();
  reply_head_ = BuildReplyHead(reply_.status, reply_.header_lines, body.size(), keep_alive_, http10_);
  reply_body_ = head_method_ ? std::string_view() : body;
  reply_sent_ = 0;
  writing_ = true;
  write_progress_ = std::chrono::steady_clock::now();
  stream_.expires_never();  // the write deadline measures progress, not the whole
  // A look still armed for an earlier reply comes sooner: when it fires, it
  // looks at this reply's progress. So a connection's replies arm the timer
  // once every look interval at most, not once each.
  if (!write_deadline_armed_) {
    ArmWriteDeadline(write_progress_ + WriteLookInterval(core_->options.idle_timeout));
  }
  WriteMore();
}

void HttpSession::ArmWriteDeadline(std::chrono::steady_clock::time_point when) {
  write_deadline_armed_ = true;
  write_deadline_.expires_at(when);
  write_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    self->write_deadline_armed_ = false;
    if (!ec) self->OnWriteDeadline();
  });
}

void HttpSession::WriteMore() {
  const size_t head = reply_head_.size();
  std::array<asio::const_buffer, 2> rest;
  if (reply_sent_ < head) {
    rest = {asio::buffer(reply_head_.data() + reply_sent_, head - reply_sent_),
            asio::buffer(reply_body_.data(), reply_body_.size())};
  } else {
    const size_t done = reply_sent_ - head;
    rest = {asio::buffer(reply_body_.data() + done, reply_body_.size() - done), asio::const_buffer()};
  }
  stream_.async_write_some(rest, [self = shared_from_this()](beast::error_code ec, size_t bytes) {
    self->OnWroteSome(ec, bytes);
  });
}

void HttpSession::OnWroteSome(beast::error_code ec, size_t bytes) {
  reply_sent_ += bytes;
  if (ec || reply_sent_ == reply_head_.size() + reply_body_.size()) {
    writing_ = false;
    return OnWritten(ec);
  }
  write_progress_ = std::chrono::steady_clock::now();
  WriteMore();
}

// The idle limit runs from the last byte the client took, never from the
// start of the reply: a slow link that keeps reading gets the whole reply.
// A write of ours goes on only once much of the socket's buffer is free, so
// between writes the client's progress is read from the bytes its system
// acknowledged: they grow while it takes any, and stop once its receive
// window is shut. (The send queue's size is no such measure: it keeps
// shrinking after the client stops reading, until the client's receive
// buffer is full.) Progress found at a look counts from the look, so a cut
// comes at most one look interval late, never early.
void HttpSession::OnWriteDeadline() {
  if (closing_ || !writing_) return;
  const auto now = std::chrono::steady_clock::now();
  const auto idle = core_->options.idle_timeout;
  const int64_t acked = BytesAcknowledged(stream_.socket().native_handle());
  if (acked >= 0 && acked != acked_seen_) {
    acked_seen_ = acked;
    write_progress_ = now;
  }
  if (now < write_progress_ + idle) {
    return ArmWriteDeadline(std::min(write_progress_ + idle, now + WriteLookInterval(idle)));
  }
  beast::error_code ignored;
  stream_.socket().cancel(ignored);  // the write ends with an error: OnWritten closes
}

void HttpSession::Refuse(int status, std::string text) {
  busy_ = true;
  keep_alive_ = false;
  head_method_ = false;
  SendReply(PlainTextReply(status, std::move(text)));
}

void HttpSession::OnWritten(beast::error_code ec) {
  busy_ = false;
  if (ec || !keep_alive_) return Close();
  // Keep bytes that arrived behind the request (a pipelined request).
  size_t rest = filled_ - request_size_;
  if (rest > 0) std::memmove(buffer_.data(), buffer_.data() + request_size_, rest);
  filled_ = rest;
  header_done_ = false;
  header_scanned_ = 0;
  header_size_ = 0;
  request_size_ = 0;
  request_began_ = std::chrono::steady_clock::now();  // for pipelined bytes
  request_ = HttpRequest();
  reply_body_ = std::string_view();
  reply_ = HttpReply();
  if (held_ > 0 && filled_ <= core_->options.read_buffer_bytes) {
    // A grown buffer goes back to the budget (and its memory to the system)
    // rather than stay with a connection that may idle for long.
    std::string rest = buffer_.substr(0, filled_);
    GiveBackBuffer();
    rest.copy(buffer_.data(), rest.size());
  }
  if (filled_ > 0) return Parse();
  if (core_->draining.load()) return Close();
  idle_since_.store(Ticks());
  ReadMore();
}

void HttpSession::Close() {
  if (closing_) return;
  closing_ = true;
  read_deadline_.cancel();
  write_deadline_.cancel();
  beast::error_code ignored;  // the peer may be gone already
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace httplodes
