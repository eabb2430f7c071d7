// The yardstick of the host benchmark: a bare Boost.Beast HTTP/1.1 server,
// tuned as the host is (one io_context per I/O thread, connections spread
// over them, a reserved read buffer per connection, keep-alive), that
// answers every request at once with a short body and does nothing else.
//
//   bare_beast_server --listen ADDR:PORT --io-threads N [--port-file FILE]
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kReadBufferBytes = 8 * 1024;

// One connection. Read and Answer call each other from their completion handlers, and each handler
// captures shared_from_this. The Session therefore lives exactly as long as some operation is
// pending, and it is freed once Close ends the chain.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : stream_(std::move(socket)), buffer_(kReadBufferBytes) {}

  void Start() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    Read();
  }

 private:
  void Read() {
    // request_ is cleared because async_read parses into the existing message. The 30 s expiry
    // covers the whole read, so an idle keep-alive connection gets an error and is closed after 30
    // s.
    request_ = {};
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->Close();
                       self->Answer();
                     });
  }

  void Answer() {
    response_ = {};
    response_.result(http::status::ok);
    response_.version(request_.version());
    response_.set(http::field::content_type, "text/plain");
    response_.body() = "ok";
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    // response_ is a member, not a local, because it must stay alive until the asynchronous write
    // completes.
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->response_.keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    // Only the send side is shut down; the socket itself closes when the last handler holding the
    // Session is released.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  unsigned short port = 0;
  size_t threads = 1;
  std::string port_file;
  // Arguments are taken as name/value pairs. Unknown names are skipped, and a trailing name
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--listen") {
      size_t colon = value.rfind(':');
      address = value.substr(0, colon);
      port = static_cast<unsigned short>(std::stoi(value.substr(colon + 1)));
    } else if (name == "--io-threads") {
      threads = std::stoul(value);
    } else if (name == "--port-file") {
      port_file = value;
    }
  }
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  // A concurrency hint of 1 matches one thread per context.
  for (size_t i = 0; i < threads; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  tcp::acceptor acceptor(*contexts[0], {asio::ip::make_address(address), port});
  if (!port_file.empty()) std::ofstream(port_file) << acceptor.local_endpoint().port() << "\n";

  size_t next = 0;
  // The acceptor lives on context 0, but each accepted socket goes to the next context in turn.
  // With 3 contexts, sockets land on 0, 1, 2, 0, and so on.
  std::function<void()> accept = [&] {
    asio::io_context& target = *contexts[next];
    next = (next + 1) % contexts.size();
    acceptor.async_accept(target, [&](beast::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<Session>(std::move(socket))->Start();
      if (acceptor.is_open()) accept();
    });
  };
  accept();
  asio::signal_set signals(*contexts[0], SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) {
    for (auto& context : contexts) context->stop();
  });
  std::vector<std::thread> runners;
  for (size_t i = 1; i < contexts.size(); ++i) {
    runners.emplace_back([context = contexts[i].get()] {
      // The work guard keeps a context that has no connections yet from returning from run at
      // once.
      auto guard = asio::make_work_guard(*context);
      context->run();
    });
  }
  contexts[0]->run();
  for (auto& context : contexts) context->stop();
  for (std::thread& runner : runners) runner.join();
  return 0;
}
