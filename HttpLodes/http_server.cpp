#include "HttpLodes/http_server.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <system_error>

#include "HttpLodes/http_session.h"

namespace httplodes {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(200);
constexpr auto kCapReportInterval = std::chrono::minutes(1);

int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// An error accept4 passes on from the connection it was taking (one reset
// while it waited, or a network error): the next one is taken, as Asio's
// accept does.
bool IsConnectionsOwnError(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}
}  // namespace

HttpServer::HttpServer(HttpServerOptions options, RequestHandler handler, Reporter reporter)
    : reporter_(std::move(reporter)) {
  core_.options = std::move(options);
  core_.handler = std::move(handler);
  if (core_.options.threads == 0) core_.options.threads = 1;
  // Half the budget always fits one largest request, so no request waits
  // for room that can never come (see HttpSession::TakeRoomFor).
  core_.options.body_budget_bytes =
      std::max(core_.options.body_budget_bytes,
               2 * (core_.options.header_limit_bytes + core_.options.body_limit_bytes));
  core_.budget = core_.options.budget != nullptr ? core_.options.budget : &own_budget_;
  core_.budget->set_room_freed([this] { WakeRoomWaiters(&core_); });
  core_.below_cap = [this] { asio::post(*accept_strand_, [this] { ResumeAccepting(); }); };
  core_.eviction_spared = [this] {
    asio::post(*accept_strand_, [this] {
      if (paused_ && !core_.draining.load() &&
          core_.open_connections.load() >= core_.options.max_connections) {
        CloseIdlest(nullptr);
      }
    });
  };
}

HttpServer::~HttpServer() {
  Shutdown(std::chrono::milliseconds(0));
  // After a failed start no thread ran and Shutdown had nothing to end; the
  // guard must still go before the io_context it counts work on.
  guard_.reset();
  accept_retry_.reset();
  cap_retry_.reset();
  acceptor_.reset();
  // Pending handlers still hold connections; they go with the io_context.
  accept_strand_.reset();
  context_.reset();
  // No connection is left to wake; a shared budget outlives the server.
  core_.budget->set_room_freed(nullptr);
}

void HttpServer::Start() {
  const int threads = static_cast<int>(std::min<size_t>(core_.options.threads, INT_MAX));
  context_ = std::make_unique<asio::io_context>(threads);
  guard_.emplace(asio::make_work_guard(*context_));
  accept_strand_.emplace(asio::make_strand(*context_));
  acceptor_ = std::make_unique<tcp::acceptor>(*accept_strand_);
  accept_retry_ = std::make_unique<asio::steady_timer>(*accept_strand_);
  cap_retry_ = std::make_unique<asio::steady_timer>(*accept_strand_);

  boost::system::error_code ec;
  asio::ip::address address = asio::ip::make_address(core_.options.address, ec);
  std::string where = core_.options.address + ":" + std::to_string(core_.options.port);
  if (ec) throw std::system_error(EINVAL, std::generic_category(), "listen address " + where);
  tcp::endpoint endpoint(address, core_.options.port);
  auto check = [&where](const boost::system::error_code& error, const char* call) {
    if (error) {
      throw std::system_error(error.value(), std::system_category(),
                              std::string(call) + "(" + where + ")");
    }
  };
  // Asio opens and accepts sockets without close-on-exec, and each program
  // we start (the log store's archiver, and what that starts in turn) would
  // keep them, the port with them, past our end: so the listener is made
  // here and each connection is taken with accept4 (see Accept).
  const int listener = ::socket(endpoint.protocol().family(),
                                SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (listener < 0) {
    ec.assign(errno, asio::error::get_system_category());
  } else {
    acceptor_->assign(endpoint.protocol(), listener, ec);
    if (ec) ::close(listener);
  }
  check(ec, "socket");
  acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  check(ec, "setsockopt");
  acceptor_->bind(endpoint, ec);
  check(ec, "bind");
  acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  check(ec, "listen");
  endpoint_ = acceptor_->local_endpoint();
  asio::post(*accept_strand_, [this] { Accept(); });
  const size_t loop_threads = core_.options.loop_threads != 0 ? core_.options.loop_threads
                                                               : RequestThreads::Cores();
  threads_ = std::make_unique<RequestThreads>(*context_, core_.options.threads, loop_threads);
  threads_->Start();
}

std::string HttpServer::address() const { return endpoint_.address().to_string(); }

uint16_t HttpServer::port() const { return endpoint_.port(); }

void HttpServer::Accept() {
  int fd;
  do {
    // Close-on-exec from the start: a program started meanwhile on another
    // thread never gets the connection.
    fd = ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || IsConnectionsOwnError(errno)));
  const int error = fd < 0 ? errno : 0;
  if (error == EAGAIN || error == EWOULDBLOCK) {
    // None is waiting: the next is waited for (the wait ends at once when
    // one came meanwhile).
    acceptor_->async_wait(tcp::acceptor::wait_read, [this](boost::system::error_code ec) {
      if (ec) return OnAccepted(ec, tcp::socket(*context_));
      Accept();
    });
    return;
  }
  // Each connection gets a strand of its own: its handlers never run at once,
  // and any free thread may run them.
  tcp::socket socket(asio::make_strand(*context_));
  boost::system::error_code ec(error, asio::error::get_system_category());
  if (fd >= 0) {
    socket.assign(endpoint_.protocol(), fd, ec);
    if (ec) ::close(fd);
  }
  // From the loop, as an accept's completion comes: a run of waiting
  // connections is taken one handler after another, not in one call.
  asio::post(*accept_strand_, [this, ec, socket = std::move(socket)]() mutable {
    OnAccepted(ec, std::move(socket));
  });
}

