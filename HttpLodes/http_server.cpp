#include "HttpLodes/http_server.h"

#include <boost/asio/post.hpp>

#include <system_error>

#include "HttpLodes/http_session.h"

namespace httplodes {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(200);
}  // namespace

HttpServer::HttpServer(HttpServerOptions options, WorkerPool* pool, RequestHandler handler,
                       Reporter reporter)
    : reporter_(std::move(reporter)) {
  core_.options = std::move(options);
  core_.pool = pool;
  core_.handler = std::move(handler);
  core_.below_cap = [this] {
    asio::post(*contexts_.front(), [this] { ResumeAccepting(); });
  };
  if (core_.options.io_threads == 0) core_.options.io_threads = 1;
}

HttpServer::~HttpServer() {
  Shutdown(std::chrono::milliseconds(0));
  accept_retry_.reset();
  acceptor_.reset();
  // Pending handlers still hold connections; they go with their io_context.
  contexts_.clear();
}

void HttpServer::Start() {
  for (size_t i = 0; i < core_.options.io_threads; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  boost::system::error_code ec;
  asio::ip::address address = asio::ip::make_address(core_.options.address, ec);
  std::string where = core_.options.address + ":" + std::to_string(core_.options.port);
  if (ec) throw std::system_error(EINVAL, std::generic_category(), "listen address " + where);
  tcp::endpoint endpoint(address, core_.options.port);
  acceptor_ = std::make_unique<tcp::acceptor>(*contexts_.front());
  accept_retry_ = std::make_unique<asio::steady_timer>(*contexts_.front());
  auto check = [&where](const boost::system::error_code& error, const char* call) {
    if (error) {
      throw std::system_error(error.value(), std::system_category(),
                              std::string(call) + "(" + where + ")");
    }
  };
  acceptor_->open(endpoint.protocol(), ec);
  check(ec, "socket");
  acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  check(ec, "setsockopt");
  acceptor_->bind(endpoint, ec);
  check(ec, "bind");
  acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  check(ec, "listen");
  endpoint_ = acceptor_->local_endpoint();
  Accept();
  for (auto& context : contexts_) {
    threads_.emplace_back([context = context.get()] { context->run(); });
  }
}

std::string HttpServer::address() const { return endpoint_.address().to_string(); }

uint16_t HttpServer::port() const { return endpoint_.port(); }

void HttpServer::Accept() {
  asio::io_context& target = *contexts_[next_context_];
  next_context_ = (next_context_ + 1) % contexts_.size();
  acceptor_->async_accept(target, [this](boost::system::error_code ec, tcp::socket socket) {
    OnAccepted(ec, std::move(socket));
  });
}

void HttpServer::OnAccepted(boost::system::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
  if (ec) {
    // No descriptors left, or the like: retrying at once would spin a core
    // and fail again. Pause, and keep the log to one line per run of errors.
    if (!accept_failing_ && reporter_) {
      reporter_("cannot accept connections (" + ec.message() + "); retrying every " +
                std::to_string(kAcceptRetryPause.count()) + " ms");
    }
    accept_failing_ = true;
    accept_retry_->expires_after(kAcceptRetryPause);
    accept_retry_->async_wait([this](boost::system::error_code wait_ec) {
      if (!wait_ec && acceptor_->is_open()) Accept();
    });
    return;
  }
  if (accept_failing_ && reporter_) reporter_("accepting connections again");
  accept_failing_ = false;
  size_t open = core_.open_connections.fetch_add(1) + 1;
  std::make_shared<HttpSession>(std::move(socket), &core_)->Start();
  size_t cap = core_.options.max_connections;
  if (cap > 0 && open >= cap) {
    // Resumed by the connection that takes the count below the cap; the
    // check below catches one that closed before the flag was set.
    accept_paused_ = true;
    if (core_.open_connections.load() < cap) ResumeAccepting();
    return;
  }
  Accept();
}

void HttpServer::ResumeAccepting() {
  if (!accept_paused_ || core_.draining.load() || !acceptor_->is_open()) return;
  if (core_.open_connections.load() >= core_.options.max_connections) return;
  accept_paused_ = false;
  Accept();
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  if (stopped_ || contexts_.empty()) return;
  stopped_ = true;
  core_.draining.store(true);
  asio::post(*contexts_.front(), [this] {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    accept_retry_->cancel();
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
    boost::asio::post(session->executor(), [session] { session->Drain(); });
  }
  open.clear();
  {
    std::unique_lock<std::mutex> lock(core_.mu);
    core_.all_closed.wait_for(lock, grace, [this] { return core_.sessions.empty(); });
  }
  guards_.clear();
  for (auto& context : contexts_) context->stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace httplodes
