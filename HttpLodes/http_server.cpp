#include "HttpLodes/http_server.h"

#include <unistd.h>

#include <boost/asio/post.hpp>

#include <algorithm>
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
  core_.below_cap = [this] {
    for (auto& thread : threads_) {
      if (thread->paused.load()) {
        asio::post(*thread->context, [this, t = thread.get()] { ResumeAccepting(*t); });
      }
    }
  };
}

HttpServer::~HttpServer() {
  Shutdown(std::chrono::milliseconds(0));
  for (auto& thread : threads_) {
    thread->accept_retry.reset();
    thread->cap_retry.reset();
    thread->acceptor.reset();
  }
  // Pending handlers still hold connections; they go with their io_context.
  for (auto& thread : threads_) thread->context.reset();
  // No connection is left to wake; a shared budget outlives the server.
  core_.budget->set_room_freed(nullptr);
}

void HttpServer::Start() {
  for (size_t i = 0; i < core_.options.threads; ++i) {
    auto thread = std::make_unique<Thread>();
    thread->context = std::make_unique<asio::io_context>(1);
    thread->guard.emplace(asio::make_work_guard(*thread->context));
    thread->acceptor = std::make_unique<tcp::acceptor>(*thread->context);
    thread->accept_retry = std::make_unique<asio::steady_timer>(*thread->context);
    thread->cap_retry = std::make_unique<asio::steady_timer>(*thread->context);
    threads_.push_back(std::move(thread));
  }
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
  tcp::acceptor& listener = *threads_.front()->acceptor;
  listener.open(endpoint.protocol(), ec);
  check(ec, "socket");
  listener.set_option(tcp::acceptor::reuse_address(true), ec);
  check(ec, "setsockopt");
  listener.bind(endpoint, ec);
  check(ec, "bind");
  listener.listen(asio::socket_base::max_listen_connections, ec);
  check(ec, "listen");
  endpoint_ = listener.local_endpoint();
  // The other threads wait on the same socket through descriptors of their
  // own: whichever thread is free takes the next connection.
  for (size_t i = 1; i < threads_.size(); ++i) {
    int copy = ::dup(listener.native_handle());
    if (copy < 0) check(boost::system::error_code(errno, boost::system::system_category()), "dup");
    threads_[i]->acceptor->assign(endpoint.protocol(), copy, ec);
    if (ec) ::close(copy);
    check(ec, "assign");
  }
  for (auto& thread : threads_) Accept(*thread);
  for (auto& thread : threads_) {
    thread->thread = std::thread([context = thread->context.get()] { context->run(); });
  }
}

std::string HttpServer::address() const { return endpoint_.address().to_string(); }

uint16_t HttpServer::port() const { return endpoint_.port(); }

HttpServer::Thread& HttpServer::LeastLoaded(Thread& self) {
  // The accepting thread keeps the connection unless another thread has
  // fewer; a thread running a request counts as fuller than it is.
  auto weight = [](const Thread& thread) {
    return thread.load.connections.load(std::memory_order_relaxed) * 2 +
           (thread.load.in_request.load(std::memory_order_relaxed) ? 3 : 0);
  };
  Thread* best = &self;
  size_t best_weight = weight(self);
  for (auto& thread : threads_) {
    size_t w = weight(*thread);
    if (w < best_weight) {
      best = thread.get();
      best_weight = w;
    }
  }
  return *best;
}

void HttpServer::Accept(Thread& thread) {
  thread.acceptor->async_accept([this, &thread](boost::system::error_code ec, tcp::socket socket) {
    OnAccepted(thread, ec, std::move(socket));
  });
}

void HttpServer::OnAccepted(Thread& thread, boost::system::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !thread.acceptor->is_open()) return;
  if (ec) {
    // No descriptors left, or the like: retrying at once would spin a core
    // and fail again. Pause, and keep the log to one line per run of errors.
    if (!accept_failing_.exchange(true) && reporter_) {
      reporter_("cannot accept connections (" + ec.message() + "); retrying every " +
                std::to_string(kAcceptRetryPause.count()) + " ms");
    }
    thread.accept_retry->expires_after(kAcceptRetryPause);
    thread.accept_retry->async_wait([this, &thread](boost::system::error_code wait_ec) {
      if (!wait_ec && thread.acceptor->is_open()) Accept(thread);
    });
    return;
  }
  if (accept_failing_.exchange(false) && reporter_) reporter_("accepting connections again");
  size_t open = core_.open_connections.fetch_add(1) + 1;
  Thread& target = LeastLoaded(thread);
  std::shared_ptr<HttpSession> session;
  if (&target == &thread) {
    session = std::make_shared<HttpSession>(std::move(socket), &core_, &target.load);
    session->Start();
  } else {
    // The connection moves to the other thread's event loop; it starts there.
    boost::system::error_code move_ec;
    tcp::socket moved(*target.context);
    int descriptor = socket.release(move_ec);
    if (!move_ec) moved.assign(endpoint_.protocol(), descriptor, move_ec);
    if (move_ec) {
      if (descriptor >= 0 && !moved.is_open()) ::close(descriptor);
      core_.open_connections.fetch_sub(1);
      return Accept(thread);
    }
    session = std::make_shared<HttpSession>(std::move(moved), &core_, &target.load);
    asio::post(*target.context, [session] { session->Start(); });
  }
  size_t cap = core_.options.max_connections;
  if (cap > 0 && open >= cap) {
    // Keep a place for the next connection: the one idle longest gives up
    // its own. Accepting resumes once the count is below the cap.
    CloseIdlest(session.get());
    session.reset();
    PauseAtCap(thread);
    return;
  }
  Accept(thread);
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

void HttpServer::PauseAtCap(Thread& thread) {
  thread.paused.store(true);
  // A connection that closed before the flag was set posted nothing.
  if (core_.open_connections.load() < core_.options.max_connections) {
    return ResumeAccepting(thread);
  }
  // While nothing was idle to close, look again now and then: a request
  // that ends leaves its connection idle without closing it.
  thread.cap_retry->expires_after(kAcceptRetryPause);
  thread.cap_retry->async_wait([this, &thread](boost::system::error_code ec) {
    if (ec || !thread.paused.load() || core_.draining.load()) return;
    if (core_.open_connections.load() >= core_.options.max_connections &&
        core_.evictions_pending.load() == 0) {
      CloseIdlest(nullptr);
    }
    PauseAtCap(thread);
  });
}

void HttpServer::ResumeAccepting(Thread& thread) {
  if (!thread.paused.load() || core_.draining.load() || !thread.acceptor->is_open()) return;
  if (core_.open_connections.load() >= core_.options.max_connections) return;
  thread.paused.store(false);
  thread.cap_retry->cancel();
  Accept(thread);
}

void HttpServer::Shutdown(std::chrono::milliseconds grace,
                          const std::function<void()>& after_grace) {
  if (stopped_ || threads_.empty()) return;
  stopped_ = true;
  core_.draining.store(true);
  for (auto& thread : threads_) {
    asio::post(*thread->context, [t = thread.get()] {
      boost::system::error_code ignored;
      t->acceptor->close(ignored);
      t->accept_retry->cancel();
      t->cap_retry->cancel();
    });
  }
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
  for (auto& thread : threads_) {
    thread->guard.reset();
    thread->context->stop();
  }
  for (auto& thread : threads_) {
    if (thread->thread.joinable()) thread->thread.join();
  }
}

}  // namespace httplodes