void HttpServer::OnAccepted(boost::system::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
  if (ec) {
    // No descriptors left, or the like: retrying at once would spin a core
    // and fail again. Pause, and keep the log to one line per run of errors.
    if (!accept_failing_.exchange(true) && reporter_) {
      reporter_("cannot accept connections (" + ec.message() + "); retrying every " +
                std::to_string(kAcceptRetryPause.count()) + " ms");
    }
    accept_retry_->expires_after(kAcceptRetryPause);
    accept_retry_->async_wait([this](boost::system::error_code wait_ec) {
      if (!wait_ec && acceptor_->is_open()) Accept();
    });
    return;
  }
  if (accept_failing_.exchange(false) && reporter_) reporter_("accepting connections again");
  size_t open = core_.open_connections.fetch_add(1) + 1;
  auto session = std::make_shared<HttpSession>(std::move(socket), &core_);
  asio::post(session->executor(), [session] { session->Start(); });
  size_t cap = core_.options.max_connections;
  if (cap > 0 && open >= cap) {
    // Keep a place for the next connection: the one idle longest gives up
    // its own. Accepting resumes once the count is below the cap.
    CloseIdlest(session.get());
    session.reset();
    PauseAtCap();
    return;
  }
  Accept();
}

bool HttpServer::CloseIdlest(const HttpSession* except) {
  std::shared_ptr<HttpSession> idlest;
  {
    std::lock_guard<std::mutex> lock(core_.mu);
    HttpSession* oldest = nullptr;
    int64_t oldest_since = std::numeric_limits<int64_t>::max();
    for (HttpSession* session : core_.sessions) {
      int64_t since = session->idle_since();
      if (session != except && since > 0 && since < oldest_since) {
        oldest = session;
        oldest_since = since;
      }
    }
    if (oldest == nullptr || !oldest->Claim(oldest_since)) return false;
    idlest = oldest->weak_from_this().lock();  // null while it is being destroyed
  }
  if (!idlest) return false;
  core_.evictions_pending.fetch_add(1);
  asio::post(idlest->executor(), [idlest] { idlest->Evict(); });
  idlest.reset();  // outside the lock: the last reference may go here

  size_t closed = closed_at_cap_.fetch_add(1) + 1;
  int64_t last = last_cap_report_.load();
  int64_t now = Ticks();
  int64_t interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         kCapReportInterval).count();
  if ((last == 0 || now - last >= interval) && last_cap_report_.compare_exchange_strong(last, now)) {
    closed = closed_at_cap_.exchange(0);
    if (reporter_) {
      reporter_("at the cap of " + std::to_string(core_.options.max_connections) +
                " connections: closed the connection idle longest to make room for a new one (" +
                std::to_string(closed) + " since the last report)");
    }
  }
  return true;
}

void HttpServer::PauseAtCap() {
  paused_ = true;
  // A connection that closed before the flag was set found nothing paused.
  if (core_.open_connections.load() < core_.options.max_connections) return ResumeAccepting();
  // While nothing was idle to close, look again now and then: a request
  // that ends leaves its connection idle without closing it.
  cap_retry_->expires_after(kAcceptRetryPause);
  cap_retry_->async_wait([this](boost::system::error_code ec) {
    if (ec || !paused_ || core_.draining.load()) return;
    if (core_.open_connections.load() >= core_.options.max_connections &&
        core_.evictions_pending.load() == 0) {
      CloseIdlest(nullptr);
    }
    PauseAtCap();
  });
}

void HttpServer::ResumeAccepting() {
  if (!paused_ || core_.draining.load() || !acceptor_->is_open()) return;
  if (core_.open_connections.load() >= core_.options.max_connections) return;
  paused_ = false;
  cap_retry_->cancel();
  Accept();
}

void HttpServer::Shutdown(std::chrono::milliseconds grace,
                          const std::function<void()>& after_grace) {
  if (stopped_ || !threads_) return;
  stopped_ = true;
  core_.draining.store(true);
  asio::post(*accept_strand_, [this] {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    accept_retry_->cancel();
    cap_retry_->cancel();
  });
  // The last reference to a session may be dropped here, and its destructor
  // takes core_.mu: so the references are collected under the lock and
  // used and dropped after it.
  std::vector<std::shared_ptr<HttpSession>> open;
  {
    std::lock_guard<std::mutex> lock(core_.mu);
    for (HttpSession* session : core_.sessions) {
      if (auto alive = session->weak_from_this().lock()) open.push_back(std::move(alive));
    }
  }
  for (auto& session : open) {
    asio::post(session->executor(), [session] { session->Drain(); });
  }
  open.clear();
  {
    std::unique_lock<std::mutex> lock(core_.mu);
    core_.all_closed.wait_for(lock, grace, [this] { return core_.sessions.empty(); });
  }
  if (after_grace) after_grace();
  guard_.reset();
  context_->stop();
  threads_->Join();
}

}  // namespace httplodes
